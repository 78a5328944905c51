// SPDX-License-Identifier: BSD-2-Clause-Patent
// Why a boot went as it did: the report's decisions, rendered from the driver's own
// decision events (Decisions.h), and the warnings about the board file itself, which only
// the host can give (what will fail later, what silently does less than asked), worked
// out from the board image, the events and the boot's outcome.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Outcome.h"

namespace df {

struct Explanation {
  nlohmann::ordered_json Decisions; // the report's "decisions"
  nlohmann::ordered_json Warnings;  // the report's "warnings": [{"code", "message", "fix"}]
  // Where the decision events and the trace of what the driver did disagree (the writes
  // the events tell against those the world saw); empty when they agree.
  std::vector<std::string> Mismatches;
};

Explanation Explain(const BootOutcome &Outcome);

// The text of a report's "warnings" and "decisions" ("" when it has none).
std::string WarningsText(const nlohmann::ordered_json &Report);
std::string DecisionsText(const nlohmann::ordered_json &Report);
// One line for a report section that a decision explains ("optionRom", "templates").
std::string WhyLine(const nlohmann::ordered_json &Report, const std::string &Decision);

} // namespace df
