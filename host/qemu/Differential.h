// SPDX-License-Identifier: BSD-2-Clause-Patent
// The differential check: one board booted on the host emulator and in OVMF must give
// the same outcome, field by field. Only what cannot agree is let through, and each such
// allowance is named here with its reason.
#pragma once

#include <string>
#include <vector>

#include "Outcome.h"

namespace df {

struct Difference {
  std::string Field; // "trace[12].Value", "context[349]", ...
  std::string Host;
  std::string Firmware;
};

// A call the driver made on one of the firmware's own PCI I/O handles, which only the
// dispatched world shows it.
bool OnFirmwareDevice(const ServiceCall &Call);

// A boot of the DEBUG image (Firmware) locates the debug-print protocol for its decision
// lines, which the host build keeps in memory: such a call, in either world's list, is
// left out of the comparison.
bool DecisionLinePrintCall(const BootOutcome &Firmware, const ServiceCall &Call);

// Allowances the comparison makes, for the report of the check.
const std::vector<std::string> &AllowedDifferences();

std::vector<Difference> CompareOutcomes(const BootOutcome &Host, const BootOutcome &Firmware);

std::string DescribeDifferences(const std::vector<Difference> &Differences, size_t Limit = 40);

} // namespace df
