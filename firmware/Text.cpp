// SPDX-License-Identifier: BSD-2-Clause-Patent
// Text for the harness: formatted lines, GUID names and the serial port.
#include "Text.h"
#include "PortIo.h"

namespace {

constexpr UINT8 LINE_STATUS_THR_EMPTY = 0x20;
constexpr UINT32 SERIAL_READY_SPINS = 100000;

} // namespace

UINTN EFIAPI PrintText(CHAR8 *Out, UINTN Size, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = BoardFormat(Out, Size, Format, Marker);
  VA_END(Marker);
  return Length;
}

const CHAR8 *GuidName(const EFI_GUID *Guid) {
  const CHAR8 *Name = KnownGuidName(Guid);
  return Name != NULL ? Name : "unknown GUID";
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
  UINTN Length = BoardFormat(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  SerialWrite(Line, Length);
}
