// SPDX-License-Identifier: BSD-2-Clause-Patent
// The "scan" and "optionRom" sections, from the scan's own events (DecisionTrace.h, 1..63).
#include <map>
#include <optional>

#include "DecisionFacts.h"
#include "DecisionsScan.h"
#include "DisplayContext.h"
#include "DisplayTables.h"
#include "GpuFamilies.h"
#include "OptionRomLayout.h"
#include "PciConfig.h"
#include "ReasonText.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

// Turns the scan's decoded decision events into two report sections: what became of each device
// table entry, and whether an option ROM was captured. Both sections read the same ScanFacts and
// check for the start event, the device table and the end of the walk in that order, so that a log
// which breaks off gets a reason for the point it reached. The entry, primary and GPU step texts
// are pieces of the scan section. SummarizeScan condenses the same facts, and
// SwitchableScanFlagsCause words an explanation from that summary.
constexpr uint16_t CAPTURE_SLOT_ENTRIES = DISPLAY_DEVICE_CAPTURE_SLOTS;
// Depth is a bit set, not a count: bit 0 says the first bridge was crossed and bit 1 the second,
// so 0x03 means both.
constexpr uint32_t DEPTH_BOTH_BRIDGES = 0x03;
// The two vendor IDs IsGraphicsVendor takes: the vendor, and the one that differs in the
// bit its mask leaves out.
const std::string OWN_VENDORS =
    Hex(GRAPHICS_VENDOR_ID, 4) + ", " + Hex(GRAPHICS_VENDOR_ID | (uint16_t)~GRAPHICS_VENDOR_MASK, 4);

std::string KindName(bool Discrete) {
  return Discrete ? "discrete" : "integrated";
}

// An entry's location, from its DecisionEntryPath.
struct PathView {
  bool Discrete;
  TABLE_DEVFN RootPort, Device;
  uint32_t RootPortVendor;
  uint8_t SecondaryBus, FirstBridgeBus, SecondBridgeBus, Depth;
  // The casts keep only the low byte of the devfn, bus and depth values. RootPortVendor stays at
  // 32 bits here and is narrowed to 16 where it is compared.
  explicit PathView(const DECISION_FIELDS<DecisionEntryPath> &P)
      : Discrete(P.Kind != 0), RootPort{(uint8_t)P.RootPortDevFn}, Device{(uint8_t)P.DeviceDevFn},
        RootPortVendor(P.RootPortVendor), SecondaryBus((uint8_t)P.SecondaryBus),
        FirstBridgeBus((uint8_t)P.FirstBridgeBus), SecondBridgeBus((uint8_t)P.SecondBridgeBus),
        Depth((uint8_t)P.Depth) {}
  // Device number 0 stands for "no root port", whatever the function number says; such an entry
  // sits directly on bus 0.
  bool HasRootPort() const { return RootPort.Device() != 0; }
  std::string RootPortText() const { return Pci(0, RootPort.Device(), RootPort.Function()); }
  // The deepest bridge decides, so bit 1 is tested before bit 0: Depth 0x03 gives SecondBridgeBus,
  // 0x01 gives FirstBridgeBus, and 0 gives the root port's secondary bus. Testing bit 0 first
  // would place a device behind two bridges on the wrong bus.
  uint8_t DeviceBus() const {
    return !HasRootPort()       ? 0
           : (Depth & 0x2) != 0 ? SecondBridgeBus
           : (Depth & 0x1) != 0 ? FirstBridgeBus
                                : SecondaryBus;
  }
  std::string DeviceText() const { return Pci(DeviceBus(), Device.Device(), Device.Function()); }
  // Each bridge is named as device 0, function 0 of the bus above it. With buses 1, 2 and 3 and
  // Depth 0x03, the first bridge sits on bus 1 and leads to bus 2, and the second sits on bus 2
  // and leads to bus 3.
  std::string Way() const {
    if (!HasRootPort()) {
      return "on bus 0 (no root port)";
    }
    std::string Text = "below root port " + RootPortText() + " (secondary bus " + Hex(SecondaryBus, 2) + ")";
    if ((Depth & 0x1) != 0) {
      Text += ", bridge " + Pci(SecondaryBus, 0, 0) + " to bus " + Hex(FirstBridgeBus, 2);
    }
    if ((Depth & 0x2) != 0) {
      Text += ", bridge " + Pci(FirstBridgeBus, 0, 0) + " to bus " + Hex(SecondBridgeBus, 2);
    }
    return Text;
  }
};

// Labels a flag as it stood when the scan began, because PlatformFlags change while the scan runs
// and a later value could contradict the reason given.
std::string StartState(uint32_t Flags, uint32_t Mask) {
  return FlagState("start flags", Flags, Mask);
}

} // namespace

// Renders one entry from its events: the path tells where it lies, the decision tells what was
// found there, and the optional capture event adds whether it got a slot.
ojson ScanEntryDecision(unsigned Index, const EntryEvents &E) {
  ojson J;
  J["entry"] = Index;
  // Both events are needed for a verdict. With the path alone the kind is still reported; without
  // a path the kind is null.
  if (!E.Path || !E.Decided) {
    J["kind"] = E.Path ? ojson(KindName(PathView(*E.Path).Discrete)) : ojson(nullptr);
    J["found"] = false;
    J["reason"] = "the log holds no decision for this entry";
    return J;
  }
  PathView P(*E.Path);
  const EntryDecided &D = *E.Decided;
  bool Found = D.Found;
  J["kind"] = KindName(P.Discrete);
  ojson Values = ojson::object();
  if (P.HasRootPort()) {
    Values["rootPort"] = P.RootPortText();
    Values["rootPortVendor"] = Hex(P.RootPortVendor, 4);
  }
  std::string Reason;
  // Why is consulted only for an entry that was not found. When the root port itself was the
  // reason, no device below it was looked at, so location, vendor and class are left out of the
  // values.
  bool Probed = Found || D.Why != NotFoundRootPort;
  if (!Probed) {
    // Two readings count as an empty root port, PCI_VENDOR_NONE and PCI_VENDOR_ZERO. Any other
    // vendor here means a root port that answered but is not one of the driver's own.
    uint16_t Vendor = (uint16_t)P.RootPortVendor;
    Reason = Vendor == PCI_VENDOR_NONE || Vendor == PCI_VENDOR_ZERO
                 ? "nothing at its root port " + P.RootPortText() + " (vendor reads " + Hex(Vendor, 4) + ")"
                 : "its root port " + P.RootPortText() + " is of vendor " + Hex(Vendor, 4) +
                       ", not the driver's own (" + OWN_VENDORS + "): nothing below it is looked at";
  } else {
    std::string Where = P.DeviceText();
    Values["location"] = Where;
    Values["vendor"] = Hex(D.VendorId, 4);
    Values["class"] = Hex(D.ClassWord, 4);
    if (Found) {
      Reason = "found at " + Where + " " + P.Way() + ", vendor " + Hex(D.VendorId, 4) + ", class " +
               Hex(D.ClassWord, 4) + ", bridge depth " + std::to_string(P.Depth);
      if (E.OtherVendor) {
        Reason += "; vendor " + Hex(D.VendorId, 4) + " is not the driver's own (" + OWN_VENDORS +
                  "), so it is marked OTHER_VENDOR: PlatformFlags bit 10 REGISTER_MASK is cleared (now " +
                  Hex(E.OtherVendor->Flags, 8) + ") and the register-mask and mailbox steps are off";
      }
    } else if (D.Why == NotFoundNoDevice) {
      Reason = "nothing at " + Where + " " + P.Way() + " (vendor reads " + Hex(D.VendorId, 4) + ")";
    } else {
      Reason = Where + " " + P.Way() + " is class " + Hex(D.ClassWord, 4) + ", not a display device (0x03xx)";
      // Only with both depth bits set is a bridge found in the device's place a third one. At a
      // smaller depth the plain "not a display device" text stands alone.
      if (D.ClassWord == PCI_CLASS_BRIDGE_P2P && P.Depth == DEPTH_BOTH_BRIDGES) {
        Reason += ": a third bridge; the scan follows at most two bridges below a root port";
      }
    }
  }
  J["found"] = Found;
  J["reason"] = Reason;
  J["values"] = Values;
  // Without a capture event the key is left out rather than reported as "not captured". The last
  // text serves every How value other than the two tested.
  if (E.Capture) {
    std::string Kind = KindName(P.Discrete);
    J["capture"] =
        E.Capture->How == CaptureFirstOfKind ? "captured into slot " + std::to_string(E.Capture->Slot) +
                                                   " (the first present " + Kind + " entry)"
        : E.Capture->How == CaptureKindTaken
            ? "not captured: entry " + std::to_string(E.Capture->Holder) + " is the first " + Kind + " entry"
            : "not captured: only entries 0.." + std::to_string(CAPTURE_SLOT_ENTRIES - 1) +
                  " have capture slots";
  }
  return J;
}

namespace {

// Words the choice of the primary device. The first Primary event settles it, since every path
// through the loop body returns; without one, the outcome after the walk explains why none was
// marked. An empty result means there is nothing to say, and ScanDecisions then omits the key.
std::string PrimaryText(const ScanFacts &S) {
  uint32_t Start = S.StartFlags();
  for (const auto &Chosen : S.Primary) {
    const auto *P = &Chosen;
    std::string Entry = "entry " + std::to_string(P->Entry);
    if (P->How == PrimaryCapturedIntegrated) {
      return Entry + " (the captured integrated device; " +
             StartState(Start, PLATFORM_FLAG_DISCRETE_PRIMARY) + ")" +
             (P->SwitchablePrimary != 0
                  ? "; bit 28 SWITCHABLE_PRIMARY set too (ScanFlags bit 0 SWITCHABLE or bit 4 "
                    "SWITCHABLE_ALT set)"
                  : "");
    }
    if (P->How == PrimaryCapturedDiscrete) {
      return Entry + " (the captured discrete device; " + StartState(Start, PLATFORM_FLAG_DISCRETE_PRIMARY) +
             ")";
    }
    // In this remaining case the kind comes from the flags recorded with the event itself, not
    // from the start flags that the two cases above quote.
    bool Discrete = (P->Flags & PLATFORM_FLAG_DISCRETE_PRIMARY) != 0;
    return Entry + ": nothing was captured, so the first present " + KindName(Discrete) +
           " entry, the kind " + FlagState("PlatformFlags", P->Flags, PLATFORM_FLAG_DISCRETE_PRIMARY) +
           " asks for";
  }
  if (!S.AfterWalk) {
    return "";
  }
  uint32_t Now = S.AfterWalk->Flags;
  switch (S.AfterWalk->Outcome) {
  case AfterWalkIntegratedOnly:
  case AfterWalkDiscreteOnly:
    return "none marked by the capture: " + StartState(Start, PLATFORM_FLAG_DISCRETE_PRIMARY) +
           " asks for the other kind; the scan then " +
           (S.AfterWalk->Outcome == AfterWalkIntegratedOnly ? "clears" : "sets") +
           " DISCRETE_PRIMARY for the kind it captured (PlatformFlags " + Hex(Now, 8) + ")";
  case AfterWalkNone: {
    // Lists the fallback passes in recorded order: events of Kind 0 and then 1 read "an integrated
    // one, then a discrete one".
    std::string Passes;
    for (const auto &F : S.Fallback) {
      Passes += (Passes.empty() ? "" : ", then ") +
                std::string(F.Kind != 0 ? "a discrete" : "an integrated") + " one";
    }
    return "none: nothing was captured and no present entry answered the fallback search (" +
           (Passes.empty() ? std::string("no pass recorded") : "it looked for " + Passes) +
           "); PlatformFlags bit 8 DISCRETE_PRIMARY ends set";
  }
  default:
    return "";
  }
}

// These names are also lookup keys: StepReason finds a step by comparing this text. A step that is
// neither mask nor mailbox is taken as the register update, and StepFlag falls through in the same
// way, so a new step must be added to both.
const char *StepName(uint16_t Step) {
  return Step == GpuStepMask ? "register mask" : Step == GpuStepMailbox ? "mailbox" : "register update";
}

// Gives the PlatformFlags bit that asks for the step, so that StepSkipped can quote its state at
// the start.
uint32_t StepFlag(uint16_t Step) {
  return Step == GpuStepMask      ? PLATFORM_FLAG_REGISTER_MASK
         : Step == GpuStepMailbox ? PLATFORM_FLAG_DISCRETE_MAILBOX
                                  : PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE;
}

// Each known reason quotes the step's own start flag first, which separates a step nobody asked
// for from one that was asked for and then held back.
std::string StepSkipped(const DECISION_FIELDS<DecisionGpuStepSkipped> &E) {
  switch (E.Why) {
  case StepNotAsked:
    return "not asked for: " + StartState(E.StartFlags, StepFlag(E.Step));
  case StepOtherVendor:
    return "switched off: " + StartState(E.StartFlags, StepFlag(E.Step)) +
           ", but a display device of another vendor (OTHER_VENDOR) was found";
  case StepDiscretePrimary:
    return "not run: " + StartState(E.StartFlags, StepFlag(E.Step)) + ", but " +
           StartState(E.StartFlags, PLATFORM_FLAG_DISCRETE_PRIMARY) + ": the discrete device is primary";
  default:
    return "not run";
  }
}

// Detail changes meaning with Outcome: a register offset for StepWritten, a packed read count and
// status for the two mailbox outcomes.
std::string StepRan(const DECISION_FIELDS<DecisionGpuStepRan> &E) {
  std::string Family = "family " + Hex(E.Family, 2);
  // Decoded before the switch for every outcome, but meaningful only in StepMailboxDone and
  // StepMailboxFirst; elsewhere Detail does not hold a mailbox result.
  auto Mailbox = DecodeDecisionValue<DecisionValueMailboxResult>(E.Detail);
  switch (E.Outcome) {
  case StepNoDevice:
    return "ran, did nothing: capture slot 1 holds no discrete device";
  case StepNoBase:
    return "ran, wrote nothing: " + Family + ", its register BAR reads 0 or all ones";
  case StepWritten:
    return "ran: " + Family + ", the register at BAR + " + Hex(E.Detail, 4) + " written";
  case StepNoRule:
    // One outcome serves two kinds of rule: the mailbox accepts a closed range of families, while
    // the other steps have an upper limit from which no register is updated.
    return E.Step == GpuStepMailbox
               ? "ran, sent nothing: " + Family + " is not one of the mailbox families " +
                     Hex(GPU_FAMILY_MAILBOX_FIRST, 2) + ".." + Hex(GPU_FAMILY_MAILBOX_LAST, 2)
               : "ran, wrote nothing: " + Family + " has no register to update (families " +
                     Hex(GPU_FAMILY_NO_UPDATE_FIRST, 2) + " and later)";
  case StepMailboxDone:
    return "ran: " + Family + ", both requests sent (the first answered after " +
           std::to_string(Mailbox.Reads) + " reads, status " + Hex(Mailbox.Status, 4) + ")";
  case StepMailboxFirst:
    return "ran: " + Family + ", the first request was not accepted (status " + Hex(Mailbox.Status, 4) +
           " after " + std::to_string(Mailbox.Reads) + " reads): the second is not sent";
  default:
    return "ran";
  }
}

// Each GPU register step, in the order the scan takes them.
ojson GpuSteps(const ScanFacts &S) {
  ojson Steps = ojson::array();
  // A step with neither event is left out of the array. If a step has both, the ran event wins
  // because it is read second, and among several events of one sort the last one wins.
  for (uint16_t Step : {GpuStepMask, GpuStepMailbox, GpuStepUpdate}) {
    ojson J;
    J["step"] = StepName(Step);
    for (const auto &E : S.GpuSkipped) {
      if (E.Step == Step) {
        J["ran"] = false;
        J["reason"] = StepSkipped(E);
      }
    }
    for (const auto &E : S.GpuRan) {
      if (E.Step == Step) {
        J["ran"] = true;
        J["reason"] = StepRan(E);
      }
    }
    if (J.contains("ran")) {
      Steps.push_back(J);
    }
  }
  return Steps;
}

// Depends on GpuSteps giving every listed step a reason; a step absent from the list yields "no
// event".
std::string StepReason(const ojson &Steps, const char *Step) {
  for (const auto &J : Steps) {
    if (J["step"] == Step) {
      return J["reason"].get<std::string>();
    }
  }
  return "no event";
}

} // namespace

// Without a start event the summary is returned as constructed, before Ran is set, so callers
// should check Ran before using the other fields.
ScanSummary SummarizeScan(const DecisionFacts &Facts) {
  const ScanFacts &S = Facts.Scan;
  ScanSummary Out;
  if (!S.Start) {
    return Out;
  }
  Out.Ran = true;
  Out.StartFlags = S.StartFlags();
  Out.FoldedScanFlags = S.Start->ScanFlags;
  Out.IntegratedCaptured = S.Captured(false);
  Out.DiscreteCaptured = S.Captured(true);
  Out.OtherVendor = S.OtherVendorEntry() >= 0;
  Out.TailRan = S.Tail.has_value();
  // When the tail did not run, the ScanFlags from the start event still stand as the last known
  // value.
  Out.TailScanFlags = S.Tail ? S.Tail->ScanFlagsAfter : Out.FoldedScanFlags;
  return Out;
}

// Explains why the worker saw the switchable bits clear, so it makes sense only once the caller
// has found them clear. The causes are tested in time order: no scan, never set, cleared by the
// tail, and by elimination cleared later. For example, folded flags 0x11 have bits 0 and 4 set; if
// the tail ran, it kept only bit 3, so the tail is named.
std::string SwitchableScanFlagsCause(const ScanSummary &Scan) {
  if (!Scan.Ran) {
    return "the scan did not run before the worker";
  }
  // Both bits must be clear for this answer; a single one set moves on to the question of who
  // cleared it.
  if ((Scan.FoldedScanFlags & (SCAN_FLAG_SWITCHABLE | SCAN_FLAG_SWITCHABLE_ALT)) == 0) {
    return "the scan never set them: PlatformFlags bits 0..2 SWITCHABLE_0..2 and bit 19 SWITCHABLE_ALT were "
           "clear when it started (" +
           Hex(Scan.StartFlags, 8) + ")";
  }
  if (Scan.TailRan) {
    return "the scan set them from PlatformFlags and its common tail cleared them (it runs when the scan "
           "does "
           "not capture both an integrated and a discrete device)";
  }
  return "the scan set them from PlatformFlags and left them; they were cleared before the worker read them";
}

// Builds the section in stages and returns early when the scan did not start or had no table.
// Every return carries "ran" and an "entries" array, so a reader of the report can rely on both.
ojson ScanDecisions(const DecisionFacts &Facts) {
  const ScanFacts &S = Facts.Scan;
  ojson Out;
  if (!S.Start) {
    Out["ran"] = false;
    Out["reason"] = !Facts.StoppedAt.empty()
                        ? "not reached: the boot stopped at " + Facts.StoppedAt
                        : "no scan event: the scan did not run (its trigger was not installed, or its "
                          "notification did not run)";
    Out["entries"] = ojson::array();
    return Out;
  }
  Out["ran"] = true;
  if (!S.HasTable()) {
    Out["reason"] = "no device table ($A81): nothing is scanned";
    Out["startFlags"] = Bits(S.StartFlags(), PlatformFlagNames());
    Out["entries"] = ojson::array();
    return Out;
  }
  Out["startFlags"] = Bits(S.StartFlags(), PlatformFlagNames());
  ojson List = ojson::array();
  for (const auto &[Index, E] : S.Entries) {
    List.push_back(ScanEntryDecision(Index, E));
  }
  // The entry that ends the list has no path or decision of its own, so it is added here. An Entry
  // at DISPLAY_DEVICE_MAX_ENTRIES names no table entry, and nothing is added.
  if (S.WalkEnd && S.WalkEnd->Entry < DISPLAY_DEVICE_MAX_ENTRIES) {
    List.push_back({{"entry", S.WalkEnd->Entry},
                    {"kind", nullptr},
                    {"found", false},
                    {"reason", "VALID clear: the list ends here"}});
  }
  std::string Primary = PrimaryText(S);
  if (!Primary.empty()) {
    Out["primary"] = Primary;
  }
  // Built before the other-vendor text, which quotes the register-update step's reason from it,
  // although the steps are stored after that text.
  ojson Steps = GpuSteps(S);
  int Other = S.OtherVendorEntry();
  if (Other >= 0) {
    std::string Entry = "entry " + std::to_string(Other);
    Out["otherVendor"] =
        S.AfterWalk && S.AfterWalk->Outcome == AfterWalkBothOtherVendor
            ? "both kinds were captured and " + Entry +
                  " is OTHER_VENDOR: the scan ends after the walk, before the option ROM capture, the GPU "
                  "register steps and the ready-to-boot decode registrations"
            : Entry +
                  " is OTHER_VENDOR: it switches off only the register-mask and mailbox steps; the "
                  "register-update step (bit 20) does not look at the vendor: " +
                  StepReason(Steps, StepName(GpuStepUpdate));
  }
  if (!Steps.empty()) {
    Out["gpuRegisterSteps"] = Steps;
  }
  // Both values come from the tail event and nothing is recomputed. Flags of 0x19 before the tail,
  // for instance, would be expected as 0x08 after it, with only bit 3 left.
  if (S.Tail) {
    Out["scanFlags"] =
        "ScanFlags " + Bits(S.Tail->ScanFlagsBefore, ScanFlagNames()) +
        "; the common tail keeps only bit 3 D3_COLD: " + Bits(S.Tail->ScanFlagsAfter, ScanFlagNames()) +
        ", and clears PlatformFlags bits 0..7 (" + Hex(S.Tail->Flags, 8) + ")";
  } else if (S.AfterWalk) {
    Out["scanFlags"] = "ScanFlags " + Bits(S.Start->ScanFlags, ScanFlagNames()) +
                       ", as the start set them: the " + "both-captured path does not run the common tail";
  }
  Out["entries"] = List;
  return Out;
}

// Names the first condition that kept the ROM from being captured, or describes the ROM that was.
// The branches follow the scan's order, and each relies on the ones before it: the lookup is
// dereferenced only after the start, the table, the walk and the request have been ruled out as
// the cause.
ojson OptionRomDecisions(const DecisionFacts &Facts) {
  const ScanFacts &S = Facts.Scan;
  ojson Out;
  // A publish event alone is not a capture: an address or size of zero means that none was
  // published.
  bool Captured = S.RomPublished && S.RomPublished->Address != 0 && S.RomPublished->Size != 0;
  Out["captured"] = Captured;
  Out["handedOver"] = S.RomPublished && S.RomPublished->HandedOver != 0;
  std::string Why;
  // Captured yields an entry index, negative when that kind was not captured; index 0 is a valid
  // result, so the tests below compare with zero instead of testing for truth.
  int Integrated = S.Captured(false), Discrete = S.Captured(true);
  uint32_t Start = S.StartFlags();
  if (!S.Start) {
    Why = !Facts.StoppedAt.empty() ? "not reached: the boot stopped at " + Facts.StoppedAt
                                   : "the scan did not run";
  } else if (!S.HasTable()) {
    Why = "the scan had no device table: nothing was captured";
  } else if (!S.AfterWalk) {
    Why = !Facts.StoppedAt.empty() ? "not reached: the boot stopped at " + Facts.StoppedAt
                                   : "the log ends before the scan's walk did";
  } else if (S.AfterWalk->Outcome == AfterWalkBothOtherVendor) {
    int Other = S.OtherVendorEntry();
    // The at() call throws on an unknown index, and E->OtherVendor is dereferenced below without a
    // test. Both rely on OtherVendorEntry returning either a negative number or an entry that
    // carries that event.
    const EntryEvents *E = Other >= 0 ? &S.Entries.at((unsigned)Other) : nullptr;
    Why = E == nullptr
              ? "a device of another vendor (OTHER_VENDOR) was found: the scan ends before the ROM capture"
              : "entry " + std::to_string(Other) +
                    (E->Path ? " at " + PathView(*E->Path).DeviceText() : std::string()) + " is of vendor " +
                    Hex(E->OtherVendor->VendorId, 4) +
                    ", not the driver's own (OTHER_VENDOR): the scan ends before the ROM capture";
  } else if (S.AfterWalk->Outcome != AfterWalkBoth) {
    // Say what was captured, and where a present entry of the missing kind sat out of reach.
    std::string What = Integrated < 0 && Discrete < 0
                           ? "neither an integrated nor a discrete entry was captured"
                       : Integrated >= 0 ? "only the integrated entry " + std::to_string(Integrated) +
                                               " was captured, no discrete entry was found in entries 0..2"
                                         : "only the discrete entry " + std::to_string(Discrete) +
                                               " was captured, no integrated entry was found in entries 0..2";
    // Adds entries that were found but lie past the capture slots. Entries without a path are
    // passed over, since their kind could not be named.
    for (const auto &[Index, E] : S.Entries) {
      if (Index >= CAPTURE_SLOT_ENTRIES && S.Found(Index) && E.Path) {
        What += "; entry " + std::to_string(Index) + " (" + KindName(PathView(*E.Path).Discrete) +
                ") is present but has no capture slot";
      }
    }
    Why = "the ROM is captured only when the scan captures both an integrated and a discrete device: " + What;
  } else if (!S.RomAsked) {
    Why = "the log holds no option-ROM decision";
  } else if (S.RomAsked->Ask == RomNotAskedFlags) {
    Why = "ScanFlags " + Bits(S.RomAsked->ScanFlags, ScanFlagNames()) +
          " has none of bit 0 SWITCHABLE, bit 1 DISCRETE_ROM, bit 4 SWITCHABLE_ALT (start flags " +
          Hex(Start, 8) + "): the ROM is not asked for";
  } else if (S.RomAsked->Ask == RomNotAskedDiscretePrimary) {
    Why = StartState(Start, PLATFORM_FLAG_DISCRETE_PRIMARY) +
          ": the discrete device is primary and keeps its own ROM";
  } else if (!S.RomLookup) {
    Why = "the log holds no option-ROM lookup";
  } else {
    const auto &L = *S.RomLookup;
    std::string Loc = Pci(L.Bus, L.Device, L.Function);
    Out["location"] = Loc;
    // An ordered JSON object keeps a key where it was first inserted, so the later assignment
    // changes only the value and romSize stays next to location. On the paths without a lookup the
    // key is added after the reason instead.
    Out["romSize"] = 0; // its place beside the location; the size published is set below
    if (L.Lookup == RomNoHandle) {
      Why = "no PCI I/O instance at " + Loc + " when the scan ran (" + std::to_string(L.Handles) +
            " PCI I/O instances in all)";
    } else if (L.Lookup == RomNoVendor) {
      Why = "the vendor ID of " + Loc + " reads 0xFFFF through PCI I/O";
    } else if (!S.RomSize) {
      Why = "the log holds no option-ROM size";
    } else {
      // Reported is the size PCI I/O gave and Kept is what remains after the 64 KiB rule; the two
      // differ when only the first image is kept.
      const auto &Z = *S.RomSize;
      std::string Reported = std::to_string(Z.Reported);
      switch (Z.How) {
      case RomKeptNone:
        Why = "PCI I/O at " + Loc + " reports no ROM (RomSize " + Reported + ")";
        break;
      case RomKeptWhole:
        Why = "the ROM of " + Loc + ", " + Reported + " bytes (at most 64 KiB: kept whole)";
        break;
      case RomKeptOutside:
        Why = "RomSize " + Reported + " is over 64 KiB and the PCI data structure offset " +
              Hex(Z.DataOffset, 4) + " points outside the ROM: no usable first image";
        break;
      default:
        // The length is counted in 512-byte units while Kept is in bytes: a length of 0x80 stands
        // for 128 * 512 = 65536 bytes.
        Why = "RomSize " + Reported + " is over 64 KiB: only the first image is kept, " +
              std::to_string(Z.Kept) + " bytes (its length at " +
              Hex(Z.DataOffset + OPTION_ROM_IMAGE_LENGTH_OFFSET, 4) + ", in 512-byte units)";
        // A length of zero units leaves nothing to keep, even though the reported ROM was larger
        // than 64 KiB.
        if (Z.Kept == 0) {
          Why += ": an empty first image, so no ROM";
        }
        break;
      }
    }
    // These additions follow whatever the lookup and size gave, so a ROM described above as kept
    // can still end up published as none.
    if (S.RomAbove4G) {
      // Joins two 32-bit halves: high 0x1 and low 0x2000 give 0x0000000100002000. The widening
      // cast must come before the shift, because a 32-bit value cannot be shifted by 32.
      Why += "; the image at " +
             Hex(((uint64_t)S.RomAbove4G->AddressHigh << 32) | S.RomAbove4G->AddressLow, 16) +
             " does not lie wholly below 4 GiB, so it is published as none";
    }
    if (S.RomPublished && S.RomPublished->NoRecord != 0) {
      Why += "; the ROM record could not be allocated, so nothing is published";
    }
  }
  Out["reason"] = Why;
  // The size reported is the published one, not the one PCI I/O gave, and it is 0 when no publish
  // event exists. If the scan never started, the key is absent altogether.
  if (S.Start) {
    Out["romSize"] = S.RomPublished ? S.RomPublished->Size : 0;
  }
  return Out;
}

} // namespace df
