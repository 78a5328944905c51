// SPDX-License-Identifier: BSD-2-Clause-Patent
// The names the board files and the report share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Board.h"

namespace df {

// Names of bits, shared by the board reader and the report. Unnamed bits are "BITn".
struct BitName {
  uint32_t Mask;
  const char *Name;
};
const std::vector<BitName> &PlatformFlagNames();
const std::vector<BitName> &DeviceFlagNames();
const std::vector<BitName> &ScanFlagNames();
const std::vector<BitName> &ConfigOptionNames();
std::vector<std::string> DecodeBits(uint32_t Value, const std::vector<BitName> &Names);

// Board step names as board files spell them ("loadDriver", ...); "" for none.
const std::vector<std::pair<BOARD_STEP, const char *>> &StepNames();
std::string StepName(BOARD_STEP Step);

// The named fields of DISPLAY_CONFIG_TABLE: offset, width of one element, count.
struct ConfigField {
  const char *Name;
  uint32_t Offset;
  uint32_t Width; // 1, 2 or 4
  uint32_t Count; // elements (arrays of bytes: Count > 1)
};
const std::vector<ConfigField> &ConfigFields();

// The tokens of DISPLAY_PCDS as a board file may give them, runs joined: "3, 9, 10, 650, 845..848".
std::string PcdTokenList();

} // namespace df
