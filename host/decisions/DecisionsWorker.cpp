// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ready-to-boot worker's sections ("worker", "subsystemIds", "platformTable") from its
// events only (events 64..127, DecisionTrace.h).
#include "DecisionsWorker.h"

#include <variant>

#include "DisplayPcds.h"
#include "DisplayTables.h"
#include "ReasonText.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

// Marks an index with no entry behind it. The JSON shows it as null, and the flags recorded for
// such an entry are not judged.
constexpr uint8_t INDEX_NONE = 0xFF;
// An inherited value carries the subsystem ID in its upper half, so this is the ID 0xFFFF with an
// empty lower half.
constexpr uint32_t INHERITED_NONE = 0xFFFF0000;

// A template because the events that carry Bus, Device and Function are different types. Plus
// moves to a later function of the same device: 1 gives the companion of function 0.
template <typename Fields> std::string Location(const Fields &F, unsigned Plus = 0) {
  return Pci(F.Bus, F.Device, F.Function + Plus);
}

// Only the low 16 bits of each argument count, so a caller may pass a full 32-bit event field:
// 0x12345678 is shown as 5678.
std::string Id(uint32_t Vendor, uint32_t Device) {
  return Hex(Vendor & 0xFFFF, 4) + ":" + Hex(Device & 0xFFFF, 4);
}

// What a boot that never got somewhere says about it.
std::string NotReached(const DecisionFacts &Facts, const std::string &Otherwise) {
  return Facts.StoppedAt.empty() ? Otherwise : "not reached: the boot stopped at " + Facts.StoppedAt;
}

// For something that began but has no event of its end. A recorded stop is the firmest cause and
// comes first, then a count of lost events; if neither is there, all that can be said is that the
// log ends.
std::string EventsEnd(const DecisionFacts &Facts, const std::string &Who) {
  if (!Facts.StoppedAt.empty()) {
    return Who + " stopped at " + Facts.StoppedAt;
  }
  return Facts.Dropped != 0
             ? Who + "'s events end here: " + std::to_string(Facts.Dropped) + " later events were not kept"
             : Who + "'s events end before it did (the log ends there)";
}

// The worker section's reason.
std::string WorkerReason(const DecisionFacts &Facts) {
  const WorkerFacts &W = Facts.Worker;
  // A worker that gave up has a nonzero StoppedWhy, and this is tested first because such a worker
  // has also started and would otherwise be described as cut off. The last text serves for the
  // remaining nonzero value.
  if (W.StoppedWhy != 0) {
    return W.StoppedWhy == WorkerStopNoDataArea
               ? "no display data area (no data-area protocol, or its DataArea is NULL): the worker "
                 "stopped at once"
           : W.StoppedWhy == WorkerStopNoConfigTable
               ? "no display configuration table ($A80): the worker stopped after the data area"
               : "no device table ($A81): the worker stopped after the data area";
  }
  if (!W.Started) {
    return NotReached(Facts, "no worker event: the ready-to-boot worker did not run");
  }
  // Started without Ran means that the events break off inside the worker, which EventsEnd
  // explains.
  return W.Ran ? "ran: data area, subsystem IDs and SSDTs" : EventsEnd(Facts, "the worker");
}

} // namespace

// Returns the state of the three conditions as text and writes AllHold on each call, true only if
// MuxOptions allows the tables, both indices are valid and the discrete entry is not OTHER_VENDOR.
std::string AuxTablesState(const WorkerFacts &W, bool &AllHold) {
  bool Mux = AuxTablesAllowed(W.MuxOptions);
  bool Both = AuxTablesIndexValid(W.Integrated) && AuxTablesIndexValid(W.Discrete);
  // DiscreteFlags means something only if there is a discrete entry. Without one Other is false
  // and the text leaves the vendor out.
  bool Other = W.Discrete != INDEX_NONE && !AuxTablesOwnVendor(W.DiscreteFlags);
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

// "ran" and "reason" are present in each result. The other keys appear only after a complete run,
// because the flags and indices of a broken one are not final.
ojson WorkerDecisions(const DecisionFacts &Facts) {
  const WorkerFacts &W = Facts.Worker;
  ojson Out;
  Out["ran"] = W.Ran;
  Out["reason"] = WorkerReason(Facts);
  if (!W.Ran) {
    return Out;
  }
  Out["startFlags"] = Bits(W.StartFlags, PlatformFlagNames());
  Out["finalFlags"] = Bits(W.FinalFlags, PlatformFlagNames());
  // A missing entry becomes JSON null, so a reader cannot take 255 for an entry number. Both
  // branches are wrapped in ojson to give the conditional one type.
  Out["integratedIndex"] = W.Integrated == INDEX_NONE ? ojson(nullptr) : ojson(W.Integrated);
  Out["discreteIndex"] = W.Discrete == INDEX_NONE ? ojson(nullptr) : ojson(W.Discrete);
  std::vector<std::string> Lines;
  // The lines follow the order in which the choices were recorded. For the integrated index, Entry
  // alone tells the outcome; for the discrete one, Rule tells how the entry was found, and the
  // last text covers the case where none was, so it does not use Index.
  for (const WorkerFacts::IndexChoice &D : W.IndexChoices) {
    if (!D.Discrete) {
      Lines.push_back(D.Entry == INDEX_NONE ? "no present integrated entry: DISCRETE_PRIMARY (bit 8) is set"
                                            : "integrated index " + std::to_string(D.Entry) +
                                                  ": the last present entry of kind 0");
    } else {
      std::string Index = "discrete index " + std::to_string(D.Entry);
      Lines.push_back(
          D.Rule == DiscreteRulePrimary ? Index + ": the last present discrete entry marked PRIMARY"
          : D.Rule == DiscreteRuleFirstPresent
              ? Index + ": no discrete entry is PRIMARY, the first present one"
          : D.Rule == DiscreteRuleFirstListed
              ? Index +
                    ": no discrete entry is present, the first listed one (not PRESENT); DISCRETE_PRIMARY "
                    "cleared"
              : "no discrete entry at all before the list end: discrete index none; DISCRETE_PRIMARY "
                "cleared");
    }
  }
  bool AllHold = false;
  std::string State = AuxTablesState(W, AllHold);
  // The outcome comes from AuxTablesSet, as recorded, and is not worked out from the state in
  // front of it.
  std::string Aux =
      State + (W.AuxTablesSet ? ": DISCRETE_AUX_TABLES (bit 7) is set"
                              : ": DISCRETE_AUX_TABLES (bit 7) is not set (it needs all three)");
  // The failing condition is named only when MuxOptions bit 5 is set; when it is clear, the state
  // has already shown the cause. With MuxOptions 0x20, integrated index 0 and no discrete entry,
  // the line ends in "the discrete index is none".
  if (!W.AuxTablesSet && (W.MuxOptions & CONFIG_MUX_ALLOW_AUX_TABLES) != 0) {
    Aux += W.Integrated == INDEX_NONE || W.Discrete == INDEX_NONE
               ? std::string("; what fails: ") +
                     (W.Integrated == INDEX_NONE && W.Discrete == INDEX_NONE ? "neither index is valid"
                      : W.Integrated == INDEX_NONE                           ? "the integrated index is none"
                                                                             : "the discrete index is none")
               : "; what fails: the discrete entry " + std::to_string(W.Discrete) + " is OTHER_VENDOR";
  }
  Lines.push_back(Aux);
  // Without this line the zero in finalFlags would seem to contradict the lines above that speak
  // of bits being set.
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
  // Worker and Pass are kept by reference and must outlive the object, while the pass header and
  // SkipVendor are copied. An object serves one pass, since its lines and state build up as the
  // steps are added.
  SsidPassText(const WorkerFacts &Worker, const SsidPassFacts &Pass,
               const Fact<DecisionSkipVendorSsid> &SkipVendor)
      : W(Worker), Pass(Pass), P(Pass.Pass), SkipVendor(SkipVendor) {
    Enabled = P.WritesEnabled != 0;
  }

  // One step of this pass, in order.
  void Add(const SsidPassStep &Step) {
    // A function step brings its IDs together with all its writes, so it can be worded at once by
    // Flush. The other kinds of step give at most one line each and leave Ids as they were.
    if (const auto *Function = std::get_if<SsidFunctionFacts>(&Step)) {
      Ids = Function->Ids;
      Writes = Function->Writes;
      HasIds = true;
      Flush();
    } else if (const auto *Skipped = std::get_if<DECISION_FIELDS<DecisionSsidEntry>>(&Step)) {
      std::string Role = Skipped->Role == SsidRoleNotPresent   ? "not present"
                         : Skipped->Role == SsidRoleIntegrated ? "integrated"
                                                               : "OTHER_VENDOR";
      Lines.push_back("entry " + std::to_string(Skipped->Entry) + ": " + Role + ": not a pass-" +
                      std::to_string(P.Pass) + " entry");
    } else if (const auto *I = std::get_if<DECISION_FIELDS<DecisionSsidInherited>>(&Step)) {
      Inherited = I->Value;
      // This step divides the inherit pass: functions before it are integrated ones that may
      // supply the value, functions after it are discrete ones that may receive it. Flush chooses
      // its wording by this flag, so the steps must be added in recorded order.
      AfterInherited = true;
      Values = {{"mode", I->Mode}, {"inherited", Hex(I->Value, 8)}};
      if (I->Value == INHERITED_NONE) {
        Lines.push_back("no value to inherit (0xFFFF0000): nothing written");
      }
    } else if (const auto *Write = std::get_if<DECISION_FIELDS<DecisionSsidWrite>>(&Step)) {
      // A write that stands as its own step is worded with the IDs of the last function step,
      // which Flush leaves in place.
      WriteLine(*Write);
    }
  }

  // The steps are worded first because they fill Lines and Values. The reason for a skipped pass
  // is therefore inserted at the front, ahead of lines that are already there. Calling this twice
  // on one object would repeat the lines.
  ojson Render(const DecisionFacts &Facts) {
    for (const SsidPassStep &Step : Pass.Steps) {
      Add(Step);
    }
    // Passes are numbered from 1; a number above 3 falls back to the empty name at 0, which keeps
    // the access inside the array.
    const char *Names[] = {"", "pcd", "vendor", "inherit"};
    ojson Out = {{"pass", Names[P.Pass <= 3 ? P.Pass : 0]}};
    uint32_t State = P.State;
    if (P.Pass == SsidPassPcd) {
      Out["values"] = {{"pcd10", Hex(P.First, 8)}, {"pcd9", Hex(P.Second, 8)}};
    } else if (P.Pass == SsidPassVendor && State == SsidPassRan) {
      Out["values"] = {{"base", Hex(P.First, 8)}, {"why", BaseWhy()}};
    } else if (P.Pass == SsidPassVendor) {
      // The same bit can be set by the board or by the worker. Sets is 1 only in the second case,
      // and a missing SkipVendor event is put down to the board.
      bool ByWorker = SkipVendor && SkipVendor->Sets == 1;
      Lines.insert(Lines.begin(), "skipped: config byte 16 bit 0 (SKIP_VENDOR_SSID) is set" +
                                      std::string(ByWorker ? " (by the worker: SSID_INHERIT with $A83 mode " +
                                                                 std::to_string(SkipVendor->InheritMode) + ")"
                                                           : " (by the board)"));
    } else if (State == SsidPassSkipped) {
      Lines.insert(Lines.begin(),
                   "skipped: " + FlagState("start flags", P.First, PLATFORM_FLAG_SSID_INHERIT));
    } else if (State == SsidPassNoTable) {
      Lines.insert(Lines.begin(), "skipped: no ssidInherit table ($A83)");
    } else if (State == SsidPassModeUnknown) {
      Lines.insert(Lines.begin(), "nothing: $A83 mode " + std::to_string(P.Second) + " is neither 0 nor 1");
    } else if (!Values.is_null()) {
      // Filled by the inherited step of this pass. If the pass ended before that step, the report
      // has no "values" key.
      Out["values"] = Values;
    }
    // Added last, so the note stands where the recorded lines break off.
    if (!Pass.Complete) {
      Lines.push_back(EventsEnd(Facts, "the pass"));
    }
    Out["lines"] = Lines;
    return Out;
  }

private:
  const WorkerFacts &W;
  const SsidPassFacts &Pass;
  // First and Second change meaning with the pass. In the PCD pass they are the values of PCD 10
  // and PCD 9; in the vendor pass First is the base and a zero Second means there is no $A82
  // table; in the inherit pass First holds the start flags when the pass was skipped, and Second
  // is the $A83 mode.
  DECISION_FIELDS<DecisionSsidPass> P;
  Fact<DecisionSkipVendorSsid> SkipVendor;
  bool Enabled = false;
  std::vector<std::string> Lines;
  DECISION_FIELDS<DecisionSsidIds> Ids{};
  // Set by a function step and cleared by Flush, so that one function is not worded twice.
  bool HasIds = false;
  std::vector<DECISION_FIELDS<DecisionSsidWrite>> Writes;
  // Starts as the "nothing to inherit" value until an inherited step replaces it.
  uint32_t Inherited = INHERITED_NONE;
  bool AfterInherited = false;
  ojson Values;

  // The tests are in order of precedence: a SWITCHABLE flag decides even if DISCRETE_ROM is set as
  // well. Those flags are taken from the start, but DISCRETE_PRIMARY from the final flags, because
  // the choice of the indices may set or clear it in between.
  std::string BaseWhy() const {
    uint32_t F = W.StartFlags;
    return (F & (PLATFORM_FLAG_SWITCHABLE_MASK | PLATFORM_FLAG_SWITCHABLE_ALT)) ? "a SWITCHABLE flag is set"
           : (F & PLATFORM_FLAG_DISCRETE_ROM)
               ? std::string("DISCRETE_ROM with DISCRETE_PRIMARY ") +
                     ((W.FinalFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) ? "set" : "clear")
               : "no SWITCHABLE or DISCRETE_ROM flag";
  }

  // E.Source also packs the list position, so it must be decoded before it is compared. The result
  // points into Writes and is valid only until Flush clears it; null means that this source wrote
  // nothing.
  const DECISION_FIELDS<DecisionSsidWrite> *WriteOf(uint32_t Source) const {
    for (const auto &E : Writes) {
      if (DecodeDecisionValue<DecisionValueSsidSource>(E.Source).Source == Source) {
        return &E;
      }
    }
    return nullptr;
  }

  // A subsystem value has the ID in its upper half and the vendor in its lower half. For
  // 0x12345678 the text shows 12340000 as the base or inherited part and 5678 as the vendor.
  void WriteLine(const DECISION_FIELDS<DecisionSsidWrite> &E) {
    auto [Source, Listing] = DecodeDecisionValue<DecisionValueSsidSource>(E.Source);
    auto [Vendor, Device] = DecodeDecisionValue<DecisionValueIdPair>(Ids.First);
    std::string Why =
        Source == SsidFromPcd10       ? "PCD 10"
        : Source == SsidFromPcd9      ? "PCD 9 (companion)"
        : Source == SsidFromVendorAll ? "base " + Hex(E.Value & 0xFFFF0000, 8) + " | vendor " +
                                            Hex(E.Value & 0xFFFF, 4) + " (no $A82: every present function)"
        : Source == SsidFromVendorListed
            ? "$A82 entry " + std::to_string(Listing) + " lists " + Id(Vendor, Device)
        : Source == SsidFromVendorCompanion
            ? "$A82 entry " + std::to_string(Listing) + " lists the companion " + Id(Vendor, Ids.Second)
        : Source == SsidFromInheritDevice
            ? "inherited " + Hex(E.Value & 0xFFFF0000, 8) + " | its subsystem vendor " +
                  Hex(E.Value & 0xFFFF, 4)
            : "inherited " + Hex(E.Value & 0xFFFF0000, 8) + " | subsystem vendor " + Hex(E.Value & 0xFFFF, 4);
    // The line is added even if the write was held back, so the report still shows which value the
    // pass arrived at for the function.
    Lines.push_back(Location(E) + " <- " + Hex(E.Value, 8) + ": " + Why +
                    (E.Written ? "" : " (not written: SsidWriteEnable, config byte 484, is 0)"));
  }

  void Flush() {
    if (!HasIds) {
      return;
    }
    HasIds = false;
    std::string At = "entry " + std::to_string(Ids.Entry) + ": ";
    // Whether these halves are a vendor and a device ID depends on the pass. In the inherit pass,
    // outside the device ID mode, the second half is the integrated entry's subsystem ID, and for
    // a discrete entry the halves are its device ID and revision.
    auto [Vendor, Device] = DecodeDecisionValue<DecisionValueIdPair>(Ids.First);
    if (P.Pass == SsidPassPcd) {
      // The function and its companion are handled separately, since either may be written without
      // the other. A missing write has two causes: a PCD value of 0 leaves nothing to write, and
      // with any other value the function was not there.
      if (const auto *E = WriteOf(SsidFromPcd10)) {
        WriteLine(*E);
      } else {
        Lines.push_back(
            At + (P.First == 0 ? "PCD 10 is 0: nothing for the function" : Location(Ids) + " is absent"));
      }
      if (const auto *E = WriteOf(SsidFromPcd9)) {
        WriteLine(*E);
      } else {
        // The companion is the next function of the same device, hence the 1.
        Lines.push_back(At + (P.Second == 0 ? "PCD 9 is 0: nothing for the companion function"
                                            : "no companion function at " + Location(Ids, 1)));
      }
    } else if (P.Pass == SsidPassVendor) {
      // One function can give several writes here, for instance one for itself and one for its
      // companion.
      for (const auto &E : Writes) {
        WriteLine(E);
      }
      if (Writes.empty()) {
        Lines.push_back(At + (P.Second == 0
                                  ? "no $A82 and PCD 10 is non-zero: nothing written"
                                  : Id(Vendor, Device) + " is not listed in $A82: nothing written"));
      }
    } else if (!AfterInherited) {
      // An integrated function only supplies the value, so nothing is written for it. In device ID
      // mode Ids.Second is its position in $A83 or DECISION_NOT_LISTED; in the other mode the
      // subsystem ID it already has is reported.
      std::string Entry = "integrated entry " + std::to_string(Ids.Entry);
      Lines.push_back(P.Second == SSID_INHERIT_MODE_DEVICE_ID
                          ? Entry + " " + Id(Vendor, Device) +
                                (Ids.Second != DECISION_NOT_LISTED
                                     ? " is $A83 entry " + std::to_string(Ids.Second) +
                                           ": inherits device ID " + Hex(Device, 4)
                                     : " is not listed as integrated in $A83")
                          : Entry + " has subsystem ID " + Hex(Device, 4));
    } else {
      for (const auto &E : Writes) {
        WriteLine(E);
      }
      std::string Entry = "discrete entry " + std::to_string(Ids.Entry) + " ";
      // With no write the line tells what was looked up. In the mode that goes by revision, halves
      // of 0x1234 and 0x00A1 read as device 1234 revision A1, and an Inherited of 0xABCD0000 as
      // subsystem ID ABCD.
      if (Writes.empty()) {
        // Mode 1 reads the device ID and the revision.
        Lines.push_back(P.Second == SSID_INHERIT_MODE_DEVICE_ID
                            ? Entry + Id(Vendor, Device) + " is not listed as discrete in $A83"
                            : Entry + "device " + Hex(Vendor, 4) + " revision " + Hex(Device & 0xFF, 2) +
                                  " with subsystem ID " + Hex(Inherited >> 16, 4) + " is not listed in $A83");
      }
    }
    Writes.clear();
  }
};

} // namespace

ojson SubsystemIdDecisions(const DecisionFacts &Facts) {
  ojson Passes = ojson::array();
  for (const SsidPassFacts &Pass : Facts.SubsystemIdPasses) {
    // Each pass gets a new SsidPassText, so no IDs, inherited value or lines carry over from the
    // pass before.
    Passes.push_back(SsidPassText(Facts.Worker, Pass, Facts.PlatformTable.SkipVendor).Render(Facts));
  }
  return Passes;
}

ojson PlatformTableDecisions(const DecisionFacts &Facts) {
  const WorkerFacts &W = Facts.Worker;
  const PlatformTableFacts &T = Facts.PlatformTable;
  ojson Out;
  ojson Flags;
  // Without a reading both values are null, because a 0 would claim that all flags were clear.
  if (W.Started && T.FlagsRead) {
    Flags["before"] = Bits(W.StartFlags, PlatformFlagNames());
    Flags["after"] = Bits(W.FinalFlags, PlatformFlagNames());
  } else {
    Flags["before"] = nullptr;
    Flags["after"] = nullptr;
  }
  ojson Changes = ojson::array();
  // Only bits that differ between start and end count as changes. With 0x100 at the start and
  // 0x080 at the end, Changed is 0x180 and both bits can be listed; a bit that was set and then
  // cleared again does not appear.
  uint32_t Changed = W.StartFlags ^ W.FinalFlags;
  for (const auto &E : T.FlagWrites) {
    if ((Changed & E.Flag) == 0) {
      continue;
    }
    // Taking the bit out makes a second write of the same flag fail the test above, so each
    // changed bit is listed once.
    Changed &= ~E.Flag;
    // The new state is read from the final flags, since the write event is used here only for the
    // bit and the cause.
    bool Set = (W.FinalFlags & E.Flag) != 0;
    std::string Why = E.Why == FlagWhyNoIntegrated ? "the worker found no present integrated entry"
                      : E.Why == FlagWhyNoPresentDiscrete
                          ? "the worker found no present discrete entry"
                          : "the worker: MuxOptions bit 5, both indices valid and the discrete entry not "
                            "OTHER_VENDOR";
    Changes.push_back({{"bit", BitNumber(E.Flag)},
                       {"name", FlagName(E.Flag)},
                       {"now", Set ? "set" : "clear"},
                       {"why", Why}});
  }
  Flags["changes"] = Changes;
  Out["platformFlags"] = Flags;

  const auto &Skip = T.SkipVendor;
  const auto &Pcd650 = T.Pcd650;
  const auto &Snapshot = T.Snapshot;
  const auto &SnapshotSkipped = T.SnapshotSkipped;
  bool NoConfig = T.NoConfigTable;
  // With no configuration table there are no bytes to describe. The platform flags are already in
  // the result, so they are reported all the same.
  if (NoConfig) {
    Out["configTable"] = nullptr;
    return Out;
  }
  ojson Config;
  std::string NotRun = NotReached(Facts, "the worker did not run");
  // Without the event nothing is known about the bit, so both values are null and the reason is
  // why the worker did not get there.
  if (!Skip) {
    Config["byte16bit0"] = {{"before", nullptr}, {"after", nullptr}, {"why", NotRun}};
  } else {
    bool Before = (Skip->Options & CONFIG_OPTION_SKIP_VENDOR_SSID) != 0;
    // The final state is derived: the bit is set if the board had it set or the worker set it. If
    // neither did, the reason is the first condition that failed, in the order start flag, $A83
    // table, mode; testing the mode first would mistake a missing table for one.
    Config["byte16bit0"] = {{"before", Before},
                            {"after", Before || Skip->Sets == 1},
                            {"why", Before            ? "set by the board"
                                    : Skip->Sets == 1 ? "set by the worker: SSID_INHERIT with $A83 mode " +
                                                            std::to_string(Skip->InheritMode) + " (not 0)"
                                    : (Skip->StartFlags & PLATFORM_FLAG_SSID_INHERIT) == 0
                                        ? "left clear: start flags SSID_INHERIT is clear"
                                    : Skip->InheritMode == DECISION_NO_TABLE ? "left clear: no $A83 table"
                                                                             : "left clear: $A83 mode is 0"}};
  }
  if (!Pcd650) {
    Config["bytes480to483"] = {{"before", nullptr}, {"after", nullptr}, {"why", NotRun}};
  } else {
    Config["bytes480to483"] = {
        {"before", Hex(Pcd650->Before, 8)},
        {"after", Hex(Pcd650->After, 8)},
        {"why", Pcd650->Read == 1 ? "the worker stores PCD 650" : "kept: there is no PCD protocol"}};
  }
  if (!Snapshot.empty()) {
    std::string Bytes, Why = "PCDs";
    for (const auto &Field : Snapshot) {
      const auto *E = &Field;
      // The high half is widened before the shift, because shifting a 32-bit value by 32 is
      // undefined.
      uint64_t Value = (uint64_t)E->ValueHigh << 32 | E->ValueLow;
      // Bytes come out lowest first, as they lie in memory: a two-byte value of 0x0102 adds
      // "0201". The limit of 8 keeps the shift inside the 64-bit value even if Bytes is larger.
      for (unsigned I = 0; I < E->Bytes && I < 8; I++) {
        char Two[4];
        // The cast to uint8_t holds the output to two digits, which with the terminator fits in
        // Two.
        std::snprintf(Two, sizeof(Two), "%02X", (unsigned)(uint8_t)(Value >> (8 * I)));
        Bytes += Two;
      }
      // Found by address, which works because Field is a reference into Snapshot and not a copy.
      // The first item alone spells out "bytes", as in "PCDs 7 (4 bytes), 8 (2)".
      bool First = E == &Snapshot.front();
      Why += (First ? " " : ", ") + std::to_string(E->Token) + " (" + std::to_string(E->Bytes) +
             (First ? " bytes)" : ")");
    }
    Config["bytes526to550"] = {{"after", Bytes},
                               {"why", Why + ", little-endian, copied when the scan trigger is installed"}};
  } else {
    // A recorded skip for want of the PCD protocol is a firm reason. Anything else means that the
    // copy was not seen, and the reason is then a stopped boot or a scan trigger that was never
    // seen installed.
    Config["bytes526to550"] = {
        {"after", nullptr},
        {"why", SnapshotSkipped && SnapshotSkipped->Why == SnapshotSkipNoPcd
                    ? "kept: there is no PCD protocol"
                    : NotReached(Facts, "not copied: the driver never saw the scan trigger installed")}};
  }
  Out["configTable"] = Config;
  return Out;
}

} // namespace df
