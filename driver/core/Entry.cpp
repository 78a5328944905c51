// SPDX-License-Identifier: BSD-2-Clause-Patent
// Image entry, the driver entry proper, and the scheduling of the three pieces of work
// (device scan, PCD snapshot, ready-to-boot publication), each run once per boot.
#include "Driver.h"

// A status in the two 32-bit fields of an event: its low half, then its high half.
#define DECISION_ENTRY_STOPPED(Step, Status)                                                                 \
  DECISION(DecisionEntryStopped, (Step), (UINT32)(Status), (UINT32)((UINT64)(Status) >> 32), 0)

UINT8 mNotificationsRegistered;
UINT8 mReadyToBootDone;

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
  DECISION(DecisionDriverEntry, 0, DRIVER_VERSION, 0, 0);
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
    DECISION(DecisionScanScheduled, 0, ScanStartAfterPciIo, 0, 0);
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
    DECISION(DecisionScanScheduled, 0, ScanStartTriggerPresent, 0, 0);
    DisplayDeviceScan(NULL, Context);
  } else {
    DECISION(DecisionScanScheduled, 0, ScanStartAwaitsTrigger, 0, 0);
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

#if defined(DF_DECISION_TRACE)
namespace {

constexpr UINTN DECISION_MARK_LENGTH = sizeof(DECISION_LINE_MARK) - 1;
constexpr UINTN DECISION_FIELDS = sizeof(DECISION_LINE_FIELD_DIGITS) / sizeof(DECISION_LINE_FIELD_DIGITS[0]);
static_assert(DECISION_LINE_VERSION < 10, "the version is one digit");

constexpr UINTN DecisionLineLength() {
  UINTN Length = DECISION_MARK_LENGTH + 1;
  for (UINTN Digits : DECISION_LINE_FIELD_DIGITS) {
    Length += 1 + Digits;
  }
  return Length + 1 + DECISION_LINE_CHECK_DIGITS + 1;
}
static_assert(DecisionLineLength() + 1 == DECISION_LINE_MAX, "DECISION_LINE_MAX holds a line and its NUL");

CHAR8 *PutHex(CHAR8 *Out, UINT32 Value, UINTN Digits) {
  *Out++ = ' ';
  for (UINTN Digit = Digits; Digit-- > 0;) {
    *Out++ = "0123456789ABCDEF"[(Value >> (4 * Digit)) & 0xF];
  }
  return Out;
}

UINT32 ByteSum(UINT32 Value) {
  return (Value & 0xFF) + ((Value >> 8) & 0xFF) + ((Value >> 16) & 0xFF) + (Value >> 24);
}

} // namespace

UINTN FormatDecisionLine(CHAR8 *Line, UINT16 Sequence, const DECISION_RECORD *Record) {
  CopyMem(Line, DECISION_LINE_MARK, DECISION_MARK_LENGTH);
  CHAR8 *Out = Line + DECISION_MARK_LENGTH;
  *Out++ = (CHAR8)('0' + DECISION_LINE_VERSION);
  const UINT32 Fields[DECISION_FIELDS] = {Sequence,  Record->Event, Record->Index,
                                          Record->A, Record->B,     Record->C};
  UINT32 Sum = 0;
  for (UINTN I = 0; I < DECISION_FIELDS; I++) {
    Out = PutHex(Out, Fields[I], DECISION_LINE_FIELD_DIGITS[I]);
    Sum += ByteSum(Fields[I]);
  }
  Out = PutHex(Out, Sum & 0xFF, DECISION_LINE_CHECK_DIGITS);
  *Out++ = '\n';
  *Out = 0;
  return (UINTN)(Out - Line);
}
#endif

#if defined(DF_DECISION_TRACE) && defined(DF_HOST)
DECISION_LOG mDecisionLog;

VOID RecordDecision(UINT16 Event, UINTN Index, UINT32 A, UINT32 B, UINT32 C) {
  if (mDecisionLog.Count < DECISION_LOG_MAX) {
    mDecisionLog.Record[mDecisionLog.Count] = DECISION_RECORD{Event, (UINT16)Index, A, B, C};
  }
  mDecisionLog.Count++;
}
#elif defined(DF_DECISION_TRACE)
// The DEBUG image: each event goes out as its decision line at once, written here whole,
// so the platform's print needs only to pass a string on ("%a").
UINT16 mDecisionSequence;

VOID RecordDecision(UINT16 Event, UINTN Index, UINT32 A, UINT32 B, UINT32 C) {
  CHAR8 Line[DECISION_LINE_MAX];
  const DECISION_RECORD Record = {Event, (UINT16)Index, A, B, C};
  FormatDecisionLine(Line, mDecisionSequence++, &Record);
  DebugPrint(DEBUG_INFO, "%a", Line);
}
#endif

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
