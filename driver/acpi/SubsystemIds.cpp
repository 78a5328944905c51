// SPDX-License-Identifier: BSD-2-Clause-Patent
// Phase 2 of the ready-to-boot worker: PCI subsystem IDs of the graphics functions, in
// three passes (PCD values, vendor base, inheritance from the integrated device); a
// later pass overwrites what an earlier one wrote.
#include "Driver.h"
#include "PciConfig.h"

namespace {

// Each write covers the whole subsystem pair here as one 32-bit word, so a pass that wants to keep
// one half must read it first. Reads of the current pair go through the PCI_SUBSYSTEM offsets
// instead.
constexpr UINT16 SUBSYSTEM_VALUE_REGISTER = 0x4C; // vendor in bits 0..15, ID in bits 16..31
constexpr UINT16 PCI_ABSENT = PCI_VENDOR_NONE;    // what any register of an absent function reads
constexpr UINT32 SUBSYSTEM_ID_SHIFT = 16;
// Marks that no integrated device supplied an ID. Inherited values are a 16-bit ID shifted left by
// 16, so an ID that reads as 0xFFFF gives the same word and also counts as none.
constexpr UINT32 INHERITED_NONE = 0xFFFF0000;

// The low half of each base must stay zero, because the vendor ID is ORed into it: 0x01240000 with
// vendor 0x1234 gives 0x01241234.
constexpr UINT32 SUBSYSTEM_BASE_DEFAULT = 0x01230000;
constexpr UINT32 SUBSYSTEM_BASE_SWITCHABLE = 0x01240000;
constexpr UINT32 SUBSYSTEM_BASE_ROM_DISCRETE_PRIMARY = 0x01250000;
constexpr UINT32 SUBSYSTEM_BASE_ROM_INTEGRATED_PRIMARY = 0x01260000;
constexpr UINT16 SSID_VENDOR_NONE = 0;

// One graphics function of a device entry, and the function after it on the same device.
struct FUNCTION {
  PLATFORM_TABLE_PROTOCOL *Platform;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  // Travels with the function so that Companion() obeys the same write switch.
  BOOLEAN WritesEnabled;

  OUT_OF_LINE UINT16 Read16(UINT16 Register) const {
    return Platform->PciRead16(Platform, Bus, Device, Function, Register);
  }
  UINT8 Read8(UINT16 Register) const { return Platform->PciRead8(Platform, Bus, Device, Function, Register); }
  // Function 7 has no companion on its device; function number 8 would address the
  // next device's function 0 on a real bus, so the companion reads as absent instead.
  BOOLEAN HasCompanion() const { return Function < PCI_MAX_FUNCTION; }
  OUT_OF_LINE FUNCTION Companion() const {
    return FUNCTION{Platform, Bus, Device, (UINT8)(Function + 1), WritesEnabled};
  }
  UINT16 CompanionDeviceId() const {
    return HasCompanion() ? Companion().Read16(PCI_DEVICE_ID_OFFSET) : PCI_ABSENT;
  }
  // One write of a pass, told with the entry it was made for and where its value came from.
  // The write is made here, not in a further method, so the access is charged one frame out.
  VOID Write(UINT32 Value, UINTN Entry, UINT32 Source) const {
    DECISION(SsidWrite, Entry, Function, Device, Bus, Value, Source, WritesEnabled);
    if (WritesEnabled) {
      Platform->PciWrite32(Platform, Bus, Device, Function, SUBSYSTEM_VALUE_REGISTER, Value);
    }
  }
};

FUNCTION FunctionOf(PLATFORM_TABLE_PROTOCOL *Platform, const DISPLAY_DEVICE_ENTRY *Entry,
                    BOOLEAN WritesEnabled) {
  return FUNCTION{Platform, EntryBus(Entry), Entry->DeviceDevFn.Device(), Entry->DeviceDevFn.Function(),
                  WritesEnabled};
}

VOID PcdPass(PLATFORM_TABLE_PROTOCOL *Platform, const DISPLAY_DEVICE_TABLE *Devices, BOOLEAN WritesEnabled,
             UINT32 PcdDiscreteSsid, UINT32 PcdCompanionSsid) {
  WalkDeviceTable(Devices, DeviceWalkToListEnd, [&](UINTN I, const DISPLAY_DEVICE_ENTRY *Entry) {
    if (!IsPresentEntry(Entry) || (Entry->Flags & DISPLAY_DEVICE_OTHER_VENDOR) || !IsDiscreteEntry(Entry)) {
      DECISION(SsidEntry, I, SsidPassPcd,
               !IsPresentEntry(Entry)    ? SsidRoleNotPresent
               : !IsDiscreteEntry(Entry) ? SsidRoleIntegrated
                                         : SsidRoleOtherVendor,
               Entry->Flags);
      return true;
    }
    FUNCTION Function = FunctionOf(Platform, Entry, WritesEnabled);
    UINT16 DeviceId = Function.Read16(PCI_DEVICE_ID_OFFSET);
    UINT16 CompanionDeviceId = Function.CompanionDeviceId();
    DECISION(SsidIds, I, Function.Function, Function.Device, Function.Bus,
             DECISION_VALUE(IdPair, 0, DeviceId), CompanionDeviceId);
    if (PcdDiscreteSsid != 0 && DeviceId != PCI_ABSENT) {
      Function.Write(PcdDiscreteSsid, I, SsidFromPcd10);
    }
    if (PcdCompanionSsid != 0 && CompanionDeviceId != PCI_ABSENT) {
      Function.Companion().Write(PcdCompanionSsid, I, SsidFromPcd9);
    }
    return true;
  });
}

// The order of the tests is the priority. A switchable flag wins even when the discrete ROM flag
// is set too, and FinalFlags matters only in the ROM case: ROM set, not switchable and discrete
// primary gives 0x01250000.
UINT32 VendorBase(UINT32 StartFlags, UINT32 FinalFlags) {
  if (StartFlags & (PLATFORM_FLAG_SWITCHABLE_MASK | PLATFORM_FLAG_SWITCHABLE_ALT)) {
    return SUBSYSTEM_BASE_SWITCHABLE;
  }
  if (StartFlags & PLATFORM_FLAG_DISCRETE_ROM) {
    return (FinalFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) ? SUBSYSTEM_BASE_ROM_DISCRETE_PRIMARY
                                                         : SUBSYSTEM_BASE_ROM_INTEGRATED_PRIMARY;
  }
  return SUBSYSTEM_BASE_DEFAULT;
}

VOID VendorPass(DISPLAY_FEATURE_CONTEXT *Context, BOOLEAN WritesEnabled, UINT32 PcdDiscreteSsid,
                UINT32 StartFlags, UINT32 FinalFlags) {
  PLATFORM_TABLE_PROTOCOL *Platform = Context->PlatformTable;
  const DISPLAY_DEVICE_TABLE *Devices = Context->DeviceTable;
  const SSID_DEVICE_TABLE *SsidDevices = Context->SsidDeviceTable;
  UINT32 Base = VendorBase(StartFlags, FinalFlags);
  Context->SubsystemBase = Base;
  DECISION(SsidPass, SsidPassVendor, SsidPassRan, WritesEnabled, Base, SsidDevices != NULL);
  WalkDeviceTable(Devices, DeviceWalkToListEnd, [&](UINTN I, const DISPLAY_DEVICE_ENTRY *Entry) {
    if (!IsPresentEntry(Entry) || (Entry->Flags & DISPLAY_DEVICE_OTHER_VENDOR)) {
      DECISION(SsidEntry, I, SsidPassVendor,
               !IsPresentEntry(Entry) ? SsidRoleNotPresent : SsidRoleOtherVendor, Entry->Flags);
      return true;
    }
    FUNCTION Function = FunctionOf(Platform, Entry, WritesEnabled);
    UINT16 VendorId = Function.Read16(PCI_VENDOR_ID_OFFSET);
    UINT16 DeviceId = Function.Read16(PCI_DEVICE_ID_OFFSET);
    UINT16 CompanionDeviceId = Function.CompanionDeviceId();
    DECISION(SsidIds, I, Function.Function, Function.Device, Function.Bus,
             DECISION_VALUE(IdPair, VendorId, DeviceId), CompanionDeviceId);
    // The companion is given the function's own vendor ID.
    UINT32 Value = Base | VendorId;
    if (SsidDevices == NULL) {
      if (PcdDiscreteSsid == 0) {
        Function.Write(Value, I, SsidFromVendorAll);
      }
      return true;
    }
    // A repeated entry writes again.
    for (UINTN J = 0; J < SSID_DEVICE_MAX_ENTRIES; J++) {
      const SSID_DEVICE_ENTRY *Listed = &SsidDevices->Entry[J];
      if (Listed->VendorId == SSID_LIST_END) {
        break;
      }
      if (Listed->VendorId == VendorId && Listed->DeviceId == DeviceId) {
        Function.Write(Value, I, DECISION_VALUE(SsidSource, SsidFromVendorListed, J));
      }
      if (CompanionDeviceId != PCI_ABSENT && Listed->VendorId == VendorId &&
          Listed->DeviceId == CompanionDeviceId) {
        Function.Companion().Write(Value, I, DECISION_VALUE(SsidSource, SsidFromVendorCompanion, J));
      }
    }
    return true;
  });
}

// Reads the shared entry array in its mode 0 layout, so it is valid only for
// SSID_INHERIT_MODE_DEVICE_ID. Integrated and discrete devices share one list and are told apart
// by DeviceKind; the first match is returned and points into the table.
const SSID_INHERIT_DEVICE_ENTRY *FindDeviceEntry(const SSID_INHERIT_TABLE *Inherit, UINT16 VendorId,
                                                 UINT16 DeviceId, UINT8 DeviceKind) {
  for (UINTN J = 0; J < SSID_INHERIT_MAX_ENTRIES; J++) {
    const SSID_INHERIT_DEVICE_ENTRY *Listed = (const SSID_INHERIT_DEVICE_ENTRY *)&Inherit->Entry[J];
    if (Listed->VendorId == SSID_LIST_END) {
      break;
    }
    if (Listed->VendorId == VendorId && Listed->DeviceId == DeviceId && Listed->DeviceKind == DeviceKind) {
      return Listed;
    }
  }
  return NULL;
}

#if defined(DF_DECISION_TRACE)
// Cast back to the array's own element type so that the subtraction counts table entries. Listed
// must point into this same table.
UINT32 ListedIndex(const SSID_INHERIT_TABLE *Inherit, const SSID_INHERIT_DEVICE_ENTRY *Listed) {
  return (UINT32)((const SSID_INHERIT_ENTRY *)Listed - Inherit->Entry);
}
#endif

// Reads the same array in its mode 1 layout, where the end marker sits in DeviceId rather than
// VendorId. Device, revision and subsystem ID must all match in one entry.
BOOLEAN ListsRevision(const SSID_INHERIT_TABLE *Inherit, UINT16 DeviceId, UINT8 RevisionId,
                      UINT16 SubsystemId) {
  for (UINTN J = 0; J < SSID_INHERIT_MAX_ENTRIES; J++) {
    const SSID_INHERIT_REVISION_ENTRY *Listed = (const SSID_INHERIT_REVISION_ENTRY *)&Inherit->Entry[J];
    if (Listed->DeviceId == SSID_LIST_END) {
      break;
    }
    if (Listed->RevisionId == RevisionId && Listed->SubsystemId == SubsystemId &&
        Listed->DeviceId == DeviceId) {
      return TRUE;
    }
  }
  return FALSE;
}

// Discrete devices take an ID derived from the integrated device. Mode 0 inherits the
// integrated device ID of a listed integrated device; mode 1 its subsystem ID.
VOID InheritancePass(DISPLAY_FEATURE_CONTEXT *Context, BOOLEAN WritesEnabled) {
  PLATFORM_TABLE_PROTOCOL *Platform = Context->PlatformTable;
  const DISPLAY_DEVICE_TABLE *Devices = Context->DeviceTable;
  const SSID_INHERIT_TABLE *Inherit = Context->SsidInheritTable;
  UINT8 Mode = Inherit->Mode;
  if (Mode != SSID_INHERIT_MODE_DEVICE_ID && Mode != SSID_INHERIT_MODE_SUBSYSTEM_ID) {
    DECISION(SsidPass, SsidPassInherit, SsidPassModeUnknown, FALSE, 0, Mode);
    return;
  }
  DECISION(SsidPass, SsidPassInherit, SsidPassRan, WritesEnabled, 0, Mode);

  UINT32 Inherited = INHERITED_NONE;
  WalkDeviceTable(Devices, DeviceWalkToListEnd, [&](UINTN I, const DISPLAY_DEVICE_ENTRY *Entry) {
    if (!IsPresentEntry(Entry) || IsDiscreteEntry(Entry)) {
      return true;
    }
    FUNCTION Function = FunctionOf(Platform, Entry, WritesEnabled);
    if (Mode == SSID_INHERIT_MODE_DEVICE_ID) {
      UINT16 VendorId = Function.Read16(PCI_VENDOR_ID_OFFSET);
      UINT16 DeviceId = Function.Read16(PCI_DEVICE_ID_OFFSET);
      const SSID_INHERIT_DEVICE_ENTRY *Listed =
          FindDeviceEntry(Inherit, VendorId, DeviceId, SSID_INHERIT_KIND_INTEGRATED);
      DECISION(SsidIds, I, Function.Function, Function.Device, Function.Bus,
               DECISION_VALUE(IdPair, VendorId, DeviceId),
               Listed != NULL ? ListedIndex(Inherit, Listed) : DECISION_NOT_LISTED);
      if (Listed != NULL) {
        Inherited = (UINT32)DeviceId << SUBSYSTEM_ID_SHIFT;
      }
    } else {
      Inherited = (UINT32)Function.Read16(PCI_SUBSYSTEM_ID_OFFSET) << SUBSYSTEM_ID_SHIFT;
      DECISION(SsidIds, I, Function.Function, Function.Device, Function.Bus, Inherited, DECISION_NOT_LISTED);
    }
    return true;
  });
  Context->InheritedSubsystemId = Inherited;
  DECISION(SsidInherited, Inherited, Mode);
  if (Inherited == INHERITED_NONE) {
    return;
  }

  WalkDeviceTable(Devices, DeviceWalkToListEnd, [&](UINTN I, const DISPLAY_DEVICE_ENTRY *Entry) {
    if (!IsPresentEntry(Entry) || !IsDiscreteEntry(Entry)) {
      return true;
    }
    FUNCTION Function = FunctionOf(Platform, Entry, WritesEnabled);
    if (Mode == SSID_INHERIT_MODE_DEVICE_ID) {
      UINT16 VendorId = Function.Read16(PCI_VENDOR_ID_OFFSET);
      UINT16 SubsystemVendorId = Function.Read16(PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
      UINT16 DeviceId = Function.Read16(PCI_DEVICE_ID_OFFSET);
      const SSID_INHERIT_DEVICE_ENTRY *Listed =
          FindDeviceEntry(Inherit, VendorId, DeviceId, SSID_INHERIT_KIND_DISCRETE);
      DECISION(SsidIds, I, Function.Function, Function.Device, Function.Bus,
               DECISION_VALUE(IdPair, VendorId, DeviceId),
               Listed != NULL ? ListedIndex(Inherit, Listed) : DECISION_NOT_LISTED);
      if (Listed != NULL) {
        Function.Write(Inherited | SubsystemVendorId, I, SsidFromInheritDevice);
      }
    } else {
      UINT16 DeviceId = Function.Read16(PCI_DEVICE_ID_OFFSET);
      UINT16 SubsystemVendorId = Function.Read16(PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
      UINT8 RevisionId = Function.Read8(PCI_REVISION_ID_OFFSET);
      UINT16 Replacement = Inherit->SubsystemVendorId;
      if (Replacement != SSID_VENDOR_NONE && Replacement != SSID_LIST_END) {
        SubsystemVendorId = Replacement;
      }
      DECISION(SsidIds, I, Function.Function, Function.Device, Function.Bus,
               DECISION_VALUE(IdPair, DeviceId, RevisionId),
               ListsRevision(Inherit, DeviceId, RevisionId, (UINT16)(Inherited >> SUBSYSTEM_ID_SHIFT))
                   ? 0
                   : DECISION_NOT_LISTED);
      if (ListsRevision(Inherit, DeviceId, RevisionId, (UINT16)(Inherited >> SUBSYSTEM_ID_SHIFT))) {
        Function.Write(Inherited | SubsystemVendorId, I, SsidFromInheritSubsystem);
      }
    }
    return true;
  });
}

} // namespace

VOID ProgramSubsystemIds(DISPLAY_FEATURE_CONTEXT *Context, UINT32 PcdDiscreteSsid, UINT32 PcdCompanionSsid,
                         UINT32 StartFlags, UINT32 FinalFlags) {
  const DISPLAY_CONFIG_TABLE *Config = Context->ConfigTable;
  // With writes disabled every pass still reads and records its context values.
  BOOLEAN WritesEnabled = Config->SsidWriteEnable != 0;
  DECISION(SsidPass, SsidPassPcd, SsidPassRan, WritesEnabled, PcdDiscreteSsid, PcdCompanionSsid);
  PcdPass(Context->PlatformTable, Context->DeviceTable, WritesEnabled, PcdDiscreteSsid, PcdCompanionSsid);
  if ((Config->Options & CONFIG_OPTION_SKIP_VENDOR_SSID) == 0) {
    VendorPass(Context, WritesEnabled, PcdDiscreteSsid, StartFlags, FinalFlags);
  } else {
    DECISION(SsidPass, SsidPassVendor, SsidPassSkipped, FALSE, 0, Config->Options);
  }
  if ((StartFlags & PLATFORM_FLAG_SSID_INHERIT) && Context->SsidInheritTable != NULL) {
    InheritancePass(Context, WritesEnabled);
  } else {
    DECISION(SsidPass, SsidPassInherit,
             (StartFlags & PLATFORM_FLAG_SSID_INHERIT) == 0 ? SsidPassSkipped : SsidPassNoTable, FALSE,
             StartFlags, 0);
  }
  DECISION(SsidDone);
}
