// SPDX-License-Identifier: BSD-2-Clause-Patent
// The operating-system check: after the driver's ready-to-boot work in OVMF the harness
// starts Linux, whose initramfs (os/init) reports over the serial port what the kernel
// made of the ACPI tables. This file reads that report and compares it with the boot
// report: the tables Linux holds, its ACPI messages, and the namespace objects the
// published SSDTs declare under their patched names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Outcome.h"

namespace df {

// An ACPI device object as sysfs shows it.
struct OsDevice {
  std::string Name;                                           // sysfs name, e.g. "LNXPOWER:00"
  std::string Hid;                                            // empty when it has none
  std::string Status;                                         // _STA as Linux read it
  std::string Path;                                           // e.g. "\_SB_.PCI0.S41_"
  std::map<std::string, std::vector<std::string>> PowerLists; // "D0", "D3hot", ... -> sysfs names
};

// What the guest reported, as DFOS| lines.
struct OsReport {
  bool Begun = false;
  bool Ended = false;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Tables; // sysfs name, bytes
  std::vector<OsDevice> Devices;
  std::map<std::string, std::string> Gpes; // GPEs that have a handler: "17" -> counter line
  std::vector<std::string> Log;            // the kernel's ACPI messages
};

OsReport ParseOsReport(const std::string &SerialLog);

// The namespace a table declares, as iasl's disassembler reads it; paths in Linux's
// form (root '\', four-character segments).
struct AmlPowerList {
  std::string Device; // the device the list belongs to
  std::string State;  // "D0", "D2", "D3hot" (from _PR0, _PR2, _PR3)
  std::vector<std::string> Members;
};
struct AmlPlaceholder {
  std::string Scope; // where the name is declared
  std::string Name;  // the template's placeholder, e.g. "XPR0"
  std::string Path;  // Scope and Name
};
struct TableNamespace {
  std::string Error;                       // empty when the table disassembled
  std::vector<std::string> Devices;        // Device objects
  std::vector<std::string> PowerResources; // PowerResource objects
  std::map<std::string, std::string> Hids; // device path -> _HID string
  // Name objects of a constant integer (_ADR, _BBN), by path.
  std::map<std::string, uint64_t> Integers;
  std::vector<AmlPowerList> PowerLists;
  std::vector<std::string> GpeMethods; // "_L17", ... declared in \_GPE_
  std::vector<AmlPlaceholder> Placeholders;
  std::vector<std::string> PatchedNames; // Name and Method declarations a patch gives a defined name
};
TableNamespace DisassembleNamespace(const std::vector<uint8_t> &Table);
// The same for many tables, each as alone, with one iasl for many of them.
std::vector<TableNamespace> DisassembleNamespaces(const std::vector<std::vector<uint8_t>> &Tables);

// Lines of the kernel log that are ACPI errors or warnings.
bool IsAcpiProblem(const std::string &LogLine);

// ---- Name probe ----------------------------------------------------------------------------
// sysfs shows device objects only. To see whether a plain name (a kept placeholder such
// as XS0W, a patched one such as _S0W) is in Linux's namespace, the guest's initramfs
// carries a probe SSDT (ACPI table upgrade: kernel/firmware/acpi/ in an uncompressed
// cpio before the main one) with one device per name below \_SB_.DFPR whose _STA is
// present exactly when CondRefOf finds the name.
struct OsProbeName {
  std::string Table; // OEM table ID of the table that declares it
  std::string Path;  // Linux's form
  bool Patched;      // a name a patch gave (else a kept placeholder)
};
// Linux's path of the probe device that asks for name Index.
std::string OsProbeDevicePath(size_t Index);
// The names the tables of Predicted declare as placeholders or under patched names.
std::vector<OsProbeName> OsProbeNames(const BootOutcome &Predicted);
// The probe table for Names, compiled with iasl; empty, with *Error set, when it fails.
std::vector<uint8_t> OsProbeTable(const std::vector<OsProbeName> &Names, std::string *Error);
// An uncompressed newc archive holding Table as kernel/firmware/acpi/dfprobe.aml.
std::vector<uint8_t> EarlyAcpiArchive(const std::vector<uint8_t> &Table);

// Probes lists the names the probe table asked about (empty: none was booted).
OsResult CheckOperatingSystem(const BootOutcome &Outcome, const OsReport &Os,
                              const std::vector<OsProbeName> &Probes = {});

// Runs iasl (with Options) on Input, written as InputName in a fresh temporary folder,
// and reads OutputName back; false, with *Error set, when iasl fails.
bool RunIasl(const std::string &InputName, const std::string &Input, const std::vector<std::string> &Options,
             const std::string &OutputName, std::string *Output, std::string *Error);

} // namespace df
