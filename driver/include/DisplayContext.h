// SPDX-License-Identifier: BSD-2-Clause-Patent
// DISPLAY_FEATURE_CONTEXT: the driver's one private record, published as the interface
// of gDisplayFeatureProtocolGuid. Other components may read it, so every byte is fixed.
#pragma once

#include "DisplayTables.h"
#include "PlatformTable.h"

struct PACKED PCI_ADDRESS {
  PCI_DEVFN DevFn;
  UINT8 Bus;
};
static_assert(sizeof(PCI_ADDRESS) == 2, "PCI_ADDRESS");
inline bool IsEmptyAddress(const PCI_ADDRESS &Address) {
  return Address.DevFn.Raw == 0 && Address.Bus == 0;
}

constexpr UINTN BRIDGE_REGISTER_COUNT = 6; // type-1 dwords 0x04, 0x18, 0x20, 0x24, 0x28, 0x2C
constexpr UINTN DEVICE_REGISTER_COUNT = 5; // dwords 0x00, 0x04, 0x18, 0x1C, 0x24
struct PACKED BRIDGE_REGISTERS {
  UINT32 Dword[BRIDGE_REGISTER_COUNT];
};
struct PACKED DEVICE_REGISTERS {
  UINT32 Dword[DEVICE_REGISTER_COUNT];
};
constexpr UINTN BRIDGE_BUS_NUMBERS_INDEX = 1; // the dword at 0x18

struct PACKED DISPLAY_FEATURE_CONTEXT {
  UINT64 Revision;
  PLATFORM_TABLE_PROTOCOL *PlatformTable;
  DISPLAY_CONFIG_TABLE *ConfigTable;
  DISPLAY_DEVICE_TABLE *DeviceTable;
  SSID_DEVICE_TABLE *SsidDeviceTable;
  SSID_INHERIT_TABLE *SsidInheritTable;
  UINT32 ScanFlags;
  PCI_ADDRESS RootPortAddress[DISPLAY_DEVICE_CAPTURE_SLOTS];
  PCI_ADDRESS DeviceAddress[DISPLAY_DEVICE_CAPTURE_SLOTS];
  BRIDGE_REGISTERS RootPortRegisters[DISPLAY_DEVICE_CAPTURE_SLOTS];
  BRIDGE_REGISTERS SecondBridgeRegisters[DISPLAY_DEVICE_CAPTURE_SLOTS];
  BRIDGE_REGISTERS ThirdBridgeRegisters[DISPLAY_DEVICE_CAPTURE_SLOTS];
  DEVICE_REGISTERS DeviceRegisters[DISPLAY_DEVICE_CAPTURE_SLOTS];
  UINT32 RomAddress;
  UINT32 RomSize;
  UINT8 RomValid;
  UINT32 SubsystemBase;
  UINT32 InheritedSubsystemId;
  UINT8 Reserved[3];
};
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, Revision) == 0, "Revision");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, PlatformTable) == 8, "PlatformTable");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, ConfigTable) == 16, "ConfigTable");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, DeviceTable) == 24, "DeviceTable");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, SsidDeviceTable) == 32, "SsidDeviceTable");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, SsidInheritTable) == 40, "SsidInheritTable");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, ScanFlags) == 48, "ScanFlags");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, RootPortAddress) == 52, "RootPortAddress");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, DeviceAddress) == 58, "DeviceAddress");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, RootPortRegisters) == 64, "RootPortRegisters");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, SecondBridgeRegisters) == 136, "SecondBridgeRegisters");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, ThirdBridgeRegisters) == 208, "ThirdBridgeRegisters");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, DeviceRegisters) == 280, "DeviceRegisters");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, RomAddress) == 340, "RomAddress");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, RomSize) == 344, "RomSize");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, RomValid) == 348, "RomValid");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, SubsystemBase) == 349, "SubsystemBase");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, InheritedSubsystemId) == 353, "InheritedSubsystemId");
static_assert(offsetof(DISPLAY_FEATURE_CONTEXT, Reserved) == 357, "Reserved");
static_assert(sizeof(DISPLAY_FEATURE_CONTEXT) == 360, "DISPLAY_FEATURE_CONTEXT");

constexpr UINT64 DISPLAY_FEATURE_CONTEXT_REVISION = 1;

// ScanFlags bits, folded from PlatformFlags by the scan: SWITCHABLE from PlatformFlags
// bits 0..2, DISCRETE_ROM from bit 3, ROM_HOOK from bit 4, D3_COLD from bit 18,
// SWITCHABLE_ALT from bit 19.
// clang-format off
#define SCAN_FLAG_BITS(X) \
  X(SWITCHABLE, 0) \
  X(DISCRETE_ROM, 1) \
  X(ROM_HOOK, 2) \
  X(D3_COLD, 3) \
  X(SWITCHABLE_ALT, 4)
// clang-format on
#define SCAN_FLAG_CONSTANT(Name, Bit) constexpr UINT32 SCAN_FLAG_##Name = BIT(Bit);
SCAN_FLAG_BITS(SCAN_FLAG_CONSTANT)
#undef SCAN_FLAG_CONSTANT
constexpr UINT32 SCAN_FLAGS_SWITCHABLE_ANY = SCAN_FLAG_SWITCHABLE | SCAN_FLAG_SWITCHABLE_ALT; // a hybrid mode
// The modes that want the discrete device's option ROM: the scan captures it, and the
// integrated tables enable their ROM method, only under one of these.
constexpr UINT32 SCAN_FLAGS_ROM_CAPTURE = SCAN_FLAGS_SWITCHABLE_ANY | SCAN_FLAG_DISCRETE_ROM;
constexpr UINT32 SCAN_FLAGS_TAIL_KEEP = 0xFFFFFFE8; // the common tail clears bits 0, 1, 2, 4

// Capture slots read at fixed numbers.
constexpr UINTN INTEGRATED_SLOT = 0;
constexpr UINTN DISCRETE_SLOT = 1;
