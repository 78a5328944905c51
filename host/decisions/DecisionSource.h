// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the report's decisions come from: the driver's own decision events (DecisionTrace.h)
// and nothing else the driver did. The same events come from memory in the host world and
// from the DEBUG image's serial log on any platform; what a world knows besides the events
// (where a boot stopped) comes in beside them.
#pragma once

#include <string>
#include <vector>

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

// The host world's events and what the host knows of where the boot stopped.
DecisionSource DecisionSourceOf(const BootOutcome &Outcome);

} // namespace df
