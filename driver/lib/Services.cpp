// SPDX-License-Identifier: BSD-2-Clause-Patent
// Access to firmware services: PCD and debug-print protocols, configuration tables,
// the ready-to-boot event.
#include "Driver.h"

// Keeps the firmware table pointers and two protocol pointers that are looked up on first use and
// then reused. BootServicesTableLibConstructor must have set gST and gBS before these functions
// look anything up.
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
PCD_PROTOCOL *mPcdProtocol;
DEBUG_PRINT_PROTOCOL *mDebugPrintProtocol;

// The first instance of the protocol, as LocateProtocol without a registration key.
EFI_STATUS LocateProtocolInterface(const EFI_GUID *Protocol, VOID **Interface) {
  return gBS->LocateProtocol((EFI_GUID *)Protocol, NULL, Interface);
}

// Stays NULL while the protocol is absent, so a later call tries again.
PCD_PROTOCOL *GetPcdProtocol() {
  if (mPcdProtocol == NULL) {
    LocateProtocolInterface(&gPcdProtocolGuid, (VOID **)&mPcdProtocol);
  }
  return mPcdProtocol;
}

EFI_STATUS GetSystemConfigurationTable(const EFI_GUID *TableGuid, VOID **Table) {
  *Table = NULL;
  for (UINTN I = 0; I < gST->NumberOfTableEntries; I++) {
    if (GuidEqual(gST->ConfigurationTable[I].VendorGuid, *TableGuid)) {
      *Table = gST->ConfigurationTable[I].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

VOID EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  if (mDebugPrintProtocol == NULL) {
    EFI_STATUS Status = LocateProtocolInterface(&gDebugPrintProtocolGuid, (VOID **)&mDebugPrintProtocol);
    if (EFI_ERROR(Status)) {
      mDebugPrintProtocol = NULL;
      return;
    }
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  mDebugPrintProtocol->Print(ErrorLevel, Format, Marker);
  VA_END(Marker);
}

VOID EFIAPI EmptyNotify(EFI_EVENT Event, VOID *Context) {}

EFI_STATUS CreateReadyToBootEventEx(EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, EFI_EVENT *Event) {
  // CreateEventEx exists only from the 2.0 tables on, so an older table must not be asked for it.
  if (gST->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION) {
    return EFI_UNSUPPORTED;
  }
  // An EVT_NOTIFY_SIGNAL event needs a notify function, so EmptyNotify stands in for NULL.
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                            NotifyFunction != NULL ? NotifyFunction : EmptyNotify, NotifyContext,
                            &gEfiEventReadyToBootGuid, Event);
}
