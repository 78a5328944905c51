// SPDX-License-Identifier: BSD-2-Clause-Patent
// The test platform as a platform ships one: a DXE driver in the firmware volume, beside
// DisplayFeatureDxe, dispatched by the firmware's own DXE core. It takes the board from
// QEMU's fw_cfg, installs the board's protocols and, last, the platform table protocol
// the driver's dependency expression waits for. The rest of the board's sequence runs at
// the moments the firmware gives: the steps between loading the driver and ready-to-boot
// when the PCI bus driver has enumerated, ready-to-boot when the boot manager signals it.
// The report goes out from this driver's own ready-to-boot member, which the firmware
// runs after the driver's (same TPL, created first: the newest member runs first).
#include "Driver.h"
#include "Dump.h"
#include "FwCfg.h"
#include "Protocols.h"
#include "Services.h"
#include "State.h"
#include "Steps.h"
#include "TemplateFile.h"
#include "Text.h"

namespace {

HARNESS &H = gHarness;

constexpr const CHAR8 *FW_CFG_BOARD = "opt/displayfeature/board";
constexpr const CHAR8 *FW_CFG_OS = "opt/displayfeature/os";
// Which firmware the platform runs in, when the host says: "edk2", an OVMF that EDK2
// built with the kit, whose own PCD driver holds the kit's token space. Without the
// file, the firmware is one the platform's files were inserted into afterwards.
constexpr const CHAR8 *FW_CFG_WORLD = "opt/displayfeature/world";
constexpr const CHAR8 WORLD_EDK2[] = "edk2";

struct PLATFORM_STATE {
  BOOLEAN BootOs;          // the host asked for the operating system after the report
  BOOLEAN SequenceFits;    // the board's sequence can happen in this world
  UINTN NextStep;          // the first step of the board's sequence not yet run
  BOOLEAN LoadPending;     // the driver's load is the step whose state is not yet taken
  BOOLEAN Enumerated;      // the PCI bus driver has finished
  BOOLEAN Reported;        // ready-to-boot may be signalled more than once
  VOID *ImageRegistration; // loaded images, for telling the driver's
  VOID *EnumerationRegistration;
};

PLATFORM_STATE mPlatform;

EFI_STATUS ReadBoard() {
  UINT16 Select = 0;
  UINT32 Size = 0;
  if (!FwCfgFindFile(FW_CFG_BOARD, &Select, &Size)) {
    SetFailure("QEMU's fw_cfg holds no board (opt/displayfeature/board)");
    return EFI_NOT_FOUND;
  }
  UINT16 OsSelect = 0;
  UINT32 OsSize = 0;
  mPlatform.BootOs = FwCfgFindFile(FW_CFG_OS, &OsSelect, &OsSize);
  if (Size < sizeof(BOARD_IMAGE)) {
    SetFailure("the fw_cfg board is not a board image");
    return EFI_VOLUME_CORRUPTED;
  }
  VOID *Board = NULL;
  if (EFI_ERROR(H.Original.AllocatePool(EfiBootServicesData, Size, &Board))) {
    SetFailure("no memory for the board image");
    return EFI_OUT_OF_RESOURCES;
  }
  FwCfgRead(Select, Board, Size);
  return TakeBoardImage((UINT8 *)Board, Size, "the fw_cfg board is not a board image");
}

BOOLEAN ReadWorld() {
  UINT16 Select = 0;
  UINT32 Size = 0;
  if (!FwCfgFindFile(FW_CFG_WORLD, &Select, &Size)) {
    return TRUE;
  }
  // The text, with or without its terminating NUL.
  CHAR8 World[sizeof(WORLD_EDK2)] = {};
  BOOLEAN Edk2 = Size == sizeof(WORLD_EDK2) - 1 || Size == sizeof(WORLD_EDK2);
  if (Edk2) {
    FwCfgRead(Select, World, Size);
    for (UINTN I = 0; I < sizeof(WORLD_EDK2); I++) {
      Edk2 = Edk2 && World[I] == WORLD_EDK2[I];
    }
  }
  if (!Edk2) {
    SetFailure("the fw_cfg world (opt/displayfeature/world) names no firmware this platform knows");
    return FALSE;
  }
  H.FirmwareServesPcds = TRUE;
  return TRUE;
}

UINTN StepIndex(UINT8 Step) {
  for (UINTN I = 0; I < BOARD_MAX_STEPS && H.Image->Step[I] != BoardStepEnd; I++) {
    if (H.Image->Step[I] == Step) {
      return I;
    }
  }
  return BOARD_MAX_STEPS;
}

// The boot manager signals ready-to-boot once the driver has been dispatched; a board
// that wants it earlier or never describes another firmware.
BOOLEAN CheckSequence() {
  UINTN Load = StepIndex(BoardStepLoadDriver);
  UINTN Ready = StepIndex(BoardStepReadyToBoot);
  if (Load == BOARD_MAX_STEPS) {
    SetFailure("the board's sequence never loads the driver");
    return FALSE;
  }
  if (Ready == BOARD_MAX_STEPS || Ready < Load) {
    SetFailure("the board's sequence cannot happen when the firmware dispatches the driver: the boot manager "
               "signals ready-to-boot once, after the dispatch");
    return FALSE;
  }
  return TRUE;
}

// The driver's entry returns the first failing service's status, or success after its
// last post code; the firmware's dispatcher keeps the status to itself.
EFI_STATUS DriverEntryStatus() {
  const BOARD *Board = H.Board;
  for (UINT32 I = 0; I < Board->TraceCount; I++) {
    if (Board->Trace[I].Op == TracePostCode && Board->Trace[I].Value == POST_CODE_ENTRY_DONE &&
        IsDriverAddress((const VOID *)(UINTN)Board->Trace[I].Caller)) {
      return EFI_SUCCESS;
    }
  }
  for (UINTN I = 0; I < H.CallCount; I++) {
    if (EFI_ERROR(H.Call[I].Status)) {
      return H.Call[I].Status;
    }
  }
  return EFI_NOT_STARTED;
}

// The state after the driver's dispatch is taken at the next moment the platform runs.
VOID FinishLoadStep() {
  if (!mPlatform.LoadPending) {
    return;
  }
  mPlatform.LoadPending = FALSE;
  if (H.EntryRan) {
    H.EntryStatus = DriverEntryStatus();
  }
  TakeSnapshot(BoardStepLoadDriver);
}

// Runs the board's steps from the next one up to, not including, Stop.
VOID RunStepsUntil(UINT8 Stop) {
  while (mPlatform.SequenceFits && mPlatform.NextStep < BOARD_MAX_STEPS) {
    UINT8 Step = H.Image->Step[mPlatform.NextStep];
    if (Step == BoardStepEnd || Step == Stop) {
      return;
    }
    mPlatform.NextStep++;
    SerialPrint("DF:U:StepBegin:%x\r\n", Step);
    if (Step == BoardStepLoadDriver) {
      // The driver depends on this protocol alone: installing it releases the driver to
      // the dispatcher, which starts it after this platform's entry returns.
      InstallPlatformTable();
      mPlatform.LoadPending = TRUE;
      return;
    }
    if (!RunPlatformStep(Step)) {
      mPlatform.SequenceFits = FALSE;
      return;
    }
    TakeSnapshot(Step);
  }
}

BOOLEAN IsDriverImage(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath;
  if (Node == NULL || Node->Type != DEVICE_PATH_TYPE_MEDIA ||
      Node->SubType != DEVICE_PATH_SUBTYPE_PIWG_FW_FILE) {
    return FALSE;
  }
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *File = (const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Node;
  return GuidEqual(File->FvFileName, gDisplayFeatureDxeFileGuid);
}

// The DXE core installs an image's loaded-image protocol before it starts the image, so
// the driver's calls are told apart from its first one on.
VOID EFIAPI OnImageLoaded(EFI_EVENT Event, VOID *Context) {
  for (;;) {
    EFI_HANDLE Handle = NULL;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(
            H.Original.LocateHandle(ByRegisterNotify, NULL, mPlatform.ImageRegistration, &Size, &Handle))) {
      return;
    }
    VOID *Loaded = NULL;
    if (H.DriverSize != 0 ||
        EFI_ERROR(H.Original.HandleProtocol(Handle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, &Loaded)) ||
        !IsDriverImage((const EFI_LOADED_IMAGE_PROTOCOL *)Loaded)) {
      continue;
    }
    PrepareForDriver(Handle, (const EFI_LOADED_IMAGE_PROTOCOL *)Loaded);
  }
}

VOID EFIAPI OnPciEnumerated(EFI_EVENT Event, VOID *Context) {
  if (mPlatform.Enumerated) {
    return;
  }
  mPlatform.Enumerated = TRUE;
  SerialText("DF:U:PciEnumerated:1\r\n");
  FinishLoadStep();
  RunStepsUntil(BoardStepReadyToBoot);
}

VOID EFIAPI OnPlatformReadyToBoot(EFI_EVENT Event, VOID *Context) {
  if (mPlatform.Reported) {
    return;
  }
  mPlatform.Reported = TRUE;
  if (H.Board != NULL) {
    FinishLoadStep();
    // A firmware that connects no PCI bus still reaches its boot manager.
    RunStepsUntil(BoardStepReadyToBoot);
    if (mPlatform.SequenceFits && mPlatform.NextStep < BOARD_MAX_STEPS &&
        H.Image->Step[mPlatform.NextStep] == BoardStepReadyToBoot) {
      // The driver's own ready-to-boot members have run: they are newer than this one.
      mPlatform.NextStep++;
      SerialPrint("DF:U:StepBegin:%x\r\n", BoardStepReadyToBoot);
      TakeSnapshot(BoardStepReadyToBoot);
      RunStepsUntil(BoardStepEnd);
    }
    if (!H.EntryRan && H.Failure[0] == 0) {
      SetFailure(
          "the DXE dispatcher never started DisplayFeatureDxe: the platform table protocol it depends on "
          "was never installed");
    }
    // A named failure (the templates missing, a step that could not be served) stops
    // the boot from counting as sound.
    H.Ran = mPlatform.SequenceFits && H.EntryRan && H.Failure[0] == 0;
  }
  UnwrapBootServices();
  SetSystemTableRevision(H.OriginalRevision);
  DumpReport();
  if (!mPlatform.BootOs) {
    H.St->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  }
}

EFI_STATUS Notify(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Function, VOID **Registration) {
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = H.Original.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Function, NULL, &Event);
  if (!EFI_ERROR(Status)) {
    Status = H.Original.RegisterProtocolNotify((EFI_GUID *)Protocol, Event, Registration);
  }
  return Status;
}

// Everything up to the driver's load; FALSE when the board cannot be served.
BOOLEAN StartPlatform() {
  if (!ReadWorld() || EFI_ERROR(ReadBoard())) {
    return FALSE;
  }
  VOID *Board = NULL;
  if (EFI_ERROR(H.Original.AllocatePool(EfiBootServicesData, sizeof(BOARD), &Board))) {
    SetFailure("no memory for the board model");
    return FALSE;
  }
  if (!BoardInitialize((BOARD *)Board, H.Image)) {
    SetFailure("the fw_cfg board is not a well-formed board image");
    return FALSE;
  }
  H.Board = (BOARD *)Board;
  H.ShowFirmwarePciIo = TRUE;
  if (EFI_ERROR(InstallPlatformProtocols(FALSE))) {
    return FALSE;
  }
  H.Board->FindSsdt = FindVolumeSsdt;
  if (EFI_ERROR(Notify(&gEfiLoadedImageProtocolGuid, OnImageLoaded, &mPlatform.ImageRegistration)) ||
      EFI_ERROR(Notify(&gEfiPciEnumerationCompleteProtocolGuid, OnPciEnumerated,
                       &mPlatform.EnumerationRegistration))) {
    SetFailure("the platform's notifications cannot be registered");
    return FALSE;
  }
  mPlatform.SequenceFits = CheckSequence();
  RunStepsUntil(BoardStepReadyToBoot);
  return TRUE;
}

} // namespace

// Always succeeds: a failed start is reported at ready-to-boot, which needs this image
// to stay loaded.
extern "C" EFI_STATUS EFIAPI PlatformEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  StartTestPlatform(ImageHandle, SystemTable);
  SerialText("\r\nDF:U:PlatformStarted:1\r\n");
  EFI_EVENT Report = NULL;
  // Created first, so that it runs after every member the driver adds at the same TPL.
  H.Original.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPlatformReadyToBoot, NULL,
                           &gEfiEventReadyToBootGuid, &Report);
  StartPlatform();
  return EFI_SUCCESS;
}
