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

// acpiexec's log, table by table in load order: each table's signature and OEM table ID
// and the errors printed while it loaded. Loaded is false when the tables never loaded
// (a DSDT ACPICA refuses ends acpiexec before its table initialization).
struct AcpiexecTable {
  std::string Signature;
  std::string OemTableId;
  long Objects = -1; // the objects ACPICA created from it
  std::vector<NamespaceError> Errors;
};
struct AcpiexecLog {
  bool Loaded = false;
  std::string Problem; // the first line that says why not, when not
  std::vector<AcpiexecTable> Tables;
  std::vector<NamespaceError> After; // printed after the last table (initialization)
  // "find _ADR": each device's constant _ADR, by the device's path ("\\_SB.PCI0.GPP0").
  std::map<std::string, uint64_t> Addresses;
};
AcpiexecLog ParseAcpiexecLog(const std::string &Log);

// q35's DSDT as QEMU 7.2 builds it, as far as the display tables reach into it:
// \_SB_.PCI0 with a device S<devfn in hex>_ for every function on bus 0 (the host
// bridge, the standard VGA unless -vga none, the LPC and SMBus functions, each -device
// with an address on pcie.0) and, below a root port, each device given that port as bus.
std::string QemuNamespaceAsl(const std::vector<std::string> &QemuArguments);

} // namespace df
