// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two kinds of ACPI name that fill the name words of an SSDT patch context: a root
// port's own name, and the name of a level-triggered GPE handler method.
#include "Driver.h"

UINT32 GetRootPortName(PLATFORM_TABLE_PROTOCOL *This, const DISPLAY_DEVICE_ENTRY *Entry) {
  return This->GetAcpiDeviceName(This, Entry->RootPortDevFn.Device(), Entry->RootPortDevFn.Function());
}

namespace {
constexpr CHAR8 HexDigit(UINT8 Nibble) {
  return (CHAR8)(Nibble < 10 ? '0' + Nibble : 'A' + (Nibble - 10));
}
constexpr UINT32 GpeMethodName(UINT8 Gpe) {
  return (UINT32)(UINT8)'_' | ((UINT32)(UINT8)'L' << 8) | ((UINT32)(UINT8)HexDigit(Gpe >> 4) << 16) |
         ((UINT32)(UINT8)HexDigit(Gpe & 0x0F) << 24);
}
static_assert(GpeMethodName(0x1A) == Signature32("_L1A"), "GPE 0x1A");
static_assert(GpeMethodName(0x05) == Signature32("_L05"), "GPE 0x05");
static_assert(GpeMethodName(0xAB) == Signature32("_LAB"), "upper-case digits");
} // namespace

// "_Lxx" with two upper-case hex digits of the GPE number the platform routes Source to.
UINT32 GetGpeMethodName(PLATFORM_TABLE_PROTOCOL *This, UINT8 Source) {
  return GpeMethodName(This->GetGpeNumber(This, Source));
}
