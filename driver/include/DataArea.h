// SPDX-License-Identifier: BSD-2-Clause-Patent
// DISPLAY_DATA_AREA: the block the platform's ACPI code reads through its own field
// definitions at these offsets. Owned by another component; this driver fills it once.
#pragma once

#include "Uefi.h"

// Fixes the byte layout of one 65,815-byte block shared with a reader that knows it only by
// offset. Packed device lists, sized blocks and a ROM image buffer nest inside a single area,
// which is reached through the pointer in a small protocol structure. Compile-time checks pin
// every field not named Reserved and the total size, so a changed width stops the build instead of
// silently shifting later fields.
constexpr UINTN ROM_IMAGE_COPY_MAX = 0x10000;

struct PACKED PRESENT_DEVICE_LIST_ENTRY {
  UINT32 Attributes; // bit 2 primary, bit 0 switchable primary
  UINT16 Bus;
  UINT16 Device;
};
// A 4-byte header and three 8-byte entries give 28 bytes, so in the data area the list spans
// offsets 62 to 89 and RomImageSize follows at 90.
struct PACKED PRESENT_DEVICE_LIST {
  UINT16 Count;
  UINT16 EntrySize; // 8
  PRESENT_DEVICE_LIST_ENTRY Entry[3];
};
static_assert(sizeof(PRESENT_DEVICE_LIST) == 28, "PRESENT_DEVICE_LIST");

struct PACKED DISCRETE_DEVICE_LIST_ENTRY {
  UINT16 Group;
  UINT16 Bus;
};
struct PACKED DISCRETE_DEVICE_LIST {
  UINT16 Count;
  UINT16 EntrySize; // 4
  DISCRETE_DEVICE_LIST_ENTRY Entry[3];
};
static_assert(sizeof(DISCRETE_DEVICE_LIST) == 16, "DISCRETE_DEVICE_LIST");
// Repeats the literal bound of both Entry arrays, so all three must agree. A larger array would
// also move the fields behind it.
constexpr UINTN DEVICE_LIST_MAX_ENTRIES = 3;
// Masks for Attributes; an entry with both bits set holds 0x5.
constexpr UINT32 PRESENT_ATTRIBUTE_SWITCHABLE_PRIMARY = 0x1;
constexpr UINT32 PRESENT_ATTRIBUTE_PRIMARY = 0x4;

// Size counts its own two bytes as well as the data: 2 + 7 = 9.
struct PACKED SIZED_BLOCK7 {
  UINT16 Size; // 9, the whole block
  UINT8 Data[7];
};
struct PACKED SIZED_BLOCK2 {
  UINT16 Size; // 4
  UINT16 Data;
};

// Packing is essential: FeatureFlags0 at 38 and SizedBlock0 at 65743 are not naturally aligned,
// and padding would move them.
struct PACKED DISPLAY_DATA_AREA {
  UINT8 Reserved0[24];
  UINT32 PlatformFlagsCopy;               // 24
  UINT16 RootPort0Address;                // 28
  UINT16 Device0Address;                  // 30
  UINT16 RootPort1Address;                // 32
  UINT16 Device1Address;                  // 34
  UINT8 RootPort1Register68;              // 36
  UINT8 MarkerByte;                       // 37
  UINT32 FeatureFlags0;                   // 38
  UINT32 FeatureFlags1;                   // 42
  UINT32 FeatureFlags2;                   // 46
  UINT32 FeatureFlags3;                   // 50
  UINT32 FeatureFlags4;                   // 54
  UINT32 FeatureCode;                     // 58
  PRESENT_DEVICE_LIST PresentDeviceList;  // 62
  // Needs more than 16 bits, because a full buffer is 0x10000 bytes.
  UINT32 RomImageSize;                    // 90
  UINT8 RomImageCopy[ROM_IMAGE_COPY_MAX]; // 94
  // Gap arrays are named after their starting offset and sized as next field minus start. The
  // image ends at 94 + 65536 = 65630, leaving 113 bytes before SizedBlock0.
  UINT8 Reserved65630[65743 - 65630];
  SIZED_BLOCK7 SizedBlock0; // 65743
  UINT8 Reserved65752[65761 - 65752];
  SIZED_BLOCK7 SizedBlock1; // 65761
  UINT8 Reserved65770[65791 - 65770];
  DISCRETE_DEVICE_LIST DiscreteDeviceList; // 65791
  UINT8 Reserved65807[65811 - 65807];
  SIZED_BLOCK2 SizedBlock2; // 65811
};
static_assert(offsetof(DISPLAY_DATA_AREA, PlatformFlagsCopy) == 24, "PlatformFlagsCopy");
static_assert(offsetof(DISPLAY_DATA_AREA, RootPort0Address) == 28, "RootPort0Address");
static_assert(offsetof(DISPLAY_DATA_AREA, Device0Address) == 30, "Device0Address");
static_assert(offsetof(DISPLAY_DATA_AREA, RootPort1Address) == 32, "RootPort1Address");
static_assert(offsetof(DISPLAY_DATA_AREA, Device1Address) == 34, "Device1Address");
static_assert(offsetof(DISPLAY_DATA_AREA, RootPort1Register68) == 36, "RootPort1Register68");
static_assert(offsetof(DISPLAY_DATA_AREA, MarkerByte) == 37, "MarkerByte");
static_assert(offsetof(DISPLAY_DATA_AREA, FeatureFlags0) == 38, "FeatureFlags0");
static_assert(offsetof(DISPLAY_DATA_AREA, FeatureFlags1) == 42, "FeatureFlags1");
static_assert(offsetof(DISPLAY_DATA_AREA, FeatureFlags2) == 46, "FeatureFlags2");
static_assert(offsetof(DISPLAY_DATA_AREA, FeatureFlags3) == 50, "FeatureFlags3");
static_assert(offsetof(DISPLAY_DATA_AREA, FeatureFlags4) == 54, "FeatureFlags4");
static_assert(offsetof(DISPLAY_DATA_AREA, FeatureCode) == 58, "FeatureCode");
static_assert(offsetof(DISPLAY_DATA_AREA, PresentDeviceList) == 62, "PresentDeviceList");
static_assert(offsetof(DISPLAY_DATA_AREA, RomImageSize) == 90, "RomImageSize");
static_assert(offsetof(DISPLAY_DATA_AREA, RomImageCopy) == 94, "RomImageCopy");
static_assert(offsetof(DISPLAY_DATA_AREA, SizedBlock0) == 65743, "SizedBlock0");
static_assert(offsetof(DISPLAY_DATA_AREA, SizedBlock1) == 65761, "SizedBlock1");
static_assert(offsetof(DISPLAY_DATA_AREA, DiscreteDeviceList) == 65791, "DiscreteDeviceList");
static_assert(offsetof(DISPLAY_DATA_AREA, SizedBlock2) == 65811, "SizedBlock2");
static_assert(sizeof(DISPLAY_DATA_AREA) == 65815, "DISPLAY_DATA_AREA");

// Holds a pointer to the area, not the area itself; DataArea may be NULL, so check it before use.
struct DISPLAY_DATA_AREA_PROTOCOL {
  UINT64 Reserved;
  DISPLAY_DATA_AREA *DataArea;
};
static_assert(offsetof(DISPLAY_DATA_AREA_PROTOCOL, DataArea) == 8, "DataArea");
