// SPDX-License-Identifier: BSD-2-Clause-Patent
// Image entry, the driver entry proper, and the scheduling of the three pieces of work
// (device scan, PCD snapshot, ready-to-boot publication), each run once per boot.
#include "Driver.h"

// A status in the two 32-bit fields of an event: its low half, then its high half.
#define DECISION_ENTRY_STOPPED(Step, Status)                                                                 \
  DECISION(EntryStopped, (Step), (UINT32)(Status), (UINT32)((UINT64)(Status) >> 32))

// Set only after both trigger registrations have succeeded, so it means complete, not merely
// attempted.
UINT8 mNotificationsRegistered;
UINT8 mReadyToBootDone;

// Must run before the driver entry, whose first steps already call through gBS.
VOID ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BootServicesTableLibConstructor(ImageHandle, SystemTable);
  ZelCfgPcdBufLibDxeConstructor(ImageHandle, SystemTable);
  TscFrequencyLibConstructor(ImageHandle, SystemTable);
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ProcessLibraryConstructorList(ImageHandle, SystemTable);
  return DisplayFeatureDriverEntry(ImageHandle, SystemTable);
}

// Every step that fails returns its status at once and undoes nothing: what was
// installed or created before stays, as the platform expects of this driver.
EFI_STATUS DisplayFeatureDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // One load of the table pointer: the global would be read again after every call.
  EFI_BOOT_SERVICES *BootServices = gBS;
  DECISION(DriverEntry, DRIVER_VERSION);
  PLATFORM_TABLE_PROTOCOL *Platform = NULL;
  EFI_STATUS Status = LocateProtocolInterface(&gPlatformTableProtocolGuid, (VOID **)&Platform);
  if (EFI_ERROR(Status)) {
    DECISION_ENTRY_STOPPED(EntryStepPlatformTable, Status);
    return Status;
  }
  Platform->PostCode(POST_CODE_ENTRY_START);

  VOID *Buffer = NULL;
  Status = BootServices->AllocatePool(EfiRuntimeServicesData, sizeof(DISPLAY_FEATURE_CONTEXT), &Buffer);
  if (EFI_ERROR(Status)) {
    DECISION_ENTRY_STOPPED(EntryStepContext, Status);
    return Status;
  }
  DISPLAY_FEATURE_CONTEXT *Context =
      (DISPLAY_FEATURE_CONTEXT *)ZeroMem(Buffer, sizeof(DISPLAY_FEATURE_CONTEXT));
  Context->Revision = DISPLAY_FEATURE_CONTEXT_REVISION;
  Context->PlatformTable = Platform;
  Context->ConfigTable = (DISPLAY_CONFIG_TABLE *)Platform->GetTable(Platform, DISPLAY_CONFIG_TABLE_SIGNATURE);
  Context->DeviceTable = (DISPLAY_DEVICE_TABLE *)Platform->GetTable(Platform, DISPLAY_DEVICE_TABLE_SIGNATURE);
  Context->SsidDeviceTable = (SSID_DEVICE_TABLE *)Platform->GetTable(Platform, SSID_DEVICE_TABLE_SIGNATURE);
  Context->SsidInheritTable =
      (SSID_INHERIT_TABLE *)Platform->GetTable(Platform, SSID_INHERIT_TABLE_SIGNATURE);

  EFI_HANDLE Handle = ImageHandle;
  Status = BootServices->InstallProtocolInterface(&Handle, (EFI_GUID *)&gDisplayFeatureProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, Context);
  if (EFI_ERROR(Status)) {
    DECISION_ENTRY_STOPPED(EntryStepInstall, Status);
    return Status;
  }

  VOID *Interface;
  if (!EFI_ERROR(LocateProtocolInterface(&gEfiPciIoProtocolGuid, &Interface))) {
    // The scan waits for PCI I/O instances installed after this point.
    DECISION(ScanScheduled, ScanStartAfterPciIo);
    EFI_EVENT PciIoEvent;
    Status = BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RegisterScanNotifications, Context,
                                       &PciIoEvent);
    if (EFI_ERROR(Status)) {
      DECISION_ENTRY_STOPPED(EntryStepPciIoEvent, Status);
      return Status;
    }
    VOID *Registration;
    Status =
        BootServices->RegisterProtocolNotify((EFI_GUID *)&gEfiPciIoProtocolGuid, PciIoEvent, &Registration);
    if (EFI_ERROR(Status)) {
      DECISION_ENTRY_STOPPED(EntryStepPciIoNotify, Status);
      return Status;
    }
  } else if (!EFI_ERROR(LocateProtocolInterface(&gDisplayScanTriggerProtocolGuid, &Interface))) {
    DECISION(ScanScheduled, ScanStartTriggerPresent);
    DisplayDeviceScan(NULL, Context);
  } else {
    DECISION(ScanScheduled, ScanStartAwaitsTrigger);
    RegisterScanNotifications(NULL, Context);
  }

  EFI_EVENT ReadyToBootEvent;
  BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnReadyToBoot, Context,
                              &gEfiEventReadyToBootGuid, &ReadyToBootEvent);
  Platform->PostCode(POST_CODE_ENTRY_DONE);
  return EFI_SUCCESS;
}

namespace {

// One piece of work run when the scan trigger is installed: its event, registered for the
// protocol. FALSE when either step fails.
BOOLEAN NotifyOnScanTrigger(EFI_EVENT_NOTIFY Notify, VOID *Context) {
  EFI_EVENT TriggerEvent;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, Context, &TriggerEvent))) {
    return FALSE;
  }
  VOID *Registration;
  return !EFI_ERROR(
      gBS->RegisterProtocolNotify((EFI_GUID *)&gDisplayScanTriggerProtocolGuid, TriggerEvent, &Registration));
}

} // namespace

// A failed step leaves the flag clear, so a later PCI I/O installation starts again
// from the first registration; the scan's and snapshot's own once-flags absorb doubles.
// (Two calls rather than a table of the two functions: the image then holds no absolute
// address and needs no relocations.)
VOID EFIAPI RegisterScanNotifications(EFI_EVENT Event, VOID *Context) {
  if (mNotificationsRegistered) {
    mNotificationsRegistered = 1;
    return;
  }
  if (NotifyOnScanTrigger(DisplayDeviceScan, Context) && NotifyOnScanTrigger(SnapshotDisplayPcds, Context)) {
    mNotificationsRegistered = 1;
  }
}

VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  if (!mReadyToBootDone) {
    PublishDisplayAcpi((DISPLAY_FEATURE_CONTEXT *)Context);
  }
  mReadyToBootDone = 1;
}

#if defined(DF_HOST)
void DriverResetModuleState() {
  gST = NULL;
  gBS = NULL;
  mPcdProtocol = NULL;
  mDebugPrintProtocol = NULL;
  mNotificationsRegistered = 0;
  mPcdSnapshotDone = 0;
  mDeviceScanDone = 0;
  mReadyToBootDone = 0;
  ZeroMem(&mTscFrequencyRecord, sizeof(mTscFrequencyRecord));
#if defined(DF_DECISION_TRACE)
  ZeroMem(&mDecisionLog, sizeof(mDecisionLog));
#endif
}
#endif
