// SPDX-License-Identifier: BSD-2-Clause-Patent
// The board's boot sequence, step by step, as both kinds of test platform run it: the
// harness application in order, the platform driver at the moments the firmware gives.
#include "Steps.h"
#include "Protocols.h"
#include "Services.h"
#include "Text.h"

namespace {

// Fills and reads the shared record in stages. StartTestPlatform comes first, because the later
// stages call the firmware through H.Original; TakeBoardImage then sets H.Image, which
// PrepareForDriver and TakeSnapshot read. PrepareForDriver turns on call recording,
// RunPlatformStep carries out one step by number, and TakeSnapshot stores the state under a step
// number.
HARNESS &H = gHarness;

} // namespace

VOID StartTestPlatform(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  H.ImageHandle = ImageHandle;
  H.St = SystemTable;
  H.Bs = SystemTable->BootServices;
  // A copy by value, taken before WrapBootServices overwrites the live table: the wrappers call
  // through it, and through a pointer they would call themselves.
  H.Original = *SystemTable->BootServices;
  H.OriginalRevision = SystemTable->Hdr.Revision;
  H.DriverRevision = SystemTable->Hdr.Revision;
}

EFI_STATUS TakeBoardImage(UINT8 *Board, UINTN Size, const CHAR8 *NotABoard) {
  // The size test comes first, so TotalSize is read only when a whole header is present.
  if (Size < sizeof(BOARD_IMAGE) || ((BOARD_IMAGE *)Board)->TotalSize != Size) {
    SetFailure(NotABoard);
    return EFI_VOLUME_CORRUPTED;
  }
  VOID *Copy = NULL;
  EFI_STATUS Status = H.Original.AllocatePool(EfiBootServicesData, Size, &Copy);
  if (EFI_ERROR(Status)) {
    SetFailure("no memory for the board image");
    return Status;
  }
  for (UINTN I = 0; I < Size; I++) {
    ((UINT8 *)Copy)[I] = Board[I];
  }
  // The caller's buffer itself becomes the live image and must stay allocated; only Pristine is a
  // copy.
  H.Image = (BOARD_IMAGE *)Board;
  H.Pristine = (BOARD_IMAGE *)Copy;
  return EFI_SUCCESS;
}

VOID PrepareForDriver(EFI_HANDLE Handle, const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  H.DriverHandle = Handle;
  H.DriverBase = (UINT64)(UINTN)Image->ImageBase;
  // Set before wrapping: while DriverSize is 0, IsDriverAddress matches nothing and calls would
  // pass unrecorded.
  H.DriverSize = Image->ImageSize;
  gBoardOuterCallerHook = DriverOuterCaller;
  SerialPrint("DF:U:DriverLoaded:%lx\r\n", H.DriverBase);
  SetSystemTableRevision(H.Image->SystemTableRevision);
  H.DriverRevision = H.St->Hdr.Revision;
  WrapBootServices();
  H.EntryRan = TRUE;
}

VOID SetSystemTableRevision(UINT32 Revision) {
  // Zero keeps the firmware's revision.
  if (Revision == 0 || H.St->Hdr.Revision == Revision) {
    return;
  }
  H.St->Hdr.Revision = Revision;
  FixTableCrc(&H.St->Hdr);
}

VOID TakeSnapshot(UINT8 Step) {
  if (H.SnapshotCount >= BOARD_MAX_STEPS) {
    return;
  }
  HARNESS_SNAPSHOT &S = H.Snapshot[H.SnapshotCount++];
  S.Step = Step;
  S.PlatformFlags = H.Board->Protocol.MainTable != NULL ? H.Board->Protocol.MainTable->PlatformFlags : 0;
  const DISPLAY_FEATURE_CONTEXT *Context = FindDriverContext();
  S.ContextPublished = Context != NULL;
  S.ScanFlags = Context != NULL ? Context->ScanFlags : 0;
  S.DeviceTableSize = 0;
  for (UINT32 I = 0; I < H.Image->TableCount; I++) {
    if (H.Image->Table[I].Signature != DISPLAY_DEVICE_TABLE_SIGNATURE) {
      continue;
    }
    UINT32 Size = H.Image->Table[I].Data.Size;
    // Holds the bytes kept, not the full length: a 300-byte table gives 256.
    S.DeviceTableSize = Size < sizeof(S.DeviceTable) ? Size : sizeof(S.DeviceTable);
    const UINT8 *Table = (const UINT8 *)H.Board->TableAddress[I];
    for (UINT32 B = 0; B < S.DeviceTableSize; B++) {
      S.DeviceTable[B] = Table[B];
    }
    break;
  }
}

// FALSE means only an unknown step number; the handlers' own results are not passed on.
BOOLEAN RunPlatformStep(UINT8 Step) {
  switch (Step) {
  case BoardStepInstallPciIo:
    InstallBoardPciIo();
    return TRUE;
  case BoardStepInstallTrigger:
    InstallScanTrigger();
    return TRUE;
  case BoardStepOptionRomHook:
    RunOptionRomHook();
    return TRUE;
  case BoardStepReadyToBoot:
    SignalReadyToBoot();
    return TRUE;
  default:
    SetFailure("the board names an unknown boot step");
    return FALSE;
  }
}
