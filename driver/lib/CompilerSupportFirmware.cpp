// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two symbols the compiler may emit calls to for block copies and fills; the
// image has no C library to supply them. Freestanding builds never turn these loops
// back into calls to themselves.
#include "Uefi.h"

extern "C" void *memcpy(void *Destination, const void *Source, size_t Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  for (size_t I = 0; I < Length; I++) {
    To[I] = From[I];
  }
  return Destination;
}

extern "C" void *memset(void *Buffer, int Value, size_t Length) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (size_t I = 0; I < Length; I++) {
    Bytes[I] = (UINT8)Value;
  }
  return Buffer;
}
