// SPDX-License-Identifier: BSD-2-Clause-Patent
// The "scan" and "optionRom" sections, from the scan's own events (DecisionTrace.h, 1..63).
#include <map>

#include "Decisions.h"
#include "DecisionsScan.h"
#include "DisplayContext.h"
#include "DisplayTables.h"
#include "OptionRomLayout.h"
#include "PciConfig.h"
#include "ReasonText.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

// Entries with this index or a higher one can be present, yet are never captured.
constexpr uint16_t CAPTURE_SLOT_ENTRIES = DISPLAY_DEVICE_CAPTURE_SLOTS;
// Bit 0 stands for the first bridge below the root port and bit 1 for the second, as PathView
// reads them.
constexpr uint32_t DEPTH_BOTH_BRIDGES = 0x03;
const char *const OWN_VENDORS = "0x1002, 0x1022";

// What the events say of one listed entry.
struct EntryEvents {
  // These point into the source's Events vector, so they hold only while that vector lives and is
  // not changed. Null means that the log has no such event for the entry.
  const DECISION_RECORD *Path = nullptr;
  const DECISION_RECORD *Decided = nullptr; // found or not found
  const DECISION_RECORD *OtherVendor = nullptr;
  const DECISION_RECORD *Capture = nullptr;
};

// The scan's events, sorted by what they decide. Events past a second scan start (a log
// of two boots) are not the first boot's: the reading stops there.
struct ScanEvents {
  const DECISION_RECORD *Start = nullptr;
  std::map<unsigned, EntryEvents> Entries;
  const DECISION_RECORD *WalkEnd = nullptr;
  const DECISION_RECORD *AfterWalk = nullptr;
  std::vector<const DECISION_RECORD *> Primary, Fallback, GpuSkipped, GpuRan;
  const DECISION_RECORD *Tail = nullptr;
  const DECISION_RECORD *RomAsked = nullptr, *RomLookup = nullptr, *RomSize = nullptr,
                        *RomPublished = nullptr, *RomAbove4G = nullptr;

  // Sorts the events in a single pass. Where a kind comes twice, the later event replaces the
  // earlier one, except for the ROM lookup and size, which keep the first, and the lists, which
  // keep each.
  explicit ScanEvents(const DecisionSource &Source) {
    for (const DECISION_RECORD &E : Source.Events) {
      if (E.Event == DecisionScanStart) {
        if (Start != nullptr) {
          break;
        }
        Start = &E;
        continue;
      }
      // Events recorded before the scan began belong to something else in the boot.
      if (Start == nullptr) {
        continue;
      }
      // The option-ROM hook captures slot 0 later in the boot; the scan's ROM is slot 1's.
      bool Discrete = E.Index == DISCRETE_SLOT;
      switch (E.Event) {
      case DecisionEntryPath:
        // The first event that names an entry creates it, whichever kind it is, so an entry may
        // lack its path or its decision; EntryJson allows for that. The map also keeps the entries
        // in index order, whatever the order of the events.
        Entries[E.Index].Path = &E;
        break;
      case DecisionEntryFound:
      case DecisionEntryNotFound:
        Entries[E.Index].Decided = &E;
        break;
      case DecisionOtherVendor:
        Entries[E.Index].OtherVendor = &E;
        break;
      case DecisionCapture:
        Entries[E.Index].Capture = &E;
        break;
      case DecisionWalkEnd:
        WalkEnd = &E;
        break;
      case DecisionAfterWalk:
        AfterWalk = &E;
        break;
      case DecisionPrimary:
        Primary.push_back(&E);
        break;
      case DecisionFallbackPass:
        Fallback.push_back(&E);
        break;
      case DecisionGpuStepSkipped:
        GpuSkipped.push_back(&E);
        break;
      case DecisionGpuStepRan:
        GpuRan.push_back(&E);
        break;
      case DecisionScanTail:
        Tail = &E;
        break;
      case DecisionRomAsked:
        RomAsked = Discrete ? &E : RomAsked;
        break;
      case DecisionRomLookup:
        // Once set, the pointer stays: a second lookup for the discrete slot does not displace the
        // scan's own.
        RomLookup = Discrete && RomLookup == nullptr ? &E : RomLookup;
        break;
      case DecisionRomSize:
        RomSize = Discrete && RomSize == nullptr ? &E : RomSize;
        break;
      case DecisionRomPublished:
        RomPublished = Discrete ? &E : RomPublished;
        break;
      case DecisionRomAbove4G:
        RomAbove4G = Discrete ? &E : RomAbove4G;
        break;
      default:
        break;
      }
    }
  }
  bool HasTable() const { return Start != nullptr && (Start->C & DECISION_SCAN_HAS_DEVICE_TABLE) != 0; }
  uint32_t StartFlags() const { return Start != nullptr ? Start->A : 0; }
  bool Found(unsigned Index) const {
    // A lookup with find leaves the map unchanged; an index that no event named counts as not
    // found.
    auto It = Entries.find(Index);
    return It != Entries.end() && It->second.Decided != nullptr &&
           It->second.Decided->Event == DecisionEntryFound;
  }
  // The entry captured for a kind, -1 for none.
  int Captured(bool Discrete) const {
    // The map is ordered, so the lowest matching index wins. The result is the entry's index and
    // not its capture slot; an entry without a path is passed over, because its kind is unknown.
    for (const auto &[Index, E] : Entries) {
      if (E.Capture != nullptr && E.Capture->A != DECISION_NO_SLOT && E.Path != nullptr &&
          ((E.Path->A & 0xFF) != 0) == Discrete) {
        return (int)Index;
      }
    }
    return -1;
  }
  int OtherVendorEntry() const {
    for (const auto &[Index, E] : Entries) {
      if (E.OtherVendor != nullptr) {
        return (int)Index;
      }
    }
    return -1;
  }
};

std::string KindName(bool Discrete) {
  return Discrete ? "discrete" : "integrated";
}

// An entry's location as DecisionEntryPath packs it.
struct PathView {
  bool Discrete;
  TABLE_DEVFN RootPort, Device;
  uint32_t RootPortVendor;
  uint8_t SecondaryBus, FirstBridgeBus, SecondBridgeBus, Depth;
  // Each word is unpacked from its low byte up. C = 0x03040302 gives secondary bus 2, first bridge
  // bus 3, second bridge bus 4 and depth 3; in A the low byte is the kind, the next the root port
  // and the third the device.
  explicit PathView(const DECISION_RECORD &P)
      : Discrete((P.A & 0xFF) != 0), RootPort{(uint8_t)(P.A >> 8)}, Device{(uint8_t)(P.A >> 16)},
        RootPortVendor(P.B), SecondaryBus((uint8_t)P.C), FirstBridgeBus((uint8_t)(P.C >> 8)),
        SecondBridgeBus((uint8_t)(P.C >> 16)), Depth((uint8_t)(P.C >> 24)) {}
  // Device number 0 marks an entry that sits directly on bus 0, so the bus numbers and the depth
  // are not used for it.
  bool HasRootPort() const { return RootPort.Device() != 0; }
  std::string RootPortText() const { return Pci(0, RootPort.Device(), RootPort.Function()); }
  // The deepest bridge that was followed decides the bus. With buses 2, 3 and 4, depth 0 gives bus
  // 2, depth 1 gives bus 3 and depth 3 gives bus 4.
  uint8_t DeviceBus() const {
    return !HasRootPort()       ? 0
           : (Depth & 0x2) != 0 ? SecondBridgeBus
           : (Depth & 0x1) != 0 ? FirstBridgeBus
                                : SecondaryBus;
  }
  std::string DeviceText() const { return Pci(DeviceBus(), Device.Device(), Device.Function()); }
  std::string Way() const {
    if (!HasRootPort()) {
      return "on bus 0 (no root port)";
    }
    std::string Text = "below root port " + RootPortText() + " (secondary bus " + Hex(SecondaryBus, 2) + ")";
    // Each bridge is named as device 0, function 0 of the bus above it: the first on the secondary
    // bus, the second on the first bridge's bus.
    if ((Depth & 0x1) != 0) {
      Text += ", bridge " + Pci(SecondaryBus, 0, 0) + " to bus " + Hex(FirstBridgeBus, 2);
    }
    if ((Depth & 0x2) != 0) {
      Text += ", bridge " + Pci(FirstBridgeBus, 0, 0) + " to bus " + Hex(SecondBridgeBus, 2);
    }
    return Text;
  }
};

std::string StartState(uint32_t Flags, uint32_t Mask) {
  return FlagState("start flags", Flags, Mask);
}

ojson EntryJson(unsigned Index, const EntryEvents &E) {
  ojson J;
  J["entry"] = Index;
  // Without both events there is nothing to explain, so the entry is reported as not found, with
  // no values. This also keeps the dereferences below valid.
  if (E.Path == nullptr || E.Decided == nullptr) {
    J["kind"] = E.Path != nullptr ? ojson(KindName(PathView(*E.Path).Discrete)) : ojson(nullptr);
    J["found"] = false;
    J["reason"] = "the log holds no decision for this entry";
    return J;
  }
  PathView P(*E.Path);
  const DECISION_RECORD &D = *E.Decided;
  bool Found = D.Event == DecisionEntryFound;
  J["kind"] = KindName(P.Discrete);
  ojson Values = ojson::object();
  if (P.HasRootPort()) {
    Values["rootPort"] = P.RootPortText();
    Values["rootPortVendor"] = Hex(P.RootPortVendor, 4);
  }
  std::string Reason;
  // An entry refused at its root port has no device reading, so its location, vendor and class are
  // left out. D.A is a reason only in a not-found event, which is why Found is tested first.
  bool Probed = Found || D.A != NotFoundRootPort;
  if (!Probed) {
    // The two reserved readings mean that nothing answers there; another value is a real vendor
    // that the driver does not follow.
    uint16_t Vendor = (uint16_t)P.RootPortVendor;
    Reason = Vendor == PCI_VENDOR_NONE || Vendor == PCI_VENDOR_ZERO
                 ? "nothing at its root port " + P.RootPortText() + " (vendor reads " + Hex(Vendor, 4) + ")"
                 : "its root port " + P.RootPortText() + " is of vendor " + Hex(Vendor, 4) +
                       ", not the driver's own (" + OWN_VENDORS + "): nothing below it is looked at";
  } else {
    std::string Where = P.DeviceText();
    Values["location"] = Where;
    Values["vendor"] = Hex(D.B, 4);
    Values["class"] = Hex(D.C, 4);
    if (Found) {
      Reason = "found at " + Where + " " + P.Way() + ", vendor " + Hex(D.B, 4) + ", class " + Hex(D.C, 4) +
               ", bridge depth " + std::to_string(P.Depth);
      // A device of another vendor still counts as found; the note only adds what the scan
      // switches off because of it. B of that event holds PlatformFlags after the change.
      if (E.OtherVendor != nullptr) {
        Reason += "; vendor " + Hex(D.B, 4) + " is not the driver's own (" + OWN_VENDORS +
                  "), so it is marked OTHER_VENDOR: PlatformFlags bit 10 REGISTER_MASK is cleared (now " +
                  Hex(E.OtherVendor->B, 8) + ") and the register-mask and mailbox steps are off";
      }
    } else if (D.A == NotFoundNoDevice) {
      Reason = "nothing at " + Where + " " + P.Way() + " (vendor reads " + Hex(D.B, 4) + ")";
    } else {
      Reason = Where + " " + P.Way() + " is class " + Hex(D.C, 4) + ", not a display device (0x03xx)";
      // With both depth bits set and a PCI-to-PCI bridge at the end, the scan has used up its two
      // bridges, so whatever lies behind this one stays unseen.
      if (D.C == PCI_CLASS_BRIDGE_P2P && P.Depth == DEPTH_BOTH_BRIDGES) {
        Reason += ": a third bridge; the scan follows at most two bridges below a root port";
      }
    }
  }
  J["found"] = Found;
  J["reason"] = Reason;
  J["values"] = Values;
  // B selects the meaning of the rest: A is the slot number when the entry was captured, and C is
  // the entry that came first when the kind was already taken. The key is absent where no capture
  // event was recorded.
  if (E.Capture != nullptr) {
    std::string Kind = KindName(P.Discrete);
    J["capture"] =
        E.Capture->B == CaptureFirstOfKind
            ? "captured into slot " + std::to_string(E.Capture->A) + " (the first present " + Kind + " entry)"
        : E.Capture->B == CaptureKindTaken
            ? "not captured: entry " + std::to_string(E.Capture->C) + " is the first " + Kind + " entry"
            : "not captured: only entries 0.." + std::to_string(CAPTURE_SLOT_ENTRIES - 1) +
                  " have capture slots";
  }
  return J;
}

// Each branch in the loop returns, so the first primary event alone decides the text. Only when
// there is none does the outcome after the walk explain why; "" makes ScanDecisions leave the key
// out.
std::string PrimaryText(const ScanEvents &S) {
  uint32_t Start = S.StartFlags();
  for (const DECISION_RECORD *P : S.Primary) {
    std::string Entry = "entry " + std::to_string(P->Index);
    if (P->A == PrimaryCapturedIntegrated) {
      return Entry + " (the captured integrated device; " +
             StartState(Start, PLATFORM_FLAG_DISCRETE_PRIMARY) + ")" +
             (P->C != 0 ? "; bit 28 SWITCHABLE_PRIMARY set too (ScanFlags bit 0 SWITCHABLE or bit 4 "
                          "SWITCHABLE_ALT set)"
                        : "");
    }
    if (P->A == PrimaryCapturedDiscrete) {
      return Entry + " (the captured discrete device; " + StartState(Start, PLATFORM_FLAG_DISCRETE_PRIMARY) +
             ")";
    }
    // Nothing was captured in this case, so the kind is read from the flag in B and not from an
    // entry.
    bool Discrete = (P->B & PLATFORM_FLAG_DISCRETE_PRIMARY) != 0;
    return Entry + ": nothing was captured, so the first present " + KindName(Discrete) +
           " entry, the kind " + FlagState("PlatformFlags", P->B, PLATFORM_FLAG_DISCRETE_PRIMARY) +
           " asks for";
  }
  if (S.AfterWalk == nullptr) {
    return "";
  }
  uint32_t Now = S.AfterWalk->B;
  // One captured kind without a primary event means that the start flags asked for the other kind.
  // When both kinds were captured there is nothing to add, and the default returns "".
  switch (S.AfterWalk->A) {
  case AfterWalkIntegratedOnly:
  case AfterWalkDiscreteOnly:
    return "none marked by the capture: " + StartState(Start, PLATFORM_FLAG_DISCRETE_PRIMARY) +
           " asks for the other kind; the scan then " +
           (S.AfterWalk->A == AfterWalkIntegratedOnly ? "clears" : "sets") +
           " DISCRETE_PRIMARY for the kind it captured (PlatformFlags " + Hex(Now, 8) + ")";
  case AfterWalkNone: {
    std::string Passes;
    // The passes are listed as recorded: events with A = 0 and then A = 1 read "an integrated one,
    // then a discrete one".
    for (const DECISION_RECORD *F : S.Fallback) {
      Passes += (Passes.empty() ? "" : ", then ") + std::string(F->A != 0 ? "a discrete" : "an integrated") +
                " one";
    }
    return "none: nothing was captured and no present entry answered the fallback search (" +
           (Passes.empty() ? std::string("no pass recorded") : "it looked for " + Passes) +
           "); PlatformFlags bit 8 DISCRETE_PRIMARY ends set";
  }
  default:
    return "";
  }
}

// The name is also the key by which StepReason finds a step, so lookups must take it from here. A
// step that is neither mask nor mailbox is treated as the register update, here and in StepFlag.
const char *StepName(uint16_t Step) {
  return Step == GpuStepMask ? "register mask" : Step == GpuStepMailbox ? "mailbox" : "register update";
}

uint32_t StepFlag(uint16_t Step) {
  return Step == GpuStepMask      ? PLATFORM_FLAG_REGISTER_MASK
         : Step == GpuStepMailbox ? PLATFORM_FLAG_DISCRETE_MAILBOX
                                  : PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE;
}

// A is the reason and B the flags it was judged by; StepFlag picks the bit that belongs to this
// step.
std::string StepSkipped(const DECISION_RECORD &E) {
  switch (E.A) {
  case StepNotAsked:
    return "not asked for: " + StartState(E.B, StepFlag(E.Index));
  case StepOtherVendor:
    return "switched off: " + StartState(E.B, StepFlag(E.Index)) +
           ", but a display device of another vendor (OTHER_VENDOR) was found";
  case StepDiscretePrimary:
    return "not run: " + StartState(E.B, StepFlag(E.Index)) + ", but " +
           StartState(E.B, PLATFORM_FLAG_DISCRETE_PRIMARY) + ": the discrete device is primary";
  default:
    return "not run";
  }
}

// A is the outcome and B the family. What C means depends on the outcome: a register offset after
// a write, packed mailbox results after a request.
std::string StepRan(const DECISION_RECORD &E) {
  std::string Family = "family " + Hex(E.B, 2);
  switch (E.A) {
  case StepNoDevice:
    return "ran, did nothing: capture slot 1 holds no discrete device";
  case StepNoBase:
    return "ran, wrote nothing: " + Family + ", its register BAR reads 0 or all ones";
  case StepWritten:
    return "ran: " + Family + ", the register at BAR + " + Hex(E.C, 4) + " written";
  case StepNoRule:
    return E.Index == GpuStepMailbox
               ? "ran, sent nothing: " + Family + " is not one of the mailbox families 0x22..0x26"
               : "ran, wrote nothing: " + Family + " has no register to update (families 0x20 and later)";
  case StepMailboxDone:
    // C holds the number of reads in its low byte and the status above it: 0x0103 means 3 reads
    // and status 1.
    return "ran: " + Family + ", both requests sent (the first answered after " + std::to_string(E.C & 0xFF) +
           " reads, status " + Hex(E.C >> 8, 4) + ")";
  case StepMailboxFirst:
    return "ran: " + Family + ", the first request was not accepted (status " + Hex(E.C >> 8, 4) + " after " +
           std::to_string(E.C & 0xFF) + " reads): the second is not sent";
  default:
    return "ran";
  }
}

// Each GPU register step, in the order the scan takes them.
ojson GpuSteps(const ScanEvents &S) {
  ojson Steps = ojson::array();
  for (uint16_t Step : {GpuStepMask, GpuStepMailbox, GpuStepUpdate}) {
    ojson J;
    J["step"] = StepName(Step);
    // Skipped events are read before those that ran, so if a step has both, the run is what the
    // report shows. Among events of one sort the last one wins.
    for (const DECISION_RECORD *E : S.GpuSkipped) {
      if (E->Index == Step) {
        J["ran"] = false;
        J["reason"] = StepSkipped(*E);
      }
    }
    for (const DECISION_RECORD *E : S.GpuRan) {
      if (E->Index == Step) {
        J["ran"] = true;
        J["reason"] = StepRan(*E);
      }
    }
    // A step with no event is left out, so a scan that ended early does not claim to have skipped
    // it.
    if (J.contains("ran")) {
      Steps.push_back(J);
    }
  }
  return Steps;
}

std::string StepReason(const ojson &Steps, const char *Step) {
  for (const auto &J : Steps) {
    if (J["step"] == Step) {
      return J["reason"].get<std::string>();
    }
  }
  return "no event";
}

} // namespace

// Condenses the scan for other sections. Without a start event the defaults are returned, and Ran
// tells the caller that the other members say nothing.
ScanSummary SummarizeScan(const DecisionSource &Source) {
  ScanEvents S(Source);
  ScanSummary Out;
  if (S.Start == nullptr) {
    return Out;
  }
  Out.Ran = true;
  Out.StartFlags = S.StartFlags();
  Out.FoldedScanFlags = S.Start->B;
  Out.IntegratedCaptured = S.Captured(false);
  Out.DiscreteCaptured = S.Captured(true);
  Out.OtherVendor = S.OtherVendorEntry() >= 0;
  Out.TailRan = S.Tail != nullptr;
  // If the tail did not run, the flags are still those folded in at the start.
  Out.TailScanFlags = S.Tail != nullptr ? S.Tail->B : Out.FoldedScanFlags;
  return Out;
}

// The order of the tests matters: flags that were never set cannot have been cleared, so that case
// is ruled out before the tail is blamed. What remains is a change made after the scan.
std::string SwitchableScanFlagsCause(const ScanSummary &Scan) {
  if (!Scan.Ran) {
    return "the scan did not run before the worker";
  }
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

ojson ScanDecisions(const DecisionSource &Source) {
  ScanEvents S(Source);
  ojson Out;
  // The boot's stopping point is preferred as the reason, since it explains the absence better
  // than a guess at the trigger. Each return below fills "entries", so a reader finds the key even
  // when the list is empty.
  if (S.Start == nullptr) {
    Out["ran"] = false;
    Out["reason"] = !Source.StoppedAt.empty()
                        ? "not reached: the boot stopped at " + Source.StoppedAt
                        : "no scan event: the scan did not run (its trigger was not installed, or its "
                          "notification did not run)";
    Out["entries"] = ojson::array();
    return Out;
  }
  Out["ran"] = true;
  // The scan did start, so "ran" stays true although there was nothing to walk.
  if (!S.HasTable()) {
    Out["reason"] = "no device table ($A81): nothing is scanned";
    Out["startFlags"] = Bits(S.StartFlags(), PlatformFlagNames());
    Out["entries"] = ojson::array();
    return Out;
  }
  Out["startFlags"] = Bits(S.StartFlags(), PlatformFlagNames());
  ojson List = ojson::array();
  for (const auto &[Index, E] : S.Entries) {
    List.push_back(EntryJson(Index, E));
  }
  // An index below the limit is an entry that ended the walk early and gets a line of its own; at
  // the limit the list was simply full. It has no kind, because the walk stopped before one was
  // recorded.
  if (S.WalkEnd != nullptr && S.WalkEnd->Index < DISPLAY_DEVICE_MAX_ENTRIES) {
    List.push_back({{"entry", S.WalkEnd->Index},
                    {"kind", nullptr},
                    {"found", false},
                    {"reason", "VALID clear: the list ends here"}});
  }
  std::string Primary = PrimaryText(S);
  if (!Primary.empty()) {
    Out["primary"] = Primary;
  }
  // Built ahead of the other-vendor text, which quotes the register-update step's reason from it.
  ojson Steps = GpuSteps(S);
  int Other = S.OtherVendorEntry();
  if (Other >= 0) {
    std::string Entry = "entry " + std::to_string(Other);
    Out["otherVendor"] =
        S.AfterWalk != nullptr && S.AfterWalk->A == AfterWalkBothOtherVendor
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
  // The tail event holds ScanFlags before and after in A and B, and the resulting PlatformFlags in
  // C. Without it the start's flags stand, provided that the walk is known to have ended.
  if (S.Tail != nullptr) {
    Out["scanFlags"] = "ScanFlags " + Bits(S.Tail->A, ScanFlagNames()) +
                       "; the common tail keeps only bit 3 D3_COLD: " + Bits(S.Tail->B, ScanFlagNames()) +
                       ", and clears PlatformFlags bits 0..7 (" + Hex(S.Tail->C, 8) + ")";
  } else if (S.AfterWalk != nullptr) {
    Out["scanFlags"] = "ScanFlags " + Bits(S.Start->B, ScanFlagNames()) + ", as the start set them: the " +
                       "both-captured path does not run the common tail";
  }
  // Set last so that the list follows the summary keys in the report; ordered_json writes keys in
  // the order they were added.
  Out["entries"] = List;
  return Out;
}

// The chain of tests follows the scan's own path, from start to table, walk, request, lookup and
// size. The first stage that failed or left no event gives the reason, so a new test must go in at
// its place in that order.
ojson OptionRomDecisions(const DecisionSource &Source) {
  ScanEvents S(Source);
  ojson Out;
  // Both the published A and the size in B must be nonzero; a published record with an empty ROM
  // does not count as captured.
  bool Captured = S.RomPublished != nullptr && S.RomPublished->A != 0 && S.RomPublished->B != 0;
  Out["captured"] = Captured;
  Out["handedOver"] = S.RomPublished != nullptr && (S.RomPublished->C & DECISION_ROM_HANDED_OVER) != 0;
  std::string Why;
  int Integrated = S.Captured(false), Discrete = S.Captured(true);
  uint32_t Start = S.StartFlags();
  if (S.Start == nullptr) {
    Why = !Source.StoppedAt.empty() ? "not reached: the boot stopped at " + Source.StoppedAt
                                    : "the scan did not run";
  } else if (!S.HasTable()) {
    Why = "the scan had no device table: nothing was captured";
  } else if (S.AfterWalk == nullptr) {
    Why = !Source.StoppedAt.empty() ? "not reached: the boot stopped at " + Source.StoppedAt
                                    : "the log ends before the scan's walk did";
  } else if (S.AfterWalk->A == AfterWalkBothOtherVendor) {
    int Other = S.OtherVendorEntry();
    // at() cannot throw here, because the index came from the same map, and OtherVendor is not
    // null, because OtherVendorEntry selected the entry by it.
    const EntryEvents *E = Other >= 0 ? &S.Entries.at((unsigned)Other) : nullptr;
    Why = E == nullptr
              ? "a device of another vendor (OTHER_VENDOR) was found: the scan ends before the ROM capture"
              : "entry " + std::to_string(Other) +
                    (E->Path != nullptr ? " at " + PathView(*E->Path).DeviceText() : std::string()) +
                    " is of vendor " + Hex(E->OtherVendor->A, 4) +
                    ", not the driver's own (OTHER_VENDOR): the scan ends before the ROM capture";
  } else if (S.AfterWalk->A != AfterWalkBoth) {
    // Say what was captured, and where a present entry of the missing kind sat out of reach.
    std::string What = Integrated < 0 && Discrete < 0
                           ? "neither an integrated nor a discrete entry was captured"
                       : Integrated >= 0 ? "only the integrated entry " + std::to_string(Integrated) +
                                               " was captured, no discrete entry was found in entries 0..2"
                                         : "only the discrete entry " + std::to_string(Discrete) +
                                               " was captured, no integrated entry was found in entries 0..2";
    // Looks past the capture slots for present entries, which explains a board whose second device
    // exists but was listed too late to be captured.
    for (const auto &[Index, E] : S.Entries) {
      if (Index >= CAPTURE_SLOT_ENTRIES && S.Found(Index) && E.Path != nullptr) {
        What += "; entry " + std::to_string(Index) + " (" + KindName(PathView(*E.Path).Discrete) +
                ") is present but has no capture slot";
      }
    }
    Why = "the ROM is captured only when the scan captures both an integrated and a discrete device: " + What;
  } else if (S.RomAsked == nullptr) {
    Why = "the log holds no option-ROM decision";
  } else if (S.RomAsked->A == RomNotAskedFlags) {
    Why = "ScanFlags " + Bits(S.RomAsked->B, ScanFlagNames()) +
          " has none of bit 0 SWITCHABLE, bit 1 DISCRETE_ROM, bit 4 SWITCHABLE_ALT (start flags " +
          Hex(Start, 8) + "): the ROM is not asked for";
  } else if (S.RomAsked->A == RomNotAskedDiscretePrimary) {
    Why = StartState(Start, PLATFORM_FLAG_DISCRETE_PRIMARY) +
          ": the discrete device is primary and keeps its own ROM";
  } else if (S.RomLookup == nullptr) {
    Why = "the log holds no option-ROM lookup";
  } else {
    const DECISION_RECORD &L = *S.RomLookup;
    // A packs the location as bus, device and function from bit 16 down: 0x00030001 is bus 3,
    // device 0, function 1.
    std::string Loc = Pci(L.A >> 16, (L.A >> 8) & 0xFF, L.A & 0xFF);
    Out["location"] = Loc;
    Out["romSize"] = 0; // its place beside the location; the size published is set below
    // C is the lookup's outcome. B counts the PCI I/O instances, which helps to tell a missing
    // device from a bus that was not yet connected.
    if (L.C == RomNoHandle) {
      Why = "no PCI I/O instance at " + Loc + " when the scan ran (" + std::to_string(L.B) +
            " PCI I/O instances in all)";
    } else if (L.C == RomNoVendor) {
      Why = "the vendor ID of " + Loc + " reads 0xFFFF through PCI I/O";
    } else if (S.RomSize == nullptr) {
      Why = "the log holds no option-ROM size";
    } else {
      const DECISION_RECORD &Z = *S.RomSize;
      std::string Reported = std::to_string(Z.A);
      // The low half of C says how much was kept and the high half is the PCI data structure
      // offset, so it must be masked before the comparison. A is the size reported and B the size
      // kept.
      switch (Z.C & 0xFFFF) {
      case RomKeptNone:
        Why = "PCI I/O at " + Loc + " reports no ROM (RomSize " + Reported + ")";
        break;
      case RomKeptWhole:
        Why = "the ROM of " + Loc + ", " + Reported + " bytes (at most 64 KiB: kept whole)";
        break;
      case RomKeptOutside:
        Why = "RomSize " + Reported + " is over 64 KiB and the PCI data structure offset " +
              Hex(Z.C >> 16, 4) + " points outside the ROM: no usable first image";
        break;
      default:
        Why = "RomSize " + Reported + " is over 64 KiB: only the first image is kept, " +
              std::to_string(Z.B) + " bytes (its length at " +
              Hex((Z.C >> 16) + OPTION_ROM_IMAGE_LENGTH_OFFSET, 4) + ", in 512-byte units)";
        // A first image of zero length is still reported by this case, so the text has to say that
        // it leaves no ROM.
        if (Z.B == 0) {
          Why += ": an empty first image, so no ROM";
        }
        break;
      }
    }
    if (S.RomAbove4G != nullptr) {
      // A is the high half and B the low half: 1 and 0x80000000 make 0x180000000. The cast comes
      // before the shift because shifting a 32-bit value by 32 is undefined.
      Why += "; the image at " + Hex(((uint64_t)S.RomAbove4G->A << 32) | S.RomAbove4G->B, 16) +
             " does not lie wholly below 4 GiB, so it is published as none";
    }
    // Added to the reason instead of replacing it, since the ROM's size was decided before the
    // allocation failed.
    if (S.RomPublished != nullptr && (S.RomPublished->C & DECISION_ROM_NO_RECORD) != 0) {
      Why += "; the ROM record could not be allocated, so nothing is published";
    }
  }
  Out["reason"] = Why;
  // This replaces the placeholder 0 with the published size, or adds the key where no lookup was
  // made. A scan that never started gets no size at all.
  if (S.Start != nullptr) {
    Out["romSize"] = S.RomPublished != nullptr ? S.RomPublished->B : 0;
  }
  return Out;
}

} // namespace df
