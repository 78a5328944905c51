// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the ready-to-boot worker's events say, read once: for the worker's own sections
// and for the sections that follow from its choices.
#pragma once

#include <string>

#include "Decisions.h"

namespace df {

struct WorkerFacts {
  bool Started = false; // its first event is there
  bool Ran = false;     // it filled the data area and chose the indices
  std::string Reason;   // the worker section's reason
  uint32_t StartFlags = 0, ScanFlags = 0, FinalFlags = 0;
  bool MainTable = true;
  uint8_t Integrated = 0xFF, Discrete = 0xFF; // DEVICE_INDEX_NONE: none
  uint32_t DiscreteFlags = 0;                 // the discrete entry's flags word, 0 without one
  uint8_t MuxOptions = 0;
  bool AuxTablesSet = false; // the worker's write of DISCRETE_AUX_TABLES
};

WorkerFacts ReadWorkerEvents(const DecisionSource &Source);

// The three conditions under which the worker sets DISCRETE_AUX_TABLES (bit 7), each with
// its state; AllHold when every one holds.
std::string AuxTablesState(const WorkerFacts &Worker, bool &AllHold);

} // namespace df
