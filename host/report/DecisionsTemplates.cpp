// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Decisions.h"

namespace df {

using ojson = nlohmann::ordered_json;

ojson TemplateDecisions(const DecisionSource &) {
  return ojson::array();
}

} // namespace df
