// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DecisionFacts.h"

namespace df {

namespace {

// Sorts the flat list of decision records into typed facts for each part of the driver. The
// DecisionFacts constructor hands the same source to five readers, which walk the events on their
// own, skip what they do not use and share no state. An event such as DecisionWorkerFlags may
// therefore feed more than one of them. The readers depend on the order of the events, because a
// write, a word or a second scan start gets its meaning from what came before it. The ScanFacts
// lookups then answer from the sorted entries.
bool IsWorkerEvent(const DECISION_RECORD &E) {
  return E.Event >= DecisionWorkerStart && E.Event < DecisionSsdtStep;
}

// Collects the events from the first scan start up to a second one. A repeated single fact
// replaces the earlier one, except for the ROM lookup and the ROM size, which keep their first.
ScanFacts ReadScan(const DecisionSource &Source) {
  ScanFacts S;
  for (const DECISION_RECORD &E : Source.Events) {
    if (E.Event == DecisionScanStart) {
      if (S.Start) {
        break;
      }
      S.Start = DecodeDecision<DecisionScanStart>(E);
      continue;
    }
    // Events ahead of the first scan start have no scan to belong to and are passed over.
    if (!S.Start) {
      continue;
    }
    // The ROM events name their capture slot in Index.
    bool Discrete = E.Index == DISCRETE_SLOT;
    switch (E.Event) {
    case DecisionEntryPath:
      // Indexing the map creates the entry at its first mention, so an entry may hold just one of
      // its facts and each optional must be tested before use.
      S.Entries[E.Index].Path = DecodeDecision<DecisionEntryPath>(E);
      break;
    case DecisionEntryFound: {
      // The found and not-found events name their entry in a field, not in Index, and both fill
      // Decided, so the later of the two stands. Why is 0 for a found entry.
      auto F = DecodeDecision<DecisionEntryFound>(E);
      S.Entries[F.Entry].Decided = EntryDecided{true, 0, F.VendorId, F.ClassWord};
      break;
    }
    case DecisionEntryNotFound: {
      auto F = DecodeDecision<DecisionEntryNotFound>(E);
      S.Entries[F.Entry].Decided = EntryDecided{false, F.Why, F.VendorId, F.ClassWord};
      break;
    }
    case DecisionOtherVendor:
      S.Entries[E.Index].OtherVendor = DecodeDecision<DecisionOtherVendor>(E);
      break;
    case DecisionCapture:
      S.Entries[E.Index].Capture = DecodeDecision<DecisionCapture>(E);
      break;
    case DecisionWalkEnd:
      S.WalkEnd = DecodeDecision<DecisionWalkEnd>(E);
      break;
    case DecisionAfterWalk:
      S.AfterWalk = DecodeDecision<DecisionAfterWalk>(E);
      break;
    case DecisionPrimary:
      S.Primary.push_back(DecodeDecision<DecisionPrimary>(E));
      break;
    case DecisionFallbackPass:
      S.Fallback.push_back(DecodeDecision<DecisionFallbackPass>(E));
      break;
    case DecisionGpuStepSkipped:
      S.GpuSkipped.push_back(DecodeDecision<DecisionGpuStepSkipped>(E));
      break;
    case DecisionGpuStepRan:
      S.GpuRan.push_back(DecodeDecision<DecisionGpuStepRan>(E));
      break;
    case DecisionScanTail:
      S.Tail = DecodeDecision<DecisionScanTail>(E);
      break;
    case DecisionRomAsked:
      // An event of another slot leaves the stored value as it was; a later one of the discrete
      // slot replaces it.
      S.RomAsked = Discrete ? DecodeDecision<DecisionRomAsked>(E) : S.RomAsked;
      break;
    case DecisionRomLookup:
      // Only the first lookup of the discrete slot is kept, and the size below follows the same
      // rule.
      S.RomLookup = Discrete && !S.RomLookup ? DecodeDecision<DecisionRomLookup>(E) : S.RomLookup;
      break;
    case DecisionRomSize:
      S.RomSize = Discrete && !S.RomSize ? DecodeDecision<DecisionRomSize>(E) : S.RomSize;
      break;
    case DecisionRomPublished:
      S.RomPublished = Discrete ? DecodeDecision<DecisionRomPublished>(E) : S.RomPublished;
      break;
    case DecisionRomAbove4G:
      S.RomAbove4G = Discrete ? DecodeDecision<DecisionRomAbove4G>(E) : S.RomAbove4G;
      break;
    default:
      break;
    }
  }
  return S;
}

// Reads the whole list without stopping at a second start, so later events overwrite earlier
// values, while IndexChoices gathers every choice. What no event mentions keeps the default of
// WorkerFacts.
WorkerFacts ReadWorker(const DecisionSource &Source) {
  WorkerFacts W;
  for (const DECISION_RECORD &E : Source.Events) {
    switch (E.Event) {
    case DecisionWorkerStart:
      W.Started = true;
      break;
    case DecisionWorkerStopped:
      W.StoppedWhy = DecodeDecision<DecisionWorkerStopped>(E).Why;
      break;
    case DecisionWorkerFlags: {
      auto F = DecodeDecision<DecisionWorkerFlags>(E);
      // The final flags begin as the start flags, so a worker that stops early still has a value
      // here; DecisionWorkerDone replaces it when it comes.
      W.StartFlags = W.FinalFlags = F.StartFlags;
      W.ScanFlags = F.ScanFlags;
      W.MainTable = F.MainTable != 0;
      break;
    }
    case DecisionIntegratedIndex:
      // The index is narrowed to a byte here, while IndexChoices below keeps the full number from
      // the event.
      W.Integrated = (uint8_t)DecodeDecision<DecisionIntegratedIndex>(E).Entry;
      W.IndexChoices.push_back({false, DecodeDecision<DecisionIntegratedIndex>(E).Entry, 0});
      break;
    case DecisionDiscreteIndex: {
      auto F = DecodeDecision<DecisionDiscreteIndex>(E);
      W.Discrete = (uint8_t)F.Entry;
      W.DiscreteFlags = F.Flags;
      W.IndexChoices.push_back({true, F.Entry, F.Rule});
      break;
    }
    case DecisionAuxTables:
      W.MuxOptions = (uint8_t)DecodeDecision<DecisionAuxTables>(E).MuxOptions;
      break;
    case DecisionFlagWrite:
      // Once set this stays set, because later flag writes for other reasons must not clear it.
      W.AuxTablesSet = W.AuxTablesSet || DecodeDecision<DecisionFlagWrite>(E).Why == FlagWhyAuxTables;
      break;
    case DecisionWorkerDone:
      W.Ran = true;
      W.FinalFlags = DecodeDecision<DecisionWorkerDone>(E).FinalFlags;
      break;
    default:
      break;
    }
  }
  return W;
}

// The passes in order; the writes after a function's IDs belong to it. The passes end at
// the first other worker event after them.
std::vector<SsidPassFacts> ReadSubsystemIdPasses(const DecisionSource &Source) {
  std::vector<SsidPassFacts> Passes;
  bool Done = false;
  // Looks for the end of the phase in the whole list first, since the second loop may break before
  // it gets there.
  for (const DECISION_RECORD &E : Source.Events) {
    Done = Done || E.Event == DecisionSsidDone;
  }
  for (const DECISION_RECORD &E : Source.Events) {
    if (E.Event == DecisionSsidPass) {
      // A pass starts out as complete, which holds for each one that another pass follows; only
      // the last is corrected after the loop.
      Passes.push_back({DecodeDecision<DecisionSsidPass>(E), {}, true});
      continue;
    }
    if (Passes.empty()) {
      continue;
    }
    // Taken anew for each event, because adding a pass can move the vector's elements and leave an
    // older reference dangling.
    std::vector<SsidPassStep> &Steps = Passes.back().Steps;
    if (E.Event == DecisionSsidWrite) {
      auto Write = DecodeDecision<DecisionSsidWrite>(E);
      // A write joins a function only while that function is the latest step. The events Ids,
      // Write, Write, Entry, Write give a function with two writes, then the entry, then a write
      // standing alone.
      if (!Steps.empty() && std::holds_alternative<SsidFunctionFacts>(Steps.back())) {
        std::get<SsidFunctionFacts>(Steps.back()).Writes.push_back(Write);
      } else {
        Steps.push_back(Write);
      }
    } else if (E.Event == DecisionSsidIds) {
      Steps.push_back(SsidFunctionFacts{DecodeDecision<DecisionSsidIds>(E), {}});
    } else if (E.Event == DecisionSsidEntry) {
      Steps.push_back(DecodeDecision<DecisionSsidEntry>(E));
    } else if (E.Event == DecisionSsidInherited) {
      Steps.push_back(DecodeDecision<DecisionSsidInherited>(E));
    } else if (IsWorkerEvent(E)) {
      // The subsystem-ID events tested above lie ahead of this check so that they do not end the
      // passes. Events outside the worker's range are skipped and leave the pass open.
      break;
    }
  }
  if (!Passes.empty()) {
    // The last pass seen, with no end of the phase after it, is where its events stop.
    Passes.back().Complete = Done;
  }
  return Passes;
}

// Lists keep every event, while SkipVendor, Pcd650 and SnapshotSkipped keep their first.
PlatformTableFacts ReadPlatformTable(const DecisionSource &Source) {
  PlatformTableFacts P;
  for (const DECISION_RECORD &E : Source.Events) {
    switch (E.Event) {
    case DecisionWorkerFlags:
      P.FlagsRead = true;
      break;
    case DecisionFlagWrite:
      P.FlagWrites.push_back(DecodeDecision<DecisionFlagWrite>(E));
      break;
    case DecisionSkipVendorSsid:
      P.SkipVendor = P.SkipVendor ? P.SkipVendor : DecodeDecision<DecisionSkipVendorSsid>(E);
      break;
    case DecisionPcd650:
      P.Pcd650 = P.Pcd650 ? P.Pcd650 : DecodeDecision<DecisionPcd650>(E);
      break;
    case DecisionPcdSnapshot:
      P.Snapshot.push_back(DecodeDecision<DecisionPcdSnapshot>(E));
      break;
    case DecisionPcdSnapshotSkipped:
      // A skip counts only while no snapshot has been seen, and only the first one is kept.
      if (P.Snapshot.empty() && !P.SnapshotSkipped) {
        P.SnapshotSkipped = DecodeDecision<DecisionPcdSnapshotSkipped>(E);
      }
      break;
    case DecisionWorkerStopped:
      P.NoConfigTable =
          P.NoConfigTable || DecodeDecision<DecisionWorkerStopped>(E).Why == WorkerStopNoConfigTable;
      break;
    default:
      break;
    }
  }
  // A missing configuration table can show in two places, the worker's stop or the skipped
  // snapshot, so the second is added once the loop has settled which skip was kept.
  P.NoConfigTable =
      P.NoConfigTable || (P.SnapshotSkipped && P.SnapshotSkipped->Why == SnapshotSkipNoConfigTable);
  return P;
}

// Makes one decision for each rule before reading, so the position in Tables is the rule number
// carried by the events. A rule without an event stays in the list with Seen false.
TemplateEvents ReadTemplates(const DecisionSource &Source) {
  TemplateEvents T;
  for (const SSDT_RULE &Rule : SSDT_RULES) {
    TemplateDecision D;
    D.Rule = &Rule;
    T.Tables.push_back(D);
  }
  std::vector<TemplateWord> Words; // those of the table installed next
  unsigned Order = 0;
  // Installed and skipped share one row of fields.
  static_assert(sizeof(DECISION_FIELDS<DecisionSsdtInstalled>) ==
                sizeof(DECISION_FIELDS<DecisionSsdtSkipped>));
  for (const DECISION_RECORD &E : Source.Events) {
    switch (E.Event) {
    case DecisionSsdtStep: {
      auto F = DecodeDecision<DecisionSsdtStep>(E);
      T.Step = true;
      T.Integrated = (uint8_t)F.Integrated;
      T.Discrete = (uint8_t)F.Discrete;
      T.StartFlags = F.StartFlags;
      T.FinalFlags = F.FinalFlags;
      T.ScanFlags = F.ScanFlags;
      break;
    }
    case DecisionSsdtConfig: {
      auto F = DecodeDecision<DecisionSsdtConfig>(E);
      T.Config = true;
      T.RomValid = (uint8_t)F.RomValid;
      T.Options = (uint8_t)F.Options;
      T.OvtpSource = (uint8_t)F.OvtpGpeSource;
      T.CnevSource = (uint8_t)F.CnevGpeSource;
      T.MuxOptions = (uint8_t)F.MuxOptions;
      break;
    }
    case DecisionSsdtWord: {
      auto F = DecodeDecision<DecisionSsdtWord>(E);
      // Words come ahead of the event that installs their table, so they wait here until it
      // arrives.
      Words.push_back({F.Word, F.Value, F.Source, F.Argument});
      break;
    }
    case DecisionSsdtInstalled:
    case DecisionSsdtSkipped: {
      // Both events are decoded with the fields of the skipped one. The assertion above compares
      // sizes only, so the order and meaning of the two rows must be kept equal by hand.
      auto F = DecodeDecision<DecisionSsdtSkipped>(E);
      // The number comes from the event and may lie past the rules this program has; such an event
      // fills no decision.
      if (F.Rule < T.Tables.size()) {
        TemplateDecision &D = T.Tables[F.Rule];
        D.Seen = true;
        D.Installed = E.Event == DecisionSsdtInstalled;
        D.Part = (uint8_t)F.Part;
        D.Entry = F.Entry;
        D.Flags = F.Flags;
        D.Kind = (uint8_t)F.Kind;
        D.Port = TABLE_DEVFN{(uint8_t)F.RootPortDevFn};
        D.End = (uint8_t)F.End;
        if (D.Installed) {
          // Counting starts at 1, so 0 marks a table that was not installed.
          D.Order = ++Order;
          D.Words = Words;
        }
      }
      if (E.Event == DecisionSsdtInstalled) {
        // Cleared even when the rule number was out of range, or the words would be credited to
        // the next table installed.
        Words.clear();
      }
      break;
    }
    default:
      break;
    }
  }
  return T;
}

} // namespace

// False for an unlisted entry and for one with no decision yet, as well as for one not found.
bool ScanFacts::Found(unsigned Index) const {
  auto It = Entries.find(Index);
  return It != Entries.end() && It->second.Decided && It->second.Decided->Found;
}

// The map runs in rising order, so the lowest matching index wins. The kind is known only from the
// path event, so a capture without one is passed over.
int ScanFacts::Captured(bool Discrete) const {
  for (const auto &[Index, E] : Entries) {
    if (E.Capture && E.Capture->Slot != DECISION_NO_SLOT && E.Path && (E.Path->Kind != 0) == Discrete) {
      return (int)Index;
    }
  }
  return -1;
}

int ScanFacts::OtherVendorEntry() const {
  for (const auto &[Index, E] : Entries) {
    if (E.OtherVendor) {
      return (int)Index;
    }
  }
  return -1;
}

DecisionFacts::DecisionFacts(const DecisionSource &Source)
    : StoppedAt(Source.StoppedAt), Dropped(Source.Dropped), NoEvents(Source.Events.empty()),
      Scan(ReadScan(Source)), Worker(ReadWorker(Source)), SubsystemIdPasses(ReadSubsystemIdPasses(Source)),
      PlatformTable(ReadPlatformTable(Source)), Templates(ReadTemplates(Source)) {}

} // namespace df
