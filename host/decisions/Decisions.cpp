// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Decisions.h"

#include "Boundary.h"
#include "Outcome.h"

namespace df {

using ojson = nlohmann::ordered_json;

DecisionSource DecisionSourceOf(const BootOutcome &Outcome) {
  DecisionSource Source;
  Source.Events = Outcome.DecisionEvents;
  Source.Dropped = Outcome.DecisionEventsDropped;
  if (Outcome.Boundary.Happened) {
    std::string Function = BoundaryFaultFunction(Outcome.Boundary);
    Source.StoppedAt =
        Function.empty() ? "the fault (" + Outcome.Boundary.Text() + ")" : "the fault in " + Function;
  } else if (!Outcome.Ran && !Outcome.Failure.empty()) {
    Source.StoppedAt = Outcome.Failure;
  }
  return Source;
}

ojson DecisionsFromEvents(const DecisionSource &Source) {
  ojson D;
  D["scan"] = ScanDecisions(Source);
  D["optionRom"] = OptionRomDecisions(Source);
  D["worker"] = WorkerDecisions(Source);
  D["subsystemIds"] = SubsystemIdDecisions(Source);
  D["templates"] = TemplateDecisions(Source);
  D["platformTable"] = PlatformTableDecisions(Source);
  return D;
}

} // namespace df
