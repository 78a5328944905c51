// SPDX-License-Identifier: BSD-2-Clause-Patent
// What one boot of a board yielded, in either world. The host emulator fills it
// directly; the firmware run rebuilds it from the harness's serial dump. The report
// and the differential check read only this.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Board.h"
#include "DecisionTrace.h"

namespace df {

// One call the driver made to a boot service (host: every call; firmware: those the
// harness intercepts).
// BootOutcome::DecisionEventsFrom in a firmware world.
constexpr const char *DecisionEventsFirmware = "firmware";
constexpr const char *DecisionEventsHost = "host";

struct ServiceCall {
  std::string Service; // "AllocatePool", "LocateProtocol", ...
  std::string Detail;  // arguments in words: GUID name, memory type, size, ...
  EFI_STATUS Status = 0;
};

// State after one step of the board's boot sequence.
struct StepSnapshot {
  BOARD_STEP Step = BoardStepEnd;
  uint32_t PlatformFlags = 0;
  bool ContextPublished = false;
  uint32_t ScanFlags = 0;
  std::vector<uint8_t> DeviceTable; // 96 bytes, or empty when the board has none
  // How many trace entries there were when the step ended (host world; 0 where the world
  // does not say), so that a traced call can be placed in its step.
  uint32_t TraceEnd = 0;
};

struct SsdtPatch {
  uint32_t Offset = 0;         // in the table
  std::vector<uint8_t> Before; // bytes the callback changed
  std::vector<uint8_t> After;
};

struct PublishedSsdt {
  std::string OemTableId;     // eight characters
  EFI_STATUS Status = 0;      // what InstallSsdt returned
  std::string Error;          // why nothing was published, when so
  std::vector<uint8_t> Table; // the published bytes (empty when refused)
  std::vector<SsdtPatch> Patches;
  // The patch context's words as the driver handed them to InstallSsdt; empty where the
  // world does not carry them (the firmware run).
  std::vector<uint32_t> ContextWords;
};

struct PoolBlock {
  uint32_t MemoryType = 0;
  uint64_t Size = 0;
  std::string What; // "driver context", "ROM record", ... when known
};

// One finding of the operating-system check: what was checked, whether it held, and
// what was seen.
struct OsCheck {
  std::string Check;
  bool Passed = false;
  std::string Detail;
};

// The operating system booted after the driver (firmware world only).
struct OsResult {
  bool Ran = false;    // the guest reported to its end
  std::string Failure; // why it did not, when so
  std::vector<OsCheck> Checks;
  bool Passed() const {
    if (!Ran || !Failure.empty()) {
      return false;
    }
    for (const OsCheck &C : Checks) {
      if (!C.Passed) {
        return false;
      }
    }
    return true;
  }
};

// A reach of the driver past the end of a table or an option ROM the platform gave: the
// platform's side of the contract was broken (or the driver's), and the boot stopped.
struct BoundaryFault {
  bool Happened = false;
  std::string Region;  // "table $A80", "option ROM of 02:00.0"
  bool Write = false;  // a write, else a read
  uint64_t Offset = 0; // the first byte reached that lies past the end
  uint64_t Size = 0;   // the size the platform gave
  int Table = -1;      // the board image's table index, or -1
  int Function = -1;   // the function whose ROM it is, or -1
  // The faulting instruction's address plus one, then return addresses, innermost first
  // (host addresses: the report names the driver function among them).
  std::vector<uint64_t> Frames;
  // "write past the end of table $A80 (byte 550 of 550)"
  std::string Text() const;
};

// One error ACPICA printed while loading a table into the namespace, or while running a
// method of a published table.
struct NamespaceError {
  std::string Table;   // OEM table ID of the table being loaded; "" after the last table
  std::string Object;  // the path it names ("\\_SB.PCI0.GPP0._PR0"), or ""
  std::string Status;  // "AE_ALREADY_EXISTS", or ""
  std::string Message; // as ACPICA printed it, without addresses or source locations
  std::string Fix;     // what to change, where there is a change to name (driver's errors)
  // A collision: the platform's table that declares Object first ("SSDT GPPTABLE, the
  // board's dump.txt, table 3 (SSDT)") and what the driver's methods then reach instead.
  std::string FirstDeclared;
  std::string Consequence;
  // An evaluation: the method or name of the published table that was run, and the
  // arguments it was given ("0x0, 0x1000"; "" for none).
  std::string Method;
  std::string Arguments;
};

// One method or name of a published table run by acpiexec after the load.
struct NamespaceEvaluation {
  std::string Table;     // its table's OEM table ID
  std::string Path;      // "\\_SB.DMUX.MXSW"
  bool IsMethod = false; // a method (run with Arguments), else a name (evaluated)
  std::string Arguments; // "0x1" or ""
  std::string Status;    // "" when it returned, else ACPICA's status (AE_NOT_FOUND, ...)
  std::string Result;    // what it returned, in words ("Integer 0xF", "Buffer of 4096 bytes: 55 AA ...")
};

// The driver's published SSDTs loaded by ACPICA on top of the platform's namespace: once
// without and once with them, then every method and name of theirs run
// (host/report/Namespace.h).
struct NamespaceResult {
  bool Ran = false;                     // both loads ran
  std::string Failure;                  // why the check could not run
  std::string Namespace;                // "board": the board's own tables; "qemu": q35's, as QEMU builds it
  std::vector<std::string> Tables;      // what the namespace was loaded from, in order
  std::vector<NamespaceError> Platform; // the platform's tables' own errors, without the driver's
  std::vector<NamespaceError> Driver;   // the errors the driver's tables add
  // What acpiexec printed that is no status of its own: Debug object output,
  // notifications, anything a platform method prints. Never read as a failure.
  std::vector<std::string> PlatformLog;
  // The evaluation after the load: whether it ran, every run (a method once an argument
  // set, a name once), the failures charged to the driver's tables, the objects the
  // platform owes that the check's own table supplied, how the data area was given, and
  // its wall time.
  bool Evaluated = false;
  std::vector<NamespaceEvaluation> Runs;
  std::vector<NamespaceError> Evaluation;
  std::vector<std::string> Supplied;
  std::string DataArea;
  double EvaluationSeconds = 0;
  size_t MethodsRun() const { return Distinct(true); }
  size_t NamesEvaluated() const { return Distinct(false); }
  // The verdict: every published table loaded whole.
  bool Passed() const { return Ran && Driver.empty(); }

private:
  size_t Distinct(bool Methods) const {
    std::set<std::string> Paths;
    for (const NamespaceEvaluation &E : Runs) {
      if (E.IsMethod == Methods) {
        Paths.insert(E.Path);
      }
    }
    return Paths.size();
  }
};

struct BootOutcome {
  std::string World;         // "host" or "firmware"
  std::string FirmwareWorld; // "edk2", "edk2-debug", "dispatched" or "application" in the firmware world
  bool Ran = false;          // the boot sequence ran to its end
  std::string Failure;       // a fault or harness problem that stopped it
  BoundaryFault Boundary;    // when the failure is a reach past a table or ROM
  bool EntryRan = false;
  EFI_STATUS EntryStatus = 0;
  std::vector<StepSnapshot> Steps;
  std::vector<BOARD_TRACE_ENTRY> Trace; // platform operations, in order
  uint32_t TraceDropped = 0;
  uint64_t StallMicroseconds = 0;
  std::vector<ServiceCall> Services;
  std::vector<uint8_t> BoardBefore; // BOARD_IMAGE bytes, header and arena
  std::vector<uint8_t> BoardAfter;
  std::vector<uint8_t> Context; // 360 bytes, empty when never published
  bool RomRecordHandedOver = false;
  std::vector<uint8_t> RomRecord;       // 12 bytes when handed over
  std::vector<uint32_t> RomHookResults; // one per request of BoardStepOptionRomHook
  std::vector<uint64_t> RomHookImages;  // the Image field after each request
  std::vector<uint8_t> DataArea;        // 65815 bytes after the boot, empty when none
  std::vector<PublishedSsdt> Ssdts;
  std::vector<std::string> DebugMessages;
  // Host world: the driver's decision events (DecisionTrace.h), in order, and how many did
  // not fit its log.
  std::vector<DECISION_RECORD> DecisionEvents;
  size_t DecisionEventsDropped = 0;
  // Firmware world: where those events come from (DecisionEventsFirmware: the DEBUG
  // image's decision lines in the serial log; DecisionEventsHost: the host world's boot
  // of the board, as the RELEASE image prints none); "" in the host world. With the DEBUG
  // image the host world's own events are kept beside them for the check.
  std::string DecisionEventsFrom;
  std::vector<DECISION_RECORD> HostDecisionEvents;
  size_t HostDecisionEventsDropped = 0;
  // "debug" when a firmware world booted the DEBUG image (its callers resolve through its
  // own map); "" for the RELEASE image and the host world.
  std::string DriverImage;
  std::vector<PoolBlock> PoolLive; // allocated by the driver and still live
  bool TscTablePresent = false;
  std::vector<uint8_t> TscTable; // 24 bytes found through the system table
  uint32_t SystemTableRevision = 0;
  // Firmware world only: every SSDT the firmware's XSDT lists after the boot, read back
  // through the ACPI 2.0 configuration table.
  std::vector<std::vector<uint8_t>> FirmwareAcpiSsdts;
  // Firmware world, when the boot went on into the operating system.
  bool OsBooted = false;
  OsResult Os;
  // Filled by ./boot and the board tests after the boot (CheckNamespace), not by a world.
  bool NamespaceChecked = false;
  NamespaceResult Namespace;
};

} // namespace df
