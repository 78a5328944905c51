// SPDX-License-Identifier: BSD-2-Clause-Patent
// "Offset and length inside a size", the one check every reader of the project makes
// before it touches a range. Written so that no sum can wrap: an offset near 2^64 plus
// a small length must not come out below the limit.
#pragma once

#include "Uefi.h"

// TRUE when [Offset, Offset + Length) lies inside [0, Size).
constexpr BOOLEAN RangeInside(UINT64 Offset, UINT64 Length, UINT64 Size) {
  return Offset <= Size && Length <= Size - Offset;
}

// TRUE when Count items of ItemSize bytes at Offset lie inside Size (the product checked too).
constexpr BOOLEAN ArrayInside(UINT64 Offset, UINT64 Count, UINT64 ItemSize, UINT64 Size) {
  return (ItemSize == 0 || Count <= (~(UINT64)0) / ItemSize) && RangeInside(Offset, Count * ItemSize, Size);
}

static_assert(RangeInside(0, 0, 0), "empty range at the end");
static_assert(RangeInside(12, 4, 16), "last word");
static_assert(!RangeInside(13, 4, 16), "one past");
static_assert(!RangeInside(~(UINT64)0, 1, 16), "offset 2^64-1 does not wrap");
static_assert(!RangeInside(4, ~(UINT64)0, 16), "length 2^64-1 does not wrap");
static_assert(!ArrayInside(0, (UINT64)1 << 62, 8, 16), "count times size does not wrap");
