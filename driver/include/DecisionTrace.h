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

  // ---- Worker: index choice, flags, data area, subsystem IDs (64..127) ----

  // ---- SSDT templates and patch contexts (128..191) ----

  // ---- Driver entry and events (192..255) ----
  // The first event of every load of the driver: in a log, where one boot begins.
  // Index: 0; A: the driver's version (DRIVER_VERSION); B, C: 0.
  DecisionDriverEntry = 192,
  // The entry returned early. Index: the step (DECISION_ENTRY_STEP); A: its status's low 32
  // bits; B: its high 32 bits (the error bit is B's bit 31); C: 0.
  DecisionEntryStopped = 193,
  // How the entry starts the device scan. Index: 0; A: DECISION_SCAN_START; B, C: 0.
  DecisionScanStart = 194,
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

struct DECISION_RECORD {
  UINT16 Event;
  UINT16 Index;
  UINT32 A;
  UINT32 B;
  UINT32 C;
};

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
