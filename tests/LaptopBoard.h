// SPDX-License-Identifier: BSD-2-Clause-Patent
// The laptop board of the reason tables (tests/fixtures/boards/laptop.json: an integrated
// device on bus 0, a discrete device of another vendor behind root port 00:08.1), with a
// board fragment merged in, booted in the host world.
#pragma once

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "BoardFile.h"
#include "HostBoot.h"

namespace df {

inline const std::string LAPTOP_FIXTURES = DF_SOURCE_DIR "/tests/fixtures/boards/";

inline BootOutcome BootLaptopWith(const std::string &Patch) {
  std::ifstream In(LAPTOP_FIXTURES + "laptop.json");
  nlohmann::json Board = nlohmann::json::parse(In);
  nlohmann::json Edit = nlohmann::json::parse(Patch);
  Board.merge_patch(Edit);
  // A merge patch drops a key it sets to null; a board says "no such table" with null.
  for (auto It = Edit.begin(); It != Edit.end(); ++It) {
    if (It.value().is_null()) {
      Board[It.key()] = nullptr;
    }
  }
  return RunHostBoot(ParseBoardText(Board.dump(), "case.json", LAPTOP_FIXTURES).Image());
}

} // namespace df
