// SPDX-License-Identifier: BSD-2-Clause-Patent
// Why a boot went as it did: every decision of the driver (each SSDT template, each
// device-table entry, the option ROM, each subsystem-ID pass, the platform-table bytes
// it wrote) with the rule and the values behind it, and warnings for what will fail
// later. Worked out on the host from the board image and the boot's outcome, through the
// same platform model the driver ran over; the outcome it predicts is compared with what
// the driver did, so the explanation cannot drift from the driver unnoticed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Outcome.h"

namespace df {

struct Explanation {
  nlohmann::ordered_json Decisions; // the report's "decisions"
  nlohmann::ordered_json Warnings;  // the report's "warnings": [{"code", "message", "fix"}]
  // Where the explained outcome differs from what the driver did; empty when they agree.
  std::vector<std::string> Mismatches;
};

Explanation Explain(const BootOutcome &Outcome);

// The text of a report's "warnings" and "decisions" ("" when it has none).
std::string WarningsText(const nlohmann::ordered_json &Report);
std::string DecisionsText(const nlohmann::ordered_json &Report);
// One line for a report section that a decision explains ("optionRom", "templates").
std::string WhyLine(const nlohmann::ordered_json &Report, const std::string &Decision);

} // namespace df
