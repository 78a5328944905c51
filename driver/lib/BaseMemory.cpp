// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory fill and copy.
#include "Driver.h"

VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  UINTN Words = Length / 8;
  for (UINTN I = 0; I < Words; I++) {
    __builtin_memcpy(Bytes + 8 * I, "\0\0\0\0\0\0\0\0", 8);
  }
  for (UINTN I = Words * 8; I < Length; I++) {
    Bytes[I] = 0;
  }
  return Buffer;
}

// Copies downwards when the source starts below the destination and reaches into it,
// so an overlapping move never reads a byte it has already overwritten.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (Length == 0) {
    return Destination;
  }
  if (From < To && From + Length - 1 >= To) {
    for (UINTN I = Length; I > 0; I--) {
      To[I - 1] = From[I - 1];
    }
    return Destination;
  }
  UINTN Words = Length / 8;
  for (UINTN I = 0; I < Words; I++) {
    UINT64 Word;
    __builtin_memcpy(&Word, From + 8 * I, 8);
    __builtin_memcpy(To + 8 * I, &Word, 8);
  }
  for (UINTN I = Words * 8; I < Length; I++) {
    To[I] = From[I];
  }
  return Destination;
}
