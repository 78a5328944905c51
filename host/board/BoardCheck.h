// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot --check: a board file read and its image checked, without booting it.
#pragma once

#include <ostream>
#include <string>

namespace df {

// Prints what the board holds, or why it cannot be used; returns the exit status
// (0 usable, 2 refused).
int CheckBoardFile(const std::string &File, std::ostream &Out, std::ostream &Err);

} // namespace df
