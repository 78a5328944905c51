// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the device-scan files share: the PlatformFlags word, the device-table walk and
// the location of an entry's device.
#pragma once

#include "Driver.h"
#include "PciConfig.h"

namespace scan {

using ::ReadPlatformFlags;
using ::WritePlatformFlags;

// Root ports sit on bus 0.
constexpr UINT8 ROOT_PORT_BUS = 0;
inline bool HasRootPort(const DISPLAY_DEVICE_ENTRY *Entry) {
  return Entry->RootPortDevFn.Device() != 0;
}

// The bus an entry's device is first looked for on: bus 0 without a root port, else the
// root port's secondary bus.
inline UINT8 RootPortSecondaryBus(PLATFORM_TABLE_PROTOCOL *This, const DISPLAY_DEVICE_ENTRY *Entry) {
  if (!HasRootPort(Entry)) {
    return ROOT_PORT_BUS;
  }
  return This->PciRead8(This, ROOT_PORT_BUS, Entry->RootPortDevFn.Device(), Entry->RootPortDevFn.Function(),
                        PCI_BRIDGE_SECONDARY_BUS_OFFSET);
}

// Depth code: which bridge levels lie between a root port and its device.
constexpr UINT8 DEPTH_NO_BRIDGE = 0x00;
constexpr UINT8 DEPTH_FIRST_BRIDGE = 0x01;
constexpr UINT8 DEPTH_SECOND_BRIDGE = 0x02;
constexpr UINT8 DEPTH_PRESENT_MARK = 0x40; // with the depth code in the top byte: DISPLAY_DEVICE_PRESENT
static_assert(((UINT32)DEPTH_PRESENT_MARK << DISPLAY_DEVICE_BRIDGE_DEPTH_SHIFT) == DISPLAY_DEVICE_PRESENT,
              "mark");

// A capture slot's address as bus, device and function.
struct PCI_LOCATION {
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
};
inline PCI_LOCATION LocationOf(const PCI_ADDRESS &Address) {
  return PCI_LOCATION{Address.Bus, Address.DevFn.Device(), Address.DevFn.Function()};
}

} // namespace scan
