// SPDX-License-Identifier: BSD-2-Clause-Patent
// The report's "decisions": six sections rendered from what the driver's decision events
// say (DecisionFacts.h), each made from a source, or from its facts decoded once.
#pragma once

#include <nlohmann/json.hpp>

#include "DecisionFacts.h"

namespace df {

// One section each, under the report's key of the same name.
nlohmann::ordered_json ScanDecisions(const DecisionFacts &Facts);          // "scan"
nlohmann::ordered_json OptionRomDecisions(const DecisionFacts &Facts);     // "optionRom"
nlohmann::ordered_json WorkerDecisions(const DecisionFacts &Facts);        // "worker"
nlohmann::ordered_json SubsystemIdDecisions(const DecisionFacts &Facts);   // "subsystemIds"
nlohmann::ordered_json TemplateDecisions(const DecisionFacts &Facts);      // "templates"
nlohmann::ordered_json PlatformTableDecisions(const DecisionFacts &Facts); // "platformTable"

// Every section, keyed as in the report.
nlohmann::ordered_json DecisionsFromEvents(const DecisionFacts &Facts);

} // namespace df
