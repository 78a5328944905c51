// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot import: starts a board file from a running Linux machine. It reads the PCI
// functions from ROOT/sys/bus/pci/devices and the ACPI names of the root ports from the
// DSDT and SSDTs in ROOT/sys/firmware/acpi/tables (disassembled with iasl), keeps those
// tables as the board's acpiTables, proposes the device table from the topology and
// writes a board that the board reader accepts.
// It writes nothing under ROOT but the option-ROM enable of --read-roms.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PciConfig.h"

namespace df {

// ROOT cannot be imported at all (it is no directory).
class ImportError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Something that was not imported, with the file it concerns and why.
struct ImportGap {
  std::string Path;
  std::string Reason;
};

// One PCI function as the tree shows it.
struct ImportedFunction {
  std::string Path; // its folder under ROOT/sys/bus/pci/devices
  uint8_t Bus = 0, Device = 0, Function = 0;
  uint16_t Vendor = 0, DeviceId = 0;
  uint32_t Class = 0; // base << 16 | sub << 8 | programming interface
  uint8_t Revision = 0;
  std::vector<uint8_t> Config; // what could be read of configuration space (64, 256, 4096 bytes, or none)
  bool Bridge = false;         // a type-1 header
  uint8_t Secondary = 0, Subordinate = 0;
  std::vector<uint8_t> Rom;
  uint64_t RomBarSize = 0; // an lspci dump's expansion-ROM BAR size, when it has no ROM content
  std::string AcpiPath;    // "\_SB_.PCI0.SE0_", or "" when no table names it
  bool IsDisplay() const { return (Class >> 16) == PCI_BASE_CLASS_DISPLAY; } // any sub-class
  std::string Location() const;                                              // "01:00.0"
};

struct ImportOptions {
  std::string Root = "/";
  std::string Output;    // the board file; "" for standard output (then no ROM is kept)
  bool ReadRoms = false; // enable each display function's ROM attribute to read it (root, sysfs only)
  // A target's dumps instead of a tree (DumpImport.h): lspci -xxx/-xxxx, acpidump.
  std::string Lspci;
  std::string AcpiDump;
  // Keep the tables the driver installs (a dump of a machine that runs it holds its
  // output from that boot) in acpiTables; by default they are left out and named.
  bool KeepDriverTables = false;
};

struct ImportResult {
  std::vector<ImportedFunction> Functions; // those in the board, in bus order
  std::vector<ImportGap> Gaps;             // what was not imported
  std::vector<std::string> Read;           // what was read, for the summary
  std::vector<std::string> Guesses;        // the proposals the engineer must check
  std::vector<std::string> Warnings;       // what the driver will make of the board
  std::vector<std::string> Seen;           // ACPI devices found and not named in the board
  size_t DisplayDevices = 0;               // display-class functions in the board
  std::vector<std::pair<std::string, std::vector<uint8_t>>> RomFiles; // written beside the board
  nlohmann::ordered_json Board;
  std::string Refusal; // why no board is written at all (an lspci dump none of whose functions is kept)
};

// Reads ROOT and composes the board; throws ImportError when ROOT is no directory.
ImportResult ImportSystem(const ImportOptions &Options);

// The board as text: JSON with each array of numbers or strings on one line.
std::string ImportedBoardText(const nlohmann::ordered_json &Board);

// The summary printed on standard error: what was read, guesses, warnings, gaps.
std::string ImportSummary(const ImportResult &Result);

// Writes the files beside Output (option ROMs, tables) and then the board, each whole or
// not at all, after the board reader has accepted the text with those files; throws
// std::runtime_error. A failure removes only the files this run made. With an empty
// Output it only checks the text.
void WriteImportedBoard(const ImportResult &Result, const std::string &Output);

// The paths of the files WriteImportedBoard writes beside Output, for the same checks
// as Output's own before anything is written.
std::vector<std::string> ImportedFilesBeside(const ImportResult &Result, const std::string &Output);

// ./boot import [ROOT] [-o FILE] [--read-roms]
int ImportCommand(int argc, char **argv);

} // namespace df
