// SPDX-License-Identifier: BSD-2-Clause-Patent
// A reach past a table or option ROM, as the report shows it: the region, the access,
// the offset against the size given and the driver function that made it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Outcome.h"

namespace df {

// The driver function among the fault's frames (the platform's and the driver's memory
// copy helpers are looked through, so a copy is charged to whoever asked for it); ""
// when none is known. The frames are host addresses in both worlds: the firmware report
// carries the host world's fault.
std::string BoundaryFaultFunction(const BoundaryFault &Fault);
// The failure line: the fault's text and, when known, ", in FUNCTION".
std::string BoundaryFaultLine(const BoundaryFault &Fault);
// {"region", "access", "offset", "size", "function"}, or null when there was none.
nlohmann::ordered_json BoundaryFaultReport(const BoundaryFault &Fault);

} // namespace df
