// Text for the harness: the debug-print formatter, GUID names and the serial port.
#include "Harness.h"

namespace {

constexpr UINT16 COM1_DATA = 0x3F8;
constexpr UINT16 COM1_LINE_STATUS = 0x3FD;
constexpr UINT8 LINE_STATUS_THR_EMPTY = 0x20;
constexpr UINT32 SERIAL_READY_SPINS = 100000;

inline VOID OutByte(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }
inline UINT8 InByte(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

// Output cursor that never overruns and always leaves room for the terminator.
struct TEXT_SINK {
  CHAR8 *Out;
  UINTN Size;
  UINTN Length;
  VOID Put(CHAR8 C) {
    if (Length + 1 < Size) {
      Out[Length++] = C;
    }
  }
};

constexpr UINT32 FLAG_LEFT = 0x1;
constexpr UINT32 FLAG_ZERO = 0x2;
constexpr UINT32 FLAG_LONG = 0x4;
constexpr UINT32 FLAG_PRECISION = 0x8;

VOID PutPadded(TEXT_SINK &Sink, const CHAR8 *Digits, UINTN Count, UINTN Width, UINT32 Flags, BOOLEAN Negative) {
  UINTN Total = Count + (Negative ? 1 : 0);
  CHAR8 Pad = (Flags & FLAG_ZERO) && !(Flags & FLAG_LEFT) ? '0' : ' ';
  if (Negative && Pad == '0') {
    Sink.Put('-');
  }
  if (!(Flags & FLAG_LEFT)) {
    for (UINTN I = Total; I < Width; I++) {
      Sink.Put(Pad);
    }
  }
  if (Negative && Pad != '0') {
    Sink.Put('-');
  }
  for (UINTN I = 0; I < Count; I++) {
    Sink.Put(Digits[I]);
  }
  if (Flags & FLAG_LEFT) {
    for (UINTN I = Total; I < Width; I++) {
      Sink.Put(' ');
    }
  }
}

VOID PutNumber(TEXT_SINK &Sink, UINT64 Value, UINT32 Radix, UINTN Width, UINT32 Flags, BOOLEAN Negative) {
  constexpr const CHAR8 *HexDigits = "0123456789ABCDEF";
  CHAR8 Reverse[24];
  UINTN Count = 0;
  do {
    Reverse[Count++] = HexDigits[Value % Radix];
    Value /= Radix;
  } while (Value != 0);
  CHAR8 Digits[24];
  for (UINTN I = 0; I < Count; I++) {
    Digits[I] = Reverse[Count - 1 - I];
  }
  PutPadded(Sink, Digits, Count, Width, Flags, Negative);
}

VOID PutString(TEXT_SINK &Sink, const CHAR8 *Text, UINTN Width, UINTN Precision, UINT32 Flags) {
  if (Text == NULL) {
    Text = "<null string>";
  }
  UINTN Count = 0;
  while (Text[Count] != 0 && (!(Flags & FLAG_PRECISION) || Count < Precision)) {
    Count++;
  }
  PutPadded(Sink, Text, Count, Width, Flags & ~FLAG_ZERO, FALSE);
}

VOID PutWide(TEXT_SINK &Sink, const CHAR16 *Text, UINTN Width, UINTN Precision, UINT32 Flags) {
  CHAR8 Narrow[HARNESS_MESSAGE_MAX];
  UINTN Count = 0;
  if (Text == NULL) {
    PutString(Sink, NULL, Width, Precision, Flags);
    return;
  }
  while (Text[Count] != 0 && Count + 1 < sizeof(Narrow) && (!(Flags & FLAG_PRECISION) || Count < Precision)) {
    Narrow[Count] = Text[Count] < 0x80 ? (CHAR8)Text[Count] : '?';
    Count++;
  }
  Narrow[Count] = 0;
  PutString(Sink, Narrow, Width, Precision, Flags);
}

VOID PutGuid(TEXT_SINK &Sink, const EFI_GUID *Guid) {
  if (Guid == NULL) {
    PutString(Sink, NULL, 0, 0, 0);
    return;
  }
  PutNumber(Sink, Guid->Data1, 16, 8, FLAG_ZERO, FALSE);
  Sink.Put('-');
  PutNumber(Sink, Guid->Data2, 16, 4, FLAG_ZERO, FALSE);
  Sink.Put('-');
  PutNumber(Sink, Guid->Data3, 16, 4, FLAG_ZERO, FALSE);
  Sink.Put('-');
  for (UINTN I = 0; I < 8; I++) {
    if (I == 2) {
      Sink.Put('-');
    }
    PutNumber(Sink, Guid->Data4[I], 16, 2, FLAG_ZERO, FALSE);
  }
}

} // namespace

UINTN FormatText(CHAR8 *Out, UINTN Size, const CHAR8 *Format, VA_LIST Marker) {
  TEXT_SINK Sink = {Out, Size, 0};
  if (Size == 0) {
    return 0;
  }
  for (const CHAR8 *P = Format; P != NULL && *P != 0; P++) {
    if (*P != '%') {
      Sink.Put(*P);
      continue;
    }
    const CHAR8 *Start = P++;
    UINT32 Flags = 0;
    UINTN Width = 0;
    UINTN Precision = 0;
    for (;; P++) {
      if (*P == '-') {
        Flags |= FLAG_LEFT;
      } else if (*P == '0') {
        Flags |= FLAG_ZERO;
      } else if (*P != ' ' && *P != '+' && *P != ',') {
        break;
      }
    }
    if (*P == '*') {
      Width = VA_ARG(Marker, UINTN);
      P++;
    }
    while (*P >= '0' && *P <= '9') {
      Width = Width * 10 + (UINTN)(*P++ - '0');
    }
    if (*P == '.') {
      Flags |= FLAG_PRECISION;
      P++;
      if (*P == '*') {
        Precision = VA_ARG(Marker, UINTN);
        P++;
      }
      while (*P >= '0' && *P <= '9') {
        Precision = Precision * 10 + (UINTN)(*P++ - '0');
      }
    }
    while (*P == 'l' || *P == 'L') {
      Flags |= FLAG_LONG;
      P++;
    }
    switch (*P) {
    case 'a':
      PutString(Sink, VA_ARG(Marker, const CHAR8 *), Width, Precision, Flags);
      break;
    case 's':
    case 'S':
      PutWide(Sink, VA_ARG(Marker, const CHAR16 *), Width, Precision, Flags);
      break;
    case 'c': {
      CHAR8 C[2] = {(CHAR8)(VA_ARG(Marker, UINTN) & 0x7F), 0};
      PutString(Sink, C, Width, 0, Flags);
      break;
    }
    case 'd':
    case 'i': {
      INT64 Value = (Flags & FLAG_LONG) ? VA_ARG(Marker, INT64) : (INT64)VA_ARG(Marker, INT32);
      PutNumber(Sink, Value < 0 ? (UINT64)0 - (UINT64)Value : (UINT64)Value, 10, Width, Flags, Value < 0);
      break;
    }
    case 'u': {
      UINT64 Value = (Flags & FLAG_LONG) ? VA_ARG(Marker, UINT64) : VA_ARG(Marker, UINT32);
      PutNumber(Sink, Value, 10, Width, Flags, FALSE);
      break;
    }
    case 'X':
      Flags |= FLAG_ZERO;
      [[fallthrough]];
    case 'x': {
      UINT64 Value = (Flags & FLAG_LONG) ? VA_ARG(Marker, UINT64) : VA_ARG(Marker, UINT32);
      PutNumber(Sink, Value, 16, Width, Flags, FALSE);
      break;
    }
    case 'p':
      PutNumber(Sink, (UINT64)(UINTN)VA_ARG(Marker, VOID *), 16, 16, FLAG_ZERO, FALSE);
      break;
    case 'r':
      PutString(Sink, EfiStatusName(VA_ARG(Marker, EFI_STATUS)), Width, Precision, Flags);
      break;
    case 'g':
      PutGuid(Sink, VA_ARG(Marker, const EFI_GUID *));
      break;
    case '%':
      Sink.Put('%');
      break;
    default:
      // Not a conversion: keep the text as written.
      for (const CHAR8 *Q = Start; Q <= P && *Q != 0; Q++) {
        Sink.Put(*Q);
      }
      if (*P == 0) {
        P--;
      }
      break;
    }
  }
  Out[Sink.Length] = 0;
  return Sink.Length;
}

UINTN EFIAPI PrintText(CHAR8 *Out, UINTN Size, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatText(Out, Size, Format, Marker);
  VA_END(Marker);
  return Length;
}

const CHAR8 *GuidName(const EFI_GUID *Guid) {
  if (Guid == NULL) {
    return "NULL";
  }
  struct NAMED {
    const EFI_GUID *Guid;
    const CHAR8 *Name;
  };
  // Built at run time: a table of addresses in data would need base relocations.
  const NAMED Names[] = {
      {&gPlatformTableProtocolGuid, "gPlatformTableProtocolGuid"},
      {&gDisplayFeatureProtocolGuid, "gDisplayFeatureProtocolGuid"},
      {&gDisplayScanTriggerProtocolGuid, "gDisplayScanTriggerProtocolGuid"},
      {&gDisplayDataAreaProtocolGuid, "gDisplayDataAreaProtocolGuid"},
      {&gDisplaySsdtFileGuid, "gDisplaySsdtFileGuid"},
      {&gEfiPciIoProtocolGuid, "gEfiPciIoProtocolGuid"},
      {&gEfiEventReadyToBootGuid, "gEfiEventReadyToBootGuid"},
      {&gPcdProtocolGuid, "gPcdProtocolGuid"},
      {&gEfiPcdProtocolGuid, "gEfiPcdProtocolGuid"},
      {&gDebugPrintProtocolGuid, "gDebugPrintProtocolGuid"},
      {&gTscFrequencyTableGuid, "gTscFrequencyTableGuid"},
      {&gEfiLoadedImageProtocolGuid, "gEfiLoadedImageProtocolGuid"},
      {&gEfiAcpiTableProtocolGuid, "gEfiAcpiTableProtocolGuid"},
      {&gEfiAcpi20TableGuid, "gEfiAcpi20TableGuid"},
  };
  for (const NAMED &Entry : Names) {
    if (GuidEqual(*Entry.Guid, *Guid)) {
      return Entry.Name;
    }
  }
  return "unknown GUID";
}

VOID SetFailure(const CHAR8 *Text) {
  if (gHarness.Failure[0] != 0) {
    return; // the first failure is the one that matters
  }
  UINTN I = 0;
  for (; Text[I] != 0 && I + 1 < HARNESS_MAX_FAILURE; I++) {
    gHarness.Failure[I] = Text[I];
  }
  gHarness.Failure[I] = 0;
}

// The harness writes COM1 itself rather than through the console: the console may
// wrap, translate or also draw every character on a frame buffer, which is slow here.
VOID SerialWrite(const CHAR8 *Text, UINTN Length) {
  for (UINTN I = 0; I < Length; I++) {
    for (UINT32 Spin = 0; Spin < SERIAL_READY_SPINS; Spin++) {
      if (InByte(COM1_LINE_STATUS) & LINE_STATUS_THR_EMPTY) {
        break;
      }
    }
    OutByte(COM1_DATA, (UINT8)Text[I]);
  }
}

VOID SerialText(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  SerialWrite(Text, Length);
}

VOID EFIAPI SerialPrint(const CHAR8 *Format, ...) {
  CHAR8 Line[HARNESS_MESSAGE_MAX];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatText(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  SerialWrite(Line, Length);
}
