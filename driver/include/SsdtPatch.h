// SPDX-License-Identifier: BSD-2-Clause-Patent
// SSDT_PATCH_CONTEXT: the values one display SSDT's patch callback needs, in one of
// five layouts of named words.
#pragma once

#include "Signature.h"
#include "Uefi.h"

constexpr UINTN SSDT_PATCH_CONTEXT_WORDS = 36;
struct SSDT_PATCH_CONTEXT {
  UINT32 Word[SSDT_PATCH_CONTEXT_WORDS];
};
static_assert(sizeof(SSDT_PATCH_CONTEXT) == 144, "SSDT_PATCH_CONTEXT");

// Discrete layout.
enum DISCRETE_SSDT_WORD : UINTN { DiscreteRootPortNameWord = 0, PowerResourcesEnabledWord = 1 };
// Integrated layout.
enum INTEGRATED_SSDT_WORD : UINTN {
  IntegratedDiscreteRootPortNameWord = 0,
  RomMethodEnabledWord = 1,
  IntegratedRootPortNameWord = 2,
};
// D3-cold layout.
enum D3COLD_SSDT_WORD : UINTN {
  D3RootPortNameWord = 0,
  D3ColdConfigWord = 1,
  D3RootPortDeviceWord = 2,
  D3RootPortFunctionWord = 3,
  D3BusWord = 4,
  D3Function0SubsystemIdsWord = 5,
  D3Function1SubsystemIdsWord = 6,
  D3DeviceInfoPendingWord = 7,
  D3RootPortRegistersWord = 8,
  D3RootPortRegistersPendingWord = 14,
  D3SecondBridgeRegistersWord = 15,
  D3SecondBridgeRegistersPendingWord = 21,
  D3ThirdBridgeRegistersWord = 22,
  D3ThirdBridgeRegistersPendingWord = 28,
  D3DeviceRegistersWord = 29,
  D3DeviceRegistersPendingWord = 34,
  D3ColdPcdValueWord = 35,
};
// GPE layout.
enum GPE_SSDT_WORD : UINTN { GpeMethodNameWord = 0, GpeRootPortNameWord = 1 };
// Mux layout.
enum MUX_SSDT_WORD : UINTN {
  MuxDiscreteRootPortNameWord = 0,
  MuxIntegratedRootPortNameWord = 1,
  MuxPowerDeviceIdWord = 2,
  MuxPowerModeWord = 3,
  MuxHardwareIdWord = 4, // and 5
  MuxRenameFlagsWord = 6,
};

// The two root-port placeholders of the templates, renamed from the name words.
constexpr UINT32 SSDT_DISCRETE_PORT_PLACEHOLDER = Signature32("PB2_");
constexpr UINT32 SSDT_INTEGRATED_PORT_PLACEHOLDER = Signature32("PBC_");

enum SSDT_LAYOUT : UINT8 {
  SsdtLayoutDiscrete,
  SsdtLayoutIntegrated,
  SsdtLayoutD3Cold,
  SsdtLayoutGpe,
  SsdtLayoutMux
};

// The words each layout lists, under the names the board's integrator reads them by; a
// name word also names the placeholder it renames (0: a value, or no placeholder).
struct SSDT_WORD_NAME {
  SSDT_LAYOUT Layout;
  UINT8 Word;
  UINT8 Count; // consecutive words of one name
  const char *Name;
  UINT32 Placeholder;
};
constexpr SSDT_WORD_NAME SSDT_WORD_NAMES[] = {
    {SsdtLayoutDiscrete, DiscreteRootPortNameWord, 1, "RootPortName", SSDT_DISCRETE_PORT_PLACEHOLDER},
    {SsdtLayoutDiscrete, PowerResourcesEnabledWord, 1, "PowerResourcesEnabled", 0},
    {SsdtLayoutIntegrated, IntegratedDiscreteRootPortNameWord, 1, "DiscreteRootPortName",
     SSDT_DISCRETE_PORT_PLACEHOLDER},
    {SsdtLayoutIntegrated, RomMethodEnabledWord, 1, "RomMethodEnabled", 0},
    {SsdtLayoutIntegrated, IntegratedRootPortNameWord, 1, "IntegratedRootPortName",
     SSDT_INTEGRATED_PORT_PLACEHOLDER},
    {SsdtLayoutD3Cold, D3RootPortNameWord, 1, "RootPortName", SSDT_DISCRETE_PORT_PLACEHOLDER},
    {SsdtLayoutD3Cold, D3ColdConfigWord, 1, "D3ColdConfig", 0},
    {SsdtLayoutD3Cold, D3RootPortDeviceWord, 1, "RootPortDevice", 0},
    {SsdtLayoutD3Cold, D3RootPortFunctionWord, 1, "RootPortFunction", 0},
    {SsdtLayoutD3Cold, D3BusWord, 1, "Bus", 0},
    {SsdtLayoutD3Cold, D3Function0SubsystemIdsWord, 1, "Function0SubsystemIds", 0},
    {SsdtLayoutD3Cold, D3Function1SubsystemIdsWord, 1, "Function1SubsystemIds", 0},
    {SsdtLayoutD3Cold, D3DeviceInfoPendingWord, 1, "DeviceInfoPending", 0},
    {SsdtLayoutD3Cold, D3RootPortRegistersWord, 6, "RootPortRegisters", 0},
    {SsdtLayoutD3Cold, D3RootPortRegistersPendingWord, 1, "RootPortRegistersPending", 0},
    {SsdtLayoutD3Cold, D3SecondBridgeRegistersWord, 6, "SecondBridgeRegisters", 0},
    {SsdtLayoutD3Cold, D3SecondBridgeRegistersPendingWord, 1, "SecondBridgeRegistersPending", 0},
    {SsdtLayoutD3Cold, D3ThirdBridgeRegistersWord, 6, "ThirdBridgeRegisters", 0},
    {SsdtLayoutD3Cold, D3ThirdBridgeRegistersPendingWord, 1, "ThirdBridgeRegistersPending", 0},
    {SsdtLayoutD3Cold, D3DeviceRegistersWord, 5, "DeviceRegisters", 0},
    {SsdtLayoutD3Cold, D3DeviceRegistersPendingWord, 1, "DeviceRegistersPending", 0},
    {SsdtLayoutD3Cold, D3ColdPcdValueWord, 1, "D3ColdPcdValue", 0},
    {SsdtLayoutGpe, GpeMethodNameWord, 1, "GpeMethodName", 0},
    {SsdtLayoutGpe, GpeRootPortNameWord, 1, "RootPortName", SSDT_DISCRETE_PORT_PLACEHOLDER},
    {SsdtLayoutMux, MuxDiscreteRootPortNameWord, 1, "DiscreteRootPortName", SSDT_DISCRETE_PORT_PLACEHOLDER},
    {SsdtLayoutMux, MuxIntegratedRootPortNameWord, 1, "IntegratedRootPortName",
     SSDT_INTEGRATED_PORT_PLACEHOLDER},
    {SsdtLayoutMux, MuxPowerDeviceIdWord, 1, "PowerDeviceId", 0},
    {SsdtLayoutMux, MuxPowerModeWord, 1, "PowerMode", 0},
    {SsdtLayoutMux, MuxHardwareIdWord, 2, "HardwareId", 0},
    {SsdtLayoutMux, MuxRenameFlagsWord, 1, "MuxRenameFlags", 0},
};

// ---- The fifteen display SSDT rules ----
//
// One table, which InstallDisplaySsdts evaluates and the report walks for names and order. A rule's condition
// is a list of parts, each a test that must hold (or, with SSDT_PART_NOT, must not); the first part that
// fails is why the table is not installed.

// The tests the parts are made of. "The entry" is the entry a walk rule is looked at for.
enum SSDT_TEST : UINT8 {
  SsdtHolds = 0,           // no part failed; also ends a rule's list of parts
  SsdtEntryDiscrete,       // the entry's Kind is not 0
  SsdtEntryBridged,        // its BridgeDepth is not 0
  SsdtEntryRootPort,       // its root-port device number is not 0
  SsdtEntryD3Cold,         // it has DISPLAY_DEVICE_D3_COLD
  SsdtEntryOtherVendor,    // it has DISPLAY_DEVICE_OTHER_VENDOR
  SsdtEntryDiscreteTurn,   // it is a discrete entry at the discrete index
  SsdtStartD3Cold,         // start flags bit 18
  SsdtFinalAuxTables,      // final flags bit 7
  SsdtDiscreteValid,       // the discrete index is below 8
  SsdtDiscreteNone,        // the discrete index is 0xFF
  SsdtIntegratedValid,     // the integrated index is below 8
  SsdtIntegratedNone,      // the integrated index is 0xFF
  SsdtDiscreteOtherVendor, // the discrete entry has DISPLAY_DEVICE_OTHER_VENDOR
  SsdtOvtpSource,          // config byte 18 is not 0xFF
  SsdtCnevSource,          // config byte 20 is not 0xFF
  SsdtScanHybrid,          // ScanFlags bit 0 or bit 4
  SsdtMuxTable,            // config byte 22 bit 4
  // What keeps a rule from being looked at at all; never parts of a rule.
  SsdtNoSsdts,         // config byte 16 bit 1 is set
  SsdtTargetInvalid,   // the index of the walk rule's entry is not below 8
  SsdtTargetUnreached, // the walk ended at an entry without DISPLAY_DEVICE_VALID first
  SsdtTargetAbsent,    // the entry has no DISPLAY_DEVICE_PRESENT
};
constexpr UINT8 SSDT_PART_NOT = 0x80;
constexpr UINT8 SSDT_PART_TEST = 0x7F;
constexpr UINT8 Not(SSDT_TEST Test) {
  return (UINT8)(Test | SSDT_PART_NOT);
}

// When a rule is looked at: for each present entry of the walk, first or second (a
// context of its own each), or once after the walk.
enum SSDT_WHEN : UINT8 { SsdtWalkFirst, SsdtWalkSecond, SsdtAfterWalk };
// The entry a walk rule is for: the one at the discrete or at the integrated index.
enum SSDT_FOR : UINT8 { SsdtForDiscrete, SsdtForIntegrated, SsdtForBoard };
// How the context is filled, beyond the layout: the integrated layout has four fills.
enum SSDT_FILL : UINT8 {
  SsdtFillDiscrete,         // both words; KTBDFDG1/2
  SsdtFillD3Cold,           // over the discrete layout just used, word 0 kept
  SsdtFillIntegrated,       // all three words; KTBDFIG1/2
  SsdtFillIntegratedAlone,  // word 0 left 0; KTBDFIG3/4
  SsdtFillDiscretePortOnly, // word 0 only, in the integrated layout; KTBDFIG5
  SsdtFillAuxDiscrete,      // word 0 only; CDFAADG1/2
  SsdtFillAuxIntegrated,    // word 2 when the entry has a root port; CDFAAIG1/2
  SsdtFillOvtp,             // GPE name from byte 18
  SsdtFillCnev,             // GPE name from byte 20, discrete root-port name
  SsdtFillMux,
};

constexpr UINTN SSDT_RULE_PARTS = 4;
struct SSDT_RULE {
  UINT64 OemTableId;
  SSDT_WHEN When;
  SSDT_FOR For;
  SSDT_LAYOUT Layout;
  SSDT_FILL Fill;
  UINT8 Part[SSDT_RULE_PARTS]; // SsdtHolds after the last
};

// The rules looked at for the same entry at the same point (When, For and Layout alike)
// exclude each other by their parts, so at most one of them is installed for an entry.
// The order is the order of installation: for an entry, the first context's tables
// before the second's, "KTBD3CLD" right after the "KTBDFDG1" or "KTBDFDG2" whose context
// it fills over; after the walk, in the table's order.
alignas(alignof(SSDT_RULE)) constexpr SSDT_RULE SSDT_RULES[] = {
    {Signature64("KTBDFIG1"),
     SsdtWalkFirst,
     SsdtForIntegrated,
     SsdtLayoutIntegrated,
     SsdtFillIntegrated,
     {SsdtDiscreteValid, Not(SsdtEntryDiscreteTurn), Not(SsdtEntryRootPort)}},
    {Signature64("KTBDFIG2"),
     SsdtWalkFirst,
     SsdtForIntegrated,
     SsdtLayoutIntegrated,
     SsdtFillIntegrated,
     {SsdtDiscreteValid, Not(SsdtEntryDiscreteTurn), SsdtEntryRootPort}},
    {Signature64("KTBDFIG3"),
     SsdtWalkFirst,
     SsdtForIntegrated,
     SsdtLayoutIntegrated,
     SsdtFillIntegratedAlone,
     {SsdtDiscreteNone, Not(SsdtEntryRootPort)}},
    {Signature64("KTBDFIG4"),
     SsdtWalkFirst,
     SsdtForIntegrated,
     SsdtLayoutIntegrated,
     SsdtFillIntegratedAlone,
     {SsdtDiscreteNone, SsdtEntryRootPort}},
    {Signature64("KTBDFIG5"),
     SsdtAfterWalk,
     SsdtForBoard,
     SsdtLayoutIntegrated,
     SsdtFillDiscretePortOnly,
     {SsdtIntegratedNone, SsdtDiscreteValid, Not(SsdtDiscreteOtherVendor)}},
    {Signature64("CDFAAIG1"),
     SsdtWalkSecond,
     SsdtForIntegrated,
     SsdtLayoutIntegrated,
     SsdtFillAuxIntegrated,
     {Not(SsdtEntryDiscrete), Not(SsdtEntryRootPort)}},
    {Signature64("CDFAAIG2"),
     SsdtWalkSecond,
     SsdtForIntegrated,
     SsdtLayoutIntegrated,
     SsdtFillAuxIntegrated,
     {Not(SsdtEntryDiscrete), SsdtEntryRootPort}},
    {Signature64("KTBDFDG1"),
     SsdtWalkFirst,
     SsdtForDiscrete,
     SsdtLayoutDiscrete,
     SsdtFillDiscrete,
     {SsdtEntryDiscrete, Not(SsdtEntryBridged)}},
    {Signature64("KTBDFDG2"),
     SsdtWalkFirst,
     SsdtForDiscrete,
     SsdtLayoutDiscrete,
     SsdtFillDiscrete,
     {SsdtEntryDiscrete, SsdtEntryBridged}},
    {Signature64("KTBD3CLD"),
     SsdtWalkFirst,
     SsdtForDiscrete,
     SsdtLayoutD3Cold,
     SsdtFillD3Cold,
     {SsdtEntryDiscrete, SsdtEntryD3Cold, SsdtStartD3Cold}},
    {Signature64("CDFAADG1"),
     SsdtWalkSecond,
     SsdtForDiscrete,
     SsdtLayoutDiscrete,
     SsdtFillAuxDiscrete,
     {SsdtFinalAuxTables, SsdtEntryDiscrete, Not(SsdtEntryBridged), Not(SsdtEntryOtherVendor)}},
    {Signature64("CDFAADG2"),
     SsdtWalkSecond,
     SsdtForDiscrete,
     SsdtLayoutDiscrete,
     SsdtFillAuxDiscrete,
     {SsdtFinalAuxTables, SsdtEntryDiscrete, SsdtEntryBridged}},
    {Signature64("DFDGOVTP"),
     SsdtAfterWalk,
     SsdtForBoard,
     SsdtLayoutGpe,
     SsdtFillOvtp,
     {SsdtOvtpSource, SsdtDiscreteValid, Not(SsdtDiscreteOtherVendor)}},
    {Signature64("DFDGCNEV"),
     SsdtAfterWalk,
     SsdtForBoard,
     SsdtLayoutGpe,
     SsdtFillCnev,
     {SsdtCnevSource, SsdtScanHybrid, SsdtDiscreteValid, Not(SsdtDiscreteOtherVendor)}},
    {Signature64("KTBSMMUX"),
     SsdtAfterWalk,
     SsdtForBoard,
     SsdtLayoutMux,
     SsdtFillMux,
     {SsdtMuxTable, SsdtIntegratedValid, SsdtDiscreteValid, Not(SsdtDiscreteOtherVendor)}},
};
constexpr UINTN SSDT_RULE_COUNT = sizeof(SSDT_RULES) / sizeof(SSDT_RULES[0]);

// Where a context word came from, as its decision event says (B; C its argument).
enum SSDT_WORD_SOURCE : UINT32 {
  SsdtWordRootPortName = 1,    // C: entry index | RootPortDevFn << 8; GetAcpiDeviceName of that root port
  SsdtWordGpeName = 2,         // C: config byte offset | the byte << 8; GetGpeNumber of the byte
  SsdtWordEntryField = 3,      // C: entry index | SSDT_ENTRY_FIELD << 8
  SsdtWordSubsystemIds = 4,    // C: bus << 8 | device << 3 | function; its dword 0x2C
  SsdtWordOtherVendor = 5,     // C: entry index; 0 without a read, the entry being OTHER_VENDOR
  SsdtWordPending = 6,         // 1: a buffer the callback is still to fill
  SsdtWordCapture = 7,         // C: SSDT_CAPTURE_GROUP | dword << 8 | capture slot << 16
  SsdtWordPcd = 8,             // C: token | 1 << 8 when there is a PCD protocol
  SsdtWordConfigBytes = 9,     // C: first byte | last byte << 16
  SsdtWordRomMethod = 10,      // C: RomValid | ScanFlags << 8 (bits 0..23)
  SsdtWordPowerResources = 11, // C: entry index
  SsdtWordKept = 12,           // word 0 of the D3-cold layout, left from the discrete layout
  SsdtWordNoRootPort = 13,     // C: entry index; left 0, the entry has no root port
  SsdtWordNoDiscrete = 14,     // left 0: there is no discrete entry
};
enum SSDT_ENTRY_FIELD : UINT32 {
  SsdtFieldD3ColdConfig = 1,
  SsdtFieldRootPortDevice = 2,
  SsdtFieldRootPortFunction = 3,
  SsdtFieldBus = 4,
  SsdtFieldPowerDeviceId = 5,
  SsdtFieldPowerMode = 6,
};
enum SSDT_CAPTURE_GROUP : UINT32 {
  SsdtCaptureRootPort = 0,
  SsdtCaptureSecondBridge = 1,
  SsdtCaptureThirdBridge = 2,
  SsdtCaptureDevice = 3,
};

constexpr UINT8 AML_NAME_OP = 0x08;
