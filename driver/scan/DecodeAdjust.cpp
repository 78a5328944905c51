// SPDX-License-Identifier: BSD-2-Clause-Patent
// Ready-to-boot notify functions that switch off legacy I/O decoding on the display
// devices that are not to answer legacy VGA I/O. They read the device table as the scan
// left it and keep no state, so a repeated signal only clears an already clear bit.
#include "ScanInternal.h"

namespace {

constexpr UINT8 COMMAND_CLEAR_IO_SPACE = (UINT8)~PCI_COMMAND_IO_SPACE;

VOID ClearIoDecode(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, const DISPLAY_DEVICE_ENTRY *Entry) {
  This->PciAnd8(This, Bus, Entry->DeviceDevFn.Device(), Entry->DeviceDevFn.Function(), PCI_COMMAND_OFFSET,
                COMMAND_CLEAR_IO_SPACE);
}

} // namespace

VOID EFIAPI DisableDiscreteIoDecode(EFI_EVENT Event, VOID *Context) {
  DISPLAY_FEATURE_CONTEXT *Display = (DISPLAY_FEATURE_CONTEXT *)Context;
  PLATFORM_TABLE_PROTOCOL *This = Display->PlatformTable;
  This->PostCode(POST_CODE_DECODE_START);
  WalkDeviceTable(Display->DeviceTable, DeviceWalkToInvalid, [&](UINTN, const DISPLAY_DEVICE_ENTRY *Entry) {
    if (!IsDiscreteEntry(Entry) || !IsPresentEntry(Entry) || (Entry->Flags & DISPLAY_DEVICE_PRIMARY) != 0) {
      return true;
    }
    // A root port that forwards VGA keeps its device answering; a silent one reads as
    // all ones, which shows VGA enable set, so its device is left alone too.
    UINT8 BridgeControl = This->PciRead8(This, scan::ROOT_PORT_BUS, Entry->RootPortDevFn.Device(),
                                         Entry->RootPortDevFn.Function(), PCI_BRIDGE_CONTROL_OFFSET);
    if ((BridgeControl & PCI_BRIDGE_CONTROL_VGA_ENABLE) == 0) {
      ClearIoDecode(This, EntryBus(Entry), Entry);
    }
    return true;
  });
  This->PostCode(POST_CODE_DECODE_DONE);
}

VOID EFIAPI DisableIntegratedIoDecode(EFI_EVENT Event, VOID *Context) {
  DISPLAY_FEATURE_CONTEXT *Display = (DISPLAY_FEATURE_CONTEXT *)Context;
  PLATFORM_TABLE_PROTOCOL *This = Display->PlatformTable;
  This->PostCode(POST_CODE_DECODE_START);
  // Only the first integrated display device found stops answering.
  WalkDeviceTable(Display->DeviceTable, DeviceWalkToInvalid, [&](UINTN, const DISPLAY_DEVICE_ENTRY *Entry) {
    if (IsDiscreteEntry(Entry) || !IsPresentEntry(Entry)) {
      return true;
    }
    UINT8 Bus = scan::RootPortSecondaryBus(This, Entry);
    UINT8 BaseClass = This->PciRead8(This, Bus, Entry->DeviceDevFn.Device(), Entry->DeviceDevFn.Function(),
                                     PCI_BASE_CLASS_OFFSET);
    if (BaseClass != PCI_BASE_CLASS_DISPLAY) {
      return true;
    }
    ClearIoDecode(This, Bus, Entry);
    return false;
  });
  This->PostCode(POST_CODE_DECODE_DONE);
}
