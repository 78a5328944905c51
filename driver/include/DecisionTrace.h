// Trace points where the driver decides: one structured event each, for the report to
// render its reasons from. They are compiled in only where DF_DECISION_TRACE is defined
// and compile to nothing otherwise, so the RELEASE image holds no trace of them. The host
// build keeps them in memory for the host world; the DEBUG image prints each as one line
// of the firmware's debug output (the decision line below), which `./boot explain` reads
// back into the same records.
#pragma once

#include "Uefi.h"

// One row an event: its name (DecisionNAME), its number, then its fields, each the word
// it sits in (Index, A, B or C of DECISION_RECORD), its lowest bit and its width. The
// driver records an event with DECISION(NAME, field values in this order); the host reads
// one back with DecodeDecision<DecisionNAME>. Both are made from this table alone, and a
// static_assert below holds every row's fields apart and inside their word.
//
// The numbers are part of the DEBUG image's log and of every report made from one: a
// meaning once given is never reused. 1..63 the scan, the option ROM and the GPU register
// steps; 64..127 the worker's index choice, flags, data area and subsystem-ID passes;
// 128..191 the SSDT templates and their patch contexts; 192..255 the driver's entry and
// its events. Flags are PlatformFlags as the driver read them (in the worker, 0 when the
// platform protocol has no main table).
// clang-format off
#define DECISION_EVENTS(EVENT, F)                                                                            \
  /* ---- Scan, option ROM, GPU register steps (1..63) ---- */                                              \
  /* A listed entry's device was found. */                                                                   \
  EVENT(EntryFound, 1, F(Entry, Index, 0, 16) F(Bus, A, 0, 32) F(VendorId, B, 0, 32) F(ClassWord, C, 0, 32)) \
  /* It was not (Why: DECISION_NOT_FOUND). */                                                                \
  EVENT(EntryNotFound, 2, F(Entry, Index, 0, 16) F(Why, A, 0, 32) F(VendorId, B, 0, 32)                      \
                              F(ClassWord, C, 0, 32))                                                        \
  /* PlatformFlags as read at the start, ScanFlags after the fold. */                                        \
  EVENT(ScanStart, 3, F(StartFlags, A, 0, 32) F(ScanFlags, B, 0, 32) F(HasDeviceTable, C, 0, 1)              \
                          F(HasPowerSteps, C, 1, 1))                                                         \
  /* A later call, which does nothing. */                                                                    \
  EVENT(ScanRepeat, 4, )                                                                                     \
  /* Where an entry's device was looked for, before its found / not-found event: the root */                 \
  /* port's vendor ID (0 without a root port), the buses met on the way and the depth code */                \
  /* (all 0 when the root port was not followed). */                                                         \
  EVENT(EntryPath, 5, F(Entry, Index, 0, 16) F(Kind, A, 0, 8) F(RootPortDevFn, A, 8, 8)                      \
                          F(DeviceDevFn, A, 16, 8) F(RootPortVendor, B, 0, 32) F(SecondaryBus, C, 0, 8)      \
                          F(FirstBridgeBus, C, 8, 8) F(SecondBridgeBus, C, 16, 8) F(Depth, C, 24, 8))        \
  /* The entry whose VALID was clear (8: all eight were examined). */                                        \
  EVENT(WalkEnd, 6, F(Entry, Index, 0, 16))                                                                  \
  /* A device of another vendor; Flags after REGISTER_MASK is cleared. */                                    \
  EVENT(OtherVendor, 7, F(Entry, Index, 0, 16) F(VendorId, A, 0, 32) F(Flags, B, 0, 32))                     \
  /* Slot: the capture slot or DECISION_NO_SLOT; How: DECISION_CAPTURE; Holder: the entry */                 \
  /* already captured for the kind (CaptureKindTaken). */                                                    \
  EVENT(Capture, 8, F(Entry, Index, 0, 16) F(Slot, A, 0, 32) F(How, B, 0, 32) F(Holder, C, 0, 32))           \
  /* The entry marked primary; How: DECISION_PRIMARY; Flags: what the choice read (the start */              \
  /* flags for a capture, the table's word for a fallback pass); SwitchablePrimary: bit 28 */                \
  /* is set too. */                                                                                          \
  EVENT(Primary, 9, F(Entry, Index, 0, 16) F(How, A, 0, 32) F(Flags, B, 0, 32) F(SwitchablePrimary, C, 0, 1)) \
  /* Outcome: DECISION_AFTER_WALK; Flags after the walk's outcome is written. */                             \
  EVENT(AfterWalk, 10, F(Outcome, A, 0, 32) F(Flags, B, 0, 32))                                              \
  /* A fallback pass (0, 1): the Kind looked for, the flags read, NoMatch when no entry matched. */          \
  EVENT(FallbackPass, 11, F(Pass, Index, 0, 16) F(Kind, A, 0, 32) F(Flags, B, 0, 32) F(NoMatch, C, 0, 1))    \
  /* Step: DECISION_GPU_STEP; Why: DECISION_STEP_SKIP. */                                                    \
  EVENT(GpuStepSkipped, 12, F(Step, Index, 0, 16) F(Why, A, 0, 32) F(StartFlags, B, 0, 32))                  \
  /* Outcome: DECISION_STEP_OUTCOME; Detail: the register offset written (mask, update), or */               \
  /* for the mailbox a DECISION_VALUE(MailboxResult). */                                                     \
  EVENT(GpuStepRan, 13, F(Step, Index, 0, 16) F(Outcome, A, 0, 32) F(Family, B, 0, 32) F(Detail, C, 0, 32))  \
  /* ScanFlags before and after the common tail; Flags after bits 0..7 are cleared. */                       \
  EVENT(ScanTail, 14, F(ScanFlagsBefore, A, 0, 32) F(ScanFlagsAfter, B, 0, 32) F(Flags, C, 0, 32))           \
  /* Ask: DECISION_ROM_ASK. */                                                                               \
  EVENT(RomAsked, 15, F(Slot, Index, 0, 16) F(Ask, A, 0, 32) F(ScanFlags, B, 0, 32) F(StartFlags, C, 0, 32))  \
  /* Where the ROM was looked for, how many PCI I/O handles there are, Lookup: */                            \
  /* DECISION_ROM_LOOKUP. */                                                                                 \
  EVENT(RomLookup, 16, F(Slot, Index, 0, 16) F(Function, A, 0, 8) F(Device, A, 8, 8) F(Bus, A, 16, 8)        \
                           F(Handles, B, 0, 32) F(Lookup, C, 0, 32))                                         \
  /* RomSize reported (saturated to 32 bits), bytes kept, How: DECISION_ROM_KEPT, and the */                 \
  /* PCI data structure offset (for a first image). */                                                       \
  EVENT(RomSize, 17, F(Slot, Index, 0, 16) F(Reported, A, 0, 32) F(Kept, B, 0, 32) F(How, C, 0, 16)          \
                         F(DataOffset, C, 16, 16))                                                           \
  /* The address and size published; NoRecord: the record could not be allocated; */                        \
  /* HandedOver: the scan trigger's owner got the record. */                                                 \
  EVENT(RomPublished, 18, F(Slot, Index, 0, 16) F(Address, A, 0, 32) F(Size, B, 0, 32) F(NoRecord, C, 0, 1)  \
                              F(HandedOver, C, 1, 1))                                                        \
  /* The image's address is not wholly below 4 GiB, so it is published as none. */                           \
  EVENT(RomAbove4G, 19, F(Slot, Index, 0, 16) F(AddressHigh, A, 0, 32) F(AddressLow, B, 0, 32))              \
                                                                                                             \
  /* ---- Worker: index choice, flags, data area, subsystem IDs (64..127) ---- */                            \
  /* PCD 10 (discrete subsystem ID), PCD 9 (companion), HasPcd: there is a PCD protocol. */                  \
  EVENT(WorkerStart, 64, F(DiscreteSsid, A, 0, 32) F(CompanionSsid, B, 0, 32) F(HasPcd, C, 0, 1))            \
  /* Why: DECISION_WORKER_STOP. */                                                                           \
  EVENT(WorkerStopped, 65, F(Why, A, 0, 32))                                                                 \
  EVENT(WorkerFlags, 66, F(StartFlags, A, 0, 32) F(ScanFlags, B, 0, 32) F(MainTable, C, 0, 1))               \
  /* The last present integrated entry (DEVICE_INDEX_NONE: none). */                                         \
  EVENT(IntegratedIndex, 67, F(Entry, Index, 0, 16))                                                         \
  /* The discrete index (or none), Rule: DECISION_DISCRETE_RULE, and its flags. */                           \
  EVENT(DiscreteIndex, 68, F(Entry, Index, 0, 16) F(Rule, A, 0, 32) F(Flags, B, 0, 32))                      \
  /* The flag, the flags read back after the write, Why: DECISION_FLAG_WHY. */                               \
  EVENT(FlagWrite, 69, F(Flag, A, 0, 32) F(Flags, B, 0, 32) F(Why, C, 0, 32))                                \
  /* What DISCRETE_AUX_TABLES' conditions read; the discrete entry's flags (0: none). */                     \
  EVENT(AuxTables, 70, F(MuxOptions, A, 0, 32) F(Integrated, B, 0, 8) F(Discrete, B, 8, 8)                   \
                           F(DiscreteFlags, C, 0, 32))                                                       \
  /* The final flags, MainTable, the data area's marker byte. */                                             \
  EVENT(WorkerDone, 71, F(FinalFlags, A, 0, 32) F(MainTable, B, 0, 1) F(Marker, C, 0, 32))                   \
  /* Sets: the worker sets config byte 16 bit 0; the byte before, the start flags, the $A83 */               \
  /* mode (DECISION_NO_TABLE: no $A83). */                                                                   \
  EVENT(SkipVendorSsid, 72, F(Sets, Index, 0, 16) F(Options, A, 0, 32) F(StartFlags, B, 0, 32)               \
                                F(InheritMode, C, 0, 32))                                                    \
  /* Read: PCD 650 was read; config bytes 480..483 before and after. */                                      \
  EVENT(Pcd650, 73, F(Read, Index, 0, 16) F(Before, A, 0, 32) F(After, B, 0, 32))                            \
  /* Bytes kept, the PCD's token, its value. */                                                              \
  EVENT(PcdSnapshot, 74, F(Bytes, Index, 0, 16) F(Token, A, 0, 32) F(ValueLow, B, 0, 32)                     \
                             F(ValueHigh, C, 0, 32))                                                         \
  /* Why: DECISION_SNAPSHOT_SKIP. */                                                                         \
  EVENT(PcdSnapshotSkipped, 75, F(Why, A, 0, 32))                                                            \
  /* Pass: DECISION_SSID_PASS; State: DECISION_PASS_STATE; WritesEnabled: config byte 484 */                 \
  /* lets the passes write. First, Second: pcd: PCD 10, PCD 9; vendor: the base, 1 with */                   \
  /* $A82 (skipped: config byte 16); inherit: the start flags, the $A83 mode. */                             \
  EVENT(SsidPass, 76, F(Pass, Index, 0, 16) F(State, A, 0, 8) F(WritesEnabled, A, 8, 1) F(First, B, 0, 32)   \
                          F(Second, C, 0, 32))                                                               \
  /* An entry not taking part: Role: DECISION_SSID_ROLE. */                                                  \
  EVENT(SsidEntry, 77, F(Entry, Index, 0, 16) F(Pass, A, 0, 32) F(Role, B, 0, 32) F(Flags, C, 0, 32))        \
  /* What the pass read at the function (DECISION_SSID_IDS). */                                              \
  EVENT(SsidIds, 78, F(Entry, Index, 0, 16) F(Function, A, 0, 8) F(Device, A, 8, 8) F(Bus, A, 16, 8)         \
                         F(First, B, 0, 32) F(Second, C, 0, 32))                                             \
  /* Source: a DECISION_VALUE(SsidSource); Written: config byte 484 is not 0. */                            \
  EVENT(SsidWrite, 79, F(Entry, Index, 0, 16) F(Function, A, 0, 8) F(Device, A, 8, 8) F(Bus, A, 16, 8)       \
                           F(Value, B, 0, 32) F(Source, C, 0, 16) F(Written, C, 31, 1))                      \
  /* The value to inherit (0xFFFF0000: none), the $A83 mode. */                                              \
  EVENT(SsidInherited, 80, F(Value, A, 0, 32) F(Mode, B, 0, 32))                                             \
  /* The three passes are over. */                                                                           \
  EVENT(SsidDone, 81, )                                                                                      \
                                                                                                             \
  /* ---- SSDT templates and patch contexts (128..191) ---- */                                               \
  /* The SSDT step begins. */                                                                                \
  EVENT(SsdtStep, 128, F(Integrated, Index, 0, 8) F(Discrete, Index, 8, 8) F(StartFlags, A, 0, 32)           \
                           F(FinalFlags, B, 0, 32) F(ScanFlags, C, 0, 32))                                   \
  /* RomValid and config bytes 16, 18, 20 and 22. */                                                         \
  EVENT(SsdtConfig, 129, F(RomValid, Index, 0, 16) F(Options, A, 0, 8) F(OvtpGpeSource, A, 8, 8)             \
                             F(CnevGpeSource, A, 16, 8) F(MuxOptions, A, 24, 8))                             \
  /* A table installed: its rule (SSDT_RULES), the entry looked at (0xFF after the walk: the */              \
  /* discrete entry, or none), that entry's Flags, Kind and RootPortDevFn. Its context words */              \
  /* come just before it. */                                                                                 \
  EVENT(SsdtInstalled, 130, F(Rule, Index, 0, 8) F(Part, Index, 8, 8) F(Entry, A, 0, 32) F(Flags, B, 0, 32)  \
                                F(Kind, C, 0, 8) F(RootPortDevFn, C, 8, 8) F(End, C, 24, 8))                 \
  /* A table not installed: Part is the part that failed (SSDT_TEST, with SSDT_PART_NOT); */                 \
  /* for SsdtTargetUnreached End is the entry that ended the walk. */                                        \
  EVENT(SsdtSkipped, 131, F(Rule, Index, 0, 8) F(Part, Index, 8, 8) F(Entry, A, 0, 32) F(Flags, B, 0, 32)    \
                              F(Kind, C, 0, 8) F(RootPortDevFn, C, 8, 8) F(End, C, 24, 8))                   \
  /* A context word of the table installed next: its value, Source: SSDT_WORD_SOURCE, and */                 \
  /* the source's argument (a DECISION_VALUE). */                                                            \
  EVENT(SsdtWord, 132, F(Word, Index, 0, 16) F(Value, A, 0, 32) F(Source, B, 0, 32) F(Argument, C, 0, 32))   \
                                                                                                             \
  /* ---- Driver entry and events (192..255) ---- */                                                         \
  /* The first event of every load of the driver: in a log, where one boot begins. */                        \
  EVENT(DriverEntry, 192, F(Version, A, 0, 32))                                                              \
  /* The entry returned early: the step (DECISION_ENTRY_STEP) and its status (the error */                   \
  /* bit is StatusHigh's bit 31). */                                                                         \
  EVENT(EntryStopped, 193, F(Step, Index, 0, 16) F(StatusLow, A, 0, 32) F(StatusHigh, B, 0, 32))             \
  /* How the entry schedules the device scan: DECISION_SCAN_START. */                                        \
  EVENT(ScanScheduled, 194, F(How, A, 0, 32))

// Values packed into one field of an event, whose meaning the event's other fields
// choose (an SSDT word's source, a subsystem-ID pass): the same three columns, in a
// word of their own (V). DECISION_VALUE(NAME, field values) packs one; the host reads
// it back with DecodeDecisionValue<DecisionValueNAME>.
#define DECISION_VALUES(VALUE, F)                                                                            \
  /* GpuStepRan's Detail for the mailbox: the last read count, the final status. */                          \
  VALUE(MailboxResult, F(Reads, V, 0, 8) F(Status, V, 8, 16))                                                \
  /* SsidIds' First or Second: two 16-bit IDs (DECISION_SSID_IDS). */                                        \
  VALUE(IdPair, F(Low, V, 0, 16) F(High, V, 16, 16))                                                         \
  /* SsidWrite's Source: DECISION_SSID_SOURCE and, for a listed one, the listing entry. */                    \
  VALUE(SsidSource, F(Source, V, 0, 8) F(Listing, V, 8, 8))                                                  \
  /* SsdtWord arguments, by SSDT_WORD_SOURCE. */                                                             \
  VALUE(EntryPort, F(Entry, V, 0, 8) F(RootPortDevFn, V, 8, 8))  /* SsdtWordRootPortName */                  \
  VALUE(GpeSource, F(Offset, V, 0, 8) F(Byte, V, 8, 8))          /* SsdtWordGpeName */                       \
  VALUE(EntryField, F(Entry, V, 0, 8) F(Field, V, 8, 8))         /* SsdtWordEntryField: SSDT_ENTRY_FIELD */  \
  VALUE(PciAddress, F(Function, V, 0, 3) F(Device, V, 3, 5) F(Bus, V, 8, 8)) /* SsdtWordSubsystemIds */      \
  VALUE(CaptureWord, F(Group, V, 0, 8) F(Dword, V, 8, 8) F(Slot, V, 16, 8)) /* SsdtWordCapture */            \
  VALUE(PcdWord, F(Token, V, 0, 8) F(HasPcd, V, 8, 1))           /* SsdtWordPcd */                           \
  VALUE(ConfigBytes, F(First, V, 0, 16) F(Last, V, 16, 16))      /* SsdtWordConfigBytes */                   \
  VALUE(RomMethod, F(RomValid, V, 0, 8) F(ScanFlags, V, 8, 24))  /* SsdtWordRomMethod */
// clang-format on

// The recorders are folded into each DECISION() site, as the shifts they replace were.
#define DECISION_INLINE __attribute__((always_inline))
#define DECISION_NO_FIELD(Name, Word, Low, Bits)
enum DECISION_EVENT : UINT16 {
#define DECISION_EVENT_NUMBER(Name, Number, Fields) Decision##Name = Number,
  DECISION_EVENTS(DECISION_EVENT_NUMBER, DECISION_NO_FIELD)
#undef DECISION_EVENT_NUMBER
};
enum DECISION_VALUE_KIND : UINT16 {
#define DECISION_VALUE_NUMBER(Name, Fields) DecisionValue##Name,
  DECISION_VALUES(DECISION_VALUE_NUMBER, DECISION_NO_FIELD)
#undef DECISION_VALUE_NUMBER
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

// ---- The worker's event values ----
constexpr UINT32 DECISION_NO_TABLE = 0xFFFFFFFF;
constexpr UINT32 DECISION_NOT_LISTED = 0xFFFFFFFF;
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
enum DECISION_SSID_ROLE : UINT32 {
  SsidRoleNotPresent = 1,
  SsidRoleIntegrated = 2,
  SsidRoleOtherVendor = 3,
};
// DECISION_SSID_IDS, what DecisionSsidIds' First and Second hold (IdPair: Low | High << 16):
//   pcd pass:     First the device ID (High), Second the companion's device ID (0xFFFF: none)
//   vendor pass:  First vendor (Low) and device (High), Second the companion's device ID
//   inherit pass, integrated entry: mode 0 First vendor and device, Second the $A83 entry
//     listing it as integrated (DECISION_NOT_LISTED); mode 1 First the subsystem ID (High),
//     Second DECISION_NOT_LISTED
//   inherit pass, discrete entry: mode 0 as for an integrated one (listed as discrete);
//     mode 1 First device (Low) and revision (High), Second 0 when $A83 lists it
//     (DECISION_NOT_LISTED: not)
enum DECISION_SSID_SOURCE : UINT32 {
  SsidFromPcd10 = 1,            // PCD 10 on the function
  SsidFromPcd9 = 2,             // PCD 9 on the companion function
  SsidFromVendorAll = 3,        // base | vendor, no $A82: every present function
  SsidFromVendorListed = 4,     // base | vendor, the $A82 entry names the function
  SsidFromVendorCompanion = 5,  // base | vendor, the $A82 entry names the companion
  SsidFromInheritDevice = 6,    // mode 0: inherited | its subsystem vendor
  SsidFromInheritSubsystem = 7, // mode 1: inherited | subsystem vendor ($A83's or its own)
};

struct DECISION_RECORD {
  UINT16 Event;
  UINT16 Index;
  UINT32 A;
  UINT32 B;
  UINT32 C;
};

// ---- What the two tables make ----
// For each event, DECISION_FIELDS<DecisionNAME> (one UINT32 member a field), PackDecision
// (the fields into a record, each masked to its width and shifted into place) and
// DecodeDecision<DecisionNAME> (a record's fields back); for each value the same with
// DECISION_VALUE_FIELDS<DecisionValueNAME>, PackDecisionValue and DecodeDecisionValue.
enum DECISION_WORD : UINT8 {
  DECISION_WORD_Index,
  DECISION_WORD_A,
  DECISION_WORD_B,
  DECISION_WORD_C,
  DECISION_WORD_EVENT = 0xFF, // a row of DECISION_SCHEMA that starts an event or a value
};
constexpr UINT8 DECISION_WORD_V = DECISION_WORD_A; // a value's own word

struct DECISION_FIELD {
  const char *Name;
  UINT16 Number; // an event's number, on the row that starts it
  UINT8 Word;    // DECISION_WORD
  UINT8 Low, Bits;
};
constexpr UINT32 DecisionFieldMask(UINT8 Bits) {
  return Bits >= 32 ? 0xFFFFFFFFu : (1u << Bits) - 1;
}

#define DECISION_FIELD_ROW(Name, Word, Low, Bits) {#Name, 0, DECISION_WORD_##Word, Low, Bits},
#define DECISION_EVENT_ROW(Name, Number, Fields) {#Name, Number, DECISION_WORD_EVENT, 0, 0}, Fields
#define DECISION_VALUE_ROW(Name, Fields) {#Name, 0, DECISION_WORD_EVENT, 0, 0}, Fields
// Every field of the two tables, each event's or value's after a row that names it.
constexpr DECISION_FIELD DECISION_SCHEMA[] = {DECISION_EVENTS(DECISION_EVENT_ROW, DECISION_FIELD_ROW)
                                                  DECISION_VALUES(DECISION_VALUE_ROW, DECISION_FIELD_ROW)};
constexpr UINTN DECISION_SCHEMA_ROWS = sizeof(DECISION_SCHEMA) / sizeof(DECISION_SCHEMA[0]);

// Each field inside its word (Index has 16 bits) and no two fields of an event sharing a bit.
constexpr bool DecisionSchemaFits() {
  UINT32 Used[4] = {};
  for (UINTN I = 0; I < DECISION_SCHEMA_ROWS; I++) {
    const DECISION_FIELD &F = DECISION_SCHEMA[I];
    if (F.Word == DECISION_WORD_EVENT) {
      Used[0] = Used[1] = Used[2] = Used[3] = 0;
      continue;
    }
    UINT32 Mask = DecisionFieldMask(F.Bits) << F.Low;
    if (F.Word > DECISION_WORD_C || F.Bits == 0 ||
        F.Low + F.Bits > (F.Word == DECISION_WORD_Index ? 16 : 32) || (Used[F.Word] & Mask) != 0) {
      return false;
    }
    Used[F.Word] |= Mask;
  }
  return true;
}
static_assert(DecisionSchemaFits(),
              "a field of DECISION_EVENTS or DECISION_VALUES overlaps another or its word");

// The event's name in the table ("EntryPath"), nullptr for a number it does not hold.
constexpr const char *DecisionEventName(UINT16 Event) {
  for (UINTN I = 0; I < DECISION_SCHEMA_ROWS; I++) {
    if (DECISION_SCHEMA[I].Word == DECISION_WORD_EVENT && DECISION_SCHEMA[I].Number == Event && Event != 0) {
      return DECISION_SCHEMA[I].Name;
    }
  }
  return nullptr;
}

template <DECISION_EVENT Event> struct DECISION_FIELDS;
template <DECISION_EVENT Event>
constexpr DECISION_FIELDS<Event> DecodeDecision(const DECISION_RECORD &Record);
template <DECISION_VALUE_KIND Kind> struct DECISION_VALUE_FIELDS;
template <DECISION_VALUE_KIND Kind> constexpr DECISION_VALUE_FIELDS<Kind> DecodeDecisionValue(UINT32 Value);

#define DECISION_FIELD_MEMBER(Name, Word, Low, Bits) UINT32 Name;
#define DECISION_FIELD_PACK(Name, Word, Low, Bits)                                                           \
  W[DECISION_WORD_##Word] |= (D.Name & DecisionFieldMask(Bits)) << (Low);
#define DECISION_FIELD_UNPACK(Name, Word, Low, Bits)                                                         \
  D.Name = (W[DECISION_WORD_##Word] >> (Low)) & DecisionFieldMask(Bits);

#define DECISION_EVENT_STRUCT(Name, Number, Fields)                                                          \
  template <> struct DECISION_FIELDS<Decision##Name> { Fields };
#define DECISION_EVENT_PACK(Name, Number, Fields)                                                            \
  DECISION_INLINE constexpr DECISION_RECORD PackDecision(const DECISION_FIELDS<Decision##Name> &D) {         \
    UINT32 W[4] = {};                                                                                        \
    Fields return DECISION_RECORD{Decision##Name, (UINT16)W[0], W[1], W[2], W[3]};                           \
  }
#define DECISION_EVENT_UNPACK(Name, Number, Fields)                                                          \
  template <>                                                                                                \
  constexpr DECISION_FIELDS<Decision##Name> DecodeDecision<Decision##Name>(const DECISION_RECORD &Record) {  \
    const UINT32 W[4] = {Record.Index, Record.A, Record.B, Record.C};                                        \
    DECISION_FIELDS<Decision##Name> D = {};                                                                  \
    Fields(void) W;                                                                                          \
    return D;                                                                                                \
  }
DECISION_EVENTS(DECISION_EVENT_STRUCT, DECISION_FIELD_MEMBER)
DECISION_EVENTS(DECISION_EVENT_PACK, DECISION_FIELD_PACK)
DECISION_EVENTS(DECISION_EVENT_UNPACK, DECISION_FIELD_UNPACK)

#define DECISION_VALUE_STRUCT(Name, Fields)                                                                  \
  template <> struct DECISION_VALUE_FIELDS<DecisionValue##Name> { Fields };
#define DECISION_VALUE_PACK(Name, Fields)                                                                    \
  DECISION_INLINE constexpr UINT32 PackDecisionValue(const DECISION_VALUE_FIELDS<DecisionValue##Name> &D) {  \
    UINT32 W[4] = {};                                                                                        \
    Fields return W[DECISION_WORD_V];                                                                        \
  }
#define DECISION_VALUE_UNPACK(Name, Fields)                                                                  \
  template <>                                                                                                \
  constexpr DECISION_VALUE_FIELDS<DecisionValue##Name> DecodeDecisionValue<DecisionValue##Name>(             \
      UINT32 Value) {                                                                                        \
    const UINT32 W[4] = {0, Value, 0, 0};                                                                    \
    DECISION_VALUE_FIELDS<DecisionValue##Name> D = {};                                                       \
    Fields return D;                                                                                         \
  }
DECISION_VALUES(DECISION_VALUE_STRUCT, DECISION_FIELD_MEMBER)
DECISION_VALUES(DECISION_VALUE_PACK, DECISION_FIELD_PACK)
DECISION_VALUES(DECISION_VALUE_UNPACK, DECISION_FIELD_UNPACK)

// The fields of one event or value from the values given in the table's order, exactly as
// many as it has (every member is a UINT32; an event without fields is one byte).
template <typename T> constexpr UINTN DecisionFieldCount(const T &) {
  return sizeof(T) / sizeof(UINT32);
}
template <DECISION_EVENT Event, typename... T>
DECISION_INLINE constexpr DECISION_FIELDS<Event> DecisionFieldsOf(T... Values) {
  static_assert(sizeof...(T) == DecisionFieldCount(DECISION_FIELDS<Event>{}),
                "one value a field, in the table's order");
  return DECISION_FIELDS<Event>{(UINT32)Values...};
}
template <DECISION_VALUE_KIND Kind, typename... T>
DECISION_INLINE constexpr DECISION_VALUE_FIELDS<Kind> DecisionValueFieldsOf(T... Values) {
  static_assert(sizeof...(T) == DecisionFieldCount(DECISION_VALUE_FIELDS<Kind>{}),
                "one value a field, in the table's order");
  return DECISION_VALUE_FIELDS<Kind>{(UINT32)Values...};
}
#define DECISION_VALUE(Kind, ...) PackDecisionValue(DecisionValueFieldsOf<DecisionValue##Kind>(__VA_ARGS__))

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
DECISION_INLINE inline VOID RecordDecision(const DECISION_RECORD &Record) {
  RecordDecision(Record.Event, Record.Index, Record.A, Record.B, Record.C);
}
// DECISION(NAME, one value a field of the event's row).
#define DECISION(Event, ...) RecordDecision(PackDecision(DecisionFieldsOf<Decision##Event>(__VA_ARGS__)))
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
#define DECISION(Event, ...) ((VOID)0)
#endif
