// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the ready-to-boot worker's choices mean for the sections that follow from them.
#pragma once

#include <string>

#include "Decisions.h"

namespace df {

// The three conditions under which the worker sets DISCRETE_AUX_TABLES (bit 7), each with
// its state; AllHold when every one holds.
std::string AuxTablesState(const WorkerFacts &Worker, bool &AllHold);

} // namespace df
