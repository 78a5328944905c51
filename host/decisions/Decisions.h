// SPDX-License-Identifier: BSD-2-Clause-Patent
// The report's "decisions", rendered from the driver's own decision events
// (DecisionTrace.h) and nothing else the driver did: the same events come from memory in
// the host world and from the DEBUG image's serial log on any platform. What a world knows
// besides the events (where a boot stopped) comes in beside them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DecisionTrace.h"

namespace df {

struct BootOutcome;

struct DecisionSource {
  std::vector<DECISION_RECORD> Events; // in the order the driver recorded them
  size_t Dropped = 0;                  // events the driver counted but could not keep
  // Where the boot stopped, when the world knows ("the fault in FillDisplayDataArea");
  // "" for a boot that ran to its end or a log that does not say.
  std::string StoppedAt;
};

// The first event of its kind in Source, its fields decoded; none without one.
template <DECISION_EVENT Event>
std::optional<DECISION_FIELDS<Event>> FirstDecision(const DecisionSource &Source) {
  for (const DECISION_RECORD &E : Source.Events) {
    if (E.Event == Event) {
      return DecodeDecision<Event>(E);
    }
  }
  return std::nullopt;
}

// The host world's events and what the host knows of where the boot stopped.
DecisionSource DecisionSourceOf(const BootOutcome &Outcome);

// One section each, under the report's key of the same name.
nlohmann::ordered_json ScanDecisions(const DecisionSource &Source);          // "scan"
nlohmann::ordered_json OptionRomDecisions(const DecisionSource &Source);     // "optionRom"
nlohmann::ordered_json WorkerDecisions(const DecisionSource &Source);        // "worker"
nlohmann::ordered_json SubsystemIdDecisions(const DecisionSource &Source);   // "subsystemIds"
nlohmann::ordered_json TemplateDecisions(const DecisionSource &Source);      // "templates"
nlohmann::ordered_json PlatformTableDecisions(const DecisionSource &Source); // "platformTable"

// Every section, keyed as in the report.
nlohmann::ordered_json DecisionsFromEvents(const DecisionSource &Source);

} // namespace df
