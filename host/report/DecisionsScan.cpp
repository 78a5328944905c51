// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Decisions.h"

namespace df {

using ojson = nlohmann::ordered_json;

ojson ScanDecisions(const DecisionSource &) {
  return {{"ran", false}, {"reason", "not yet rendered from the driver's events"}};
}

ojson OptionRomDecisions(const DecisionSource &) {
  return {{"ran", false}, {"reason", "not yet rendered from the driver's events"}};
}

} // namespace df
