// SPDX-License-Identifier: BSD-2-Clause-Patent
// The library constructors that run before the driver entry.
#include "Driver.h"

EFI_STATUS EFIAPI BootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  return EFI_SUCCESS;
}

// Only checks that both PCD protocols are there and says which is missing; the
// configuration buffer it used to fill is read by nobody, so it is not kept.
EFI_STATUS EFIAPI ZelCfgPcdBufLibDxeConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  alignas(alignof(CHAR8)) static const CHAR8 Name[] = "ZelCfgPcdBufLibDxeConstructor";
  VOID *Interface;
  EFI_STATUS Status = LocateProtocolInterface(&gPcdProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_ERROR, "[%a] LocateProtocol: gPcdProtocolGuid, Status: %r\n", Name, Status);
    return Status;
  }
  Status = LocateProtocolInterface(&gEfiPcdProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_ERROR, "[%a] LocateProtocol: gEfiPcdProtocolGuid, Status: %r\n", Name, Status);
    return Status;
  }
  return EFI_SUCCESS;
}
