// SPDX-License-Identifier: BSD-2-Clause-Patent
// Saves where a display device and its root port sit, and the configuration of the
// path down to it: the root port, up to two bridges below it, and the device.
#include "ScanInternal.h"

namespace {

constexpr UINT16 BRIDGE_SAVED_REGISTERS[BRIDGE_REGISTER_COUNT] = {PCI_COMMAND_OFFSET,
                                                                  PCI_BRIDGE_BUS_NUMBERS_OFFSET,
                                                                  PCI_BRIDGE_MEMORY_OFFSET,
                                                                  PCI_BRIDGE_PREFETCH_OFFSET,
                                                                  PCI_BRIDGE_PREFETCH_BASE_UPPER_OFFSET,
                                                                  PCI_BRIDGE_PREFETCH_LIMIT_UPPER_OFFSET};
constexpr UINT16 DEVICE_SAVED_REGISTERS[DEVICE_REGISTER_COUNT] = {
    PCI_VENDOR_ID_OFFSET, PCI_COMMAND_OFFSET, PCI_BAR2_OFFSET, PCI_BAR3_OFFSET, PCI_BAR5_OFFSET};
static_assert(BRIDGE_SAVED_REGISTERS[BRIDGE_BUS_NUMBERS_INDEX] == PCI_BRIDGE_BUS_NUMBERS_OFFSET,
              "bus numbers");

VOID SaveBridge(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device, UINT8 Function,
                BRIDGE_REGISTERS *Saved) {
  for (UINTN I = 0; I < BRIDGE_REGISTER_COUNT; I++) {
    Saved->Dword[I] = This->PciRead32(This, Bus, Device, Function, BRIDGE_SAVED_REGISTERS[I]);
  }
}

// The root port and the two bridges below it, and the depth bit that says each bridge is there.
constexpr UINTN BRIDGE_LEVELS = 3;
constexpr UINT8 LEVEL_DEPTH_BIT[BRIDGE_LEVELS] = {0, scan::DEPTH_FIRST_BRIDGE, scan::DEPTH_SECOND_BRIDGE};

// Byte 1 of the saved bus-number dword: the bridge's secondary bus.
UINT8 SavedSecondaryBus(const BRIDGE_REGISTERS *Saved) {
  return (UINT8)(Saved->Dword[BRIDGE_BUS_NUMBERS_INDEX] >> 8);
}

} // namespace

VOID CaptureDeviceConfig(PLATFORM_TABLE_PROTOCOL *This, UINT8 DepthCode, UINT8 DeviceBus,
                         const DISPLAY_DEVICE_ENTRY *Entry, PCI_ADDRESS *RootPortAddress,
                         PCI_ADDRESS *DeviceAddress, BRIDGE_REGISTERS *RootPortRegisters,
                         BRIDGE_REGISTERS *SecondBridgeRegisters, BRIDGE_REGISTERS *ThirdBridgeRegisters,
                         DEVICE_REGISTERS *DeviceRegisters) {
  RootPortAddress->Bus = scan::ROOT_PORT_BUS;
  RootPortAddress->DevFn = ToPciDevFn(Entry->RootPortDevFn);
  DeviceAddress->Bus = DeviceBus;
  DeviceAddress->DevFn = ToPciDevFn(Entry->DeviceDevFn);

  // The root port, read even when the entry has none (the slot then holds bus 0, device
  // 0's dwords), then each bridge whose depth bit is set: device 0, function 0 of the bus
  // the level above it names.
  BRIDGE_REGISTERS *Levels[BRIDGE_LEVELS] = {RootPortRegisters, SecondBridgeRegisters, ThirdBridgeRegisters};
  for (UINTN Level = 0; Level < BRIDGE_LEVELS; Level++) {
    if (Level != 0 && (DepthCode & LEVEL_DEPTH_BIT[Level]) == 0) {
      continue;
    }
    bool RootPort = Level == 0;
    SaveBridge(This, RootPort ? scan::ROOT_PORT_BUS : SavedSecondaryBus(Levels[Level - 1]),
               RootPort ? Entry->RootPortDevFn.Device() : 0, RootPort ? Entry->RootPortDevFn.Function() : 0,
               Levels[Level]);
  }
  for (UINTN I = 0; I < DEVICE_REGISTER_COUNT; I++) {
    DeviceRegisters->Dword[I] = This->PciRead32(This, DeviceBus, Entry->DeviceDevFn.Device(),
                                                Entry->DeviceDevFn.Function(), DEVICE_SAVED_REGISTERS[I]);
  }
}
