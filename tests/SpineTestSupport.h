// SPDX-License-Identifier: BSD-2-Clause-Patent
// Small helpers shared by the tests of the driver's entry and scheduling.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "BoardBuilder.h"
#include "HostBoot.h"

namespace df {

inline std::vector<uint32_t> PostCodes(const BootOutcome &Outcome) {
  std::vector<uint32_t> Codes;
  for (const BOARD_TRACE_ENTRY &Entry : Outcome.Trace) {
    if (Entry.Op == TracePostCode) {
      Codes.push_back((uint32_t)Entry.Value);
    }
  }
  return Codes;
}

inline size_t CountOf(const std::vector<uint32_t> &Codes, uint32_t Code) {
  return (size_t)std::count(Codes.begin(), Codes.end(), Code);
}

// A platform table as the boot left it, or nullptr.
inline const uint8_t *TableAfter(const BootOutcome &Outcome, uint32_t Signature) {
  const BOARD_IMAGE *Image = (const BOARD_IMAGE *)Outcome.BoardAfter.data();
  for (uint32_t I = 0; I < Image->TableCount; I++) {
    if (Image->Table[I].Signature == Signature) {
      return Outcome.BoardAfter.data() + sizeof(BOARD_IMAGE) + Image->Table[I].Data.Offset;
    }
  }
  return nullptr;
}

// Service calls by name, in order.
inline std::vector<std::string> ServiceNames(const BootOutcome &Outcome) {
  std::vector<std::string> Names;
  for (const ServiceCall &Call : Outcome.Services) {
    Names.push_back(Call.Service);
  }
  return Names;
}

// A board with one integrated device at entry 0 on bus 0 (device 1), enough for the
// scan to find something; a TSC table is preinstalled so the constructors allocate
// nothing and the entry's calls are the first of their kind.
inline BoardBuilder SpineBoard() {
  BoardBuilder B;
  B.Device(0, 1, 0, 0x1002, 0x1636, 0x0300);
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_INTEGRATED, 0, TableDevFn(1, 0)));
  B.ConfigByte(18, 0xFF).ConfigByte(20, 0xFF);
  TSC_FREQUENCY_RECORD Tsc{};
  Tsc.PowerFeatures = POWER_FEATURE_INVARIANT_TSC;
  B.TscTable(Tsc);
  return B;
}

} // namespace df
