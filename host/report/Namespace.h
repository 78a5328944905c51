// SPDX-License-Identifier: BSD-2-Clause-Patent
// The namespace check: the SSDTs the driver published, loaded by ACPICA's acpiexec on top
// of the platform's DSDT and SSDTs (the board's "acpiTables"; without them, q35's
// namespace as QEMU builds it for the board's QEMU arguments), once without and once
// with them. Every error the driver's tables add is charged to them, with the fix where
// there is one; the platform's own errors are kept apart.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BoardFile.h"
#include "Outcome.h"

namespace df {

// The acpiexec program run (DF_ACPIEXEC names another, as the tests do for a machine
// without ACPICA).
std::string AcpiexecProgram();

NamespaceResult CheckNamespace(const BoardFile &Board, const BootOutcome &Outcome);

// The time bounds of the check: each acpiexec run, the time it may print nothing while
// running the published tables' methods, and acpiexec's own bound on an AML loop
// (-to), after which it aborts the method with AE_AML_LOOP_TIMEOUT.
constexpr unsigned NAMESPACE_RUN_BOUND_SECONDS = 60;
constexpr unsigned NAMESPACE_QUIET_BOUND_SECONDS = 10;
constexpr unsigned NAMESPACE_LOOP_BOUND_SECONDS = 1;

// The evaluation's runs go to several acpiexec processes at once, a share of about this
// many runs each (whole methods), and one run more for each NAMESPACE_BYTES_PER_RUN of
// the platform's tables, which each process loads again (a run costs acpiexec's 10 ms
// pause; 16 KB of AML about 6 ms of loading). The processes mostly wait.
constexpr size_t NAMESPACE_RUNS_PER_PROCESS = 8;
constexpr size_t NAMESPACE_BYTES_PER_RUN = 16384;
constexpr size_t NAMESPACE_PROCESSES_AT_ONCE = 8;

// The argument sets every method of the published tables is run with: each row's first
// N values for a method of N arguments (zeros, ones, and typical values: a selector past
// the first cases and a page-sized length).
constexpr unsigned NAMESPACE_ARGUMENT_SETS = 3;
constexpr uint64_t NAMESPACE_ARGUMENTS[NAMESPACE_ARGUMENT_SETS][7] = {
    {0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1}, {3, 0x1000, 2, 1, 0, 0, 0}};

// The check's own tables: the objects kit/CONTRACT.md says the platform owes, for those
// the platform's tables lack (NeedsRomMethod: \_SB.DFRM, reading the ROM copy in the
// data area; NeedsThermalZone: \_TZ.TZDG), and the data area as a SystemMemory
// region that NAMESPACE_FILL_METHOD fills from the data-area table: a Name \DFCI of this
// boot's data-area bytes (zeros where shorter), written here as AML, as iasl would take
// seconds over a listing of 65,815 bytes.
constexpr const char *NAMESPACE_CHECK_TABLE = "DFCHECK";
constexpr const char *NAMESPACE_FILL_METHOD = "\\DFCF";
std::string NamespaceCheckAsl(bool NeedsRomMethod, bool NeedsThermalZone);
std::vector<uint8_t> NamespaceDataAreaTable(const std::vector<uint8_t> &DataArea);

// acpiexec's log. Its verdict is read from its status lines only (ACPICA's errors,
// exceptions and firmware errors that carry an AE_ status, and its table-load lines);
// anything else a platform's method prints (Debug object output, notifications) is the
// platform's log, kept apart.
// Tables: table by table in load order, each table's id, signature and OEM table ID and
// the errors printed while it loaded. Loaded is false when the tables never loaded (a
// DSDT ACPICA refuses ends acpiexec before its table initialization).
struct AcpiexecTable {
  std::string Signature;
  std::string OemTableId;
  long Objects = -1; // the objects ACPICA created from it
  std::vector<NamespaceError> Errors;
  unsigned Id = 0; // the owner ID of the objects it created
};
// One line of the debugger's find, methods and objects commands.
struct AcpiexecObject {
  std::string Path; // as ACPICA prints it ("\\_SB.PCI0.PBC")
  std::string Type; // "Method", "Integer", "Device", ...
  unsigned Owner = 0;
  int Arguments = -1; // a method's argument count
};
// One command given on acpiexec's standard input and what it printed.
struct AcpiexecCommand {
  std::string Command;
  std::vector<std::string> Lines;
};
struct AcpiexecLog {
  bool Loaded = false;
  std::string Problem; // the first status line that says why not, when not
  std::vector<AcpiexecTable> Tables;
  std::vector<NamespaceError> After; // printed after the last table (initialization)
  // "find _ADR": each device's constant _ADR, by the device's path ("\\_SB.PCI0.GPP0").
  std::map<std::string, uint64_t> Addresses;
  std::vector<AcpiexecObject> Objects;
  std::vector<AcpiexecCommand> Commands;
  std::vector<std::string> PlatformLog;
  size_t PlatformLogBeforeCommands = 0; // its lines printed before the first command (the load's)
};
AcpiexecLog ParseAcpiexecLog(const std::string &Log);

// q35's DSDT as QEMU 7.2 builds it, as far as the display tables reach into it:
// \_SB_.PCI0 with a device S<devfn in hex>_ for every function on bus 0 (the host
// bridge, the standard VGA unless -vga none, the LPC and SMBus functions, each -device
// with an address on pcie.0) and, below a root port, each device given that port as bus.
std::string QemuNamespaceAsl(const std::vector<std::string> &QemuArguments);

} // namespace df
