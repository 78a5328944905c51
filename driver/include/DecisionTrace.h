// Trace points where the driver decides: one structured event each, for the report to
// render its reasons from. They are compiled in only where DF_DECISION_TRACE is defined
// (the host build, which keeps them in memory for the host world) and compile to nothing
// otherwise, so the RELEASE image holds no trace of them.
#pragma once

#include "Uefi.h"

// The numbers are part of the DEBUG image's log and of every report made from one: a
// meaning once given is never reused. 1..63 the scan, the option ROM and the GPU register
// steps; 64..127 the worker's index choice, flags, data area and subsystem-ID passes;
// 128..191 the SSDT templates and their patch contexts; 192..255 the driver's entry and
// its events.
enum DECISION_EVENT : UINT16 {
  // ---- Scan, option ROM, GPU register steps (1..63) ----
  DecisionEntryFound = 1,    // Index: device-table entry; A: bus, B: vendor ID, C: class word
  DecisionEntryNotFound = 2, // Index: device-table entry; A: DECISION_NOT_FOUND, B: vendor ID, C: class word

  // ---- Worker: index choice, flags, data area, subsystem IDs (64..127) ----
  // Flags are PlatformFlags as the driver read them (0 when the platform protocol has no
  // main table); locations are DECISION_LOCATION(bus, device, function).
  DecisionWorkerStart = 64,     // A: PCD 10 (discrete subsystem ID), B: PCD 9 (companion), C: WORKER_HAS_PCD
  DecisionWorkerStopped = 65,   // A: DECISION_WORKER_STOP
  DecisionWorkerFlags = 66,     // A: start flags, B: ScanFlags, C: 1 when the platform has a main table
  DecisionIntegratedIndex = 67, // Index: the last present integrated entry (DEVICE_INDEX_NONE: none)
  DecisionDiscreteIndex = 68,  // Index: the discrete index (or none); A: DECISION_DISCRETE_RULE, B: its flags
  DecisionFlagWrite = 69,      // A: the flag, B: flags read back after the write, C: DECISION_FLAG_WHY
  DecisionAuxTables = 70,      // Index: 1 when DISCRETE_AUX_TABLES is set; A: MuxOptions,
                               // B: integrated | discrete << 8, C: the discrete entry's flags (0: none)
  DecisionWorkerDone = 71,     // A: final flags, B: 1 with a main table, C: the data area's marker byte
  DecisionSkipVendorSsid = 72, // Index: 1 when the worker sets config byte 16 bit 0; A: byte 16 before,
                               // B: start flags, C: the $A83 mode (DECISION_NO_TABLE: no $A83)
  DecisionPcd650 = 73,         // Index: 1 when PCD 650 was read; A: bytes 480..483 before, B: after
  DecisionPcdSnapshot = 74,    // Index: bytes kept; A: PCD token, B: value bits 0..31, C: bits 32..63
  DecisionPcdSnapshotSkipped = 75, // A: DECISION_SNAPSHOT_SKIP
  DecisionSsidPass = 76,           // Index: DECISION_SSID_PASS; A: DECISION_PASS_STATE | SSID_WRITES_ENABLED;
                                   // pcd: B PCD 10, C PCD 9; vendor: B the base, C 1 with $A82 (skipped:
                                   // C config byte 16); inherit: B start flags, C the $A83 mode
  DecisionSsidEntry =
      77, // Index: entry not taking part; A: DECISION_SSID_PASS, B: DECISION_SSID_ROLE, C: flags
  DecisionSsidIds = 78,       // Index: entry; A: location; B, C: what the pass read (DECISION_SSID_IDS)
  DecisionSsidWrite = 79,     // Index: entry; A: location, B: value,
                              // C: DECISION_SSID_SOURCE | listing entry << 8 | SSID_WRITE_DONE
  DecisionSsidInherited = 80, // A: the value to inherit (0xFFFF0000: none), B: the $A83 mode
  DecisionSsidDone = 81,      // the three passes are over

  // ---- SSDT templates and patch contexts (128..191) ----

  // ---- Driver entry and events (192..255) ----
};

// Why a listed entry was not found.
enum DECISION_NOT_FOUND : UINT32 {
  NotFoundRootPort = 1,   // its root port is absent or of another vendor: nothing below it is read
  NotFoundNoDevice = 2,   // the vendor ID at the location reads 0xFFFF or 0
  NotFoundNotDisplay = 3, // the function there is not of the display class
};

// ---- The worker's event values ----
constexpr UINT32 DECISION_LOCATION(UINT32 Bus, UINT32 Device, UINT32 Function) {
  return Bus << 16 | Device << 8 | Function;
}
constexpr UINT32 DECISION_NO_TABLE = 0xFFFFFFFF;
constexpr UINT32 DECISION_NOT_LISTED = 0xFFFFFFFF;
constexpr UINT32 WORKER_HAS_PCD = 1;
enum DECISION_WORKER_STOP : UINT32 {
  WorkerStopNoDataArea = 1,    // no data-area protocol, or its DataArea is NULL
  WorkerStopNoConfigTable = 2, // no display configuration table
  WorkerStopNoDeviceTable = 3, // no device table
};
enum DECISION_DISCRETE_RULE : UINT32 {
  DiscreteRulePrimary = 1,      // the last present discrete entry marked PRIMARY
  DiscreteRuleFirstPresent = 2, // none is PRIMARY: the first present discrete entry
  DiscreteRuleFirstListed = 3,  // none is present: the first listed discrete entry
  DiscreteRuleNone = 4,         // no discrete entry before the walk's end
};
enum DECISION_FLAG_WHY : UINT32 {
  FlagWhyNoIntegrated = 1,      // DISCRETE_PRIMARY set: no present integrated entry
  FlagWhyNoPresentDiscrete = 2, // DISCRETE_PRIMARY cleared: no present discrete entry
  FlagWhyAuxTables = 3,         // DISCRETE_AUX_TABLES set: all three of its conditions hold
};
enum DECISION_SNAPSHOT_SKIP : UINT32 {
  SnapshotSkipDone = 1,          // copied once already
  SnapshotSkipNoConfigTable = 2, // no display configuration table
  SnapshotSkipNoPcd = 3,         // no PCD protocol: the bytes stay as the platform left them
};
enum DECISION_SSID_PASS : UINT32 { SsidPassPcd = 1, SsidPassVendor = 2, SsidPassInherit = 3 };
enum DECISION_PASS_STATE : UINT32 {
  SsidPassRan = 1,
  SsidPassSkipped = 2,     // vendor: config byte 16 bit 0 set; inherit: SSID_INHERIT clear
  SsidPassNoTable = 3,     // inherit: no $A83 table
  SsidPassModeUnknown = 4, // inherit: the $A83 mode is neither 0 nor 1
};
constexpr UINT32 SSID_PASS_STATE_MASK = 0xFF;
constexpr UINT32 SSID_WRITES_ENABLED = 1u << 8; // config byte 484 lets the passes write
enum DECISION_SSID_ROLE : UINT32 {
  SsidRoleNotPresent = 1,
  SsidRoleIntegrated = 2,
  SsidRoleOtherVendor = 3,
};
// DECISION_SSID_IDS, what DecisionSsidIds' B and C hold:
//   pcd pass:     B device ID << 16, C the companion's device ID (0xFFFF: none)
//   vendor pass:  B vendor | device << 16, C the companion's device ID
//   inherit pass, integrated entry: mode 0 B vendor | device << 16, C the $A83 entry listing
//     it as integrated (DECISION_NOT_LISTED); mode 1 B subsystem ID << 16, C DECISION_NOT_LISTED
//   inherit pass, discrete entry: mode 0 as for an integrated one (listed as discrete);
//     mode 1 B device | revision << 16, C 0 when $A83 lists it (DECISION_NOT_LISTED: not)
enum DECISION_SSID_SOURCE : UINT32 {
  SsidFromPcd10 = 1,            // PCD 10 on the function
  SsidFromPcd9 = 2,             // PCD 9 on the companion function
  SsidFromVendorAll = 3,        // base | vendor, no $A82: every present function
  SsidFromVendorListed = 4,     // base | vendor, the $A82 entry names the function
  SsidFromVendorCompanion = 5,  // base | vendor, the $A82 entry names the companion
  SsidFromInheritDevice = 6,    // mode 0: inherited | its subsystem vendor
  SsidFromInheritSubsystem = 7, // mode 1: inherited | subsystem vendor ($A83's or its own)
};
constexpr UINT32 SSID_SOURCE_MASK = 0xFF;
constexpr UINT32 SSID_LISTING_SHIFT = 8;
constexpr UINT32 SSID_WRITE_DONE = 1u << 31; // written (config byte 484 not 0)

struct DECISION_RECORD {
  UINT16 Event;
  UINT16 Index;
  UINT32 A;
  UINT32 B;
  UINT32 C;
};

#if defined(DF_DECISION_TRACE)
constexpr UINTN DECISION_LOG_MAX = 256; // events past it are counted, not kept
struct DECISION_LOG {
  UINTN Count; // events recorded, kept or not
  DECISION_RECORD Record[DECISION_LOG_MAX];
};
extern DECISION_LOG mDecisionLog;
VOID RecordDecision(UINT16 Event, UINTN Index, UINT32 A, UINT32 B, UINT32 C);
#define DECISION(Event, Index, A, B, C) RecordDecision((Event), (Index), (A), (B), (C))
#else
#define DECISION(Event, Index, A, B, C) ((VOID)0)
#endif
