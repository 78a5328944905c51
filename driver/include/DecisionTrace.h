// Trace points where the driver decides: one structured event each, for the report to
// render its reasons from. They are compiled in only where DF_DECISION_TRACE is defined
// and compile to nothing otherwise, so the RELEASE image holds no trace of them. The host
// build keeps them in memory for the host world; the DEBUG image prints each as one line
// of the firmware's debug output (the decision line below), which `./boot explain` reads
// back into the same records.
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
  // Index 0; A: PlatformFlags as read at the start; B: ScanFlags after the fold; C: DECISION_SCAN_HAS_* bits
  DecisionScanStart = 3,
  DecisionScanRepeat = 4, // Index 0: a later call, which does nothing
  // Where an entry's device was looked for, recorded before its found / not-found event. Index: entry;
  // A: Kind | RootPortDevFn << 8 | DeviceDevFn << 16; B: the root port's vendor ID (0 without a root
  // port); C: the root port's secondary bus | the first bridge's secondary bus << 8 | the second
  // bridge's << 16 | depth code << 24 (C is 0 when the root port was not followed)
  DecisionEntryPath = 5,
  DecisionWalkEnd = 6,     // Index: the entry whose VALID was clear (8: all eight were examined)
  DecisionOtherVendor = 7, // Index: entry; A: its vendor ID; B: PlatformFlags after REGISTER_MASK is cleared
  // Index: entry; A: the capture slot, or DECISION_NO_SLOT; B: DECISION_CAPTURE; C: the entry already
  // captured for the kind (CaptureKindTaken)
  DecisionCapture = 8,
  // Index: the entry marked primary; A: DECISION_PRIMARY; B: PlatformFlags the choice read (the start
  // flags for a capture, the table's word for a fallback pass); C: 1 when bit 28 (switchable primary)
  // is set too
  DecisionPrimary = 9,
  // Index 0; A: DECISION_AFTER_WALK; B: PlatformFlags after the walk's outcome is written
  DecisionAfterWalk = 10,
  // Index: the fallback pass (0, 1); A: Kind looked for; B: PlatformFlags read; C: 1 when no entry matched
  DecisionFallbackPass = 11,
  // Index: DECISION_GPU_STEP; A: DECISION_STEP_SKIP; B: PlatformFlags as read at the start
  DecisionGpuStepSkipped = 12,
  // Index: DECISION_GPU_STEP; A: DECISION_STEP_OUTCOME; B: the GPU family; C: the register offset
  // written (mask, update), or the mailbox's last read count | final status << 8 for the mailbox
  DecisionGpuStepRan = 13,
  // Index 0; A: ScanFlags before the common tail; B: ScanFlags after; C: PlatformFlags after bits 0..7
  // are cleared
  DecisionScanTail = 14,
  // Index: capture slot; A: DECISION_ROM_ASK; B: ScanFlags; C: PlatformFlags as read at the start
  DecisionRomAsked = 15,
  // Index: capture slot; A: bus << 16 | device << 8 | function looked for; B: PCI I/O handles;
  // C: DECISION_ROM_LOOKUP
  DecisionRomLookup = 16,
  // Index: capture slot; A: RomSize reported (saturated to 32 bits); B: bytes kept; C: DECISION_ROM_KEPT
  // | the PCI data structure offset << 16 (for a first image)
  DecisionRomSize = 17,
  // Index: capture slot; A: address published; B: size published; C: DECISION_ROM_NO_RECORD or
  // DECISION_ROM_HANDED_OVER
  DecisionRomPublished = 18,
  // Index: capture slot; A: the image address's high dword, B: its low dword: not wholly below 4 GiB,
  // so it is published as none
  DecisionRomAbove4G = 19,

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
  // The SSDT step begins. Index: integrated index | discrete index << 8; A: start flags;
  // B: final flags; C: ScanFlags.
  DecisionSsdtStep = 128,
  // Index: RomValid; A: config byte 16 | byte 18 << 8 | byte 20 << 16 | byte 22 << 24.
  DecisionSsdtConfig = 129,
  // A table installed. Index: its rule (SSDT_RULES); A: the entry looked at (0xFF after
  // the walk: the discrete entry, or none); B: that entry's Flags; C: its Kind |
  // RootPortDevFn << 8. Its context words come just before it.
  DecisionSsdtInstalled = 130,
  // A table not installed. Index: its rule | the part that failed << 8 (SSDT_TEST, with
  // SSDT_PART_NOT); A, B, C as for DecisionSsdtInstalled, and for SsdtTargetUnreached C
  // bits 24..31 the entry that ended the walk.
  DecisionSsdtSkipped = 131,
  // A context word of the table installed next. Index: word; A: its value;
  // B: SSDT_WORD_SOURCE; C: the source's argument.
  DecisionSsdtWord = 132,

  // ---- Driver entry and events (192..255) ----
  // The first event of every load of the driver: in a log, where one boot begins.
  // Index: 0; A: the driver's version (DRIVER_VERSION); B, C: 0.
  DecisionDriverEntry = 192,
  // The entry returned early. Index: the step (DECISION_ENTRY_STEP); A: its status's low 32
  // bits; B: its high 32 bits (the error bit is B's bit 31); C: 0.
  DecisionEntryStopped = 193,
  // How the entry schedules the device scan. Index: 0; A: DECISION_SCAN_START; B, C: 0.
  DecisionScanScheduled = 194,
};

// 1.0, the VERSION_STRING of the kit's INF.
constexpr UINT32 DRIVER_VERSION = 0x00010000;

// The entry's steps that can fail, in their order.
enum DECISION_ENTRY_STEP : UINT16 {
  EntryStepPlatformTable = 1, // locating the platform table protocol
  EntryStepContext = 2,       // allocating the driver context
  EntryStepInstall = 3,       // installing the display feature protocol
  EntryStepPciIoEvent = 4,    // creating the event that waits for PCI I/O
  EntryStepPciIoNotify = 5,   // registering it for PCI I/O installations
};

// Which way the entry took to the device scan.
enum DECISION_SCAN_START : UINT32 {
  ScanStartAfterPciIo = 1,     // PCI I/O is present: the scan waits for a later instance
  ScanStartTriggerPresent = 2, // the scan trigger is present: the scan runs in the entry
  ScanStartAwaitsTrigger = 3,  // neither: the scan and snapshot wait for the trigger
};

// Why a listed entry was not found.
enum DECISION_NOT_FOUND : UINT32 {
  NotFoundRootPort = 1,   // its root port is absent or of another vendor: nothing below it is read
  NotFoundNoDevice = 2,   // the vendor ID at the location reads 0xFFFF or 0
  NotFoundNotDisplay = 3, // the function there is not of the display class
};

// DecisionScanStart C.
constexpr UINT32 DECISION_SCAN_HAS_DEVICE_TABLE = 0x1;
constexpr UINT32 DECISION_SCAN_HAS_POWER_STEPS = 0x2;

constexpr UINT32 DECISION_NO_SLOT = 0xFF;

enum DECISION_CAPTURE : UINT32 {
  CaptureFirstOfKind = 1, // the first present entry of its kind in entries 0..2
  CaptureKindTaken = 2,   // an earlier entry holds the kind's slot
  CaptureNoSlot = 3,      // only entries 0..2 have capture slots
};

enum DECISION_PRIMARY : UINT32 {
  PrimaryCapturedIntegrated = 1, // the captured integrated entry, DISCRETE_PRIMARY clear at the start
  PrimaryCapturedDiscrete = 2,   // the captured discrete entry, DISCRETE_PRIMARY set at the start
  PrimaryFallback = 3,           // nothing captured: the first present entry of the kind asked for
};

enum DECISION_AFTER_WALK : UINT32 {
  AfterWalkBoth = 1,            // both kinds captured: the both-captured path, no common tail
  AfterWalkBothOtherVendor = 2, // both captured and a device of another vendor: the scan ends here
  AfterWalkIntegratedOnly = 3,  // DISCRETE_PRIMARY cleared, common tail
  AfterWalkDiscreteOnly = 4,    // DISCRETE_PRIMARY set, common tail
  AfterWalkNone = 5,            // fallback primary search, common tail
};

enum DECISION_GPU_STEP : UINT16 {
  GpuStepMask = 1,    // ApplyDiscreteGpuRegisterMask
  GpuStepMailbox = 2, // SendDiscreteGpuMailboxRequest
  GpuStepUpdate = 3,  // UpdateDiscreteGpuRegister
};

enum DECISION_STEP_SKIP : UINT32 {
  StepNotAsked = 1,        // its PlatformFlags bit was clear at the start
  StepOtherVendor = 2,     // asked for, switched off by a device of another vendor
  StepDiscretePrimary = 3, // the update: DISCRETE_PRIMARY set at the start
};

enum DECISION_STEP_OUTCOME : UINT32 {
  StepNoDevice = 1,     // capture slot 1 is empty
  StepNoBase = 2,       // the register BAR reads 0 or all ones
  StepWritten = 3,      // the family's register was written
  StepNoRule = 4,       // the family has nothing to write (update), or is outside the mailbox families
  StepMailboxDone = 5,  // both mailbox requests were sent
  StepMailboxFirst = 6, // the first request was not accepted: the second was not sent
};

enum DECISION_ROM_ASK : UINT32 {
  RomAsked = 1,                   // the capture runs
  RomNotAskedFlags = 2,           // ScanFlags bits 0, 1 and 4 all clear
  RomNotAskedDiscretePrimary = 3, // the discrete device is primary and keeps its own ROM
};

enum DECISION_ROM_LOOKUP : UINT32 {
  RomNoHandle = 1, // no PCI I/O instance at that bus, device and function
  RomNoVendor = 2, // the instance there reads vendor ID 0xFFFF
  RomHandle = 3,   // the instance there answers; its ROM follows
};

enum DECISION_ROM_KEPT : UINT32 {
  RomKeptNone = 1,    // the instance reports no ROM
  RomKeptWhole = 2,   // at most 64 KiB: kept whole
  RomKeptFirst = 3,   // over 64 KiB: the first image's length is kept
  RomKeptOutside = 4, // over 64 KiB and the data structure offset points outside: no image
};

// DecisionRomPublished C.
constexpr UINT32 DECISION_ROM_NO_RECORD = 0x1;   // the record could not be allocated
constexpr UINT32 DECISION_ROM_HANDED_OVER = 0x2; // the scan trigger's owner got the record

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

// Fields that hold a value of the world the driver ran in rather than of the board (an
// address the firmware allocated, how many PCI I/O instances it has): two worlds booting
// one board agree on everything else, so comparisons leave these out.
constexpr UINT8 DECISION_FIELD_A = 1;
constexpr UINT8 DECISION_FIELD_B = 2;
constexpr UINT8 DECISION_FIELD_C = 4;
constexpr UINT8 DecisionWorldFields(UINT16 Event) {
  return Event == DecisionRomLookup      ? DECISION_FIELD_B
         : Event == DecisionRomPublished ? DECISION_FIELD_A
         : Event == DecisionRomAbove4G   ? DECISION_FIELD_A | DECISION_FIELD_B
                                         : 0;
}

// The DEBUG image's decision line, one an event, through the platform's debug print at
// DEBUG_INFO:
//   DisplayFeatureDxe decision/1 SSSS EEEE IIII AAAAAAAA BBBBBBBB CCCCCCCC KK
// the mark and the line format's version, then in upper-case hex: the event's place in
// this load of the driver (from 0000, the DecisionDriverEntry event), Event, Index, A, B,
// C, and KK, the low byte of the sum of the 18 bytes of those six fields (each
// little-endian), so a line another writer broke into reads as damaged, not as another
// event. A reader finds the mark anywhere in a console line.
#define DECISION_LINE_MARK "DisplayFeatureDxe decision/"
constexpr UINT32 DECISION_LINE_VERSION = 1;
// The six fields, their widths in hex digits, then the check byte's.
constexpr UINTN DECISION_LINE_FIELD_DIGITS[] = {4, 4, 4, 8, 8, 8};
constexpr UINTN DECISION_LINE_CHECK_DIGITS = 2;
// The mark, the version digit, each field and the check byte after a space, the line end
// and the terminating NUL.
constexpr UINTN DECISION_LINE_MAX =
    sizeof(DECISION_LINE_MARK) + 1 + (1 + 4) * 3 + (1 + 8) * 3 + 1 + DECISION_LINE_CHECK_DIGITS + 1;

#if defined(DF_DECISION_TRACE)
// Writes Record's decision line, the Sequence-th of this load, into Line (room for
// DECISION_LINE_MAX); returns its length without the NUL.
UINTN FormatDecisionLine(CHAR8 *Line, UINT16 Sequence, const DECISION_RECORD *Record);
VOID RecordDecision(UINT16 Event, UINTN Index, UINT32 A, UINT32 B, UINT32 C);
#define DECISION(Event, Index, A, B, C) RecordDecision((Event), (Index), (A), (B), (C))
#if defined(DF_HOST)
// Enough for a board whose every table is full; events past it are counted, not kept.
constexpr UINTN DECISION_LOG_MAX = 4096;
struct DECISION_LOG {
  UINTN Count; // events recorded, kept or not
  DECISION_RECORD Record[DECISION_LOG_MAX];
};
extern DECISION_LOG mDecisionLog;
#endif
#else
#define DECISION(Event, Index, A, B, C) ((VOID)0)
#endif
