// SPDX-License-Identifier: BSD-2-Clause-Patent
// Four-character names (table signatures, ACPI names) as UINT32 values whose low byte
// is the first character, and eight-character OEM table IDs as UINT64 in memory order.
#pragma once

#include "Uefi.h"

constexpr UINT32 Signature32(const CHAR8 (&Text)[5]) {
  return (UINT32)(UINT8)Text[0] | ((UINT32)(UINT8)Text[1] << 8) | ((UINT32)(UINT8)Text[2] << 16) |
         ((UINT32)(UINT8)Text[3] << 24);
}

constexpr UINT64 Signature64(const CHAR8 (&Text)[9]) {
  UINT64 Value = 0;
  for (UINTN I = 0; I < 8; I++) {
    Value |= (UINT64)(UINT8)Text[I] << (8 * I);
  }
  return Value;
}

static_assert(Signature32("$A80") == 0x30384124, "signature byte order");
