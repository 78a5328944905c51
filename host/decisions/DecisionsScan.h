// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the scan's events say in brief, for the reasons of other sections that depend on
// what the scan did (a ScanFlags bit the worker found clear, for one).
#pragma once

#include <cstdint>
#include <string>

#include "Decisions.h"

namespace df {

struct ScanSummary {
  bool Ran = false;             // a scan-start event was recorded
  uint32_t StartFlags = 0;      // PlatformFlags as the scan read them at the start
  uint32_t FoldedScanFlags = 0; // ScanFlags after the start's fold
  int IntegratedCaptured = -1;  // the entry captured into its slot, -1 for none
  int DiscreteCaptured = -1;
  bool OtherVendor = false;   // a display device of another vendor was found
  bool TailRan = false;       // the common tail ran (not both captured)
  uint32_t TailScanFlags = 0; // ScanFlags the common tail left
};

ScanSummary SummarizeScan(const DecisionFacts &Facts);

// One entry of the scan section, as the section renders it.
nlohmann::ordered_json ScanEntryDecision(unsigned Index, const EntryEvents &Entry);

// Why ScanFlags bits 0 SWITCHABLE and 4 SWITCHABLE_ALT were both clear after the scan.
std::string SwitchableScanFlagsCause(const ScanSummary &Scan);

} // namespace df
