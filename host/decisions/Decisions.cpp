// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Decisions.h"

#include "Boundary.h"
#include "DecisionFacts.h"
#include "Outcome.h"

namespace df {

using ojson = nlohmann::ordered_json;

// Gathers a boot's recorded decision events with the place where it stopped, and assembles the six
// rendered sections into one ordered JSON object. A boundary fault takes precedence over a general
// failure text, and StoppedAt stays empty when neither applies.
DecisionSource DecisionSourceOf(const BootOutcome &Outcome) {
  DecisionSource Source;
  Source.Events = Outcome.DecisionEvents;
  Source.Dropped = Outcome.DecisionEventsDropped;
  if (Outcome.Boundary.Happened) {
    std::string Function = BoundaryFaultFunction(Outcome.Boundary);
    Source.StoppedAt =
        Function.empty() ? "the fault (" + Outcome.Boundary.Text() + ")" : "the fault in " + Function;
  } else if (!Outcome.Ran && !Outcome.Failure.empty()) {
    // Failure counts only while Ran is false; beside a true Ran it leaves StoppedAt empty.
    Source.StoppedAt = Outcome.Failure;
  }
  return Source;
}

ojson DecisionsFromEvents(const DecisionFacts &Facts) {
  ojson D;
  // The JSON type keeps insertion order, so these assignments fix the order of the sections.
  D["scan"] = ScanDecisions(Facts);
  D["optionRom"] = OptionRomDecisions(Facts);
  D["worker"] = WorkerDecisions(Facts);
  D["subsystemIds"] = SubsystemIdDecisions(Facts);
  D["templates"] = TemplateDecisions(Facts);
  D["platformTable"] = PlatformTableDecisions(Facts);
  return D;
}

} // namespace df
