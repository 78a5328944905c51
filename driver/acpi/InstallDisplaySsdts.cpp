// SPDX-License-Identifier: BSD-2-Clause-Patent
// Phase 3 of the ready-to-boot worker: chooses the display SSDTs the board's display
// configuration calls for, fills one patch context for each and has the platform
// install it through the table's patch callback.
#include "Driver.h"
#include "PciConfig.h"

namespace {

constexpr UINT8 PCI_FUNCTION_0 = 0;
constexpr UINT8 PCI_FUNCTION_1 = 1;
constexpr UINT8 PCI_DEVICE_0 = 0;

// The state shared by the helpers below for one run. The inputs are set once by
// InstallDisplaySsdts and then only read, while Patch is rewritten from rule to rule.
struct SSDT_STEP {
  DISPLAY_FEATURE_CONTEXT *Context;
  PLATFORM_TABLE_PROTOCOL *This;
  const DISPLAY_CONFIG_TABLE *Config;
  const DISPLAY_DEVICE_TABLE *Devices;
  // Either index can be out of range, so the rule conditions test it before a fill uses it to
  // address Devices->Entry.
  UINT8 IntegratedIndex;
  UINT8 DiscreteIndex;
  // The D3-cold decisions read StartFlags. The auxiliary-table test and the ROM method decision
  // read FinalFlags, so the two sets are not interchangeable.
  UINT32 StartFlags;
  UINT32 FinalFlags;
  SSDT_PATCH_CONTEXT Patch; // one context serves every table, cleared between them
};

// With a mask of several bits, one set bit is enough for true.
bool HasFlag(const DISPLAY_DEVICE_ENTRY *Entry, UINT32 Flag) {
  return (Entry->Flags & Flag) != 0;
}
bool IsValidIndex(UINT8 Index) {
  return Index < DISPLAY_DEVICE_MAX_ENTRIES;
}

// A fill writes only the words it has a value for and relies on this for the rest, so a word left
// alone reaches the patch callback as 0.
VOID ClearPatch(SSDT_STEP &S) {
  ZeroMem(&S.Patch, sizeof(S.Patch));
}

// Does no range check of its own. Callers need IsValidIndex(S.DiscreteIndex) to have held, which
// for a rule means SsdtDiscreteValid stands in its condition.
const DISPLAY_DEVICE_ENTRY *DiscreteEntry(const SSDT_STEP &S) {
  return &S.Devices->Entry[S.DiscreteIndex];
}

// What the decision events carry of an entry and of a context word's source.
[[maybe_unused]] UINT32 EntryIndexOf(const SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry) {
  // Pointer subtraction gives the index, so Entry must point into S.Devices->Entry and not at a
  // copy.
  return (UINT32)(Entry - S.Devices->Entry);
}
[[maybe_unused]] UINT32 PortSource(const SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry) {
  return DECISION_VALUE(EntryPort, EntryIndexOf(S, Entry), Entry->RootPortDevFn.Raw);
}
// The entry a rule's event reports: the walk's, or after the walk the discrete entry.
[[maybe_unused]] const DISPLAY_DEVICE_ENTRY *LookedAt(const SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry) {
  // Can still be NULL, when there is no walk entry and the discrete index is out of range.
  // RULE_DECISION tests for that and then reports DEVICE_INDEX_NONE with zero flags and shape.
  return Entry != NULL ? Entry : IsValidIndex(S.DiscreteIndex) ? DiscreteEntry(S) : NULL;
}
#define RULE_DECISION(Event, S, Rule, Part, Entry)                                                           \
  DECISION(Event, (Rule), (Part),                                                                            \
           LookedAt((S), (Entry)) != NULL ? EntryIndexOf((S), LookedAt((S), (Entry))) : DEVICE_INDEX_NONE,   \
           LookedAt((S), (Entry)) != NULL ? LookedAt((S), (Entry))->Flags : 0,                               \
           LookedAt((S), (Entry)) != NULL ? LookedAt((S), (Entry))->Kind : 0,                                \
           LookedAt((S), (Entry)) != NULL ? LookedAt((S), (Entry))->RootPortDevFn.Raw : 0, 0)
#define WORD_DECISION(S, Index, Source, Argument)                                                            \
  DECISION(SsdtWord, (Index), (S).Patch.Word[(Index)], (Source), (Argument))

// Needs both the entry's own flag and the platform-wide one from StartFlags. Conditions can test
// the two separately through SsdtEntryD3Cold and SsdtStartD3Cold.
bool D3ColdWanted(const SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry) {
  return HasFlag(Entry, DISPLAY_DEVICE_D3_COLD) && (S.StartFlags & PLATFORM_FLAG_D3_COLD) != 0;
}

// One test of a rule's condition. Entry is the entry a walk rule is looked at for; the
// board's rules test no entry of the walk, and their parts reach the discrete entry only
// after SsdtDiscreteValid has held.
OUT_OF_LINE bool TestHolds(const SSDT_STEP &S, UINT8 Test, UINT8 Index, const DISPLAY_DEVICE_ENTRY *Entry) {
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
    return (S.Context->ScanFlags & SCAN_FLAGS_SWITCHABLE_ANY) != 0;
  case SsdtMuxTable:
    return (S.Config->MuxOptions & CONFIG_MUX_INSTALL_TABLE) != 0;
  default:
    return false;
  }
}

// The first part of Rule's condition that fails, SsdtHolds when none does.
UINT8 FirstFailingPart(const SSDT_STEP &S, const SSDT_RULE &Rule, UINT8 Index,
                       const DISPLAY_DEVICE_ENTRY *Entry) {
  // SsdtHolds ends a condition shorter than SSDT_RULE_PARTS. Parts are tested in order and the
  // first failure stops the loop, so a range check must stand before the part that relies on it.
  for (UINTN P = 0; P < SSDT_RULE_PARTS && Rule.Part[P] != SsdtHolds; P++) {
    UINT8 Part = Rule.Part[P];
    // A part fails when the test result equals its NOT bit: a plain part (false) fails on a false
    // test, a negated part (true) fails on a true one.
    if (TestHolds(S, Part & SSDT_PART_TEST, Index, Entry) == ((Part & SSDT_PART_NOT) != 0)) {
      return Part;
    }
  }
  return SsdtHolds;
}

// Discrete layout for "KTBDFDG1" and "KTBDFDG2", after its root-port name word.
VOID FillDiscrete(SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry) {
  S.Patch.Word[PowerResourcesEnabledWord] = D3ColdWanted(S, Entry) ? 1 : 0;
  WORD_DECISION(S, PowerResourcesEnabledWord, SsdtWordPowerResources, EntryIndexOf(S, Entry));
}

VOID CopyWords(UINT32 *Destination, const UINT32 *Source, UINTN Count) {
  for (UINTN I = 0; I < Count; I++) {
    Destination[I] = Source[I];
  }
}

// The D3-cold layout's three bridge blocks: root port, second and third bridge, each its
// registers and then its pending word.
constexpr UINT32 D3_BRIDGE_BLOCKS = 3;
constexpr UINTN D3_BRIDGE_BLOCK_WORDS = BRIDGE_REGISTER_COUNT + 1;
static_assert(D3RootPortRegistersPendingWord == D3RootPortRegistersWord + BRIDGE_REGISTER_COUNT &&
                  D3SecondBridgeRegistersWord == D3RootPortRegistersWord + D3_BRIDGE_BLOCK_WORDS &&
                  D3ThirdBridgeRegistersWord == D3RootPortRegistersWord + 2 * D3_BRIDGE_BLOCK_WORDS &&
                  D3ThirdBridgeRegistersPendingWord == D3ThirdBridgeRegistersWord + BRIDGE_REGISTER_COUNT,
              "bridge blocks");

// D3-cold layout, over the discrete layout just used: word 0 stays.
VOID FillD3Cold(SSDT_STEP &S, const DISPLAY_DEVICE_ENTRY *Entry) {
  UINT32 *Word = S.Patch.Word;
  const DISPLAY_FEATURE_CONTEXT *Context = S.Context;
  UINT8 Bus = EntryBus(Entry);
  [[maybe_unused]] UINT32 Index = EntryIndexOf(S, Entry);
  WORD_DECISION(S, D3RootPortNameWord, SsdtWordKept, 0);
  Word[D3ColdConfigWord] = Entry->D3ColdConfig;
  WORD_DECISION(S, D3ColdConfigWord, SsdtWordEntryField,
                DECISION_VALUE(EntryField, Index, SsdtFieldD3ColdConfig));
  Word[D3RootPortDeviceWord] = Entry->RootPortDevFn.Device();
  WORD_DECISION(S, D3RootPortDeviceWord, SsdtWordEntryField,
                DECISION_VALUE(EntryField, Index, SsdtFieldRootPortDevice));
  Word[D3RootPortFunctionWord] = Entry->RootPortDevFn.Function();
  WORD_DECISION(S, D3RootPortFunctionWord, SsdtWordEntryField,
                DECISION_VALUE(EntryField, Index, SsdtFieldRootPortFunction));
  Word[D3BusWord] = Bus;
  WORD_DECISION(S, D3BusWord, SsdtWordEntryField, DECISION_VALUE(EntryField, Index, SsdtFieldBus));
  bool OtherVendor = HasFlag(Entry, DISPLAY_DEVICE_OTHER_VENDOR);
  Word[D3Function0SubsystemIdsWord] =
      OtherVendor
          ? 0
          : S.This->PciRead32(S.This, Bus, PCI_DEVICE_0, PCI_FUNCTION_0, PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
  WORD_DECISION(S, D3Function0SubsystemIdsWord, OtherVendor ? SsdtWordOtherVendor : SsdtWordSubsystemIds,
                OtherVendor ? Index : DECISION_VALUE(PciAddress, PCI_FUNCTION_0, PCI_DEVICE_0, Bus));
  Word[D3Function1SubsystemIdsWord] =
      OtherVendor
          ? 0
          : S.This->PciRead32(S.This, Bus, PCI_DEVICE_0, PCI_FUNCTION_1, PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
  WORD_DECISION(S, D3Function1SubsystemIdsWord, OtherVendor ? SsdtWordOtherVendor : SsdtWordSubsystemIds,
                OtherVendor ? Index : DECISION_VALUE(PciAddress, PCI_FUNCTION_1, PCI_DEVICE_0, Bus));
  Word[D3DeviceInfoPendingWord] = 1;
  WORD_DECISION(S, D3DeviceInfoPendingWord, SsdtWordPending, 0);
  // The registers saved for the discrete device, from its fixed capture slot: the three
  // bridge blocks, each followed by its pending word, then the device's own.
  const BRIDGE_REGISTERS *Bridges[] = {&Context->RootPortRegisters[DISCRETE_SLOT],
                                       &Context->SecondBridgeRegisters[DISCRETE_SLOT],
                                       &Context->ThirdBridgeRegisters[DISCRETE_SLOT]};
  for (UINT32 B = 0; B < D3_BRIDGE_BLOCKS; B++) {
    UINTN First = D3RootPortRegistersWord + B * D3_BRIDGE_BLOCK_WORDS;
    CopyWords(&Word[First], Bridges[B]->Dword, BRIDGE_REGISTER_COUNT);
    for (UINT32 I = 0; I < BRIDGE_REGISTER_COUNT; I++) {
      WORD_DECISION(S, First + I, SsdtWordCapture,
                    DECISION_VALUE(CaptureWord, SsdtCaptureRootPort + B, I, DISCRETE_SLOT));
    }
    Word[First + BRIDGE_REGISTER_COUNT] = 1;
    WORD_DECISION(S, First + BRIDGE_REGISTER_COUNT, SsdtWordPending, 0);
  }
  // Config dwords 0x04, 0x18, 0x1C, 0x24, then 0x00.
  const UINT32 *Device = Context->DeviceRegisters[DISCRETE_SLOT].Dword;
  CopyWords(&Word[D3DeviceRegistersWord], &Device[1], DEVICE_REGISTER_COUNT - 1);
  Word[D3DeviceRegistersWord + DEVICE_REGISTER_COUNT - 1] = Device[0];
  for (UINTN I = 0; I < DEVICE_REGISTER_COUNT; I++) {
    [[maybe_unused]] UINTN From = I + 1 < DEVICE_REGISTER_COUNT ? I + 1 : 0;
    WORD_DECISION(S, D3DeviceRegistersWord + I, SsdtWordCapture,
                  DECISION_VALUE(CaptureWord, SsdtCaptureDevice, From, DISCRETE_SLOT));
  }
  Word[D3DeviceRegistersPendingWord] = 1;
  WORD_DECISION(S, D3DeviceRegistersPendingWord, SsdtWordPending, 0);
  // Without a PCD protocol the value reads as FALSE.
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  Word[D3ColdPcdValueWord] =
      Pcd != NULL && Pcd->GetBoolEx(&gDisplayFeatureTokenSpaceGuid, PCD_D3_COLD_VALUE) ? 1 : 0;
  WORD_DECISION(S, D3ColdPcdValueWord, SsdtWordPcd, DECISION_VALUE(PcdWord, PCD_D3_COLD_VALUE, Pcd != NULL));
}

// Integrated layout for "KTBDFIG1" to "KTBDFIG4", after the discrete root port's name word
// (when it names one) and before the entry's own root port's.
VOID FillIntegrated(SSDT_STEP &S, bool WithDiscrete) {
  if (!WithDiscrete) {
    WORD_DECISION(S, IntegratedDiscreteRootPortNameWord, SsdtWordNoDiscrete, 0);
  }
  bool RomMethod = S.Context->RomValid != 0 && (S.Context->ScanFlags & SCAN_FLAGS_ROM_CAPTURE) != 0 &&
                   (S.FinalFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) == 0;
  S.Patch.Word[RomMethodEnabledWord] = RomMethod ? 1 : 0;
  WORD_DECISION(S, RomMethodEnabledWord, SsdtWordRomMethod,
                DECISION_VALUE(RomMethod, S.Context->RomValid, S.Context->ScanFlags));
}

// Four characters of the configured hardware ID, the first in the low byte.
UINT32 HardwareIdWord(const UINT8 *Chars) {
  UINT32 Word;
  __builtin_memcpy(&Word, Chars, sizeof(Word)); // little-endian: the first character is the low byte
  return Word;
}

// Mux layout for "KTBDFMX1", after its two root-port name words.
VOID FillMux(SSDT_STEP &S) {
  const DISPLAY_CONFIG_TABLE *Config = S.Config;
  const DISPLAY_DEVICE_ENTRY *Discrete = DiscreteEntry(S);
  UINT32 *Word = S.Patch.Word;
  Word[MuxPowerDeviceIdWord] = Discrete->PowerDeviceId;
  WORD_DECISION(S, MuxPowerDeviceIdWord, SsdtWordEntryField,
                DECISION_VALUE(EntryField, EntryIndexOf(S, Discrete), SsdtFieldPowerDeviceId));
  Word[MuxPowerModeWord] = Discrete->PowerMode;
  WORD_DECISION(S, MuxPowerModeWord, SsdtWordEntryField,
                DECISION_VALUE(EntryField, EntryIndexOf(S, Discrete), SsdtFieldPowerMode));
  Word[MuxHardwareIdWord] = HardwareIdWord(&Config->MuxHardwareId[0]);
  WORD_DECISION(S, MuxHardwareIdWord, SsdtWordConfigBytes,
                DECISION_VALUE(ConfigBytes, offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId),
                               offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId) + 3));
  Word[MuxHardwareIdWord + 1] = HardwareIdWord(&Config->MuxHardwareId[4]);
  WORD_DECISION(S, MuxHardwareIdWord + 1, SsdtWordConfigBytes,
                DECISION_VALUE(ConfigBytes, offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId) + 4,
                               offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId) + 7));
  Word[MuxRenameFlagsWord] = Config->MuxRenameFlags;
  WORD_DECISION(S, MuxRenameFlagsWord, SsdtWordConfigBytes,
                DECISION_VALUE(ConfigBytes, offsetof(DISPLAY_CONFIG_TABLE, MuxRenameFlags),
                               offsetof(DISPLAY_CONFIG_TABLE, MuxRenameFlags)));
}

// The root port whose name a fill writes first, into word 0 (NULL: the layout starts
// otherwise): the walk's entry for the discrete layouts, the discrete entry for the
// integrated and mux layouts.
const DISPLAY_DEVICE_ENTRY *FirstPort(const SSDT_STEP &S, UINT8 Fill, const DISPLAY_DEVICE_ENTRY *Entry) {
  switch (Fill) {
  case SsdtFillDiscrete:
  case SsdtFillAuxDiscrete:
    return Entry;
  case SsdtFillIntegrated:
  case SsdtFillDiscretePortOnly:
  case SsdtFillMux:
    return DiscreteEntry(S);
  default:
    return NULL;
  }
}
static_assert(DiscreteRootPortNameWord == 0 && IntegratedDiscreteRootPortNameWord == 0 &&
                  MuxDiscreteRootPortNameWord == 0,
              "word 0 names the first root port");
static_assert(GpeRootPortNameWord == 1 && MuxIntegratedRootPortNameWord == 1, "word 1 names the second");

// Fills the context for Rule (cleared first, but for the D3-cold layout) and has the
// platform install the table. Entry is the walk's entry, NULL after the walk. Each layout's
// words are filled in their order; the root-port and GPE names, each a platform call, are
// asked for in one place each.
VOID InstallRule(SSDT_STEP &S, const SSDT_RULE &Rule, const DISPLAY_DEVICE_ENTRY *Entry) {
  UINT8 Fill = Rule.Fill;
  UINT32 *Word = S.Patch.Word;
  if (Fill != SsdtFillD3Cold) {
    ClearPatch(S);
  }
  if (const DISPLAY_DEVICE_ENTRY *Port = FirstPort(S, Fill, Entry)) {
    Word[0] = GetRootPortName(S.This, Port);
    WORD_DECISION(S, 0, SsdtWordRootPortName, PortSource(S, Port));
  }
  if (Fill == SsdtFillOvtp || Fill == SsdtFillCnev) {
    UINT8 Source = Fill == SsdtFillOvtp ? S.Config->OvtpGpeSource : S.Config->CnevGpeSource;
    Word[GpeMethodNameWord] = GetGpeMethodName(S.This, Source);
    WORD_DECISION(S, GpeMethodNameWord, SsdtWordGpeName,
                  DECISION_VALUE(GpeSource,
                                 Fill == SsdtFillOvtp ? offsetof(DISPLAY_CONFIG_TABLE, OvtpGpeSource)
                                                      : offsetof(DISPLAY_CONFIG_TABLE, CnevGpeSource),
                                 Source));
  }
  // The second root port: the discrete entry's for the GPE layout, the integrated entry's
  // for the mux layout.
  if (Fill == SsdtFillCnev || Fill == SsdtFillMux) {
    const DISPLAY_DEVICE_ENTRY *Port =
        Fill == SsdtFillCnev ? DiscreteEntry(S) : &S.Devices->Entry[S.IntegratedIndex];
    Word[1] = GetRootPortName(S.This, Port);
    WORD_DECISION(S, 1, SsdtWordRootPortName, PortSource(S, Port));
  }
  SSDT_PATCH_CALLBACK Callback = PatchIntegratedSsdt;
  switch (Fill) {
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
    FillIntegrated(S, Fill == SsdtFillIntegrated);
    break;
  case SsdtFillAuxDiscrete:
    Callback = PatchDiscreteSsdt;
    break;
  case SsdtFillOvtp:
    Callback = PatchOvtpSsdt;
    break;
  case SsdtFillCnev:
    Callback = PatchCnevSsdt;
    break;
  case SsdtFillMux:
    FillMux(S);
    Callback = PatchMuxSsdt;
    break;
  }
  // The integrated layouts end with the entry's own root port's name, when it has one. The
  // auxiliary integrated table keeps the integrated entry's own index here (not entry 0),
  // so its own root port is the one named.
  if (Fill == SsdtFillIntegrated || Fill == SsdtFillIntegratedAlone || Fill == SsdtFillAuxIntegrated) {
    if (Entry->RootPortDevFn.Device() != 0) {
      Word[IntegratedRootPortNameWord] = GetRootPortName(S.This, Entry);
      WORD_DECISION(S, IntegratedRootPortNameWord, SsdtWordRootPortName, PortSource(S, Entry));
    } else if (Fill != SsdtFillAuxIntegrated) {
      WORD_DECISION(S, IntegratedRootPortNameWord, SsdtWordNoRootPort, EntryIndexOf(S, Entry));
    }
  }
  RULE_DECISION(SsdtInstalled, S, (UINT32)(&Rule - SSDT_RULES), SsdtHolds, Entry);
  UINT64 OemTableId = Rule.OemTableId;
  // The status is not looked at: a missing template costs that one table only.
  S.This->InstallSsdt(S.This, &gDisplaySsdtFileGuid, &OemTableId, Callback, &S.Patch);
}

// Rule R for Entry (NULL after the walk) at Index: installed when its condition holds,
// else told with the part that failed.
VOID EvaluateRule(SSDT_STEP &S, UINTN R, UINT8 Index, const DISPLAY_DEVICE_ENTRY *Entry) {
  const SSDT_RULE &Rule = SSDT_RULES[R];
  UINT8 Failed = FirstFailingPart(S, Rule, Index, Entry);
  if (Failed == SsdtHolds) {
    InstallRule(S, Rule, Entry);
  } else {
    RULE_DECISION(SsdtSkipped, S, (UINT32)R, Failed, Entry);
  }
}

// The walk's rules for one present entry, in the table's order: those for the entry at
// the discrete index, then those at the integrated index, each point's first and second
// context.
VOID InstallEntryTables(SSDT_STEP &S, UINT8 Index, const DISPLAY_DEVICE_ENTRY *Entry) {
  for (UINTN R = 0; R < SSDT_RULE_COUNT; R++) {
    const SSDT_RULE &Rule = SSDT_RULES[R];
    UINT8 Target = Rule.For == SsdtForDiscrete ? S.DiscreteIndex : S.IntegratedIndex;
    if (Rule.When != SsdtAfterWalk && Target == Index) {
      EvaluateRule(S, R, Index, Entry);
    }
  }
}

VOID InstallTrailingTables(SSDT_STEP &S) {
  for (UINTN R = 0; R < SSDT_RULE_COUNT; R++) {
    if (SSDT_RULES[R].When == SsdtAfterWalk) {
      EvaluateRule(S, R, S.DiscreteIndex, NULL);
    }
  }
}

#if defined(DF_DECISION_TRACE)
// The walk rules whose entry the walk never came to, each with why: no such entry, the
// walk ended before it, or it is not present.
VOID RecordUnvisited(const SSDT_STEP &S) {
  for (UINTN R = 0; R < SSDT_RULE_COUNT; R++) {
    const SSDT_RULE &Rule = SSDT_RULES[R];
    UINT8 Target = Rule.For == SsdtForDiscrete ? S.DiscreteIndex : S.IntegratedIndex;
    if (Rule.When == SsdtAfterWalk) {
      continue;
    }
    if (!IsValidIndex(Target)) {
      DECISION(SsdtSkipped, R, SsdtTargetInvalid, Target, 0, 0, 0, 0);
      continue;
    }
    const DISPLAY_DEVICE_ENTRY *Entry = &S.Devices->Entry[Target];
    UINT8 End = 0;
    while (End <= Target && HasFlag(&S.Devices->Entry[End], DISPLAY_DEVICE_VALID)) {
      End++;
    }
    if (End <= Target) {
      DECISION(SsdtSkipped, R, SsdtTargetUnreached, Target, Entry->Flags, Entry->Kind,
               Entry->RootPortDevFn.Raw, End);
    } else if (!HasFlag(Entry, DISPLAY_DEVICE_PRESENT)) {
      DECISION(SsdtSkipped, R, SsdtTargetAbsent, Target, Entry->Flags, Entry->Kind, Entry->RootPortDevFn.Raw,
               0);
    }
  }
}
#endif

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
  DECISION(SsdtStep, IntegratedIndex, DiscreteIndex, StartFlags, FinalFlags, Context->ScanFlags);
  DECISION(SsdtConfig, Context->RomValid, S.Config->Options, S.Config->OvtpGpeSource, S.Config->CnevGpeSource,
           S.Config->MuxOptions);

  if ((S.Config->Options & CONFIG_OPTION_NO_SSDTS) == 0) {
    WalkDeviceTable(S.Devices, DeviceWalkToInvalid, [&](UINTN Index, const DISPLAY_DEVICE_ENTRY *Entry) {
      if (HasFlag(Entry, DISPLAY_DEVICE_PRESENT)) {
        InstallEntryTables(S, (UINT8)Index, Entry);
      }
      return true;
    });
    InstallTrailingTables(S);
#if defined(DF_DECISION_TRACE)
    RecordUnvisited(S);
#endif
  } else {
    for (UINTN R = 0; R < SSDT_RULE_COUNT; R++) {
      DECISION(SsdtSkipped, R, SsdtNoSsdts, DEVICE_INDEX_NONE, 0, 0, 0, 0);
    }
  }
  S.This->PostCode(POST_CODE_PUBLISH_DONE);
}
