// SPDX-License-Identifier: BSD-2-Clause-Patent
// Phase 3 of the ready-to-boot worker: chooses the display SSDTs the board's display
// configuration calls for, fills one patch context for each and has the platform
// install it through the table's patch callback.
#include "Driver.h"
#include "PciConfig.h"

namespace {

// ScanFlags bits that mean the board runs in a hybrid (switchable) mode.
constexpr UINT32 SCAN_FLAGS_HYBRID = SCAN_FLAG_SWITCHABLE | SCAN_FLAG_SWITCHABLE_ALT;
constexpr UINT32 SCAN_FLAGS_ROM_METHOD =
    SCAN_FLAG_SWITCHABLE | SCAN_FLAG_DISCRETE_ROM | SCAN_FLAG_SWITCHABLE_ALT;
constexpr UINT8 PCI_FUNCTION_0 = 0;
constexpr UINT8 PCI_FUNCTION_1 = 1;
constexpr UINT8 PCI_DEVICE_0 = 0;

struct SSDT_STEP {
  DISPLAY_FEATURE_CONTEXT *Context;
  PLATFORM_TABLE_PROTOCOL *This;
  const DISPLAY_CONFIG_TABLE *Config;
  const DISPLAY_DEVICE_TABLE *Devices;
  UINT8 IntegratedIndex;
  UINT8 DiscreteIndex;
  UINT32 StartFlags;
  UINT32 FinalFlags;
  SSDT_PATCH_CONTEXT Patch; // one context serves every table, cleared between them
};

bool HasFlag(const DISPLAY_DEVICE_ENTRY *Entry, UINT32 Flag) {
  return (Entry->Flags & Flag) != 0;
}
bool IsValidIndex(UINT8 Index) {
  return Index < DISPLAY_DEVICE_MAX_ENTRIES;
}

VOID ClearPatch(SSDT_STEP &S) {
  ZeroMem(&S.Patch, sizeof(S.Patch));
}

const DISPLAY_DEVICE_ENTRY *DiscreteEntry(const SSDT_STEP &S) {
  return &S.Devices->Entry[S.DiscreteIndex];
}

bool D3ColdWanted(const SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry) {
  return HasFlag(Entry, DISPLAY_DEVICE_D3_COLD) && (S.StartFlags & PLATFORM_FLAG_D3_COLD) != 0;
}

// One test of a rule's condition. Entry is the entry a walk rule is looked at for; the
// board's rules test no entry of the walk, and their parts reach the discrete entry only
// after SsdtDiscreteValid has held.
bool TestHolds(const SSDT_STEP &S, UINT8 Test, UINT8 Index, const DISPLAY_DEVICE_ENTRY *Entry) {
  switch (Test) {
  case SsdtEntryDiscrete:
    return Entry->Kind != DISPLAY_DEVICE_KIND_INTEGRATED;
  case SsdtEntryBridged:
    return EntryBridgeDepth(Entry) != 0;
  case SsdtEntryRootPort:
    return Entry->RootPortDevFn.Device() != 0;
  case SsdtEntryD3Cold:
    return HasFlag(Entry, DISPLAY_DEVICE_D3_COLD);
  case SsdtEntryOtherVendor:
    return HasFlag(Entry, DISPLAY_DEVICE_OTHER_VENDOR);
  case SsdtEntryDiscreteTurn:
    return Entry->Kind != DISPLAY_DEVICE_KIND_INTEGRATED && Index == S.DiscreteIndex;
  case SsdtStartD3Cold:
    return (S.StartFlags & PLATFORM_FLAG_D3_COLD) != 0;
  case SsdtFinalAuxTables:
    return (S.FinalFlags & PLATFORM_FLAG_DISCRETE_AUX_TABLES) != 0;
  case SsdtDiscreteValid:
    return IsValidIndex(S.DiscreteIndex);
  case SsdtDiscreteNone:
    return S.DiscreteIndex == DEVICE_INDEX_NONE;
  case SsdtIntegratedValid:
    return IsValidIndex(S.IntegratedIndex);
  case SsdtIntegratedNone:
    return S.IntegratedIndex == DEVICE_INDEX_NONE;
  case SsdtDiscreteOtherVendor:
    return HasFlag(DiscreteEntry(S), DISPLAY_DEVICE_OTHER_VENDOR);
  case SsdtOvtpSource:
    return S.Config->OvtpGpeSource != CONFIG_GPE_NONE;
  case SsdtCnevSource:
    return S.Config->CnevGpeSource != CONFIG_GPE_NONE;
  case SsdtScanHybrid:
    return (S.Context->ScanFlags & SCAN_FLAGS_HYBRID) != 0;
  case SsdtMuxTable:
    return (S.Config->MuxOptions & CONFIG_MUX_INSTALL_TABLE) != 0;
  default:
    return false;
  }
}

// The first part of Rule's condition that fails, SsdtHolds when none does.
UINT8 FirstFailingPart(const SSDT_STEP &S, const SSDT_RULE &Rule, UINT8 Index,
                       const DISPLAY_DEVICE_ENTRY *Entry) {
  for (UINTN P = 0; P < SSDT_RULE_PARTS && Rule.Part[P] != SsdtHolds; P++) {
    UINT8 Part = Rule.Part[P];
    if (TestHolds(S, Part & SSDT_PART_TEST, Index, Entry) == ((Part & SSDT_PART_NOT) != 0)) {
      return Part;
    }
  }
  return SsdtHolds;
}

// Discrete layout for "KTBDFDG1" and "KTBDFDG2".
VOID FillDiscrete(SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry) {
  S.Patch.Word[DiscreteRootPortNameWord] = GetRootPortName(S.This, Entry);
  S.Patch.Word[PowerResourcesEnabledWord] = D3ColdWanted(S, Entry) ? 1 : 0;
}

VOID CopyWords(UINT32 *Destination, const UINT32 *Source, UINTN Count) {
  for (UINTN I = 0; I < Count; I++) {
    Destination[I] = Source[I];
  }
}

// D3-cold layout, over the discrete layout just used: word 0 stays.
VOID FillD3Cold(SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry) {
  UINT32 *Word = S.Patch.Word;
  const DISPLAY_FEATURE_CONTEXT *Context = S.Context;
  UINT8 Bus = EntryBus(Entry);
  Word[D3ColdConfigWord] = Entry->D3ColdConfig;
  Word[D3RootPortDeviceWord] = Entry->RootPortDevFn.Device();
  Word[D3RootPortFunctionWord] = Entry->RootPortDevFn.Function();
  Word[D3BusWord] = Bus;
  bool OtherVendor = HasFlag(Entry, DISPLAY_DEVICE_OTHER_VENDOR);
  Word[D3Function0SubsystemIdsWord] =
      OtherVendor
          ? 0
          : S.This->PciRead32(S.This, Bus, PCI_DEVICE_0, PCI_FUNCTION_0, PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
  Word[D3Function1SubsystemIdsWord] =
      OtherVendor
          ? 0
          : S.This->PciRead32(S.This, Bus, PCI_DEVICE_0, PCI_FUNCTION_1, PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
  Word[D3DeviceInfoPendingWord] = 1;
  // The registers saved for the discrete device are in its fixed capture slot.
  CopyWords(&Word[D3RootPortRegistersWord], Context->RootPortRegisters[DISCRETE_SLOT].Dword,
            BRIDGE_REGISTER_COUNT);
  Word[D3RootPortRegistersPendingWord] = 1;
  CopyWords(&Word[D3SecondBridgeRegistersWord], Context->SecondBridgeRegisters[DISCRETE_SLOT].Dword,
            BRIDGE_REGISTER_COUNT);
  Word[D3SecondBridgeRegistersPendingWord] = 1;
  CopyWords(&Word[D3ThirdBridgeRegistersWord], Context->ThirdBridgeRegisters[DISCRETE_SLOT].Dword,
            BRIDGE_REGISTER_COUNT);
  Word[D3ThirdBridgeRegistersPendingWord] = 1;
  // Config dwords 0x04, 0x18, 0x1C, 0x24, then 0x00.
  const UINT32 *Device = Context->DeviceRegisters[DISCRETE_SLOT].Dword;
  for (UINTN I = 0; I < DEVICE_REGISTER_COUNT; I++) {
    Word[D3DeviceRegistersWord + I] = Device[(I + 1) % DEVICE_REGISTER_COUNT];
  }
  Word[D3DeviceRegistersPendingWord] = 1;
  // Without a PCD protocol the value reads as FALSE.
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  Word[D3ColdPcdValueWord] =
      Pcd != NULL && Pcd->GetBoolEx(&gDisplayFeatureTokenSpaceGuid, PCD_D3_COLD_VALUE) ? 1 : 0;
}

// Integrated layout for "KTBDFIG1" to "KTBDFIG4".
VOID FillIntegrated(SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry, bool WithDiscrete) {
  if (WithDiscrete) {
    S.Patch.Word[IntegratedDiscreteRootPortNameWord] = GetRootPortName(S.This, DiscreteEntry(S));
  }
  bool RomMethod = S.Context->RomValid != 0 && (S.Context->ScanFlags & SCAN_FLAGS_ROM_METHOD) != 0 &&
                   (S.FinalFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) == 0;
  S.Patch.Word[RomMethodEnabledWord] = RomMethod ? 1 : 0;
  if (Entry->RootPortDevFn.Device() != 0) {
    S.Patch.Word[IntegratedRootPortNameWord] = GetRootPortName(S.This, Entry);
  }
}

// Four characters of the configured hardware ID, the first in the low byte.
UINT32 HardwareIdWord(const UINT8 *Chars) {
  return (UINT32)Chars[0] | ((UINT32)Chars[1] << 8) | ((UINT32)Chars[2] << 16) | ((UINT32)Chars[3] << 24);
}

VOID FillMux(SSDT_STEP &S) {
  const DISPLAY_CONFIG_TABLE *Config = S.Config;
  const DISPLAY_DEVICE_ENTRY *Discrete = DiscreteEntry(S);
  UINT32 *Word = S.Patch.Word;
  Word[MuxDiscreteRootPortNameWord] = GetRootPortName(S.This, Discrete);
  Word[MuxIntegratedRootPortNameWord] = GetRootPortName(S.This, &S.Devices->Entry[S.IntegratedIndex]);
  Word[MuxPowerDeviceIdWord] = Discrete->PowerDeviceId;
  Word[MuxPowerModeWord] = Discrete->PowerMode;
  Word[MuxHardwareIdWord] = HardwareIdWord(&Config->MuxHardwareId[0]);
  Word[MuxHardwareIdWord + 1] = HardwareIdWord(&Config->MuxHardwareId[4]);
  Word[MuxRenameFlagsWord] = Config->MuxRenameFlags;
}

// Fills the context for Rule (cleared first, but for the D3-cold layout) and has the
// platform install the table. Entry is the walk's entry, NULL after the walk.
VOID InstallRule(SSDT_STEP &S, const SSDT_RULE &Rule, const DISPLAY_DEVICE_ENTRY *Entry) {
  SSDT_PATCH_CALLBACK Callback = PatchIntegratedSsdt;
  if (Rule.Fill != SsdtFillD3Cold) {
    ClearPatch(S);
  }
  switch (Rule.Fill) {
  case SsdtFillDiscrete:
    FillDiscrete(S, Entry);
    Callback = PatchDiscreteSsdt;
    break;
  case SsdtFillD3Cold:
    FillD3Cold(S, Entry);
    Callback = PatchD3ColdSsdt;
    break;
  case SsdtFillIntegrated:
  case SsdtFillIntegratedAlone:
    FillIntegrated(S, Entry, Rule.Fill == SsdtFillIntegrated);
    break;
  case SsdtFillDiscretePortOnly:
    S.Patch.Word[IntegratedDiscreteRootPortNameWord] = GetRootPortName(S.This, DiscreteEntry(S));
    break;
  case SsdtFillAuxDiscrete:
    S.Patch.Word[DiscreteRootPortNameWord] = GetRootPortName(S.This, Entry);
    Callback = PatchDiscreteSsdt;
    break;
  case SsdtFillAuxIntegrated:
    // The integrated entry keeps its own index here (not entry 0), so its own root port
    // is the one named.
    if (Entry->RootPortDevFn.Device() != 0) {
      S.Patch.Word[IntegratedRootPortNameWord] = GetRootPortName(S.This, Entry);
    }
    break;
  case SsdtFillOvtp:
    S.Patch.Word[GpeMethodNameWord] = GetGpeMethodName(S.This, S.Config->OvtpGpeSource);
    Callback = PatchOvtpSsdt;
    break;
  case SsdtFillCnev:
    S.Patch.Word[GpeMethodNameWord] = GetGpeMethodName(S.This, S.Config->CnevGpeSource);
    S.Patch.Word[GpeRootPortNameWord] = GetRootPortName(S.This, DiscreteEntry(S));
    Callback = PatchCnevSsdt;
    break;
  case SsdtFillMux:
    FillMux(S);
    Callback = PatchMuxSsdt;
    break;
  }
  UINT64 OemTableId = Rule.OemTableId;
  // The status is not looked at: a missing template costs that one table only.
  S.This->InstallSsdt(S.This, &gDisplaySsdtFileGuid, &OemTableId, Callback, &S.Patch);
}

// The walk's rules for one present entry, in the table's order: those for the entry at
// the discrete index, then those at the integrated index, each point's first and second
// context.
VOID InstallEntryTables(SSDT_STEP &S, UINT8 Index, const DISPLAY_DEVICE_ENTRY *Entry) {
  for (UINTN R = 0; R < SSDT_RULE_COUNT; R++) {
    const SSDT_RULE &Rule = SSDT_RULES[R];
    UINT8 Target = Rule.For == SsdtForDiscrete ? S.DiscreteIndex : S.IntegratedIndex;
    if (Rule.When == SsdtAfterWalk || Target != Index) {
      continue;
    }
    UINT8 Failed = FirstFailingPart(S, Rule, Index, Entry);
    if (Failed == SsdtHolds) {
      InstallRule(S, Rule, Entry);
    }
  }
}

VOID InstallTrailingTables(SSDT_STEP &S) {
  for (UINTN R = 0; R < SSDT_RULE_COUNT; R++) {
    const SSDT_RULE &Rule = SSDT_RULES[R];
    if (Rule.When != SsdtAfterWalk) {
      continue;
    }
    UINT8 Failed = FirstFailingPart(S, Rule, S.DiscreteIndex, NULL);
    if (Failed == SsdtHolds) {
      InstallRule(S, Rule, NULL);
    }
  }
}

} // namespace

VOID InstallDisplaySsdts(DISPLAY_FEATURE_CONTEXT *Context, UINT8 IntegratedIndex, UINT8 DiscreteIndex,
                         UINT32 StartFlags, UINT32 FinalFlags) {
  SSDT_STEP S;
  S.Context = Context;
  S.This = Context->PlatformTable;
  S.Config = Context->ConfigTable;
  S.Devices = Context->DeviceTable;
  S.IntegratedIndex = IntegratedIndex;
  S.DiscreteIndex = DiscreteIndex;
  S.StartFlags = StartFlags;
  S.FinalFlags = FinalFlags;
  ClearPatch(S);

  if ((S.Config->Options & CONFIG_OPTION_NO_SSDTS) == 0) {
    for (UINT8 Index = 0; Index < DISPLAY_DEVICE_MAX_ENTRIES; Index++) {
      const DISPLAY_DEVICE_ENTRY *Entry = &S.Devices->Entry[Index];
      if (!HasFlag(Entry, DISPLAY_DEVICE_VALID)) {
        break;
      }
      if (HasFlag(Entry, DISPLAY_DEVICE_PRESENT)) {
        InstallEntryTables(S, Index, Entry);
      }
    }
    InstallTrailingTables(S);
  }
  S.This->PostCode(POST_CODE_PUBLISH_DONE);
}
