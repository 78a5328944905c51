// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform components around the driver, served from the board: the platform
// table protocol, PCD, debug print, the display data area, PCI I/O instances, the
// scan trigger, the option-ROM requests, ready-to-boot and SSDT publication.
#include "Protocols.h"
#include "DecisionTrace.h"
#include "Services.h"
#include "Text.h"

namespace {

HARNESS &H = gHarness;

VOID EFIAPI EmptyHarnessNotify(EFI_EVENT Event, VOID *Context) {}

// ---- PCD ------------------------------------------------------------------------------------
// Where the firmware's PCD driver lacks the kit's token space (an OVMF built without the
// kit), the board's tokens answer the driver's reads of that space. Everyone else, and
// the driver's reads of other spaces, get the firmware's answers: its own modules look
// the protocol up after the reinstall.
BOOLEAN IsKitTokenSpace(const EFI_GUID *Guid) {
  return Guid != NULL && GuidEqual(*Guid, gDisplayFeatureTokenSpaceGuid);
}
#define ROUTE_PCD_EX(Member, Guid, Token)                                                                    \
  (H.FirmwarePcd != NULL && !(IsKitTokenSpace(Guid) && IsDriverAddress(__builtin_return_address(0)))         \
       ? H.FirmwarePcd->Member(Guid, Token)                                                                  \
       : gBoardPcdProtocol.Member(Guid, Token))
UINT8 EFIAPI PcdGet8Ex(const EFI_GUID *Guid, UINTN Token) {
  return ROUTE_PCD_EX(Get8Ex, Guid, Token);
}
UINT16 EFIAPI PcdGet16Ex(const EFI_GUID *Guid, UINTN Token) {
  return ROUTE_PCD_EX(Get16Ex, Guid, Token);
}
UINT32 EFIAPI PcdGet32Ex(const EFI_GUID *Guid, UINTN Token) {
  return ROUTE_PCD_EX(Get32Ex, Guid, Token);
}
UINT64 EFIAPI PcdGet64Ex(const EFI_GUID *Guid, UINTN Token) {
  return ROUTE_PCD_EX(Get64Ex, Guid, Token);
}
BOOLEAN EFIAPI PcdGetBoolEx(const EFI_GUID *Guid, UINTN Token) {
  return ROUTE_PCD_EX(GetBoolEx, Guid, Token);
}
UINTN EFIAPI PcdGetSizeEx(const EFI_GUID *Guid, UINTN Token) {
  return ROUTE_PCD_EX(GetSizeEx, Guid, Token);
}
#undef ROUTE_PCD_EX

EFI_HANDLE FirstHandleOf(const EFI_GUID *Protocol) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(H.Original.LocateHandleBuffer(ByProtocol, (EFI_GUID *)Protocol, NULL, &Count, &Handles)) ||
      Count == 0) {
    return NULL;
  }
  EFI_HANDLE First = Handles[0];
  H.Original.FreePool(Handles);
  return First;
}

EFI_STATUS InstallPcd() {
  PCD_PROTOCOL &Pcd = H.Pcd;
  EFI_HANDLE Handle = FirstHandleOf(&gPcdProtocolGuid);
  VOID *Old = NULL;
  if (Handle != NULL && !EFI_ERROR(H.Original.HandleProtocol(Handle, (EFI_GUID *)&gPcdProtocolGuid, &Old))) {
    H.FirmwarePcd = (PCD_PROTOCOL *)Old;
    Pcd = *H.FirmwarePcd; // reads by local token number stay the firmware's, as on any platform
  } else {
    Pcd = gBoardPcdProtocol;
  }
  Pcd.Get8Ex = PcdGet8Ex;
  Pcd.Get16Ex = PcdGet16Ex;
  Pcd.Get32Ex = PcdGet32Ex;
  Pcd.Get64Ex = PcdGet64Ex;
  Pcd.GetBoolEx = PcdGetBoolEx;
  Pcd.GetSizeEx = PcdGetSizeEx;
  if (H.FirmwarePcd != NULL) {
    return H.Original.ReinstallProtocolInterface(Handle, (EFI_GUID *)&gPcdProtocolGuid, Old, &Pcd);
  }
  EFI_HANDLE New = NULL;
  return H.Original.InstallProtocolInterface(&New, (EFI_GUID *)&gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &Pcd);
}

// The firmware's PCD driver holds the kit's token space (an EDK2 build with the kit): it
// answers the driver itself, and the platform sets the board's values there first, as
// a platform's own code would. A value the platform's build does not declare is no
// value the driver can read: the boot fails naming it (asking the PCD driver for an
// undeclared token would stop a DEBUG build at an assertion).
constexpr UINTN MAX_DECLARED_PCDS = 64;

UINTN DeclaredKitTokens(PCD_PROTOCOL *Pcd, UINTN *Tokens) {
  UINTN Count = 0;
  UINTN Token = 0;
  while (Count < MAX_DECLARED_PCDS && Pcd->GetNextToken != NULL &&
         !EFI_ERROR(Pcd->GetNextToken(&gDisplayFeatureTokenSpaceGuid, &Token)) && Token != 0) {
    Tokens[Count++] = Token;
  }
  return Count;
}

// Format takes the token and a 64-bit detail (a status, a size).
VOID PcdFailure(const CHAR8 *Format, UINT32 Token, UINT64 Detail) {
  CHAR8 Text[HARNESS_MAX_FAILURE];
  PrintText(Text, sizeof(Text), Format, Token, Detail);
  SetFailure(Text);
}

EFI_STATUS SetOnePcd(PCD_PROTOCOL *Pcd, UINT32 Token, UINT64 Value) {
  const EFI_GUID *Space = &gDisplayFeatureTokenSpaceGuid;
  UINTN Size = Pcd->GetSizeEx(Space, Token);
  EFI_STATUS Status;
  switch (Size) {
  case sizeof(UINT8): // the kit's one-byte PCD is a BOOLEAN
    Status = Pcd->SetBoolEx(Space, Token, Value != 0);
    break;
  case sizeof(UINT16):
    Status = Pcd->Set16Ex(Space, Token, (UINT16)Value);
    break;
  case sizeof(UINT32):
    Status = Pcd->Set32Ex(Space, Token, (UINT32)Value);
    break;
  case sizeof(UINT64):
    Status = Pcd->Set64Ex(Space, Token, Value);
    break;
  default:
    PcdFailure("PCD %u of the kit's token space has a size no Set member takes (%lu bytes)", Token,
               (UINT64)Size);
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    PcdFailure("setting PCD %u of the kit's token space through the PCD protocol failed: %r", Token, Status);
    return Status;
  }
  SerialPrint("DfPlatformDxe: PCD %u of the kit's token space set to 0x%lx (%lu bytes)\r\n", Token, Value,
              (UINT64)Size);
  return EFI_SUCCESS;
}

EFI_STATUS SetBoardPcds() {
  VOID *Interface = NULL;
  if (EFI_ERROR(H.Original.LocateProtocol((EFI_GUID *)&gPcdProtocolGuid, NULL, &Interface))) {
    SetFailure("the firmware has no PCD protocol to set the board's PCDs through");
    return EFI_NOT_FOUND;
  }
  PCD_PROTOCOL *Pcd = (PCD_PROTOCOL *)Interface;
  UINTN Declared[MAX_DECLARED_PCDS];
  UINTN DeclaredCount = DeclaredKitTokens(Pcd, Declared);
  for (UINT32 I = 0; I < H.Image->PcdCount; I++) {
    const BOARD_PCD &Entry = H.Image->Pcd[I];
    BOOLEAN Found = FALSE;
    for (UINTN D = 0; D < DeclaredCount && !Found; D++) {
      Found = Declared[D] == Entry.Token;
    }
    if (!Found) {
      PcdFailure("the firmware's PCD database does not declare PCD %u of the kit's token space", Entry.Token,
                 0);
      return EFI_NOT_FOUND;
    }
    EFI_STATUS Status = SetOnePcd(Pcd, Entry.Token, Entry.Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// ---- Debug print ------------------------------------------------------------------------------
// As a platform's debug library does, every message goes to the serial port at once,
// unbuffered, so a burst costs time and nothing else; the report keeps the driver's
// messages too, but not the DEBUG image's decision lines, which the serial log carries.
BOOLEAN IsDecisionLine(const CHAR8 *Text) {
  const CHAR8 Mark[] = DECISION_LINE_MARK;
  for (UINTN I = 0; I + 1 < sizeof(Mark); I++) {
    if (Text[I] != Mark[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID EFIAPI CollectDebugPrint(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Text[HARNESS_MESSAGE_MAX];
  UINTN Length = BoardFormat(Text, sizeof(Text), Format, Marker);
  SerialWrite(Text, Length);
  if (IsDecisionLine(Text)) {
    return;
  }
  if (H.MessageCount >= HARNESS_MAX_MESSAGES || H.MessageUsed + HARNESS_MESSAGE_MAX > HARNESS_MESSAGE_ARENA) {
    H.MessagesDropped++;
    return;
  }
  for (UINTN I = 0; I <= Length; I++) {
    H.MessageArena[H.MessageUsed + I] = Text[I];
  }
  H.MessageOffset[H.MessageCount++] = (UINT32)H.MessageUsed;
  H.MessageUsed += Length + 1;
}

// ---- SSDT publication -----------------------------------------------------------------------------
EFI_STATUS PublishThroughAcpiTable(BOARD *Board, const UINT8 *Table, UINTN Length, VOID *World) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  UINTN Key = 0;
  // Looked up at the first table: a platform dispatched early may start before the ACPI
  // table driver, which is there by ready-to-boot.
  VOID *Acpi = NULL;
  if (H.AcpiTable == NULL &&
      !EFI_ERROR(H.Original.LocateProtocol((EFI_GUID *)&gEfiAcpiTableProtocolGuid, NULL, &Acpi))) {
    H.AcpiTable = (EFI_ACPI_TABLE_PROTOCOL *)Acpi;
  }
  if (H.AcpiTable != NULL) {
    Status = H.AcpiTable->InstallAcpiTable(H.AcpiTable, (VOID *)Table, Length, &Key);
  }
  if (H.PublishedCount < BOARD_MAX_PUBLISHED_SSDTS) {
    HARNESS_PUBLISHED &Entry = H.Published[H.PublishedCount++];
    Entry.Record = Board->SsdtCount - 1; // InstallSsdt publishes while its record is the last one
    Entry.Length = Length;
    Entry.Status = Status;
    Entry.Table = NULL;
    VOID *Copy = NULL;
    if (!EFI_ERROR(H.Original.AllocatePool(EfiBootServicesData, Length, &Copy))) {
      Entry.Table = (UINT8 *)Copy;
      for (UINTN I = 0; I < Length; I++) {
        Entry.Table[I] = Table[I];
      }
    }
  }
  return Status;
}

// ---- PCI I/O --------------------------------------------------------------------------------------
BOOLEAN RealLocationMatches(EFI_PCI_IO_PROTOCOL *Io, const BOARD_PCI_FUNCTION &F) {
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  if (Io->GetLocation == NULL || EFI_ERROR(Io->GetLocation(Io, &Segment, &Bus, &Device, &Function))) {
    return FALSE;
  }
  return Segment == F.Segment && Bus == F.Bus && Device == F.Device && Function == F.Function;
}

// The firmware's own handle for a real QEMU device of the board.
EFI_HANDLE FindRealDevice(const BOARD_PCI_FUNCTION &F) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(H.Original.LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiPciIoProtocolGuid, NULL, &Count,
                                              &Handles))) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN I = 0; I < Count && Found == NULL; I++) {
    VOID *Io = NULL;
    if (!EFI_ERROR(H.Original.HandleProtocol(Handles[I], (EFI_GUID *)&gEfiPciIoProtocolGuid, &Io)) &&
        RealLocationMatches((EFI_PCI_IO_PROTOCOL *)Io, F)) {
      Found = Handles[I];
    }
  }
  H.Original.FreePool(Handles);
  return Found;
}

// A real device's PCI I/O was installed long before the driver loaded, but on the
// board it arrives at this step, and a driver that registered for PCI I/O
// installations must hear of it. A short-lived instance on a handle of its own, which
// the driver's view of the database never lists, carries that notification.
VOID AnnounceRealDevice(EFI_HANDLE Real) {
  VOID *Io = NULL;
  if (EFI_ERROR(H.Original.HandleProtocol(Real, (EFI_GUID *)&gEfiPciIoProtocolGuid, &Io))) {
    return;
  }
  EFI_HANDLE Pulse = NULL;
  if (!EFI_ERROR(H.Original.InstallProtocolInterface(&Pulse, (EFI_GUID *)&gEfiPciIoProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, Io))) {
    H.Original.UninstallProtocolInterface(Pulse, (EFI_GUID *)&gEfiPciIoProtocolGuid, Io);
  }
}

} // namespace

EFI_STATUS InstallPlatformTable() {
  if (!(H.Image->Protocols & BOARD_HAS_PLATFORM_TABLE)) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = H.Original.InstallProtocolInterface(&Handle, (EFI_GUID *)&gPlatformTableProtocolGuid,
                                                          EFI_NATIVE_INTERFACE, &H.Board->Protocol);
  if (EFI_ERROR(Status)) {
    SetFailure("installing the platform table protocol failed");
  }
  return Status;
}

EFI_STATUS InstallPlatformProtocols(BOOLEAN WithPlatformTable) {
  BOARD_IMAGE *Image = H.Image;
  BOARD *Board = H.Board;
  H.HiddenProtocols = ~Image->Protocols & BOARD_HAS_ALL;
  EFI_STATUS Status;

  gBoardCallHook = RecordProtocolCall;
  Board->PublishSsdt = PublishThroughAcpiTable;
  Board->World = &H;
  Board->SsdtTemplates = H.SsdtPack;
  Board->SsdtTemplatesSize = H.SsdtPackSize;

  if (WithPlatformTable && EFI_ERROR(Status = InstallPlatformTable())) {
    return Status;
  }
  if ((Image->Protocols & BOARD_HAS_PCD) && H.FirmwareServesPcds) {
    Status = SetBoardPcds();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else if (Image->Protocols & BOARD_HAS_PCD) {
    Status = InstallPcd();
    if (EFI_ERROR(Status)) {
      SetFailure("installing the PCD protocol failed");
      return Status;
    }
  }
  if ((Image->Protocols & BOARD_HAS_EFI_PCD) && FirstHandleOf(&gEfiPcdProtocolGuid) == NULL) {
    // Only its presence matters to the driver.
    EFI_HANDLE Handle = NULL;
    Status = H.Original.InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiPcdProtocolGuid,
                                                 EFI_NATIVE_INTERFACE, gBoardEfiPcdProtocol);
    if (EFI_ERROR(Status)) {
      SetFailure("installing the EFI PCD protocol failed");
      return Status;
    }
  }
  if (Image->Protocols & BOARD_HAS_DEBUG_PRINT) {
    H.DebugPrint.Print = CollectDebugPrint;
    EFI_HANDLE Handle = NULL;
    Status = H.Original.InstallProtocolInterface(&Handle, (EFI_GUID *)&gDebugPrintProtocolGuid,
                                                 EFI_NATIVE_INTERFACE, &H.DebugPrint);
    if (EFI_ERROR(Status)) {
      SetFailure("installing the debug print protocol failed");
      return Status;
    }
  }
  if (Image->Protocols & BOARD_HAS_DATA_AREA) {
    VOID *Area = NULL;
    Status = H.Original.AllocatePool(EfiACPIMemoryNVS, sizeof(DISPLAY_DATA_AREA), &Area);
    if (EFI_ERROR(Status)) {
      SetFailure("allocating the display data area failed");
      return Status;
    }
    UINT8 *Bytes = (UINT8 *)Area;
    for (UINTN I = 0; I < sizeof(DISPLAY_DATA_AREA); I++) {
      Bytes[I] = Image->DataAreaFill;
    }
    H.DataArea = (DISPLAY_DATA_AREA *)Area;
    H.DataAreaProtocol.DataArea = H.DataArea;
    EFI_HANDLE Handle = NULL;
    Status = H.Original.InstallProtocolInterface(&Handle, (EFI_GUID *)&gDisplayDataAreaProtocolGuid,
                                                 EFI_NATIVE_INTERFACE, &H.DataAreaProtocol);
    if (EFI_ERROR(Status)) {
      SetFailure("installing the display data area protocol failed");
      return Status;
    }
  }
  if (Image->Protocols & BOARD_HAS_TSC_TABLE) {
    VOID *Record = NULL;
    Status = H.Original.AllocatePool(EfiRuntimeServicesData, sizeof(TSC_FREQUENCY_RECORD), &Record);
    if (EFI_ERROR(Status)) {
      SetFailure("allocating the TSC record failed");
      return Status;
    }
    *(TSC_FREQUENCY_RECORD *)Record = Image->TscRecord;
    Status = H.Original.InstallConfigurationTable((EFI_GUID *)&gTscFrequencyTableGuid, Record);
    if (EFI_ERROR(Status)) {
      SetFailure("installing the TSC record failed");
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS InstallBoardPciIo() {
  BOARD_IMAGE *Image = H.Image;
  EFI_STATUS Result = EFI_SUCCESS;
  H.PciIoInstalled = TRUE;
  for (UINT32 I = 0; I < Image->FunctionCount; I++) {
    BOARD_PCI_FUNCTION &F = Image->Function[I];
    if (!(F.Flags & BOARD_PCI_HAS_PCI_IO) || H.PciIoHandleCount >= BOARD_MAX_FUNCTIONS) {
      continue;
    }
    if (F.Flags & BOARD_PCI_REAL_DEVICE) {
      EFI_HANDLE Real = FindRealDevice(F);
      if (Real == NULL) {
        SetFailure("a real device of the board has no PCI I/O handle in the firmware");
        Result = EFI_NOT_FOUND;
        continue;
      }
      H.PciIoHandle[H.PciIoHandleCount++] = Real;
      AnnounceRealDevice(Real);
      continue;
    }
    BOARD_PCI_IO &Io = H.PciIo[H.PciIoHandleCount];
    BoardPciIoInitialize(&Io, H.Board, &F);
    // The device path first, so that whoever hears of the PCI I/O finds the handle whole:
    // the boot manager routes a function's interrupt along it. QEMU may have a device of
    // its own at the board's location: the platform's vendor node keeps the paths apart.
    UINT8 *Path = H.PciIoPath[H.PciIoHandleCount];
    EFI_HANDLE Handle = NULL;
    EFI_STATUS Status =
        BoardPciDevicePath(Image, &F, &gDfPlatformDxeFileGuid, Path, BOARD_PCI_PATH_MAX) == 0
            ? EFI_BUFFER_TOO_SMALL
            : H.Original.InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, Path);
    if (!EFI_ERROR(Status)) {
      Status = H.Original.InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiPciIoProtocolGuid,
                                                   EFI_NATIVE_INTERFACE, &Io.Protocol);
    }
    if (EFI_ERROR(Status)) {
      SetFailure("installing a board PCI I/O instance failed");
      Result = Status;
      continue;
    }
    H.PciIoHandle[H.PciIoHandleCount++] = Handle;
  }
  return Result;
}

EFI_STATUS InstallScanTrigger() {
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = H.Original.InstallProtocolInterface(
      &Handle, (EFI_GUID *)&gDisplayScanTriggerProtocolGuid, EFI_NATIVE_INTERFACE, &H.Trigger);
  if (EFI_ERROR(Status)) {
    SetFailure("installing the scan trigger failed");
  } else {
    H.TriggerInstalled = TRUE;
  }
  return Status;
}

VOID RunOptionRomHook() {
  BOARD_IMAGE *Image = H.Image;
  for (UINT32 I = 0; I < Image->RomRequestCount && H.HookCount < BOARD_MAX_ROM_REQUESTS; I++) {
    PLATFORM_OPTION_ROM_HOOK Hook = H.Board->Protocol.OptionRomHook;
    OPTION_ROM_REQUEST Request = {};
    Request.PciAddress = Image->RomRequest[I].PciAddress;
    Request.RequestFlags = Image->RomRequest[I].RequestFlags;
    UINT32 Result = OPTION_ROM_NOT_HANDLED;
    if (Hook != NULL) {
      Result = Hook(&Request);
    }
    H.HookResult[H.HookCount] = Result;
    H.HookImage[H.HookCount] = Request.Image;
    H.HookCount++;
  }
}

EFI_STATUS SignalReadyToBoot() {
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = H.Original.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyHarnessNotify, NULL,
                                               &gEfiEventReadyToBootGuid, &Event);
  if (EFI_ERROR(Status)) {
    SetFailure("creating the ready-to-boot event failed");
    return Status;
  }
  Status = H.Original.SignalEvent(Event);
  H.Original.CloseEvent(Event);
  return Status;
}

DISPLAY_FEATURE_CONTEXT *FindDriverContext() {
  VOID *Context = NULL;
  if (EFI_ERROR(H.Original.LocateProtocol((EFI_GUID *)&gDisplayFeatureProtocolGuid, NULL, &Context))) {
    return NULL;
  }
  return (DISPLAY_FEATURE_CONTEXT *)Context;
}
