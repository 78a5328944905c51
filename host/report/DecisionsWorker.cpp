// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ready-to-boot worker's sections ("worker", "subsystemIds", "platformTable") from its
// events only (events 64..127, DecisionTrace.h).
#include "DecisionsWorker.h"

#include <memory>

#include "DisplayPcds.h"
#include "DisplayTables.h"
#include "ReasonText.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

// Builds the JSON for the ready-to-boot worker, its subsystem-ID passes and its changes to the
// platform table out of the recorded events. ReadWorkerEvents reduces the log to a WorkerFacts,
// which the three section functions each compute afresh and complete with details from the events.
// The subsystem-ID phase is a small state machine: SsidPassText takes one pass's events in order,
// holds an entry's IDs until its writes are known, and then words the entry. A log that breaks off
// is reported as such, so that a missing event is not taken for a decision.
constexpr uint8_t INDEX_NONE = 0xFF;
// The inherited value has the subsystem ID in its high half and leaves the low half free for the
// vendor, so 0xFFFF in the high half stands for no ID.
constexpr uint32_t INHERITED_NONE = 0xFFFF0000;

bool IsWorkerEvent(const DECISION_RECORD &E) {
  // The upper bound keeps out the events of the SSDT step, which start at 128.
  // SubsystemIdDecisions uses this to see that the worker has moved on from its passes.
  return E.Event >= DecisionWorkerStart && E.Event < 128;
}

// Returns the first match, or null. The pointer leads into Source.Events, so it is good as long as
// that list is not changed.
const DECISION_RECORD *Find(const DecisionSource &Source, uint16_t Event) {
  for (const DECISION_RECORD &E : Source.Events) {
    if (E.Event == Event) {
      return &E;
    }
  }
  return nullptr;
}

std::string Location(uint32_t Packed, unsigned Plus = 0) {
  // Packed holds the bus from bit 16 up, the device in bits 8..15 and the function in bits 0..7:
  // 0x00010203 is bus 1, device 2, function 3. With Plus 1 it names function 4, the companion.
  return Pci(Packed >> 16, (Packed >> 8) & 0xFF, (Packed & 0xFF) + Plus);
}

std::string Id(uint32_t Vendor, uint32_t Device) {
  // Each half is masked, so a caller may pass a wider word whose low 16 bits are the ID.
  return Hex(Vendor & 0xFFFF, 4) + ":" + Hex(Device & 0xFFFF, 4);
}

// What a boot that never got somewhere says about it.
std::string NotReached(const DecisionSource &Source, const std::string &Otherwise) {
  return Source.StoppedAt.empty() ? Otherwise : "not reached: the boot stopped at " + Source.StoppedAt;
}

std::string EventsEnd(const DecisionSource &Source, const std::string &Who) {
  // A known stopping point outranks the count of dropped events, and the last wording is for a log
  // that ends with neither to explain it.
  if (!Source.StoppedAt.empty()) {
    return Who + " stopped at " + Source.StoppedAt;
  }
  return Source.Dropped != 0
             ? Who + "'s events end here: " + std::to_string(Source.Dropped) + " later events were not kept"
             : Who + "'s events end before it did (the log ends there)";
}

} // namespace

// Makes one pass over the log, then settles Reason. Later events overwrite earlier ones, except
// for AuxTablesSet, and a fact without an event keeps its default.
WorkerFacts ReadWorkerEvents(const DecisionSource &Source) {
  WorkerFacts W;
  bool Stopped = false;
  for (const DECISION_RECORD &E : Source.Events) {
    switch (E.Event) {
    case DecisionWorkerStart:
      W.Started = true;
      break;
    case DecisionWorkerStopped:
      Stopped = true;
      W.Reason = E.A == WorkerStopNoDataArea
                     ? "no display data area (no data-area protocol, or its DataArea is NULL): the worker "
                       "stopped at once"
                 : E.A == WorkerStopNoConfigTable
                     ? "no display configuration table ($A80): the worker stopped after the data area"
                     : "no device table ($A81): the worker stopped after the data area";
      break;
    case DecisionWorkerFlags:
      // Both words start out equal, and the done event replaces the final one. If the worker does
      // not finish, the two stay the same and no change of flags is derived from them.
      W.StartFlags = W.FinalFlags = E.A;
      W.ScanFlags = E.B;
      W.MainTable = E.C != 0;
      break;
    case DecisionIntegratedIndex:
      W.Integrated = (uint8_t)E.Index;
      break;
    case DecisionDiscreteIndex:
      W.Discrete = (uint8_t)E.Index;
      // The flags of the discrete entry are kept for AuxTablesState, which needs the OTHER_VENDOR
      // bit.
      W.DiscreteFlags = E.B;
      break;
    case DecisionAuxTables:
      W.MuxOptions = (uint8_t)E.A;
      break;
    case DecisionFlagWrite:
      // The flag is accumulated because flag writes with other reasons may follow, and these must
      // not undo it.
      W.AuxTablesSet = W.AuxTablesSet || E.C == FlagWhyAuxTables;
      break;
    case DecisionWorkerDone:
      W.Ran = true;
      W.FinalFlags = E.A;
      break;
    default:
      break;
    }
  }
  // A started worker that recorded a stop matches none of these branches and keeps the Reason set
  // at its stop event. The other outcomes are not started, started but cut off, and finished.
  if (!W.Started) {
    W.Reason = NotReached(Source, "no worker event: the ready-to-boot worker did not run");
  } else if (!W.Ran && !Stopped) {
    W.Reason = EventsEnd(Source, "the worker");
  } else if (W.Ran) {
    W.Reason = "ran: data area, subsystem IDs and SSDTs";
  }
  return W;
}

std::string AuxTablesState(const WorkerFacts &W, bool &AllHold) {
  bool Mux = (W.MuxOptions & CONFIG_MUX_ALLOW_AUX_TABLES) != 0;
  bool Both = W.Integrated != INDEX_NONE && W.Discrete != INDEX_NONE;
  // The vendor bit is looked at just when there is a discrete index, since DiscreteFlags describe
  // no entry otherwise.
  bool Other = W.Discrete != INDEX_NONE && (W.DiscreteFlags & DISPLAY_DEVICE_OTHER_VENDOR) != 0;
  // Hands the verdict back beside the text, so a caller needn't parse the wording.
  AllHold = Mux && Both && !Other;
  return std::string("MuxOptions bit 5 ") + (Mux ? "set" : "clear") + " (" + Hex(W.MuxOptions, 2) + "), " +
         (Both                                                     ? "both indices valid"
          : W.Integrated == INDEX_NONE && W.Discrete == INDEX_NONE ? "integrated and discrete index none"
          : W.Integrated == INDEX_NONE                             ? "integrated index none"
                                                                   : "discrete index none") +
         (W.Discrete == INDEX_NONE ? ""
          : Other                  ? ", the discrete entry is OTHER_VENDOR"
                                   : ", the discrete entry is not OTHER_VENDOR");
}

ojson WorkerDecisions(const DecisionSource &Source) {
  WorkerFacts W = ReadWorkerEvents(Source);
  ojson Out;
  Out["ran"] = W.Ran;
  Out["reason"] = W.Reason;
  // An unfinished worker is reported by its reason alone, because its flags and indices may be
  // partial.
  if (!W.Ran) {
    return Out;
  }
  Out["startFlags"] = Bits(W.StartFlags, PlatformFlagNames());
  Out["finalFlags"] = Bits(W.FinalFlags, PlatformFlagNames());
  // None becomes JSON null, so a reader of the report can't mistake 255 for an entry number.
  Out["integratedIndex"] = W.Integrated == INDEX_NONE ? ojson(nullptr) : ojson(W.Integrated);
  Out["discreteIndex"] = W.Discrete == INDEX_NONE ? ojson(nullptr) : ojson(W.Discrete);
  std::vector<std::string> Lines;
  // Goes through the events again because WorkerFacts keeps the chosen index but not the rule that
  // chose it, which is in A.
  for (const DECISION_RECORD &E : Source.Events) {
    if (E.Event == DecisionIntegratedIndex) {
      Lines.push_back(E.Index == INDEX_NONE ? "no present integrated entry: DISCRETE_PRIMARY (bit 8) is set"
                                            : "integrated index " + std::to_string(E.Index) +
                                                  ": the last present entry of kind 0");
    } else if (E.Event == DecisionDiscreteIndex) {
      std::string Index = "discrete index " + std::to_string(E.Index);
      Lines.push_back(
          E.A == DiscreteRulePrimary        ? Index + ": the last present discrete entry marked PRIMARY"
          : E.A == DiscreteRuleFirstPresent ? Index + ": no discrete entry is PRIMARY, the first present one"
          : E.A == DiscreteRuleFirstListed
              ? Index +
                    ": no discrete entry is present, the first listed one (not PRESENT); DISCRETE_PRIMARY "
                    "cleared"
              : "no discrete entry at all before the list end: discrete index none; DISCRETE_PRIMARY "
                "cleared");
    }
  }
  bool AllHold = false;
  std::string State = AuxTablesState(W, AllHold);
  std::string Aux =
      State + (W.AuxTablesSet ? ": DISCRETE_AUX_TABLES (bit 7) is set"
                              : ": DISCRETE_AUX_TABLES (bit 7) is not set (it needs all three)");
  // A clear MuxOptions bit is already named in State, so the addition is made just when that bit
  // is set and the cause lies with the indices or the vendor.
  if (!W.AuxTablesSet && (W.MuxOptions & CONFIG_MUX_ALLOW_AUX_TABLES) != 0) {
    Aux += W.Integrated == INDEX_NONE || W.Discrete == INDEX_NONE
               ? std::string("; what fails: ") +
                     (W.Integrated == INDEX_NONE && W.Discrete == INDEX_NONE ? "neither index is valid"
                      : W.Integrated == INDEX_NONE                           ? "the integrated index is none"
                                                                             : "the discrete index is none")
               : "; what fails: the discrete entry " + std::to_string(W.Discrete) + " is OTHER_VENDOR";
  }
  Lines.push_back(Aux);
  // Without this line, final flags of 0 would look like a result of the worker's decisions.
  if (!W.MainTable) {
    Lines.push_back("the platform protocol has no main table (MainTable NULL): PlatformFlags read as 0 "
                    "and the worker's writes to them are dropped, so the final flags are 0");
  }
  Out["indices"] = Lines;
  return Out;
}

namespace {

// One pass of the subsystem-ID phase as its events tell it.
class SsidPassText {
public:
  // Keeps a reference to the facts and a pointer to the skip event, so both must outlive this
  // object; the pass event is copied.
  SsidPassText(const WorkerFacts &Worker, const DECISION_RECORD &Pass, const DECISION_RECORD *SkipVendor)
      : W(Worker), P(Pass), SkipVendor(SkipVendor) {
    Enabled = (P.A & SSID_WRITES_ENABLED) != 0;
  }

  // The entry events of this pass, in order; the writes after an entry's IDs belong to it.
  void Add(const DECISION_RECORD &E) {
    // After an entry's IDs its writes are held back, since what the line says depends on which
    // writes came.
    if (E.Event == DecisionSsidWrite && HasIds) {
      Writes.push_back(E);
      return;
    }
    // Any other event closes the entry before it. Flushing first keeps the lines in event order.
    Flush();
    if (E.Event == DecisionSsidEntry) {
      std::string Role = E.B == SsidRoleNotPresent   ? "not present"
                         : E.B == SsidRoleIntegrated ? "integrated"
                                                     : "OTHER_VENDOR";
      Lines.push_back("entry " + std::to_string(E.Index) + ": " + Role + ": not a pass-" +
                      std::to_string(P.Index) + " entry");
    } else if (E.Event == DecisionSsidIds) {
      // Nothing is worded yet: that no write followed is known only at the next Flush.
      Ids = E;
      HasIds = true;
    } else if (E.Event == DecisionSsidInherited) {
      Inherited = E.A;
      // From here on, IDs belong to discrete entries that receive the value. The Flush above must
      // come before this, because it words the last integrated entry while the flag is still
      // false.
      AfterInherited = true;
      Values = {{"mode", E.B}, {"inherited", Hex(E.A, 8)}};
      if (E.A == INHERITED_NONE) {
        Lines.push_back("no value to inherit (0xFFFF0000): nothing written");
      }
    } else if (E.Event == DecisionSsidWrite) {
      // A write with no IDs before it belongs to no entry and gets its line at once.
      WriteLine(E);
    }
  }

  ojson Render(const DecisionSource &Source, bool Complete) {
    // The last entry has no later event to close it, so it is worded here, before Lines is read.
    // Call Render once per pass, since it adds to Lines.
    Flush();
    const char *Names[] = {"", "pcd", "vendor", "inherit"};
    // Index 1..3 selects a name, and a larger number falls back to the empty one at 0 instead of
    // reading past the array.
    ojson Out = {{"pass", Names[P.Index <= 3 ? P.Index : 0]}};
    uint32_t State = P.A & SSID_PASS_STATE_MASK;
    if (P.Index == SsidPassPcd) {
      Out["values"] = {{"pcd10", Hex(P.B, 8)}, {"pcd9", Hex(P.C, 8)}};
    } else if (P.Index == SsidPassVendor && State == SsidPassRan) {
      Out["values"] = {{"base", Hex(P.B, 8)}, {"why", BaseWhy()}};
    } else if (P.Index == SsidPassVendor) {
      // Index 1 in the skip event marks that the worker set the bit itself, for a board whose
      // config byte had it clear. The event may be absent, hence the null check.
      bool ByWorker = SkipVendor != nullptr && SkipVendor->Index == 1;
      Lines.insert(Lines.begin(), "skipped: config byte 16 bit 0 (SKIP_VENDOR_SSID) is set" +
                                      std::string(ByWorker ? " (by the worker: SSID_INHERIT with $A83 mode " +
                                                                 std::to_string(SkipVendor->C) + ")"
                                                           : " (by the board)"));
    } else if (State == SsidPassSkipped) {
      // The reason for a skip is put at the front, ahead of lines that entry events may have
      // added.
      Lines.insert(Lines.begin(), "skipped: " + FlagState("start flags", P.B, PLATFORM_FLAG_SSID_INHERIT));
    } else if (State == SsidPassNoTable) {
      Lines.insert(Lines.begin(), "skipped: no ssidInherit table ($A83)");
    } else if (State == SsidPassModeUnknown) {
      Lines.insert(Lines.begin(), "nothing: $A83 mode " + std::to_string(P.C) + " is neither 0 nor 1");
    } else if (!Values.is_null()) {
      // Values is null unless an inherited event came, so an inherit pass cut off before it has no
      // values member.
      Out["values"] = Values;
    }
    if (!Complete) {
      Lines.push_back(EventsEnd(Source, "the pass"));
    }
    Out["lines"] = Lines;
    return Out;
  }

private:
  const WorkerFacts &W;
  DECISION_RECORD P;
  const DECISION_RECORD *SkipVendor;
  bool Enabled = false;
  std::vector<std::string> Lines;
  // The IDs event being worked on. It is current while HasIds is true; the meaning of its B and C
  // depends on the pass and the inherit mode.
  DECISION_RECORD Ids{};
  bool HasIds = false;
  // The writes that followed Ids, emptied when the entry is worded.
  std::vector<DECISION_RECORD> Writes;
  uint32_t Inherited = INHERITED_NONE;
  // Tells the two halves of an inherit pass apart: looking for a value on integrated entries, then
  // giving it to discrete ones.
  bool AfterInherited = false;
  ojson Values;

  std::string BaseWhy() const {
    // The switchable flags are tested first, so DISCRETE_ROM counts only if they are clear.
    // DISCRETE_PRIMARY is read from the final flags because the worker itself may set or clear it
    // while choosing the indices.
    uint32_t F = W.StartFlags;
    return (F & (PLATFORM_FLAG_SWITCHABLE_MASK | PLATFORM_FLAG_SWITCHABLE_ALT)) ? "a SWITCHABLE flag is set"
           : (F & PLATFORM_FLAG_DISCRETE_ROM)
               ? std::string("DISCRETE_ROM with DISCRETE_PRIMARY ") +
                     ((W.FinalFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) ? "set" : "clear")
               : "no SWITCHABLE or DISCRETE_ROM flag";
  }

  // Finds the first held write from one source. The pointer leads into Writes and must be used
  // before Flush clears it.
  const DECISION_RECORD *WriteOf(uint32_t Source) const {
    for (const DECISION_RECORD &E : Writes) {
      if ((E.C & SSID_SOURCE_MASK) == Source) {
        return &E;
      }
    }
    return nullptr;
  }

  void WriteLine(const DECISION_RECORD &E) {
    // C packs the source, a byte with the list entry and the done bit, so the source must be
    // masked out before it is compared.
    uint32_t Source = E.C & SSID_SOURCE_MASK;
    uint32_t Listing = (E.C >> SSID_LISTING_SHIFT) & 0xFF;
    // For the vendor pass, B of the IDs event has the vendor in the low half and the device in the
    // high half: 0x56781234 is vendor 0x1234, device 0x5678. These are used just in the wording of
    // the $A82 sources.
    uint16_t Vendor = (uint16_t)(Ids.B & 0xFFFF), Device = (uint16_t)(Ids.B >> 16);
    std::string Why =
        Source == SsidFromPcd10       ? "PCD 10"
        : Source == SsidFromPcd9      ? "PCD 9 (companion)"
        : Source == SsidFromVendorAll ? "base " + Hex(E.B & 0xFFFF0000, 8) + " | vendor " +
                                            Hex(E.B & 0xFFFF, 4) + " (no $A82: every present function)"
        : Source == SsidFromVendorListed
            ? "$A82 entry " + std::to_string(Listing) + " lists " + Id(Vendor, Device)
        : Source == SsidFromVendorCompanion
            ? "$A82 entry " + std::to_string(Listing) + " lists the companion " + Id(Vendor, Ids.C)
        : Source == SsidFromInheritDevice
            ? "inherited " + Hex(E.B & 0xFFFF0000, 8) + " | its subsystem vendor " + Hex(E.B & 0xFFFF, 4)
            : "inherited " + Hex(E.B & 0xFFFF0000, 8) + " | subsystem vendor " + Hex(E.B & 0xFFFF, 4);
    // B is the dword for the function, subsystem ID above vendor: 0x12345678 comes from 0x12340000
    // and 0x5678. A write held back by SsidWriteEnable is listed too, with a note, so the report
    // shows what would have been stored.
    Lines.push_back(
        Location(E.A) + " <- " + Hex(E.B, 8) + ": " + Why +
        ((E.C & SSID_WRITE_DONE) ? "" : " (not written: SsidWriteEnable, config byte 484, is 0)"));
  }

  void Flush() {
    // Add and Render call this freely; without a pending entry it does nothing.
    if (!HasIds) {
      return;
    }
    HasIds = false;
    std::string At = "entry " + std::to_string(Ids.Index) + ": ";
    uint16_t Vendor = (uint16_t)(Ids.B & 0xFFFF), Device = (uint16_t)(Ids.B >> 16);
    // This pass gives two lines per entry, one for the function and one for its companion. If a
    // write is missing, a zero PCD is the reason, and otherwise the function was absent.
    if (P.Index == SsidPassPcd) {
      if (const DECISION_RECORD *E = WriteOf(SsidFromPcd10)) {
        WriteLine(*E);
      } else {
        Lines.push_back(
            At + (P.B == 0 ? "PCD 10 is 0: nothing for the function" : Location(Ids.A) + " is absent"));
      }
      if (const DECISION_RECORD *E = WriteOf(SsidFromPcd9)) {
        WriteLine(*E);
      } else {
        Lines.push_back(At + (P.C == 0 ? "PCD 9 is 0: nothing for the companion function"
                                       : "no companion function at " + Location(Ids.A, 1)));
      }
    } else if (P.Index == SsidPassVendor) {
      // One entry can have several writes here, for the device and for its companion, and each
      // gets its own line.
      for (const DECISION_RECORD &E : Writes) {
        WriteLine(E);
      }
      if (Writes.empty()) {
        // C of the pass event is 0 if there is no $A82 table, so "not listed" is said only where a
        // list exists.
        Lines.push_back(At + (P.C == 0 ? "no $A82 and PCD 10 is non-zero: nothing written"
                                       : Id(Vendor, Device) + " is not listed in $A82: nothing written"));
      }
    } else if (!AfterInherited) {
      std::string Entry = "integrated entry " + std::to_string(Ids.Index);
      // By device ID, C of the IDs event is the entry's place in $A83 or the mark for not listed.
      // In the other mode the high half of B is the subsystem ID that is up for inheriting.
      Lines.push_back(P.C == SSID_INHERIT_MODE_DEVICE_ID
                          ? Entry + " " + Id(Vendor, Device) +
                                (Ids.C != DECISION_NOT_LISTED ? " is $A83 entry " + std::to_string(Ids.C) +
                                                                    ": inherits device ID " + Hex(Device, 4)
                                                              : " is not listed as integrated in $A83")
                          : Entry + " has subsystem ID " + Hex(Ids.B >> 16, 4));
    } else {
      for (const DECISION_RECORD &E : Writes) {
        WriteLine(E);
      }
      std::string Entry = "discrete entry " + std::to_string(Ids.Index) + " ";
      if (Writes.empty()) {
        // B changes its layout with the mode: vendor and device by device ID, but device in the
        // low half and revision in bits 16..23 otherwise. The match in that mode also takes in the
        // inherited subsystem ID, so the text names it.
        Lines.push_back(P.C == SSID_INHERIT_MODE_DEVICE_ID
                            ? Entry + Id(Vendor, Device) + " is not listed as discrete in $A83"
                            : Entry + "device " + Hex(Ids.B & 0xFFFF, 4) + " revision " +
                                  Hex((Ids.B >> 16) & 0xFF, 2) + " with subsystem ID " +
                                  Hex(Inherited >> 16, 4) + " is not listed in $A83");
      }
    }
    // Without this the next entry would repeat these writes.
    Writes.clear();
  }
};

} // namespace

ojson SubsystemIdDecisions(const DecisionSource &Source) {
  // W must stay in place for the whole loop, as the pass objects refer to it.
  WorkerFacts W = ReadWorkerEvents(Source);
  const DECISION_RECORD *SkipVendor = Find(Source, DecisionSkipVendorSsid);
  ojson Passes = ojson::array();
  std::unique_ptr<SsidPassText> Pass;
  for (const DECISION_RECORD &E : Source.Events) {
    if (E.Event == DecisionSsidPass) {
      if (Pass) {
        // A new pass event proves that the one before it ended, so that one is complete even if
        // the log breaks off later.
        Passes.push_back(Pass->Render(Source, true));
      }
      Pass = std::make_unique<SsidPassText>(W, E, SkipVendor);
    } else if (Pass && (E.Event == DecisionSsidEntry || E.Event == DecisionSsidIds ||
                        E.Event == DecisionSsidWrite || E.Event == DecisionSsidInherited)) {
      Pass->Add(E);
    } else if (Pass && IsWorkerEvent(E)) {
      // The first other worker event ends the phase. The pass in hand is then rendered after the
      // loop. Events outside the worker's range are passed over.
      break;
    }
  }
  if (Pass) {
    // The last pass seen, with no end of the phase after it, is where its events stop.
    Passes.push_back(Pass->Render(Source, Find(Source, DecisionSsidDone) != nullptr));
  }
  return Passes;
}

ojson PlatformTableDecisions(const DecisionSource &Source) {
  WorkerFacts W = ReadWorkerEvents(Source);
  ojson Out;
  ojson Flags;
  // Without a flags event the words are defaults, so null is reported instead of a zero that was
  // not read.
  if (W.Started && Find(Source, DecisionWorkerFlags) != nullptr) {
    Flags["before"] = Bits(W.StartFlags, PlatformFlagNames());
    Flags["after"] = Bits(W.FinalFlags, PlatformFlagNames());
  } else {
    Flags["before"] = nullptr;
    Flags["after"] = nullptr;
  }
  ojson Changes = ojson::array();
  // Holds the bits that differ between start and end. A bit set for want of an integrated entry
  // and cleared for want of a discrete one ends as it began, so it is not listed.
  uint32_t Changed = W.StartFlags ^ W.FinalFlags;
  for (const DECISION_RECORD &E : Source.Events) {
    if (E.Event != DecisionFlagWrite || (Changed & E.A) == 0) {
      continue;
    }
    // The bit is taken out so that a second write of it adds no second line.
    Changed &= ~E.A;
    bool Set = (W.FinalFlags & E.A) != 0;
    std::string Why = E.C == FlagWhyNoIntegrated ? "the worker found no present integrated entry"
                      : E.C == FlagWhyNoPresentDiscrete
                          ? "the worker found no present discrete entry"
                          : "the worker: MuxOptions bit 5, both indices valid and the discrete entry not "
                            "OTHER_VENDOR";
    Changes.push_back(
        {{"bit", BitNumber(E.A)}, {"name", FlagName(E.A)}, {"now", Set ? "set" : "clear"}, {"why", Why}});
  }
  Flags["changes"] = Changes;
  Out["platformFlags"] = Flags;

  const DECISION_RECORD *Skip = Find(Source, DecisionSkipVendorSsid);
  const DECISION_RECORD *Pcd650 = Find(Source, DecisionPcd650);
  std::vector<const DECISION_RECORD *> Snapshot;
  const DECISION_RECORD *SnapshotSkipped = nullptr;
  for (const DECISION_RECORD &E : Source.Events) {
    if (E.Event == DecisionPcdSnapshot) {
      Snapshot.push_back(&E);
    } else if (E.Event == DecisionPcdSnapshotSkipped && Snapshot.empty() && SnapshotSkipped == nullptr) {
      SnapshotSkipped = &E;
    }
  }
  // The missing table can show up in two places, the snapshot that found none or the worker that
  // stopped for it. Either one makes the whole configTable section null.
  bool NoConfig = (SnapshotSkipped != nullptr && SnapshotSkipped->A == SnapshotSkipNoConfigTable);
  for (const DECISION_RECORD &E : Source.Events) {
    NoConfig = NoConfig || (E.Event == DecisionWorkerStopped && E.A == WorkerStopNoConfigTable);
  }
  if (NoConfig) {
    Out["configTable"] = nullptr;
    return Out;
  }
  ojson Config;
  std::string NotRun = NotReached(Source, "the worker did not run");
  // Without the event the bit's state is unknown, so both values are null and the reason is why
  // the worker did not get there.
  if (Skip == nullptr) {
    Config["byte16bit0"] = {{"before", nullptr}, {"after", nullptr}, {"why", NotRun}};
  } else {
    bool Before = (Skip->A & CONFIG_OPTION_SKIP_VENDOR_SSID) != 0;
    // Before comes from the byte as recorded, and After adds the worker's own setting: a clear bit
    // with Index 1 gives false and true. The reasons follow that order, so a bit the board had set
    // is credited to the board.
    Config["byte16bit0"] = {{"before", Before},
                            {"after", Before || Skip->Index == 1},
                            {"why", Before             ? "set by the board"
                                    : Skip->Index == 1 ? "set by the worker: SSID_INHERIT with $A83 mode " +
                                                             std::to_string(Skip->C) + " (not 0)"
                                    : (Skip->B & PLATFORM_FLAG_SSID_INHERIT) == 0
                                        ? "left clear: start flags SSID_INHERIT is clear"
                                    : Skip->C == DECISION_NO_TABLE ? "left clear: no $A83 table"
                                                                   : "left clear: $A83 mode is 0"}};
  }
  if (Pcd650 == nullptr) {
    Config["bytes480to483"] = {{"before", nullptr}, {"after", nullptr}, {"why", NotRun}};
  } else {
    Config["bytes480to483"] = {
        {"before", Hex(Pcd650->A, 8)},
        {"after", Hex(Pcd650->B, 8)},
        {"why", Pcd650->Index == 1 ? "the worker stores PCD 650" : "kept: there is no PCD protocol"}};
  }
  if (!Snapshot.empty()) {
    std::string Bytes, Why = "PCDs";
    for (const DECISION_RECORD *E : Snapshot) {
      // B is the low half and C the high half. C is widened before the shift, since a shift by 32
      // is not defined on a 32-bit value.
      uint64_t Value = (uint64_t)E->C << 32 | E->B;
      // Bytes go out lowest first, as they lie in memory: with B = 0x11223344, C = 0 and 4 bytes
      // the text is "44332211". The limit of 8 keeps the shift within the 64-bit value.
      for (unsigned I = 0; I < E->Index && I < 8; I++) {
        // Room for two digits and the terminating zero; the cast to a byte keeps the output to two
        // digits.
        char Two[4];
        std::snprintf(Two, sizeof(Two), "%02X", (unsigned)(uint8_t)(Value >> (8 * I)));
        Bytes += Two;
      }
      // The unit is written once, after the first size: PCD 12 with 4 bytes and PCD 13 with 8 give
      // "PCDs 12 (4 bytes), 13 (8)".
      Why += (E == Snapshot.front() ? " " : ", ") + std::to_string(E->A) + " (" + std::to_string(E->Index) +
             (E == Snapshot.front() ? " bytes)" : ")");
    }
    Config["bytes526to550"] = {{"after", Bytes},
                               {"why", Why + ", little-endian, copied when the scan trigger is installed"}};
  } else {
    // With no snapshot there are two explanations: a skip recorded for want of the PCD protocol,
    // or a boot in which the copy was not made.
    Config["bytes526to550"] = {
        {"after", nullptr},
        {"why", SnapshotSkipped != nullptr && SnapshotSkipped->A == SnapshotSkipNoPcd
                    ? "kept: there is no PCD protocol"
                    : NotReached(Source, "not copied: the driver never saw the scan trigger installed")}};
  }
  Out["configTable"] = Config;
  return Out;
}

} // namespace df
