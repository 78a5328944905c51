// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot --check: a board file read and its image checked, without booting it in firmware.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "BoardFile.h"

namespace df {

// Reads File into *Board and checks that the image built from it is one the platform
// model takes; returns "" or why the board cannot be used.
std::string ReadCheckedBoard(const std::string &File, BoardFile *Board);

// What a checked board holds: {"functions", "tables", "acpiNames", "pcds", "imageBytes"}.
nlohmann::ordered_json BoardCounts(const BoardFile &Board);

} // namespace df
