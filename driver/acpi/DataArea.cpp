// SPDX-License-Identifier: BSD-2-Clause-Patent
// Phase 1 of the ready-to-boot worker: the display data area that the platform's ACPI
// code reads, and the choice of the integrated and discrete device indices.
#include "Driver.h"
#include "OptionRomLayout.h"

namespace {

// ---- Data-area values, at the bit positions the ACPI code reads ----------------------
constexpr UINT32 FEATURE0_SWITCHABLE = BIT(0) | BIT(1);
constexpr UINT32 FEATURE0_SWITCHABLE_ALT = BIT(0);
// The number in a constant's name is not its position in the data area: this one is bit 9, and
// FEATURE0_PLATFORM_BIT16 is bit 10.
constexpr UINT32 FEATURE0_CONFIG_468 = BIT(9);
constexpr UINT32 FEATURE0_PLATFORM_BIT16 = BIT(10);
constexpr UINT32 FEATURE0_CONFIG_23 = BIT(11);

constexpr UINT32 FEATURE1_CONFIG_22_SHIFT = 18;
// Mode 1 gives 0x480 and mode 2 gives 0x80, so bit 10 is what tells them apart.
constexpr UINT32 FEATURE1_MODE1 = BIT(7) | BIT(10);
constexpr UINT32 FEATURE1_MODE2 = BIT(7);
constexpr UINT32 FEATURE1_SWITCHABLE_ALT = BIT(14);
constexpr UINT32 FEATURE1_PLATFORM_BIT11 = BIT(8);
// Inverted: set when the platform flag is clear.
constexpr UINT32 FEATURE1_PLATFORM_BIT14_CLEAR = BIT(11);
constexpr UINT32 FEATURE1_PLATFORM_BIT16 = BIT(15);
constexpr UINT32 FEATURE1_PLATFORM_BIT17 = BIT(16);
constexpr UINT32 SWITCHABLE_MODE_1 = 1;
constexpr UINT32 SWITCHABLE_MODE_2 = 2;

constexpr UINT32 FEATURE2_BASE = 0x2EF;
constexpr UINT32 FEATURE2_BASE_VARIANT = 0x26F; // bit 7 clear
// Bit 8 is clear in both base values, so adding it gives 0x3EF or 0x36F.
constexpr UINT32 FEATURE2_SIZED_BLOCK0 = BIT(8);

constexpr UINT32 FEATURE3_NOT_SWITCHABLE = BIT(5);
constexpr UINT32 FEATURE3_SWITCHABLE = BIT(6);
constexpr UINT32 FEATURE3_PLATFORM_BIT9 = BIT(7);
constexpr UINT32 FEATURE3_OVTP_GPE = BIT(3);
constexpr UINT32 FEATURE3_CNEV_GPE = BIT(8);
constexpr UINT32 FEATURE3_CONFIG_505 = BIT(12);

constexpr UINT32 FEATURE4_BASE = 0x8003;
constexpr UINT32 FEATURE4_DISCRETE_LIST = BIT(20);
constexpr UINT32 FEATURE4_CONFIG_505 = BIT(21);
constexpr UINT32 FEATURE4_SIZED_BLOCK1 = BIT(22);
constexpr UINT32 FEATURE4_SIZED_BLOCK2 = BIT(23);

constexpr UINT8 FEATURE_CODE_FIRST = 0xD0;
constexpr UINT8 FEATURE_CODE_LAST = 0xD9;
constexpr UINT32 FEATURE_CODE_SHIFT = 24;
constexpr UINT32 FEATURE_CODE_LOW = 2;
constexpr UINT32 FEATURE_CODE_DEFAULT = 0x81000001;

constexpr UINT16 PRESENT_LIST_ENTRY_SIZE = sizeof(PRESENT_DEVICE_LIST_ENTRY);
constexpr UINT16 DISCRETE_LIST_ENTRY_SIZE = sizeof(DISCRETE_DEVICE_LIST_ENTRY);
constexpr UINT16 SIZED_BLOCK7_SIZE = sizeof(SIZED_BLOCK7);
constexpr UINT16 SIZED_BLOCK2_SIZE = sizeof(SIZED_BLOCK2);
// These sizes are written into the data area as EntrySize and Size. Padding or a new field in one
// of the structures would change the published layout, so the build stops instead.
static_assert(PRESENT_LIST_ENTRY_SIZE == 8 && DISCRETE_LIST_ENTRY_SIZE == 4, "list entry sizes");
static_assert(SIZED_BLOCK7_SIZE == 9 && SIZED_BLOCK2_SIZE == 4, "sized blocks count themselves");

constexpr UINT8 MARKER_BYTE_VALUE = 0xBA;

// ---- Option ROM ----------------------------------------------------------------------------
constexpr UINT32 ROM_ADDRESS_NONE = 0;
// Zero and all ones both mean that there is no image to read.
constexpr UINT32 ROM_ADDRESS_INVALID = 0xFFFFFFFF;

// Bus 0 has no more device/function pairs than this, so a port table never lists more
// root ports; it bounds a walk over a table whose last entry is not marked.
constexpr UINTN PCIE_PORT_MAX_ENTRIES = 256;

// ---- The device-table walks of the two lists ------------------------------------------------
VOID CollectPresentDevices(const DISPLAY_DEVICE_TABLE *Devices, UINT32 ScanFlags, PRESENT_DEVICE_LIST *List) {
  // Tests both switchable scan flags at once; either one suppresses the switchable-primary
  // attribute below.
  BOOLEAN NotSwitchable = (ScanFlags & SCAN_FLAGS_SWITCHABLE_ANY) == 0;
  // The callback returns true to go on to the next entry and false to end the walk.
  WalkDeviceTable(Devices, DeviceWalkToListEnd, [&](UINTN, const DISPLAY_DEVICE_ENTRY *Entry) {
    if (!IsPresentEntry(Entry)) {
      return true;
    }
    // The old Count is the slot and the new one the number of entries. The list must arrive with
    // Count below its limit, which the caller ensures by zeroing it.
    PRESENT_DEVICE_LIST_ENTRY *Out = &List->Entry[List->Count++];
    UINT32 Attributes = 0;
    if (Entry->Flags & DISPLAY_DEVICE_PRIMARY) {
      Attributes |= PRESENT_ATTRIBUTE_PRIMARY;
    }
    if (NotSwitchable && (Entry->Flags & DISPLAY_DEVICE_SWITCHABLE_PRIMARY)) {
      Attributes |= PRESENT_ATTRIBUTE_SWITCHABLE_PRIMARY;
    }
    Out->Attributes = Attributes;
    Out->Bus = EntryBus(Entry);
    Out->Device = Entry->DeviceDevFn.Device();
    // Checked after the append, so the walk stops as soon as the last slot is filled and the next
    // entry cannot write past the array.
    return List->Count < DEVICE_LIST_MAX_ENTRIES;
  });
}

// Appends the present discrete devices in table order, with the same stop at a full list as
// CollectPresentDevices. An entry that is absent or not discrete takes no slot, so positions in
// the list are not device-table indices.
VOID CollectDiscreteDevices(const DISPLAY_DEVICE_TABLE *Devices, DISCRETE_DEVICE_LIST *List) {
  WalkDeviceTable(Devices, DeviceWalkToListEnd, [&](UINTN, const DISPLAY_DEVICE_ENTRY *Entry) {
    if (!IsPresentEntry(Entry) || !IsDiscreteEntry(Entry)) {
      return true;
    }
    DISCRETE_DEVICE_LIST_ENTRY *Out = &List->Entry[List->Count++];
    // The group is moved down to bit 0 before it is narrowed; narrowing first could lose its bits.
    Out->Group = (UINT16)((Entry->Flags & DISPLAY_DEVICE_GROUP_MASK) >> DISPLAY_DEVICE_GROUP_SHIFT);
    Out->Bus = EntryBus(Entry);
    return List->Count < DEVICE_LIST_MAX_ENTRIES;
  });
}

// ---- Fields ----------------------------------------------------------------------------------
// Copies only what the captured image holds: the length byte of a ROM header may claim
// more than PCI I/O handed over, and reading past the capture would copy foreign memory.
VOID FillOptionRom(PLATFORM_TABLE_PROTOCOL *Platform, const DISPLAY_FEATURE_CONTEXT *Context,
                   DISPLAY_DATA_AREA *DataArea) {
  UINT32 Address = Context->RomAddress;
  // Returns before RomImageSize is written, so without an image the field keeps its earlier value.
  if (Address == ROM_ADDRESS_NONE || Address == ROM_ADDRESS_INVALID) {
    return;
  }
  const UINT8 *Image = (const UINT8 *)(UINTN)Address;
  UINT32 Captured = Context->RomSize;
  // The length byte is read only if the capture reaches it. A shorter capture counts as size 0.
  UINT32 Size = Captured > OPTION_ROM_LENGTH_OFFSET
                    ? (UINT32)Image[OPTION_ROM_LENGTH_OFFSET] * (UINT32)OPTION_ROM_LENGTH_UNIT
                    : 0;
  // This is the size the header claims, stored even if nothing is copied or the capture is
  // shorter. It does not tell how many bytes of RomImageCopy are valid.
  DataArea->RomImageSize = Size;
  if (Size == 0 || Size > ROM_IMAGE_COPY_MAX) {
    return;
  }
  // The check above bounds the write to the destination, and the smaller of the two sizes bounds
  // the read from the source. If the capture is the shorter one, the rest of the claimed range in
  // RomImageCopy is not written here.
  Platform->CopyMemory(DataArea->RomImageCopy, Image, Size < Captured ? Size : Captured);
}

// Builds the bits that the caller ORs into FeatureFlags0. The first switchable flag wins if both
// scan flags are set. With that flag and a non-zero Feature0Bit9 alone, the result is 0x3 | 0x200
// = 0x203.
UINT32 FeatureFlags0(UINT32 StartFlags, UINT32 ScanFlags, const DISPLAY_CONFIG_TABLE *Config) {
  UINT32 Bits = 0;
  if (ScanFlags & SCAN_FLAG_SWITCHABLE) {
    Bits |= FEATURE0_SWITCHABLE;
  } else if (ScanFlags & SCAN_FLAG_SWITCHABLE_ALT) {
    Bits |= FEATURE0_SWITCHABLE_ALT;
  }
  if (Config->Feature0Bit9 != 0) {
    Bits |= FEATURE0_CONFIG_468;
  }
  if (StartFlags & PLATFORM_FLAG_FEATURE_BIT16) {
    Bits |= FEATURE0_PLATFORM_BIT16;
  }
  if (Config->Feature0Bit11 != 0) {
    Bits |= FEATURE0_CONFIG_23;
  }
  return Bits;
}

// Builds the bits that the caller ORs into FeatureFlags1, from the start flags and the mux
// options. For a masked mux value of 1, mode 1 and the other platform flags clear, the result is
// 0x40000 | 0x480 | 0x800 = 0x40C80; the 0x800 comes from the inverted flag.
UINT32 FeatureFlags1(UINT32 StartFlags, const DISPLAY_CONFIG_TABLE *Config) {
  UINT32 Bits = (UINT32)(Config->MuxOptions & CONFIG_MUX_FEATURE1_MASK) << FEATURE1_CONFIG_22_SHIFT;
  UINT32 Mode = (StartFlags & PLATFORM_FLAG_SWITCHABLE_MODE_MASK) >> PLATFORM_FLAG_SWITCHABLE_MODE_SHIFT;
  if (Mode == SWITCHABLE_MODE_1) {
    Bits |= FEATURE1_MODE1;
  } else if (Mode == SWITCHABLE_MODE_2) {
    // The alternate flag counts only when the mode field is neither 1 nor 2.
    Bits |= FEATURE1_MODE2;
  } else if (StartFlags & PLATFORM_FLAG_SWITCHABLE_ALT) {
    Bits |= FEATURE1_SWITCHABLE_ALT;
  }
  if (StartFlags & PLATFORM_FLAG_FEATURE1_BIT8) {
    Bits |= FEATURE1_PLATFORM_BIT11;
  }
  if ((StartFlags & PLATFORM_FLAG_FEATURE1_BIT11_OFF) == 0) {
    Bits |= FEATURE1_PLATFORM_BIT14_CLEAR;
  }
  // The same start flag also sets bit 10 in FeatureFlags0, so a change to its meaning affects both
  // words.
  if (StartFlags & PLATFORM_FLAG_FEATURE_BIT16) {
    Bits |= FEATURE1_PLATFORM_BIT16;
  }
  if (StartFlags & PLATFORM_FLAG_FEATURE1_BIT16) {
    Bits |= FEATURE1_PLATFORM_BIT17;
  }
  return Bits;
}

// The first five steps; bit 12 follows with config byte 505.
UINT32 FeatureFlags3(UINT32 Value, UINT32 StartFlags, UINT32 ScanFlags, const DISPLAY_CONFIG_TABLE *Config) {
  // Must come first: the steps below may clear bits that the config table supplies here, such as
  // bit 3 when the OVTP source is none.
  Value |= Config->Feature3Bits;
  // The branches touch different bits. The first sets bit 6 and leaves bit 5 alone; the second
  // clears bit 5 and leaves bit 6 as it came in.
  if (ScanFlags & SCAN_FLAGS_SWITCHABLE_ANY) {
    Value |= FEATURE3_SWITCHABLE;
  } else {
    Value &= ~FEATURE3_NOT_SWITCHABLE;
  }
  // Bit 7 is forced both ways, so neither the old value nor Feature3Bits can decide it.
  if (StartFlags & PLATFORM_FLAG_FEATURE3_BIT7) {
    Value |= FEATURE3_PLATFORM_BIT9;
  } else {
    Value &= ~FEATURE3_PLATFORM_BIT9;
  }
  // The two GPE tests work in opposite directions: this one can only clear its bit and the next
  // can only set its bit. In the other case the incoming value stays.
  if (Config->OvtpGpeSource == CONFIG_GPE_NONE) {
    Value &= ~FEATURE3_OVTP_GPE;
  }
  if (Config->CnevGpeSource != CONFIG_GPE_NONE) {
    Value |= FEATURE3_CNEV_GPE;
  }
  return Value;
}

// Puts a source byte from 0xD0 to 0xD9 in the top byte and adds 2, so 0xD4 gives 0xD4000002. Other
// values, 0xDA for example, give the default.
UINT32 FeatureCode(const DISPLAY_CONFIG_TABLE *Config) {
  UINT8 Source = Config->FeatureCodeSource;
  if (Source >= FEATURE_CODE_FIRST && Source <= FEATURE_CODE_LAST) {
    return ((UINT32)Source << FEATURE_CODE_SHIFT) + FEATURE_CODE_LOW;
  }
  return FEATURE_CODE_DEFAULT;
}

// Packs the bus into the high byte and device/function into the low byte: bus 2 with a raw value
// of 0x08 gives 0x0208.
UINT16 AddressWord(const PCI_ADDRESS &Address) {
  return (UINT16)(Address.DevFn.Raw | (Address.Bus << 8));
}

// Looks for the port by device and function; the bus is not compared. The match is tested before
// the end mark, because the entry that carries the mark is itself a valid port.
BOOLEAN PortTableLists(const UINT8 *Table, PCI_DEVFN Port) {
  const PCIE_PORT_ENTRY *Entry = (const PCIE_PORT_ENTRY *)(Table + PCIE_PORT_TABLE_HEADER_SIZE);
  for (UINTN I = 0; I < PCIE_PORT_MAX_ENTRIES; I++, Entry++) {
    if (Entry->Device == Port.Device() && Entry->Function == Port.Function()) {
      return TRUE;
    }
    if (Entry->Control & PCIE_PORT_LAST_ENTRY) {
      break;
    }
  }
  return FALSE;
}

// Same walk as PortTableLists for the other entry layout, where device and function share their
// bytes with other bits and must be shifted or masked out before the comparison.
BOOLEAN PortTableExLists(const UINT8 *Table, PCI_DEVFN Port) {
  const PCIE_PORT_ENTRY_EX *Entry = (const PCIE_PORT_ENTRY_EX *)(Table + PCIE_PORT_TABLE_HEADER_SIZE);
  for (UINTN I = 0; I < PCIE_PORT_MAX_ENTRIES; I++, Entry++) {
    if ((Entry->DeviceBits >> PCIE_PORT_EX_DEVICE_SHIFT) == Port.Device() &&
        (Entry->FunctionBits & PCIE_PORT_EX_FUNCTION_MASK) == Port.Function()) {
      return TRUE;
    }
    if (Entry->Control & PCIE_PORT_LAST_ENTRY) {
      break;
    }
  }
  return FALSE;
}

// A find in the second table repeats the read, so its value is the one that stays.
UINT8 RootPortRegister68(PLATFORM_TABLE_PROTOCOL *Platform, PCI_ADDRESS Port, const UINT8 *PortTable,
                         const UINT8 *PortTableEx) {
  UINT8 Value = 0;
  // An empty address returns 0 without a config read. So does a port that neither table lists, so
  // 0 can also mean that the register was not read.
  if (IsEmptyAddress(Port)) {
    return Value;
  }
  if (PortTable != NULL && PortTableLists(PortTable, Port.DevFn)) {
    Value = Platform->PciRead8(Platform, Port.Bus, Port.DevFn.Device(), Port.DevFn.Function(),
                               PCIE_ROOT_PORT_REGISTER_68);
  }
  if (PortTableEx != NULL && PortTableExLists(PortTableEx, Port.DevFn)) {
    Value = Platform->PciRead8(Platform, Port.Bus, Port.DevFn.Device(), Port.DevFn.Function(),
                               PCIE_ROOT_PORT_REGISTER_68);
  }
  return Value;
}

// ---- Index choice ------------------------------------------------------------------------------
// The walk ends only at an entry without DISPLAY_DEVICE_VALID: an all-ones entry takes part.
VOID ChooseDeviceIndices(PLATFORM_TABLE_PROTOCOL *Platform, const DISPLAY_CONFIG_TABLE *Config,
                         const DISPLAY_DEVICE_TABLE *Devices, DISPLAY_PHASE_VALUES *Values) {
  UINT8 Integrated = DEVICE_INDEX_NONE;
  UINT8 Discrete = DEVICE_INDEX_NONE;
  // The discrete entries the choice falls back to: the first present one, the first listed one.
  UINT8 FirstPresentDiscrete = DEVICE_INDEX_NONE;
  UINT8 FirstListedDiscrete = DEVICE_INDEX_NONE;
  // For Integrated and Discrete the last qualifying entry in table order wins.
  WalkDeviceTable(Devices, DeviceWalkToInvalid, [&](UINTN I, const DISPLAY_DEVICE_ENTRY *Entry) {
    if (IsDiscreteEntry(Entry) && FirstListedDiscrete == DEVICE_INDEX_NONE) {
      FirstListedDiscrete = (UINT8)I;
    }
    if (!IsPresentEntry(Entry)) {
      return true;
    }
    if (!IsDiscreteEntry(Entry)) {
      Integrated = (UINT8)I;
      return true;
    }
    if (FirstPresentDiscrete == DEVICE_INDEX_NONE) {
      FirstPresentDiscrete = (UINT8)I;
    }
    if (Entry->Flags & DISPLAY_DEVICE_PRIMARY) {
      Discrete = (UINT8)I;
    }
    return true;
  });
  DECISION(IntegratedIndex, Integrated);
  if (Integrated == DEVICE_INDEX_NONE) {
    WritePlatformFlags(Platform, ReadPlatformFlags(Platform) | PLATFORM_FLAG_DISCRETE_PRIMARY);
    DECISION(FlagWrite, PLATFORM_FLAG_DISCRETE_PRIMARY, ReadPlatformFlags(Platform), FlagWhyNoIntegrated);
  }
  if (Discrete != DEVICE_INDEX_NONE) {
    DECISION(DiscreteIndex, Discrete, DiscreteRulePrimary, Devices->Entry[Discrete].Flags);
  } else {
    Discrete = FirstPresentDiscrete;
    if (Discrete == DEVICE_INDEX_NONE) {
      WritePlatformFlags(Platform, ReadPlatformFlags(Platform) & ~PLATFORM_FLAG_DISCRETE_PRIMARY);
      DECISION(FlagWrite, PLATFORM_FLAG_DISCRETE_PRIMARY, ReadPlatformFlags(Platform),
               FlagWhyNoPresentDiscrete);
      Discrete = FirstListedDiscrete;
      DECISION(DiscreteIndex, Discrete,
               Discrete == DEVICE_INDEX_NONE ? DiscreteRuleNone : DiscreteRuleFirstListed,
               Discrete == DEVICE_INDEX_NONE ? 0 : Devices->Entry[Discrete].Flags);
    } else {
      DECISION(DiscreteIndex, Discrete, DiscreteRuleFirstPresent, Devices->Entry[Discrete].Flags);
    }
  }
  // Whether bit 7 was set shows in the flag write that follows; this tells each condition.
  DECISION(AuxTables, Config->MuxOptions, Integrated, Discrete,
           Discrete < DISPLAY_DEVICE_MAX_ENTRIES ? Devices->Entry[Discrete].Flags : 0);
  if (AuxTablesAllowed(Config->MuxOptions) && AuxTablesIndexValid(Integrated) &&
      AuxTablesIndexValid(Discrete) && AuxTablesOwnVendor(Devices->Entry[Discrete].Flags)) {
    WritePlatformFlags(Platform, ReadPlatformFlags(Platform) | PLATFORM_FLAG_DISCRETE_AUX_TABLES);
    DECISION(FlagWrite, PLATFORM_FLAG_DISCRETE_AUX_TABLES, ReadPlatformFlags(Platform), FlagWhyAuxTables);
  }
  Values->IntegratedIndex = Integrated;
  Values->DiscreteIndex = Discrete;
}

} // namespace

BOOLEAN FillDisplayDataArea(DISPLAY_FEATURE_CONTEXT *Context, DISPLAY_DATA_AREA *DataArea,
                            DISPLAY_PHASE_VALUES *Values) {
  PLATFORM_TABLE_PROTOCOL *Platform = Context->PlatformTable;
  const UINT8 *PortTable = (const UINT8 *)Platform->GetTable(Platform, PCIE_PORT_TABLE_SIGNATURE);
  const UINT8 *PortTableEx = (const UINT8 *)Platform->GetTable(Platform, PCIE_PORT_TABLE_EX_SIGNATURE);

  UINT32 StartFlags = ReadPlatformFlags(Platform);
  DISPLAY_CONFIG_TABLE *Config = Context->ConfigTable;
  const DISPLAY_DEVICE_TABLE *Devices = Context->DeviceTable;
  const SSID_INHERIT_TABLE *Inherit = Context->SsidInheritTable;
  UINT32 ScanFlags = Context->ScanFlags;
  Values->StartFlags = StartFlags;
  Values->FinalFlags = StartFlags;
  Values->ScanFlags = ScanFlags;
  Values->IntegratedIndex = DEVICE_INDEX_NONE;
  Values->DiscreteIndex = DEVICE_INDEX_NONE;
  DECISION(WorkerFlags, StartFlags, ScanFlags, Platform->MainTable != NULL);
  if (Config == NULL || Devices == NULL) {
    DECISION(WorkerStopped, Config == NULL ? WorkerStopNoConfigTable : WorkerStopNoDeviceTable);
    return FALSE;
  }

  // Without a PCD protocol there is no value to store, so the field keeps the platform's.
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd != NULL) {
    UINT32 Value = Pcd->Get32Ex(&gDisplayFeatureTokenSpaceGuid, PCD_CONFIG_VALUE_650);
    DECISION(Pcd650, 1, Config->Pcd650Value, Value);
    Config->Pcd650Value = Value;
  } else {
    DECISION(Pcd650, 0, Config->Pcd650Value, Config->Pcd650Value);
  }
  if ((StartFlags & PLATFORM_FLAG_SSID_INHERIT) && Inherit != NULL && Inherit->Mode != 0) {
    DECISION(SkipVendorSsid, 1, Config->Options, StartFlags, Inherit->Mode);
    Config->Options |= CONFIG_OPTION_SKIP_VENDOR_SSID;
  } else {
    DECISION(SkipVendorSsid, 0, Config->Options, StartFlags,
             Inherit != NULL ? Inherit->Mode : DECISION_NO_TABLE);
  }

  FillOptionRom(Platform, Context, DataArea);

  DISCRETE_DEVICE_LIST Discrete = {};
  Discrete.EntrySize = DISCRETE_LIST_ENTRY_SIZE;
  BOOLEAN DiscreteListEnabled = Config->DiscreteListEnable != 0;
  if (DiscreteListEnabled) {
    CollectDiscreteDevices(Devices, &Discrete);
    if (Discrete.Count != 0) {
      Platform->CopyMemory(&DataArea->DiscreteDeviceList, &Discrete, sizeof(Discrete));
    }
  }

  UINT32 Feature2 = Config->Feature2Variant != 0 ? FEATURE2_BASE_VARIANT : FEATURE2_BASE;
  if (Config->SizedBlock0Enable != 0) {
    Feature2 |= FEATURE2_SIZED_BLOCK0;
    DataArea->SizedBlock0.Size = SIZED_BLOCK7_SIZE;
    CopyMem(DataArea->SizedBlock0.Data, Config->SizedBlock0Data, sizeof(DataArea->SizedBlock0.Data));
  }
  DataArea->FeatureFlags2 = Feature2;

  DataArea->FeatureFlags0 |= FeatureFlags0(StartFlags, ScanFlags, Config);
  DataArea->FeatureFlags1 |= FeatureFlags1(StartFlags, Config);
  DataArea->FeatureFlags3 = FeatureFlags3(DataArea->FeatureFlags3, StartFlags, ScanFlags, Config);

  DataArea->FeatureFlags4 = FEATURE4_BASE;
  DataArea->FeatureCode = FeatureCode(Config);
  if (DiscreteListEnabled && Discrete.Count != 0) {
    DataArea->FeatureFlags4 = FEATURE4_BASE | FEATURE4_DISCRETE_LIST;
  } else {
    ZeroMem(&DataArea->DiscreteDeviceList, sizeof(DataArea->DiscreteDeviceList));
  }

  if (Config->Feature505 != 0) {
    DataArea->FeatureFlags4 |= FEATURE4_CONFIG_505;
    DataArea->FeatureFlags3 |= FEATURE3_CONFIG_505;
  }
  if (Config->SizedBlock1Enable != 0) {
    DataArea->FeatureFlags4 |= FEATURE4_SIZED_BLOCK1;
    DataArea->SizedBlock1.Size = SIZED_BLOCK7_SIZE;
    CopyMem(DataArea->SizedBlock1.Data, Config->SizedBlock1Data, sizeof(DataArea->SizedBlock1.Data));
  }
  if (Config->SizedBlock2Enable != 0) {
    DataArea->FeatureFlags4 |= FEATURE4_SIZED_BLOCK2;
    DataArea->SizedBlock2.Size = SIZED_BLOCK2_SIZE;
    DataArea->SizedBlock2.Data = Config->SizedBlock2Data;
  }

  PRESENT_DEVICE_LIST Present = {};
  Present.EntrySize = PRESENT_LIST_ENTRY_SIZE;
  CollectPresentDevices(Devices, ScanFlags, &Present);
  Platform->CopyMemory(&DataArea->PresentDeviceList, &Present, sizeof(Present));

  DataArea->RootPort0Address = AddressWord(Context->RootPortAddress[INTEGRATED_SLOT]);
  DataArea->Device0Address = AddressWord(Context->DeviceAddress[INTEGRATED_SLOT]);
  DataArea->RootPort1Address = AddressWord(Context->RootPortAddress[DISCRETE_SLOT]);
  DataArea->Device1Address = AddressWord(Context->DeviceAddress[DISCRETE_SLOT]);
  DataArea->RootPort1Register68 = 0;
  DataArea->RootPort1Register68 =
      RootPortRegister68(Platform, Context->RootPortAddress[DISCRETE_SLOT], PortTable, PortTableEx);

  ChooseDeviceIndices(Platform, Config, Devices, Values);

  DataArea->MarkerByte = (StartFlags & PLATFORM_FLAG_REGISTER_MASK) ? MARKER_BYTE_VALUE : 0;
  Values->FinalFlags = ReadPlatformFlags(Platform);
  DataArea->PlatformFlagsCopy = Values->FinalFlags;
  DECISION(WorkerDone, Values->FinalFlags, Platform->MainTable != NULL, DataArea->MarkerByte);
  return TRUE;
}
