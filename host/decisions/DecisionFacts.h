// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's decision events decoded once, by the fields of DecisionTrace.h's table, into
// what each part of the driver decided: the scan and its option ROM, the worker, each
// subsystem-ID pass, the platform table's words and the SSDT templates. The six sections,
// the warnings and their checks read these, never the records or the rendered JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DecisionSource.h"
#include "Driver.h"

namespace df {

template <DECISION_EVENT Event> using Fact = std::optional<DECISION_FIELDS<Event>>;

// ---- The scan and its option ROM (events 1..63) ----

// An entry's found or not-found event.
struct EntryDecided {
  bool Found;
  uint32_t Why; // DECISION_NOT_FOUND, for one not found
  uint32_t VendorId, ClassWord;
};

// What the events say of one listed entry.
struct EntryEvents {
  Fact<DecisionEntryPath> Path;
  std::optional<EntryDecided> Decided;
  Fact<DecisionOtherVendor> OtherVendor;
  Fact<DecisionCapture> Capture;
};

// The scan's events, sorted by what they decide. Events past a second scan start (a log
// of two boots) are not the first boot's: the reading stops there.
struct ScanFacts {
  Fact<DecisionScanStart> Start;
  std::map<unsigned, EntryEvents> Entries;
  Fact<DecisionWalkEnd> WalkEnd;
  Fact<DecisionAfterWalk> AfterWalk;
  std::vector<DECISION_FIELDS<DecisionPrimary>> Primary;
  std::vector<DECISION_FIELDS<DecisionFallbackPass>> Fallback;
  std::vector<DECISION_FIELDS<DecisionGpuStepSkipped>> GpuSkipped;
  std::vector<DECISION_FIELDS<DecisionGpuStepRan>> GpuRan;
  Fact<DecisionScanTail> Tail;
  // The discrete slot's option ROM (the option-ROM hook captures slot 0 later in the boot).
  Fact<DecisionRomAsked> RomAsked;
  Fact<DecisionRomLookup> RomLookup;
  Fact<DecisionRomSize> RomSize;
  Fact<DecisionRomPublished> RomPublished;
  Fact<DecisionRomAbove4G> RomAbove4G;

  bool HasTable() const { return Start && Start->HasDeviceTable != 0; }
  uint32_t StartFlags() const { return Start ? Start->StartFlags : 0; }
  bool Found(unsigned Index) const;
  int Captured(bool Discrete) const; // the entry captured for a kind, -1 for none
  int OtherVendorEntry() const;      // the first entry of another vendor, -1 for none
};

// ---- The worker (events 64..127) ----

struct WorkerFacts {
  bool Started = false;    // its first event is there
  bool Ran = false;        // it filled the data area and chose the indices
  uint32_t StoppedWhy = 0; // DECISION_WORKER_STOP, 0 when it did not stop early
  uint32_t StartFlags = 0, ScanFlags = 0, FinalFlags = 0;
  bool MainTable = true;
  uint8_t Integrated = 0xFF, Discrete = 0xFF; // DEVICE_INDEX_NONE: none
  uint32_t DiscreteFlags = 0;                 // the discrete entry's flags word, 0 without one
  uint8_t MuxOptions = 0;
  bool AuxTablesSet = false; // the worker's write of DISCRETE_AUX_TABLES
  // Each index the worker chose, in its order: the integrated one's Rule is 0.
  struct IndexChoice {
    bool Discrete;
    uint32_t Entry, Rule; // Rule: DECISION_DISCRETE_RULE
  };
  std::vector<IndexChoice> IndexChoices;
};

// A function a subsystem-ID pass read, and the writes the pass made for it.
struct SsidFunctionFacts {
  DECISION_FIELDS<DecisionSsidIds> Ids;
  std::vector<DECISION_FIELDS<DecisionSsidWrite>> Writes;
};
// One step of a pass, in the order the driver took them.
using SsidPassStep = std::variant<DECISION_FIELDS<DecisionSsidEntry>, SsidFunctionFacts,
                                  DECISION_FIELDS<DecisionSsidInherited>, DECISION_FIELDS<DecisionSsidWrite>>;
struct SsidPassFacts {
  DECISION_FIELDS<DecisionSsidPass> Pass;
  std::vector<SsidPassStep> Steps;
  bool Complete = true; // false for the last pass when the phase's end never came
};

// The worker's writes to the platform table and the configuration table's bytes.
struct PlatformTableFacts {
  bool FlagsRead = false; // the worker read the flags (DecisionWorkerFlags)
  std::vector<DECISION_FIELDS<DecisionFlagWrite>> FlagWrites;
  Fact<DecisionSkipVendorSsid> SkipVendor;
  Fact<DecisionPcd650> Pcd650;
  std::vector<DECISION_FIELDS<DecisionPcdSnapshot>> Snapshot;
  Fact<DecisionPcdSnapshotSkipped> SnapshotSkipped; // the first, before any snapshot
  bool NoConfigTable = false;                       // the worker or the snapshot found none
};

// ---- The SSDT step (events 128..191) ----

struct TemplateWord {
  unsigned Index = 0;
  uint32_t Value = 0;
  uint32_t Source = 0;   // SSDT_WORD_SOURCE
  uint32_t Argument = 0; // its argument
};

// One rule of SSDT_RULES and what its event said.
struct TemplateDecision {
  const SSDT_RULE *Rule = nullptr;
  bool Seen = false, Installed = false;
  unsigned Order = 0;                            // 1.. among the tables installed
  uint8_t Part = SsdtHolds;                      // the part that failed (SSDT_TEST, SSDT_PART_NOT)
  uint32_t Entry = DEVICE_INDEX_NONE, Flags = 0; // the entry looked at
  uint8_t Kind = 0;                              // its Kind
  TABLE_DEVFN Port{};                            // its RootPortDevFn
  uint8_t End = 0;                               // SsdtTargetUnreached: the entry ending the walk
  std::vector<TemplateWord> Words;
};

struct TemplateEvents {
  bool Step = false, Config = false;
  uint8_t Integrated = DEVICE_INDEX_NONE, Discrete = DEVICE_INDEX_NONE, RomValid = 0;
  uint32_t StartFlags = 0, FinalFlags = 0, ScanFlags = 0;
  uint8_t Options = 0, OvtpSource = 0, CnevSource = 0, MuxOptions = 0;
  std::vector<TemplateDecision> Tables; // in the order of SSDT_RULES
};

// Everything the events say, decoded once. Made from a source wherever one is asked for.
struct DecisionFacts {
  DecisionFacts(const DecisionSource &Source);

  // What the source says besides its events.
  std::string StoppedAt;
  size_t Dropped = 0;
  bool NoEvents = true;

  ScanFacts Scan;
  WorkerFacts Worker;
  std::vector<SsidPassFacts> SubsystemIdPasses;
  PlatformTableFacts PlatformTable;
  TemplateEvents Templates;
};

} // namespace df
