// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Decisions.h"

namespace df {

using ojson = nlohmann::ordered_json;

ojson WorkerDecisions(const DecisionSource &) {
  return {{"ran", false}, {"reason", "not yet rendered from the driver's events"}};
}

ojson SubsystemIdDecisions(const DecisionSource &) {
  return ojson::array();
}

ojson PlatformTableDecisions(const DecisionSource &) {
  return {{"ran", false}, {"reason", "not yet rendered from the driver's events"}};
}

} // namespace df
