// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's display tables, as this driver reads and writes them in place.
// All are byte-packed and little-endian; bytes not named here are never touched.
#pragma once

#include "Signature.h"
#include "Uefi.h"

constexpr UINT32 BIT(UINT32 N) {
  return 1u << N;
}

// ---- Table signatures ------------------------------------------------------------
constexpr UINT32 DISPLAY_CONFIG_TABLE_SIGNATURE = Signature32("$A80");
constexpr UINT32 DISPLAY_DEVICE_TABLE_SIGNATURE = Signature32("$A81");
constexpr UINT32 SSID_DEVICE_TABLE_SIGNATURE = Signature32("$A82");
constexpr UINT32 SSID_INHERIT_TABLE_SIGNATURE = Signature32("$A83");
constexpr UINT32 POWER_STEP_TABLE_SIGNATURE = Signature32("$A13");
constexpr UINT32 PCIE_PORT_TABLE_SIGNATURE = Signature32("$A20");
constexpr UINT32 PCIE_PORT_TABLE_EX_SIGNATURE = Signature32("$A26");
static_assert(DISPLAY_DEVICE_TABLE_SIGNATURE == 0x31384124, "$A81");
static_assert(POWER_STEP_TABLE_SIGNATURE == 0x33314124, "$A13");
static_assert(PCIE_PORT_TABLE_EX_SIGNATURE == 0x36324124, "$A26");

// ---- Platform main table: only the flags word ------------------------------------
struct PACKED PLATFORM_MAIN_TABLE {
  UINT8 Reserved[99];
  UINT32 PlatformFlags;
};
static_assert(offsetof(PLATFORM_MAIN_TABLE, PlatformFlags) == 99, "PlatformFlags");

// Each named bit of PlatformFlags (PLATFORM_FLAG_NAME) and its number; the board files
// and the report name the bits from this list. The others have no meaning to the driver.
// clang-format off
#define PLATFORM_FLAG_BITS(X) \
  X(SWITCHABLE_0, 0) \
  X(SWITCHABLE_1, 1) \
  X(SWITCHABLE_2, 2) \
  X(DISCRETE_ROM, 3) \
  X(ROM_HOOK, 4) \
  X(DISCRETE_AUX_TABLES, 7) \
  X(DISCRETE_PRIMARY, 8) \
  X(FEATURE3_BIT7, 9) \
  X(REGISTER_MASK, 10) \
  X(FEATURE1_BIT8, 11) \
  X(ROM_HOOK_ALWAYS, 13) \
  X(FEATURE1_BIT11_OFF, 14) \
  X(SSID_INHERIT, 15) \
  X(FEATURE_BIT16, 16) \
  X(FEATURE1_BIT16, 17) \
  X(D3_COLD, 18) \
  X(SWITCHABLE_ALT, 19) \
  X(DISCRETE_REGISTER_UPDATE, 20) \
  X(DISCRETE_MAILBOX, 25)
// clang-format on
#define PLATFORM_FLAG_CONSTANT(Name, Bit) constexpr UINT32 PLATFORM_FLAG_##Name = BIT(Bit);
PLATFORM_FLAG_BITS(PLATFORM_FLAG_CONSTANT)
#undef PLATFORM_FLAG_CONSTANT
constexpr UINT32 PLATFORM_FLAG_SWITCHABLE_MASK = BIT(0) | BIT(1) | BIT(2); // hybrid modes
constexpr UINT32 PLATFORM_FLAG_SWITCHABLE_MODE_SHIFT = 1;                  // bits 1..2 as a value
constexpr UINT32 PLATFORM_FLAG_SWITCHABLE_MODE_MASK = BIT(1) | BIT(2);
constexpr UINTN PLATFORM_FLAGS_LOW_BYTE_OFFSET = 99; // the scan's tail zeroes this byte

// ---- Display configuration table ("$A80") ----------------------------------------
struct PACKED DISPLAY_CONFIG_TABLE {
  UINT8 Header[16];
  UINT8 Options; // 16: bit 0 skip vendor SSID pass, bit 1 no SSDTs
  UINT8 Reserved17;
  UINT8 OvtpGpeSource; // 18: 0xFF = none
  UINT8 Reserved19;
  UINT8 CnevGpeSource; // 20: 0xFF = none
  UINT8 Reserved21;
  UINT8 MuxOptions;    // 22: bits 0..2 FeatureFlags1, bit 4 mux SSDT, bit 5 allow bit 7
  UINT8 Feature0Bit11; // 23
  UINT8 Reserved24[163];
  UINT32 Feature3Bits; // 187
  UINT8 Reserved191[277];
  UINT32 Feature0Bit9; // 468
  UINT8 Reserved472[8];
  UINT32 Pcd650Value;       // 480: written
  UINT8 SsidWriteEnable;    // 484
  UINT8 SizedBlock0Enable;  // 485
  UINT8 SizedBlock0Data[7]; // 486..492
  UINT8 SizedBlock1Enable;  // 493
  UINT8 SizedBlock1Data[7]; // 494..500
  UINT8 Reserved501[2];
  UINT8 FeatureCodeSource;  // 503
  UINT8 DiscreteListEnable; // 504
  UINT8 Feature505;         // 505
  UINT8 Reserved506[5];
  UINT8 MuxHardwareId[8]; // 511..518
  UINT8 Reserved519[2];
  UINT8 MuxRenameFlags;    // 521
  UINT8 Feature2Variant;   // 522
  UINT8 SizedBlock2Enable; // 523
  UINT16 SizedBlock2Data;  // 524
  UINT8 PcdSnapshot[25];   // 526..550: written
};
static_assert(offsetof(DISPLAY_CONFIG_TABLE, Options) == 16, "16");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, OvtpGpeSource) == 18, "18");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, CnevGpeSource) == 20, "20");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, MuxOptions) == 22, "22");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, Feature0Bit11) == 23, "23");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, Feature3Bits) == 187, "187");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, Feature0Bit9) == 468, "468");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, Pcd650Value) == 480, "480");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, SsidWriteEnable) == 484, "484");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, SizedBlock0Enable) == 485, "485");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, SizedBlock0Data) == 486, "486");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, SizedBlock1Enable) == 493, "493");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, SizedBlock1Data) == 494, "494");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, FeatureCodeSource) == 503, "503");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, DiscreteListEnable) == 504, "504");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, Feature505) == 505, "505");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId) == 511, "511");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, MuxRenameFlags) == 521, "521");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, Feature2Variant) == 522, "522");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, SizedBlock2Enable) == 523, "523");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, SizedBlock2Data) == 524, "524");
static_assert(offsetof(DISPLAY_CONFIG_TABLE, PcdSnapshot) == 526, "526");
static_assert(sizeof(DISPLAY_CONFIG_TABLE) == 551, "DISPLAY_CONFIG_TABLE");

// The named bits of config byte 16 (Options).
#define CONFIG_OPTION_BITS(X) X(SKIP_VENDOR_SSID, 0) X(NO_SSDTS, 1)
#define CONFIG_OPTION_CONSTANT(Name, Bit) constexpr UINT8 CONFIG_OPTION_##Name = BIT(Bit);
CONFIG_OPTION_BITS(CONFIG_OPTION_CONSTANT)
#undef CONFIG_OPTION_CONSTANT
constexpr UINT8 CONFIG_MUX_FEATURE1_MASK = 0x07;
constexpr UINT8 CONFIG_MUX_INSTALL_TABLE = BIT(4);
constexpr UINT8 CONFIG_MUX_ALLOW_AUX_TABLES = BIT(5);
constexpr UINT8 CONFIG_GPE_NONE = 0xFF;

// ---- Display device table ("$A81") -------------------------------------------------
// The table's own device/function byte: device in bits 0..4, function in bits 5..7.
struct PACKED TABLE_DEVFN {
  UINT8 Raw;
  constexpr UINT8 Device() const { return Raw & 0x1F; }
  constexpr UINT8 Function() const { return Raw >> 5; }
};
// The standard PCI encoding used in the context: device << 3 | function.
struct PACKED PCI_DEVFN {
  UINT8 Raw;
  constexpr UINT8 Device() const { return Raw >> 3; }
  constexpr UINT8 Function() const { return Raw & 7; }
};
constexpr PCI_DEVFN ToPciDevFn(TABLE_DEVFN Table) {
  return PCI_DEVFN{(UINT8)(((Table.Raw & 0x1F) << 3) | (Table.Raw >> 5))};
}
static_assert(ToPciDevFn(TABLE_DEVFN{0x21}).Raw == 0x09, "device 1 function 1");
static_assert(ToPciDevFn(TABLE_DEVFN{0x08}).Raw == 0x40, "device 8 function 0");

struct PACKED DISPLAY_DEVICE_ENTRY {
  UINT32 Flags;
  UINT8 Kind; // 0 integrated, non-zero discrete
  TABLE_DEVFN RootPortDevFn;
  TABLE_DEVFN DeviceDevFn;
  UINT8 PowerDeviceId;
  UINT8 PowerMode;
  UINT8 D3ColdConfig;
};
static_assert(sizeof(DISPLAY_DEVICE_ENTRY) == 10, "DISPLAY_DEVICE_ENTRY");
static_assert(offsetof(DISPLAY_DEVICE_ENTRY, Kind) == 4, "Kind");
static_assert(offsetof(DISPLAY_DEVICE_ENTRY, RootPortDevFn) == 5, "RootPortDevFn");
static_assert(offsetof(DISPLAY_DEVICE_ENTRY, DeviceDevFn) == 6, "DeviceDevFn");
static_assert(offsetof(DISPLAY_DEVICE_ENTRY, PowerDeviceId) == 7, "PowerDeviceId");
static_assert(offsetof(DISPLAY_DEVICE_ENTRY, PowerMode) == 8, "PowerMode");
static_assert(offsetof(DISPLAY_DEVICE_ENTRY, D3ColdConfig) == 9, "D3ColdConfig");

constexpr UINTN DISPLAY_DEVICE_MAX_ENTRIES = 8;
constexpr UINTN DISPLAY_DEVICE_CAPTURE_SLOTS = 3;
struct PACKED DISPLAY_DEVICE_TABLE {
  UINT8 Header[16];
  DISPLAY_DEVICE_ENTRY Entry[DISPLAY_DEVICE_MAX_ENTRIES];
};
static_assert(offsetof(DISPLAY_DEVICE_TABLE, Entry) == 16, "Entry");
static_assert(sizeof(DISPLAY_DEVICE_TABLE) == 96, "DISPLAY_DEVICE_TABLE");

// The named bits of an entry's Flags (DISPLAY_DEVICE_NAME); bits 12..27 are fields (group,
// bus, bridge depth), named below.
// clang-format off
#define DISPLAY_DEVICE_FLAG_BITS(X) \
  X(OPTION_0, 0) \
  X(OPTION_1, 1) \
  X(OPTION_2, 2) \
  X(D3_COLD, 3) \
  X(OPTION_4, 4) \
  X(OTHER_VENDOR, 5) \
  X(SWITCHABLE_PRIMARY, 28) \
  X(PRIMARY, 29) \
  X(PRESENT, 30) \
  X(VALID, 31)
// clang-format on
#define DISPLAY_DEVICE_FLAG_CONSTANT(Name, Bit) constexpr UINT32 DISPLAY_DEVICE_##Name = BIT(Bit);
DISPLAY_DEVICE_FLAG_BITS(DISPLAY_DEVICE_FLAG_CONSTANT)
#undef DISPLAY_DEVICE_FLAG_CONSTANT
constexpr UINT32 DISPLAY_DEVICE_OPTION_MASK = 0x1F;
constexpr UINT32 DISPLAY_DEVICE_GROUP_SHIFT = 12;
constexpr UINT32 DISPLAY_DEVICE_GROUP_MASK = 0xF000;
constexpr UINT32 DISPLAY_DEVICE_BUS_SHIFT = 16;
constexpr UINT32 DISPLAY_DEVICE_BUS_MASK = 0x00FF0000;
constexpr UINT32 DISPLAY_DEVICE_BRIDGE_DEPTH_SHIFT = 24;
constexpr UINT32 DISPLAY_DEVICE_BRIDGE_DEPTH_MASK = 0x0F000000;
constexpr UINT32 DISPLAY_DEVICE_SCAN_CLEAR_MASK = 0x8000FFFF; // bits 16..30 cleared
constexpr UINT32 DISPLAY_DEVICE_LIST_END = 0xFFFFFFFF;
constexpr UINT8 DISPLAY_DEVICE_KIND_INTEGRATED = 0;
constexpr UINT8 DISPLAY_DEVICE_KIND_DISCRETE = 1;

inline UINT8 EntryBus(const DISPLAY_DEVICE_ENTRY *Entry) {
  return (UINT8)((Entry->Flags & DISPLAY_DEVICE_BUS_MASK) >> DISPLAY_DEVICE_BUS_SHIFT);
}
inline UINT8 EntryBridgeDepth(const DISPLAY_DEVICE_ENTRY *Entry) {
  return (UINT8)((Entry->Flags & DISPLAY_DEVICE_BRIDGE_DEPTH_MASK) >> DISPLAY_DEVICE_BRIDGE_DEPTH_SHIFT);
}
// Every walk of the table ends at an entry without DISPLAY_DEVICE_VALID; the walks of
// the data-area lists and of the subsystem-ID passes also end at an all-ones entry.
inline bool EndsDeviceWalk(const DISPLAY_DEVICE_ENTRY *Entry) {
  return (Entry->Flags & DISPLAY_DEVICE_VALID) == 0;
}
inline bool EndsDeviceListWalk(const DISPLAY_DEVICE_ENTRY *Entry) {
  return Entry->Flags == DISPLAY_DEVICE_LIST_END || EndsDeviceWalk(Entry);
}
// Which of the two end rules a walk of the device table keeps; each caller names its own.
enum DEVICE_WALK_END : UINT8 {
  DeviceWalkToInvalid, // EndsDeviceWalk: an all-ones entry takes part
  DeviceWalkToListEnd, // EndsDeviceListWalk
};

// The one walk of the device table: entries from 0, at most eight, until the end rule
// says the walk is over or Visit(Index, Entry) returns false. Returns the index it
// stopped at (DISPLAY_DEVICE_MAX_ENTRIES when it passed the last). A missing table is empty.
template <typename TABLE, typename VISIT>
UINTN WalkDeviceTable(TABLE *Table, DEVICE_WALK_END End, VISIT Visit) {
  if (Table == NULL) {
    return 0;
  }
  UINTN Index = 0;
  for (; Index < DISPLAY_DEVICE_MAX_ENTRIES; Index++) {
    auto *Entry = &Table->Entry[Index];
    if (End == DeviceWalkToListEnd ? EndsDeviceListWalk(Entry) : EndsDeviceWalk(Entry)) {
      break;
    }
    if (!Visit(Index, Entry)) {
      break;
    }
  }
  return Index;
}

inline bool IsPresentEntry(const DISPLAY_DEVICE_ENTRY *Entry) {
  return (Entry->Flags & DISPLAY_DEVICE_PRESENT) != 0;
}
inline bool IsDiscreteEntry(const DISPLAY_DEVICE_ENTRY *Entry) {
  return Entry->Kind != DISPLAY_DEVICE_KIND_INTEGRATED;
}

// The worker sets PLATFORM_FLAG_DISCRETE_AUX_TABLES when all three hold: MuxOptions allows
// it, both indices name an entry, and the discrete entry is of the driver's own vendor.
constexpr bool AuxTablesAllowed(UINT8 MuxOptions) {
  return (MuxOptions & CONFIG_MUX_ALLOW_AUX_TABLES) != 0;
}
constexpr bool AuxTablesIndexValid(UINTN Index) {
  return Index < DISPLAY_DEVICE_MAX_ENTRIES;
}
constexpr bool AuxTablesOwnVendor(UINT32 DiscreteFlags) {
  return (DiscreteFlags & DISPLAY_DEVICE_OTHER_VENDOR) == 0;
}

// ---- Power steps ("$A13") ----------------------------------------------------------
struct PACKED POWER_STEP_ENTRY {
  UINT8 PowerDeviceId;
  UINT8 PowerMode;
  UINT8 Phase;
  UINT16 Pin;
  UINT8 Value;
  UINT8 PinGroup;
  UINT8 Reserved;
};
static_assert(sizeof(POWER_STEP_ENTRY) == 8, "POWER_STEP_ENTRY");
static_assert(offsetof(POWER_STEP_ENTRY, Pin) == 3, "Pin");
static_assert(offsetof(POWER_STEP_ENTRY, PinGroup) == 6, "PinGroup");
constexpr UINTN POWER_STEP_MAX_ENTRIES = 64;
struct PACKED POWER_STEP_TABLE {
  UINT8 Header[16];
  POWER_STEP_ENTRY Step[POWER_STEP_MAX_ENTRIES];
};
static_assert(offsetof(POWER_STEP_TABLE, Step) == 16, "Step");
constexpr UINT8 POWER_DEVICE_NONE = 0;
constexpr UINT8 POWER_DEVICE_END = 0xFF;

// ---- PCIe port tables ("$A20", "$A26") ------------------------------------------------
struct PACKED PCIE_PORT_ENTRY {
  INT32 Control; // bit 31: last entry
  UINT8 Reserved4[7];
  UINT8 Device;   // 11
  UINT8 Function; // 12
  UINT8 Reserved13[24];
};
static_assert(sizeof(PCIE_PORT_ENTRY) == 37, "PCIE_PORT_ENTRY");
static_assert(offsetof(PCIE_PORT_ENTRY, Device) == 11, "Device");
static_assert(offsetof(PCIE_PORT_ENTRY, Function) == 12, "Function");

struct PACKED PCIE_PORT_ENTRY_EX {
  INT32 Control; // bit 31: last entry
  UINT8 Reserved4[8];
  UINT8 DeviceBits;   // 12: device in bits 3..7
  UINT8 FunctionBits; // 13: function in bits 0..2
  UINT8 Reserved14[525];
};
static_assert(sizeof(PCIE_PORT_ENTRY_EX) == 539, "PCIE_PORT_ENTRY_EX");
static_assert(offsetof(PCIE_PORT_ENTRY_EX, DeviceBits) == 12, "DeviceBits");
static_assert(offsetof(PCIE_PORT_ENTRY_EX, FunctionBits) == 13, "FunctionBits");

constexpr UINTN PCIE_PORT_TABLE_HEADER_SIZE = 20;
constexpr INT32 PCIE_PORT_LAST_ENTRY = INT32(0x80000000); // the sign bit of Control
constexpr UINT8 PCIE_PORT_EX_DEVICE_SHIFT = 3;
constexpr UINT8 PCIE_PORT_EX_FUNCTION_MASK = 0x07;
constexpr UINT16 PCIE_ROOT_PORT_REGISTER_68 = 0x68;

// ---- Subsystem-ID tables ("$A82", "$A83") ---------------------------------------------
struct PACKED SSID_DEVICE_ENTRY {
  UINT16 VendorId;
  UINT16 DeviceId;
};
constexpr UINTN SSID_DEVICE_MAX_ENTRIES = 256;
struct PACKED SSID_DEVICE_TABLE {
  UINT8 Header[16];
  SSID_DEVICE_ENTRY Entry[SSID_DEVICE_MAX_ENTRIES];
};
static_assert(offsetof(SSID_DEVICE_TABLE, Entry) == 16, "Entry");

struct PACKED SSID_INHERIT_ENTRY {
  UINT8 Bytes[5]; // mode 0: u16 VendorId, u16 DeviceId, u8 DeviceKind
                  // mode 1: u16 DeviceId, u8 RevisionId, u16 SubsystemId
};
constexpr UINTN SSID_INHERIT_MAX_ENTRIES = 32;
struct PACKED SSID_INHERIT_TABLE {
  UINT8 Header[6];
  UINT8 Mode; // 6
  UINT8 Reserved7[9];
  SSID_INHERIT_ENTRY Entry[SSID_INHERIT_MAX_ENTRIES]; // 16..175
  UINT16 SubsystemVendorId;                           // 176
};
static_assert(offsetof(SSID_INHERIT_TABLE, Mode) == 6, "Mode");
static_assert(offsetof(SSID_INHERIT_TABLE, Entry) == 16, "Entry");
static_assert(offsetof(SSID_INHERIT_TABLE, SubsystemVendorId) == 176, "SubsystemVendorId");
constexpr UINT16 SSID_LIST_END = 0xFFFF;
// The two readings of an SSID_INHERIT_ENTRY, chosen by Mode.
struct PACKED SSID_INHERIT_DEVICE_ENTRY { // mode 0
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 DeviceKind;
};
struct PACKED SSID_INHERIT_REVISION_ENTRY { // mode 1
  UINT16 DeviceId;
  UINT8 RevisionId;
  UINT16 SubsystemId;
};
static_assert(sizeof(SSID_INHERIT_DEVICE_ENTRY) == sizeof(SSID_INHERIT_ENTRY), "mode 0 entry");
static_assert(offsetof(SSID_INHERIT_DEVICE_ENTRY, DeviceKind) == 4, "DeviceKind");
static_assert(sizeof(SSID_INHERIT_REVISION_ENTRY) == sizeof(SSID_INHERIT_ENTRY), "mode 1 entry");
static_assert(offsetof(SSID_INHERIT_REVISION_ENTRY, RevisionId) == 2, "RevisionId");
static_assert(offsetof(SSID_INHERIT_REVISION_ENTRY, SubsystemId) == 3, "SubsystemId");
constexpr UINT8 SSID_INHERIT_MODE_DEVICE_ID = 0;
constexpr UINT8 SSID_INHERIT_MODE_SUBSYSTEM_ID = 1;
constexpr UINT8 SSID_INHERIT_KIND_INTEGRATED = 0;
constexpr UINT8 SSID_INHERIT_KIND_DISCRETE = 1;

// ---- Records handed to other components ----------------------------------------------
struct PACKED DISPLAY_ROM_RECORD {
  UINT32 ImageAddress;
  UINT32 ImageSize;
  UINT32 Handle;
};
static_assert(sizeof(DISPLAY_ROM_RECORD) == 12, "DISPLAY_ROM_RECORD");

// Interface of gDisplayScanTriggerProtocolGuid; only its first member is ours to write.
struct DISPLAY_SCAN_TRIGGER_PROTOCOL {
  DISPLAY_ROM_RECORD *RomRecord;
};
