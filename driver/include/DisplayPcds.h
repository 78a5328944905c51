// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PCDs the driver reads: token numbers in gDisplayFeatureTokenSpaceGuid, as the
// kit's DEC declares them. A platform build numbers its local tokens itself, so a binary
// module can only name a PCD by token space and token number: the driver reads them with
// PCD_PROTOCOL's Ex members.
#pragma once

#include "Uefi.h"

constexpr UINTN PCD_D3_COLD_VALUE = 3;
constexpr UINTN PCD_COMPANION_SUBSYSTEM_ID = 9;
constexpr UINTN PCD_DISCRETE_SUBSYSTEM_ID = 10;
constexpr UINTN PCD_CONFIG_VALUE_650 = 650;
constexpr UINTN PCD_SNAPSHOT_FIRST = 845; // 845..848

// Each PCD of the token space with the size of its datum (BOOLEAN 1, UINT32 4, UINT64 8),
// in the DEC's order. The platform stand-ins answer these and nothing else.
struct DISPLAY_PCD {
  UINT32 Token;
  UINT8 Size;
};
constexpr DISPLAY_PCD DISPLAY_PCDS[] = {
    {PCD_D3_COLD_VALUE, sizeof(BOOLEAN)},        {PCD_COMPANION_SUBSYSTEM_ID, sizeof(UINT32)},
    {PCD_DISCRETE_SUBSYSTEM_ID, sizeof(UINT32)}, {PCD_CONFIG_VALUE_650, sizeof(UINT32)},
    {PCD_SNAPSHOT_FIRST + 0, sizeof(UINT64)},    {PCD_SNAPSHOT_FIRST + 1, sizeof(UINT64)},
    {PCD_SNAPSHOT_FIRST + 2, sizeof(UINT64)},    {PCD_SNAPSHOT_FIRST + 3, sizeof(UINT64)},
};
constexpr UINTN DISPLAY_PCD_COUNT = sizeof(DISPLAY_PCDS) / sizeof(DISPLAY_PCDS[0]);
