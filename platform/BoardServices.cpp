#include "BoardServices.h"

BOARD_CALL_HOOK gBoardCallHook;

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
  if ((UINT64)Offset + Unit * Count > BOARD_CONFIG_SPACE_SIZE) {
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
    NULL, PcdGet8, PcdGet16, PcdGet32, PcdGet64, NULL, PcdGetBool, PcdGetSize, NULL, NULL, NULL, NULL, NULL,
    NULL, NULL,    {},       NULL,     NULL,     NULL, NULL,       NULL,       NULL, NULL, NULL, NULL, NULL};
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
