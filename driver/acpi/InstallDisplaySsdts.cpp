// SPDX-License-Identifier: BSD-2-Clause-Patent
// Phase 3 of the ready-to-boot worker: chooses the display SSDTs the board's display
// configuration calls for, fills one patch context for each and has the platform
// install it through the table's patch callback.
#include "Driver.h"
#include "PciConfig.h"

namespace {

constexpr UINT64 KTBDFDG1 = Signature64("KTBDFDG1");
constexpr UINT64 KTBDFDG2 = Signature64("KTBDFDG2");
constexpr UINT64 KTBD3CLD = Signature64("KTBD3CLD");
constexpr UINT64 KTBDFIG1 = Signature64("KTBDFIG1");
constexpr UINT64 KTBDFIG2 = Signature64("KTBDFIG2");
constexpr UINT64 KTBDFIG3 = Signature64("KTBDFIG3");
constexpr UINT64 KTBDFIG4 = Signature64("KTBDFIG4");
constexpr UINT64 KTBDFIG5 = Signature64("KTBDFIG5");
constexpr UINT64 CDFAADG1 = Signature64("CDFAADG1");
constexpr UINT64 CDFAADG2 = Signature64("CDFAADG2");
constexpr UINT64 CDFAAIG1 = Signature64("CDFAAIG1");
constexpr UINT64 CDFAAIG2 = Signature64("CDFAAIG2");
constexpr UINT64 DFDGOVTP = Signature64("DFDGOVTP");
constexpr UINT64 DFDGCNEV = Signature64("DFDGCNEV");
constexpr UINT64 KTBSMMUX = Signature64("KTBSMMUX");

// ScanFlags bits that mean the board runs in a hybrid (switchable) mode.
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

VOID Install(SSDT_STEP &S, UINT64 Id, SSDT_PATCH_CALLBACK Callback) {
  UINT64 OemTableId = Id;
  // The status is not looked at: a missing template costs that one table only.
  S.This->InstallSsdt(S.This, &gDisplaySsdtFileGuid, &OemTableId, Callback, &S.Patch);
}

const DISPLAY_DEVICE_ENTRY *DiscreteEntry(const SSDT_STEP &S) {
  return &S.Devices->Entry[S.DiscreteIndex];
}

// A discrete entry that exists and is of the graphics vendor this driver serves.
bool HasOwnDiscrete(const SSDT_STEP &S) {
  return IsValidIndex(S.DiscreteIndex) && !HasFlag(DiscreteEntry(S), DISPLAY_DEVICE_OTHER_VENDOR);
}

bool D3ColdWanted(const SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry) {
  return HasFlag(Entry, DISPLAY_DEVICE_D3_COLD) && (S.StartFlags & PLATFORM_FLAG_D3_COLD) != 0;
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

VOID InstallEntryTables(SSDT_STEP &S, UINT8 Index, const DISPLAY_DEVICE_ENTRY *Entry) {
  bool Discrete = Entry->Kind != DISPLAY_DEVICE_KIND_INTEGRATED;
  bool BehindBridge = EntryBridgeDepth(Entry) != 0;
  bool OnRootBus = Entry->RootPortDevFn.Device() == 0;

  ClearPatch(S);
  if (Discrete && Index == S.DiscreteIndex) {
    FillDiscrete(S, Entry);
    Install(S, BehindBridge ? KTBDFDG2 : KTBDFDG1, PatchDiscreteSsdt);
    if (D3ColdWanted(S, Entry)) {
      FillD3Cold(S, Entry);
      Install(S, KTBD3CLD, PatchD3ColdSsdt);
    }
  } else if (IsValidIndex(S.DiscreteIndex) && Index == S.IntegratedIndex) {
    FillIntegrated(S, Entry, true);
    Install(S, OnRootBus ? KTBDFIG1 : KTBDFIG2, PatchIntegratedSsdt);
  } else if (S.DiscreteIndex == DEVICE_INDEX_NONE && Index == S.IntegratedIndex) {
    FillIntegrated(S, Entry, false);
    Install(S, OnRootBus ? KTBDFIG3 : KTBDFIG4, PatchIntegratedSsdt);
  }

  ClearPatch(S);
  if ((S.FinalFlags & PLATFORM_FLAG_DISCRETE_AUX_TABLES) != 0 && Discrete && Index == S.DiscreteIndex) {
    if (!BehindBridge && HasFlag(Entry, DISPLAY_DEVICE_OTHER_VENDOR)) {
      return;
    }
    S.Patch.Word[DiscreteRootPortNameWord] = GetRootPortName(S.This, Entry);
    Install(S, BehindBridge ? CDFAADG2 : CDFAADG1, PatchDiscreteSsdt);
  } else if (!Discrete && Index == S.IntegratedIndex) {
    // The integrated entry keeps its own index here (not entry 0), so its own root port
    // is the one named.
    if (!OnRootBus) {
      S.Patch.Word[IntegratedRootPortNameWord] = GetRootPortName(S.This, Entry);
    }
    Install(S, OnRootBus ? CDFAAIG1 : CDFAAIG2, PatchIntegratedSsdt);
  }
}

// Four characters of the configured hardware ID, the first in the low byte.
UINT32 HardwareIdWord(const UINT8 *Chars) {
  return (UINT32)Chars[0] | ((UINT32)Chars[1] << 8) | ((UINT32)Chars[2] << 16) | ((UINT32)Chars[3] << 24);
}

VOID InstallTrailingTables(SSDT_STEP &S) {
  const DISPLAY_CONFIG_TABLE *Config = S.Config;
  if (S.IntegratedIndex == DEVICE_INDEX_NONE && HasOwnDiscrete(S)) {
    ClearPatch(S);
    S.Patch.Word[IntegratedDiscreteRootPortNameWord] = GetRootPortName(S.This, DiscreteEntry(S));
    Install(S, KTBDFIG5, PatchIntegratedSsdt);
  }
  if (Config->OvtpGpeSource != CONFIG_GPE_NONE && HasOwnDiscrete(S)) {
    ClearPatch(S);
    S.Patch.Word[GpeMethodNameWord] = GetGpeMethodName(S.This, Config->OvtpGpeSource);
    Install(S, DFDGOVTP, PatchOvtpSsdt);
  }
  if (Config->CnevGpeSource != CONFIG_GPE_NONE && (S.Context->ScanFlags & SCAN_FLAGS_SWITCHABLE_ANY) != 0 &&
      HasOwnDiscrete(S)) {
    ClearPatch(S);
    S.Patch.Word[GpeMethodNameWord] = GetGpeMethodName(S.This, Config->CnevGpeSource);
    S.Patch.Word[GpeRootPortNameWord] = GetRootPortName(S.This, DiscreteEntry(S));
    Install(S, DFDGCNEV, PatchCnevSsdt);
  }
  if ((Config->MuxOptions & CONFIG_MUX_INSTALL_TABLE) != 0 && IsValidIndex(S.IntegratedIndex) &&
      HasOwnDiscrete(S)) {
    ClearPatch(S);
    const DISPLAY_DEVICE_ENTRY *Discrete = DiscreteEntry(S);
    UINT32 *Word = S.Patch.Word;
    Word[MuxDiscreteRootPortNameWord] = GetRootPortName(S.This, Discrete);
    Word[MuxIntegratedRootPortNameWord] = GetRootPortName(S.This, &S.Devices->Entry[S.IntegratedIndex]);
    Word[MuxPowerDeviceIdWord] = Discrete->PowerDeviceId;
    Word[MuxPowerModeWord] = Discrete->PowerMode;
    Word[MuxHardwareIdWord] = HardwareIdWord(&Config->MuxHardwareId[0]);
    Word[MuxHardwareIdWord + 1] = HardwareIdWord(&Config->MuxHardwareId[4]);
    Word[MuxRenameFlagsWord] = Config->MuxRenameFlags;
    Install(S, KTBSMMUX, PatchMuxSsdt);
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
    WalkDeviceTable(S.Devices, DeviceWalkToInvalid, [&](UINTN Index, const DISPLAY_DEVICE_ENTRY *Entry) {
      if (HasFlag(Entry, DISPLAY_DEVICE_PRESENT)) {
        InstallEntryTables(S, (UINT8)Index, Entry);
      }
      return true;
    });
    InstallTrailingTables(S);
  }
  S.This->PostCode(POST_CODE_PUBLISH_DONE);
}
