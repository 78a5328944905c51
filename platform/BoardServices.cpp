// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BoardServices.h"
#include "DisplayPcds.h"
#include "Guids.h"

#include "Bounds.h"

BOARD_CALL_HOOK gBoardCallHook;
BOARD_MISUSE_HOOK gBoardMisuseHook;

namespace {

EFI_STATUS Hook(BOARD *Board, const CHAR8 *Service, const VOID *Caller) {
  return gBoardCallHook != NULL ? gBoardCallHook(Board, Service, Caller) : EFI_SUCCESS;
}

BOARD_PCI_IO *FromThis(EFI_PCI_IO_PROTOCOL *This) {
  return (BOARD_PCI_IO *)This;
}

EFI_STATUS EFIAPI PciIoGetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                   UINTN *Function) {
  BOARD_PCI_IO *PciIo = FromThis(This);
  EFI_STATUS Status = Hook(PciIo->Board, "PciIo.GetLocation", __builtin_return_address(0));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Segment == NULL || Bus == NULL || Device == NULL || Function == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = PciIo->Function->Segment;
  *Bus = PciIo->Function->Bus;
  *Device = PciIo->Function->Device;
  *Function = PciIo->Function->Function;
  return EFI_SUCCESS;
}

// Configuration access, a read or a write of Count units of Width; the firmware's boot
// manager writes too (a function's interrupt line), and the function keeps what is
// written, as its registers would.
EFI_STATUS ConfigAccess(EFI_PCI_IO_PROTOCOL *This, const CHAR8 *Service, const VOID *Caller, BOOLEAN Write,
                        EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer) {
  BOARD_PCI_IO *PciIo = FromThis(This);
  EFI_STATUS Status = Hook(PciIo->Board, Service, Caller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Width > EfiPciIoWidthUint64 || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Unit = (UINTN)1 << Width;
  if (!ArrayInside(Offset, Count, Unit, BOARD_CONFIG_SPACE_SIZE)) {
    return EFI_UNSUPPORTED;
  }
  UINT8 *Bytes = (UINT8 *)Buffer;
  UINT8 *Config = PciIo->Function->Config + Offset;
  for (UINTN I = 0; I < Unit * Count; I++) {
    if (Write) {
      Config[I] = Bytes[I];
    } else {
      Bytes[I] = Config[I];
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciIoConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                  UINTN Count, VOID *Buffer) {
  return ConfigAccess(This, "PciIo.Pci.Read", __builtin_return_address(0), FALSE, Width, Offset, Count,
                      Buffer);
}

EFI_STATUS EFIAPI PciIoConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID *Buffer) {
  return ConfigAccess(This, "PciIo.Pci.Write", __builtin_return_address(0), TRUE, Width, Offset, Count,
                      Buffer);
}

EFI_STATUS EFIAPI PciIoAttributes(EFI_PCI_IO_PROTOCOL *This,
                                  EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                                  UINT64 *Result) {
  BOARD_PCI_IO *PciIo = FromThis(This);
  EFI_STATUS Status = Hook(PciIo->Board, "PciIo.Attributes", __builtin_return_address(0));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return PciAttributesOperate(&PciIo->Attributes, PciIo->Function, Operation, Attributes, Result);
}

// ---- PCD -----------------------------------------------------------------------------------
UINT64 Token(UINTN Number) {
  return BoardPcdValue(gBoard, Number, NULL);
}
UINT8 EFIAPI PcdGet8(UINTN Number) {
  return (UINT8)Token(Number);
}
UINT16 EFIAPI PcdGet16(UINTN Number) {
  return (UINT16)Token(Number);
}
UINT32 EFIAPI PcdGet32(UINTN Number) {
  return (UINT32)Token(Number);
}
UINT64 EFIAPI PcdGet64(UINTN Number) {
  return Token(Number);
}
BOOLEAN EFIAPI PcdGetBool(UINTN Number) {
  return Token(Number) != 0;
}
UINTN EFIAPI PcdGetSize(UINTN Number) {
  return 8;
}

VOID EFIAPI Misuse(const CHAR8 *Pattern, ...) {
  if (gBoardMisuseHook == NULL) {
    return;
  }
  CHAR8 Text[192];
  VA_LIST Marker;
  VA_START(Marker, Pattern);
  BoardFormat(Text, sizeof(Text), Pattern, Marker);
  VA_END(Marker);
  gBoardMisuseHook(gBoard, Text);
}

// The PCD the platform's database holds under (Guid, Number): one the kit's DEC declares.
// PcdDxe asserts on any other in a DEBUG build and reads outside its database in a
// RELEASE one, so asking for it is a misuse, never a quiet 0.
const DISPLAY_PCD *Declared(const CHAR8 *Member, const EFI_GUID *Guid, UINTN Number) {
  if (Guid == NULL || !GuidEqual(*Guid, gDisplayFeatureTokenSpaceGuid)) {
    if (Guid == NULL) {
      Misuse("PCD %a of token %u in token space NULL: the platform has no PCD in that space", Member,
             (UINT32)Number);
      return NULL;
    }
    Misuse("PCD %a of token %u in token space %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X: the platform "
           "has "
           "no PCD in that space",
           Member, (UINT32)Number, Guid->Data1, Guid->Data2, Guid->Data3, Guid->Data4[0], Guid->Data4[1],
           Guid->Data4[2], Guid->Data4[3], Guid->Data4[4], Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]);
    return NULL;
  }
  for (const DISPLAY_PCD &Pcd : DISPLAY_PCDS) {
    if (Pcd.Token == Number) {
      return &Pcd;
    }
  }
  Misuse("PCD %a of token %u in gDisplayFeatureTokenSpaceGuid: the platform declares no such PCD", Member,
         (UINT32)Number);
  return NULL;
}

// What the database holds for a declared PCD: the board's value, cut to the PCD's size
// as a Set of that size stores it, or the DEC's default 0 where the board gives none.
UINT64 Stored(const DISPLAY_PCD &Pcd) {
  UINT64 Value = BoardPcdValue(gBoard, Pcd.Token, NULL);
  if (Pcd.Size == sizeof(BOOLEAN)) {
    return Value != 0;
  }
  return Pcd.Size < sizeof(UINT64) ? Value & ((1ULL << (8 * Pcd.Size)) - 1) : Value;
}

UINT64 GetEx(const CHAR8 *Member, const EFI_GUID *Guid, UINTN Number, UINT8 Size) {
  const DISPLAY_PCD *Pcd = Declared(Member, Guid, Number);
  if (Pcd == NULL) {
    return 0;
  }
  if (Pcd->Size != Size) {
    Misuse("PCD %a of token %u: a %u-byte PCD read as %u bytes", Member, (UINT32)Number, (UINT32)Pcd->Size,
           (UINT32)Size);
  }
  return Stored(*Pcd);
}
UINT8 EFIAPI PcdGet8Ex(const EFI_GUID *Guid, UINTN Number) {
  return (UINT8)GetEx("Get8Ex", Guid, Number, sizeof(UINT8));
}
UINT16 EFIAPI PcdGet16Ex(const EFI_GUID *Guid, UINTN Number) {
  return (UINT16)GetEx("Get16Ex", Guid, Number, sizeof(UINT16));
}
UINT32 EFIAPI PcdGet32Ex(const EFI_GUID *Guid, UINTN Number) {
  return (UINT32)GetEx("Get32Ex", Guid, Number, sizeof(UINT32));
}
UINT64 EFIAPI PcdGet64Ex(const EFI_GUID *Guid, UINTN Number) {
  return GetEx("Get64Ex", Guid, Number, sizeof(UINT64));
}
BOOLEAN EFIAPI PcdGetBoolEx(const EFI_GUID *Guid, UINTN Number) {
  return GetEx("GetBoolEx", Guid, Number, sizeof(BOOLEAN)) != 0;
}
// A pointer to the datum, as PcdDxe gives for a PCD of any type: the board's value is
// stored little-endian, so its first bytes are the datum; a PCD the board leaves at its
// default points at zeros.
VOID *EFIAPI PcdGetPtrEx(const EFI_GUID *Guid, UINTN Number) {
  static UINT64 Default;
  const DISPLAY_PCD *Pcd = Declared("GetPtrEx", Guid, Number);
  if (Pcd == NULL) {
    return NULL;
  }
  for (UINT32 I = 0; I < gBoard->Image->PcdCount; I++) {
    if (gBoard->Image->Pcd[I].Token == Number) {
      return &gBoard->Image->Pcd[I].Value;
    }
  }
  Default = 0;
  return &Default;
}
UINTN EFIAPI PcdGetSizeEx(const EFI_GUID *Guid, UINTN Number) {
  const DISPLAY_PCD *Pcd = Declared("GetSizeEx", Guid, Number);
  return Pcd != NULL ? Pcd->Size : 0;
}

// As PcdDxe: a PCD that is not there is EFI_NOT_FOUND, a value of another size than the
// PCD's EFI_INVALID_PARAMETER. The value becomes the board's, so every later Get sees it.
EFI_STATUS SetEx(const CHAR8 *Member, const EFI_GUID *Guid, UINTN Number, UINT64 Value, UINT8 Size) {
  const DISPLAY_PCD *Pcd = Declared(Member, Guid, Number);
  if (Pcd == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Pcd->Size != Size) {
    return EFI_INVALID_PARAMETER;
  }
  BOARD_IMAGE *Image = gBoard->Image;
  UINT32 I = 0;
  while (I < Image->PcdCount && Image->Pcd[I].Token != Number) {
    I++;
  }
  if (I == Image->PcdCount) {
    if (I == BOARD_MAX_PCDS) {
      return EFI_OUT_OF_RESOURCES;
    }
    Image->PcdCount++;
    Image->Pcd[I].Token = (UINT32)Number;
    Image->Pcd[I].Reserved = 0;
  }
  Image->Pcd[I].Value = Value;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PcdSet8Ex(const EFI_GUID *Guid, UINTN Number, UINT8 Value) {
  return SetEx("Set8Ex", Guid, Number, Value, sizeof(Value));
}
EFI_STATUS EFIAPI PcdSet16Ex(const EFI_GUID *Guid, UINTN Number, UINT16 Value) {
  return SetEx("Set16Ex", Guid, Number, Value, sizeof(Value));
}
EFI_STATUS EFIAPI PcdSet32Ex(const EFI_GUID *Guid, UINTN Number, UINT32 Value) {
  return SetEx("Set32Ex", Guid, Number, Value, sizeof(Value));
}
EFI_STATUS EFIAPI PcdSet64Ex(const EFI_GUID *Guid, UINTN Number, UINT64 Value) {
  return SetEx("Set64Ex", Guid, Number, Value, sizeof(Value));
}
EFI_STATUS EFIAPI PcdSetBoolEx(const EFI_GUID *Guid, UINTN Number, BOOLEAN Value) {
  return SetEx("SetBoolEx", Guid, Number, Value, sizeof(Value));
}
// The token space holds no pointer PCD: a buffer fits none of its PCDs.
EFI_STATUS EFIAPI PcdSetPtrEx(const EFI_GUID *Guid, UINTN Number, UINTN *SizeOfBuffer, VOID *Buffer) {
  return Declared("SetPtrEx", Guid, Number) == NULL ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}

// The declared PCDs in the DEC's order: 0 asks for the first; past the last, the number
// becomes 0 and the answer EFI_NOT_FOUND; an unknown space or number is EFI_NOT_FOUND.
EFI_STATUS EFIAPI PcdGetNextToken(const EFI_GUID *Guid, UINTN *Number) {
  if (Guid == NULL || !GuidEqual(*Guid, gDisplayFeatureTokenSpaceGuid)) {
    return EFI_NOT_FOUND; // no local (non-Ex) token is the kit's, and no other space exists
  }
  if (*Number == 0) {
    *Number = DISPLAY_PCDS[0].Token;
    return EFI_SUCCESS;
  }
  for (UINTN I = 0; I < DISPLAY_PCD_COUNT; I++) {
    if (DISPLAY_PCDS[I].Token == *Number) {
      if (I + 1 == DISPLAY_PCD_COUNT) {
        *Number = 0;
        return EFI_NOT_FOUND;
      }
      *Number = DISPLAY_PCDS[I + 1].Token;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// ---- Formatting ------------------------------------------------------------------------------
struct OUTPUT {
  CHAR8 *Text;
  UINTN Size;
  UINTN Length;
  VOID Put(CHAR8 C) {
    if (Length + 1 < Size) {
      Text[Length++] = C;
    }
  }
  VOID PutString(const CHAR8 *S) {
    for (; S != NULL && *S != 0; S++) {
      Put(*S);
    }
  }
};

VOID PutNumber(OUTPUT &Out, UINT64 Value, UINT32 Base, BOOLEAN Upper, BOOLEAN Negative, UINTN Width,
               CHAR8 Fill) {
  CHAR8 Digits[24];
  UINTN Count = 0;
  do {
    UINT32 Digit = (UINT32)(Value % Base);
    Digits[Count++] = (CHAR8)(Digit < 10 ? '0' + Digit : (Upper ? 'A' : 'a') + Digit - 10);
    Value /= Base;
  } while (Value != 0);
  UINTN Total = Count + (Negative ? 1 : 0);
  if (Negative && Fill == '0') {
    Out.Put('-');
  }
  for (; Total < Width; Total++) {
    Out.Put(Fill);
  }
  if (Negative && Fill != '0') {
    Out.Put('-');
  }
  while (Count > 0) {
    Out.Put(Digits[--Count]);
  }
}

} // namespace

// Positional, so the image needs no constructor to fill it.
PCD_PROTOCOL gBoardPcdProtocol = {
    NULL,         PcdGet8,   PcdGet16,   PcdGet32,        PcdGet64,   NULL,        PcdGetBool,
    PcdGetSize,   PcdGet8Ex, PcdGet16Ex, PcdGet32Ex,      PcdGet64Ex, PcdGetPtrEx, PcdGetBoolEx,
    PcdGetSizeEx, {},        PcdSet8Ex,  PcdSet16Ex,      PcdSet32Ex, PcdSet64Ex,  PcdSetPtrEx,
    PcdSetBoolEx, NULL,      NULL,       PcdGetNextToken, NULL};
UINT8 gBoardEfiPcdProtocol[64];

namespace {

// The members the driver never calls. Other firmware drivers probe every PCI I/O handle
// (the boot manager connects them all), so none may be NULL; the callers' arguments are
// ignored.
EFI_STATUS EFIAPI PciIoUnsupported() {
  return EFI_UNSUPPORTED;
}

} // namespace

VOID BoardPciIoInitialize(BOARD_PCI_IO *PciIo, BOARD *Board, BOARD_PCI_FUNCTION *Function) {
  UINT8 *Bytes = (UINT8 *)PciIo;
  for (UINTN I = 0; I < sizeof(*PciIo); I++) {
    Bytes[I] = 0;
  }
  PciIo->Board = Board;
  PciIo->Function = Function;
  PciIo->Protocol.GetLocation = PciIoGetLocation;
  PciIo->Protocol.Pci.Read = PciIoConfigRead;
  PciIo->Protocol.Pci.Write = PciIoConfigWrite;
  EFI_PCI_IO_PROTOCOL &P = PciIo->Protocol;
  VOID *Unsupported = (VOID *)PciIoUnsupported;
  P.PollMem = P.PollIo = P.Mem.Read = P.Mem.Write = P.Io.Read = P.Io.Write = Unsupported;
  P.CopyMem = P.Map = P.Unmap = P.AllocateBuffer = P.FreeBuffer = P.Flush = Unsupported;
  P.GetBarAttributes = P.SetBarAttributes = Unsupported;
  PciIo->Protocol.RomSize = Function->RomSizeReported;
  PciIo->Protocol.RomImage = Board->RomAddress[Function - Board->Image->Function];
  P.Attributes = PciIoAttributes;
  PciAttributesInitialize(&PciIo->Attributes, Function, PciIo->Protocol.RomImage != NULL);
}

UINTN BoardFormat(CHAR8 *Text, UINTN Size, const CHAR8 *Format, VA_LIST Marker) {
  OUTPUT Out = {Text, Size, 0};
  for (const CHAR8 *P = Format; *P != 0; P++) {
    if (*P != '%') {
      Out.Put(*P);
      continue;
    }
    P++;
    CHAR8 Fill = ' ';
    UINTN Width = 0;
    BOOLEAN Long = FALSE;
    if (*P == '-') {
      P++;
    }
    if (*P == '0') {
      Fill = '0';
      P++;
    }
    while (*P >= '0' && *P <= '9') {
      Width = Width * 10 + (UINTN)(*P++ - '0');
    }
    while (*P == 'l' || *P == 'L') {
      Long = TRUE;
      P++;
    }
    switch (*P) {
    case 'a':
      Out.PutString(VA_ARG(Marker, const CHAR8 *));
      break;
    case 's': {
      const CHAR16 *Wide = VA_ARG(Marker, const CHAR16 *);
      for (; Wide != NULL && *Wide != 0; Wide++) {
        Out.Put(*Wide < 0x80 ? (CHAR8)*Wide : '?');
      }
      break;
    }
    case 'r':
      Out.PutString(EfiStatusName(VA_ARG(Marker, EFI_STATUS)));
      break;
    case 'c':
      Out.Put((CHAR8)VA_ARG(Marker, UINT32));
      break;
    case 'p':
      PutNumber(Out, (UINT64)(UINTN)VA_ARG(Marker, VOID *), 16, TRUE, FALSE, 16, '0');
      break;
    case 'd': {
      INT64 Value = Long ? VA_ARG(Marker, INT64) : (INT64)VA_ARG(Marker, INT32);
      PutNumber(Out, Value < 0 ? (UINT64)-Value : (UINT64)Value, 10, FALSE, Value < 0, Width, Fill);
      break;
    }
    case 'u':
    case 'x':
    case 'X': {
      UINT64 Value = Long ? VA_ARG(Marker, UINT64) : (UINT64)VA_ARG(Marker, UINT32);
      PutNumber(Out, Value, *P == 'u' ? 10 : 16, *P == 'X', FALSE, Width, Fill);
      break;
    }
    case '%':
      Out.Put('%');
      break;
    case 0:
      P--;
      break;
    default:
      Out.Put('%');
      Out.Put(*P);
      break;
    }
  }
  if (Size > 0) {
    Text[Out.Length] = 0;
  }
  return Out.Length;
}
