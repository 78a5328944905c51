// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot services as the driver sees them. While the driver is loaded the harness
// swaps its own functions into the firmware's one boot-services table; every module
// shares that table, so each wrapper first asks whether its caller is the driver
// image and otherwise passes the call straight on. For the driver's calls it keeps a
// pool ledger and a call list, and it presents the board's view of the protocol
// database: protocols the board does not provide are not found, and PCI I/O shows
// only the board's instances, and only after the board's sequence installed them
// (the firmware's PCI bus driver has made its own handles long before).
#include "Services.h"
#include "Text.h"

namespace {

HARNESS &H = gHarness;

// Call details in the words the emulated core uses, so the two call lists compare.
const CHAR8 *MemoryTypeName(UINT32 Type) {
  switch (Type) {
  case EfiReservedMemoryType:
    return "EfiReservedMemoryType";
  case EfiLoaderCode:
    return "EfiLoaderCode";
  case EfiLoaderData:
    return "EfiLoaderData";
  case EfiBootServicesCode:
    return "EfiBootServicesCode";
  case EfiBootServicesData:
    return "EfiBootServicesData";
  case EfiRuntimeServicesCode:
    return "EfiRuntimeServicesCode";
  case EfiRuntimeServicesData:
    return "EfiRuntimeServicesData";
  default:
    return NULL;
  }
}

VOID PoolDetail(CHAR8 *Detail, UINT32 Type, UINT64 Size) {
  const CHAR8 *Name = MemoryTypeName(Type);
  if (Name != NULL) {
    PrintText(Detail, HARNESS_DETAIL_SIZE, "%a, %lu bytes", Name, Size);
  } else {
    PrintText(Detail, HARNESS_DETAIL_SIZE, "memory type %u, %lu bytes", Type, Size);
  }
}

HARNESS_CALL *NewCall(HARNESS_SERVICE Service) {
  if (H.CallCount >= HARNESS_MAX_CALLS) {
    H.CallsDropped++;
    return NULL;
  }
  HARNESS_CALL *Call = &H.Call[H.CallCount++];
  Call->Service = Service;
  Call->Status = EFI_SUCCESS;
  Call->Detail[0] = 0;
  return Call;
}

VOID Finish(HARNESS_CALL *Call, EFI_STATUS Status) {
  if (Call != NULL) {
    Call->Status = Status;
  }
}

UINT32 BoardBitOf(const EFI_GUID *Protocol) {
  if (Protocol == NULL) {
    return 0;
  }
  if (GuidEqual(*Protocol, gPlatformTableProtocolGuid)) {
    return BOARD_HAS_PLATFORM_TABLE;
  }
  if (GuidEqual(*Protocol, gPcdProtocolGuid)) {
    return BOARD_HAS_PCD;
  }
  if (GuidEqual(*Protocol, gEfiPcdProtocolGuid)) {
    return BOARD_HAS_EFI_PCD;
  }
  if (GuidEqual(*Protocol, gDebugPrintProtocolGuid)) {
    return BOARD_HAS_DEBUG_PRINT;
  }
  if (GuidEqual(*Protocol, gDisplayDataAreaProtocolGuid)) {
    return BOARD_HAS_DATA_AREA;
  }
  return 0;
}

BOOLEAN IsPciIo(const EFI_GUID *Protocol) {
  return Protocol != NULL && GuidEqual(*Protocol, gEfiPciIoProtocolGuid);
}

// One of the PCI I/O handles of the board's sequence (its own instances and its real
// devices' firmware handles).
BOOLEAN IsBoardPciIoHandle(EFI_HANDLE Handle) {
  for (UINTN I = 0; I < H.PciIoHandleCount; I++) {
    if (H.PciIoHandle[I] == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

// The board describes the function at this firmware handle's location: the board's
// own instance is that function's PCI I/O, whenever the board installs it.
BOOLEAN BoardDescribesLocation(EFI_HANDLE Handle) {
  VOID *Interface = NULL;
  if (EFI_ERROR(H.Original.HandleProtocol(Handle, (EFI_GUID *)&gEfiPciIoProtocolGuid, &Interface))) {
    return TRUE;
  }
  EFI_PCI_IO_PROTOCOL *Io = (EFI_PCI_IO_PROTOCOL *)Interface;
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  if (Io->GetLocation == NULL || EFI_ERROR(Io->GetLocation(Io, &Segment, &Bus, &Device, &Function))) {
    return TRUE;
  }
  for (UINT32 I = 0; I < H.Image->FunctionCount; I++) {
    const BOARD_PCI_FUNCTION &F = H.Image->Function[I];
    if (F.Segment == Segment && F.Bus == Bus && F.Device == Device && F.Function == Function) {
      return TRUE;
    }
  }
  return FALSE;
}

// ---- The wrappers ---------------------------------------------------------------------------

EFI_STATUS EFIAPI WrapAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  if (!IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.AllocatePool(PoolType, Size, Buffer);
  }
  HARNESS_CALL *Call = NewCall(ServiceAllocatePool);
  if (Call != NULL) {
    PoolDetail(Call->Detail, PoolType, Size);
  }
  EFI_STATUS Status = H.Original.AllocatePool(PoolType, Size, Buffer);
  if (!EFI_ERROR(Status) && Buffer != NULL) {
    if (H.PoolCount < HARNESS_MAX_POOL) {
      H.Pool[H.PoolCount++] = {*Buffer, Size, (UINT32)PoolType};
    } else {
      H.PoolDropped++;
    }
  }
  Finish(Call, Status);
  return Status;
}

EFI_STATUS EFIAPI WrapFreePool(VOID *Buffer) {
  // A block of the driver's ledger is gone whoever frees it: a call the driver makes
  // as its last act may arrive with its own caller's return address.
  BOOLEAN Known = FALSE;
  for (UINTN I = 0; I < H.PoolCount; I++) {
    if (H.Pool[I].Buffer == Buffer) {
      H.Pool[I] = H.Pool[--H.PoolCount];
      Known = TRUE;
      break;
    }
  }
  // Buffers the firmware allocated for the driver (a handle buffer) are not in the ledger.
  if (!Known && !IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.FreePool(Buffer);
  }
  HARNESS_CALL *Call = NewCall(ServiceFreePool);
  EFI_STATUS Status = H.Original.FreePool(Buffer);
  Finish(Call, Status);
  return Status;
}

EFI_STATUS EFIAPI WrapCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID *NotifyContext, EFI_EVENT *Event) {
  if (!IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Event);
  }
  HARNESS_CALL *Call = NewCall(ServiceCreateEvent);
  if (Call != NULL) {
    PrintText(Call->Detail, sizeof(Call->Detail), "TPL %lu", (UINT64)NotifyTpl);
  }
  EFI_STATUS Status = H.Original.CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Event);
  Finish(Call, Status);
  return Status;
}

EFI_STATUS EFIAPI WrapCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  if (!IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.CreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
  }
  HARNESS_CALL *Call = NewCall(ServiceCreateEventEx);
  if (Call != NULL) {
    PrintText(Call->Detail, sizeof(Call->Detail), EventGroup != NULL ? "TPL %lu, group %a" : "TPL %lu",
              (UINT64)NotifyTpl, GuidName(EventGroup));
  }
  EFI_STATUS Status =
      H.Original.CreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
  Finish(Call, Status);
  return Status;
}

EFI_STATUS EFIAPI WrapRegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  if (!IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.RegisterProtocolNotify(Protocol, Event, Registration);
  }
  HARNESS_CALL *Call = NewCall(ServiceRegisterProtocolNotify);
  if (Call != NULL) {
    PrintText(Call->Detail, sizeof(Call->Detail), "%a", GuidName(Protocol));
  }
  EFI_STATUS Status = H.Original.RegisterProtocolNotify(Protocol, Event, Registration);
  Finish(Call, Status);
  return Status;
}

EFI_STATUS EFIAPI WrapInstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  if (!IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
  }
  HARNESS_CALL *Call = NewCall(ServiceInstallProtocolInterface);
  if (Call != NULL) {
    PrintText(Call->Detail, sizeof(Call->Detail), "%a", GuidName(Protocol));
  }
  EFI_STATUS Status = H.Original.InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
  Finish(Call, Status);
  return Status;
}

// The PCI I/O handles the driver may see, in the order a platform would have made them:
// the firmware's own (those the PCI bus driver made at locations the board does not
// describe) when shown, then the board's. The buffer is pool the caller frees;
// EFI_NOT_FOUND when there is none.
EFI_STATUS VisiblePciIoHandles(EFI_HANDLE **Handles, UINTN *Count) {
  *Handles = NULL;
  *Count = 0;
  UINTN FirmwareCount = 0;
  EFI_HANDLE *Firmware = NULL;
  if (!H.ShowFirmwarePciIo ||
      EFI_ERROR(H.Original.LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiPciIoProtocolGuid, NULL,
                                              &FirmwareCount, &Firmware))) {
    FirmwareCount = 0;
    Firmware = NULL;
  }
  UINTN BoardCount = H.PciIoInstalled ? H.PciIoHandleCount : 0;
  VOID *Buffer = NULL;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (FirmwareCount + BoardCount > 0) {
    Status = H.Original.AllocatePool(EfiBootServicesData, (FirmwareCount + BoardCount) * sizeof(EFI_HANDLE),
                                     &Buffer);
  }
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE *Visible = (EFI_HANDLE *)Buffer;
    for (UINTN I = 0; I < FirmwareCount; I++) {
      if (!IsBoardPciIoHandle(Firmware[I]) && !BoardDescribesLocation(Firmware[I])) {
        Visible[(*Count)++] = Firmware[I];
      }
    }
    for (UINTN I = 0; I < BoardCount; I++) {
      Visible[(*Count)++] = H.PciIoHandle[I];
    }
    if (*Count == 0) {
      H.Original.FreePool(Buffer);
      Status = EFI_NOT_FOUND;
    } else {
      *Handles = Visible;
    }
  }
  if (Firmware != NULL) {
    H.Original.FreePool(Firmware);
  }
  return Status;
}

EFI_STATUS EFIAPI WrapLocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (!IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.LocateProtocol(Protocol, Registration, Interface);
  }
  HARNESS_CALL *Call = NewCall(ServiceLocateProtocol);
  if (Call != NULL) {
    PrintText(Call->Detail, sizeof(Call->Detail), "%a", GuidName(Protocol));
  }
  EFI_STATUS Status;
  if ((BoardBitOf(Protocol) & H.HiddenProtocols) != 0) {
    Status = EFI_NOT_FOUND;
  } else if (IsPciIo(Protocol)) {
    EFI_HANDLE *Visible = NULL;
    UINTN Count = 0;
    Status = VisiblePciIoHandles(&Visible, &Count);
    if (!EFI_ERROR(Status)) {
      Status = H.Original.HandleProtocol(Visible[0], Protocol, Interface);
      H.Original.FreePool(Visible);
    }
  } else {
    Status = H.Original.LocateProtocol(Protocol, Registration, Interface);
  }
  if (EFI_ERROR(Status) && Interface != NULL) {
    *Interface = NULL;
  }
  Finish(Call, Status);
  return Status;
}

EFI_STATUS EFIAPI WrapLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                         VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (!IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  }
  HARNESS_CALL *Call = NewCall(ServiceLocateHandleBuffer);
  if (Call != NULL) {
    PrintText(Call->Detail, sizeof(Call->Detail), "%a",
              Protocol != NULL ? GuidName(Protocol) : "all handles");
  }
  EFI_STATUS Status;
  if (SearchType == ByProtocol && (BoardBitOf(Protocol) & H.HiddenProtocols) != 0) {
    Status = EFI_NOT_FOUND;
  } else if (SearchType == ByProtocol && IsPciIo(Protocol)) {
    Status =
        NoHandles == NULL || Buffer == NULL ? EFI_INVALID_PARAMETER : VisiblePciIoHandles(Buffer, NoHandles);
  } else {
    Status = H.Original.LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  }
  Finish(Call, Status);
  return Status;
}

EFI_STATUS EFIAPI WrapHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  if (!IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.HandleProtocol(Handle, Protocol, Interface);
  }
  HARNESS_CALL *Call = NewCall(ServiceHandleProtocol);
  if (Call != NULL) {
    // The host world has none of the firmware's own devices; the report tells them apart.
    BOOLEAN Firmware = IsPciIo(Protocol) && !IsBoardPciIoHandle(Handle);
    PrintText(Call->Detail, sizeof(Call->Detail), Firmware ? "%a, a firmware device" : "%a",
              GuidName(Protocol));
  }
  EFI_STATUS Status = H.Original.HandleProtocol(Handle, Protocol, Interface);
  Finish(Call, Status);
  return Status;
}

EFI_STATUS EFIAPI WrapInstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  if (!IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.InstallConfigurationTable(Guid, Table);
  }
  HARNESS_CALL *Call = NewCall(ServiceInstallConfigurationTable);
  if (Call != NULL) {
    PrintText(Call->Detail, sizeof(Call->Detail), "%a", GuidName(Guid));
  }
  EFI_STATUS Status = H.Original.InstallConfigurationTable(Guid, Table);
  Finish(Call, Status);
  return Status;
}

EFI_STATUS EFIAPI WrapSignalEvent(EFI_EVENT Event) {
  if (!IsDriverAddress(__builtin_return_address(0))) {
    return H.Original.SignalEvent(Event);
  }
  HARNESS_CALL *Call = NewCall(ServiceSignalEvent);
  EFI_STATUS Status = H.Original.SignalEvent(Event);
  Finish(Call, Status);
  return Status;
}

} // namespace

// The board's protocol members (PCI I/O of the board's instances) report the driver's
// calls here, as they do to the emulated core; the real devices' PCI I/O is the
// firmware's, and the firmware's own drivers probe the board's instances too.
EFI_STATUS RecordProtocolCall(BOARD *Board, const CHAR8 *Service, const VOID *Caller) {
  if (!IsDriverAddress(Caller)) {
    return EFI_SUCCESS;
  }
  HARNESS_CALL *Call = NewCall(ServiceProtocolMember);
  if (Call != NULL) {
    PrintText(Call->Detail, sizeof(Call->Detail), "%a", Service);
  }
  return EFI_SUCCESS;
}

BOOLEAN IsDriverAddress(const VOID *ReturnAddress) {
  UINT64 Address = (UINT64)(UINTN)ReturnAddress;
  return H.DriverSize != 0 && Address >= H.DriverBase && Address - H.DriverBase < H.DriverSize;
}

namespace {

constexpr UINT8 X64_CALL_REL32 = 0xE8; // call rel32: 5 bytes
constexpr UINTN X64_CALL_REL32_SIZE = 5;
constexpr UINTN OUTER_CALLER_SCAN_SLOTS = 64; // the driver's frames are small
constexpr UINTN PLATFORM_FRAME_SLOTS = 128;   // the platform's frames between here and the driver

BOOLEAN InDriver(UINT64 Address, UINTN Length) {
  return Length != 0 && IsDriverAddress((const VOID *)(UINTN)Address) &&
         IsDriverAddress((const VOID *)(UINTN)(Address + Length - 1));
}

UINT32 Read32(UINT64 Address) {
  const UINT8 *P = (const UINT8 *)(UINTN)Address;
  return (UINT32)P[0] | ((UINT32)P[1] << 8) | ((UINT32)P[2] << 16) | ((UINT32)P[3] << 24);
}

// The bytes the prologue of the function at Start puts on the stack: its register pushes
// and one stack allocation, as the image's compiler emits them (no frame pointer, no
// stack probe). FALSE when the prologue is not of that form or does not end before Limit.
BOOLEAN PrologueFrameSize(UINT64 Start, UINT64 Limit, UINT64 *Size) {
  UINT64 At = Start, Total = 0;
  while (At < Limit && InDriver(At, 7)) {
    const UINT8 *P = (const UINT8 *)(UINTN)At;
    if (P[0] >= 0x50 && P[0] <= 0x57) { // push r64
      Total += 8;
      At += 1;
    } else if (P[0] == 0x41 && P[1] >= 0x50 && P[1] <= 0x57) { // push r8..r15
      Total += 8;
      At += 2;
    } else if (P[0] == 0x48 && P[1] == 0x83 && P[2] == 0xEC) { // sub rsp, imm8
      *Size = Total + P[3];
      return At + 4 <= Limit;
    } else if (P[0] == 0x48 && P[1] == 0x81 && P[2] == 0xEC) { // sub rsp, imm32
      *Size = Total + Read32(At + 3);
      return At + 7 <= Limit;
    } else {
      break;
    }
  }
  *Size = Total;
  return At <= Limit && At != Start;
}

} // namespace

// The image has no unwind tables, so its frames are found from its code. Above this
// function lie the platform's frames, then the slot holding ReturnAddress; a slot above
// that holds the outer return address when the call before it targets a function whose
// prologue leaves exactly that many bytes between the two. A copy of ReturnAddress in a
// platform frame fails that test, so each slot holding it is tried.
UINT64 DriverOuterCaller(UINT64 ReturnAddress) {
  if (!InDriver(ReturnAddress, 1)) {
    return 0;
  }
  // This frame's own address, which the compiler cannot see past: the platform's frames
  // and the driver's lie above it.
  const UINT64 *Stack = (const UINT64 *)__builtin_frame_address(0);
  for (UINTN S = 0; S < PLATFORM_FRAME_SLOTS; S++) {
    if (Stack[S] != ReturnAddress) {
      continue;
    }
    const UINT64 *Slot = &Stack[S];
    for (UINTN I = 1; I <= OUTER_CALLER_SCAN_SLOTS; I++) {
      UINT64 Outer = Slot[I];
      if (Outer < X64_CALL_REL32_SIZE || !InDriver(Outer - X64_CALL_REL32_SIZE, X64_CALL_REL32_SIZE) ||
          *(const UINT8 *)(UINTN)(Outer - X64_CALL_REL32_SIZE) != X64_CALL_REL32) {
        continue;
      }
      UINT64 Target = Outer + (UINT64)(INT64)(INT32)Read32(Outer - 4);
      UINT64 Frame = 0;
      if (Target < ReturnAddress && InDriver(Target, 1) && PrologueFrameSize(Target, ReturnAddress, &Frame) &&
          Frame % sizeof(UINT64) == 0 && Frame / sizeof(UINT64) + 1 == I) {
        return Outer;
      }
    }
  }
  return 0;
}

VOID FixTableCrc(EFI_TABLE_HEADER *Header) {
  UINT32 Crc = 0;
  Header->CRC32 = 0;
  if (!EFI_ERROR(H.Original.CalculateCrc32(Header, Header->HeaderSize, &Crc))) {
    Header->CRC32 = Crc;
  }
}

VOID WrapBootServices() {
  if (H.Wrapped) {
    return;
  }
  EFI_TPL Old = H.Original.RaiseTPL(TPL_HIGH_LEVEL);
  EFI_BOOT_SERVICES *Bs = H.Bs;
  Bs->AllocatePool = WrapAllocatePool;
  Bs->FreePool = WrapFreePool;
  Bs->CreateEvent = WrapCreateEvent;
  Bs->CreateEventEx = WrapCreateEventEx;
  Bs->RegisterProtocolNotify = WrapRegisterProtocolNotify;
  Bs->InstallProtocolInterface = WrapInstallProtocolInterface;
  Bs->LocateProtocol = WrapLocateProtocol;
  Bs->LocateHandleBuffer = WrapLocateHandleBuffer;
  Bs->HandleProtocol = WrapHandleProtocol;
  Bs->InstallConfigurationTable = WrapInstallConfigurationTable;
  Bs->SignalEvent = WrapSignalEvent;
  FixTableCrc(&Bs->Hdr);
  H.Wrapped = TRUE;
  H.Original.RestoreTPL(Old);
}

VOID UnwrapBootServices() {
  if (!H.Wrapped) {
    return;
  }
  EFI_TPL Old = H.Original.RaiseTPL(TPL_HIGH_LEVEL);
  EFI_BOOT_SERVICES *Bs = H.Bs;
  Bs->AllocatePool = H.Original.AllocatePool;
  Bs->FreePool = H.Original.FreePool;
  Bs->CreateEvent = H.Original.CreateEvent;
  Bs->CreateEventEx = H.Original.CreateEventEx;
  Bs->RegisterProtocolNotify = H.Original.RegisterProtocolNotify;
  Bs->InstallProtocolInterface = H.Original.InstallProtocolInterface;
  Bs->LocateProtocol = H.Original.LocateProtocol;
  Bs->LocateHandleBuffer = H.Original.LocateHandleBuffer;
  Bs->HandleProtocol = H.Original.HandleProtocol;
  Bs->InstallConfigurationTable = H.Original.InstallConfigurationTable;
  Bs->SignalEvent = H.Original.SignalEvent;
  FixTableCrc(&Bs->Hdr);
  H.Wrapped = FALSE;
  H.Original.RestoreTPL(Old);
}
