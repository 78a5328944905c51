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

// Each PCD of the token space: its token, the size of its datum (BOOLEAN 1, UINT32 4,
// UINT64 8), its name in the kit's DEC and what the driver does with it, in the DEC's
// order. The platform stand-ins answer these and nothing else; the board reader, the
// fuzzer and the kit's tests take the list from here, and a test holds the DEC, the INF,
// the contract and the board schema to it.
struct DISPLAY_PCD {
  UINT32 Token;
  UINT8 Size;
  const char *Name;
  const char *Meaning;
};
constexpr DISPLAY_PCD DISPLAY_PCDS[] = {
    {PCD_D3_COLD_VALUE, sizeof(BOOLEAN), "PcdDisplayD3ColdValue",
     "one word of the D3-cold table's patch context"},
    {PCD_COMPANION_SUBSYSTEM_ID, sizeof(UINT32), "PcdDisplayCompanionSubsystemId",
     "subsystem value of the companion function; 0 = none"},
    {PCD_DISCRETE_SUBSYSTEM_ID, sizeof(UINT32), "PcdDisplayDiscreteSubsystemId",
     "subsystem value of the discrete functions; 0 = none"},
    {PCD_CONFIG_VALUE_650, sizeof(UINT32), "PcdDisplayConfigValue", "stored in bytes 480..483 of $A80"},
    {PCD_SNAPSHOT_FIRST + 0, sizeof(UINT64), "PcdDisplaySnapshot0", "bytes 526..550 of $A80"},
    {PCD_SNAPSHOT_FIRST + 1, sizeof(UINT64), "PcdDisplaySnapshot1", "bytes 526..550 of $A80"},
    {PCD_SNAPSHOT_FIRST + 2, sizeof(UINT64), "PcdDisplaySnapshot2", "bytes 526..550 of $A80"},
    {PCD_SNAPSHOT_FIRST + 3, sizeof(UINT64), "PcdDisplaySnapshot3", "bytes 526..550 of $A80"},
};
constexpr UINTN DISPLAY_PCD_COUNT = sizeof(DISPLAY_PCDS) / sizeof(DISPLAY_PCDS[0]);
