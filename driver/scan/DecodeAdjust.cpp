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
  for (UINTN I = 0;; I++) {
    const DISPLAY_DEVICE_ENTRY *Entry = scan::ListedEntry(Display->DeviceTable, I);
    if (Entry == NULL) {
      break;
    }
    if (!IsDiscreteEntry(Entry) || !IsPresentEntry(Entry) || (Entry->Flags & DISPLAY_DEVICE_PRIMARY) != 0) {
      continue;
    }
    // A root port that forwards VGA keeps its device answering; a silent one reads as
    // all ones, which shows VGA enable set, so its device is left alone too.
    UINT8 BridgeControl = This->PciRead8(This, scan::ROOT_PORT_BUS, Entry->RootPortDevFn.Device(),
                                         Entry->RootPortDevFn.Function(), PCI_BRIDGE_CONTROL_OFFSET);
    if ((BridgeControl & PCI_BRIDGE_CONTROL_VGA_ENABLE) != 0) {
      continue;
    }
    ClearIoDecode(This, EntryBus(Entry), Entry);
  }
  This->PostCode(POST_CODE_DECODE_DONE);
}

VOID EFIAPI DisableIntegratedIoDecode(EFI_EVENT Event, VOID *Context) {
  DISPLAY_FEATURE_CONTEXT *Display = (DISPLAY_FEATURE_CONTEXT *)Context;
  PLATFORM_TABLE_PROTOCOL *This = Display->PlatformTable;
  This->PostCode(POST_CODE_DECODE_START);
  for (UINTN I = 0;; I++) {
    const DISPLAY_DEVICE_ENTRY *Entry = scan::ListedEntry(Display->DeviceTable, I);
    if (Entry == NULL) {
      break;
    }
    if (IsDiscreteEntry(Entry) || !IsPresentEntry(Entry)) {
      continue;
    }
    UINT8 Bus = scan::RootPortSecondaryBus(This, Entry);
    UINT8 BaseClass = This->PciRead8(This, Bus, Entry->DeviceDevFn.Device(), Entry->DeviceDevFn.Function(),
                                     PCI_BASE_CLASS_OFFSET);
    if (BaseClass == PCI_BASE_CLASS_DISPLAY) {
      ClearIoDecode(This, Bus, Entry);
      break;
    }
  }
  This->PostCode(POST_CODE_DECODE_DONE);
}
