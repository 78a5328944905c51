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
};

// Why a listed entry was not found.
enum DECISION_NOT_FOUND : UINT32 {
  NotFoundRootPort = 1,   // its root port is absent or of another vendor: nothing below it is read
  NotFoundNoDevice = 2,   // the vendor ID at the location reads 0xFFFF or 0
  NotFoundNotDisplay = 3, // the function there is not of the display class
};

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
