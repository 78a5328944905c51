// SPDX-License-Identifier: BSD-2-Clause-Patent
// The views of ./boot that need more than one boot.
#pragma once

#include <string>

#include "BootOptions.h"

namespace df {

// ./boot A --compare B, both in the world the options choose as ./boot A would, or, with
// BothWorlds, A in the host world against A in the firmware world (--world's, or the
// default one): prints what differs (JSON with --json), the tables that differ as a diff
// of their disassembly; returns the exit status (0 the same, 1 different, 2 unusable).
int CompareCommand(const BootOptions &Options, const std::string &A, const std::string &B);

// ./boot BOARD --check: reads the board, checks its image and prints every warning of
// the report that no firmware boot is needed for (the driver's run in the emulator; the
// namespace where the board brings its tables), as JSON with --json; writes --topology
// from that run. Returns 0 usable, 1 usable but a warning says the boot would half-work,
// 2 refused.
int CheckCommand(const BootOptions &Options, const std::string &File);

} // namespace df
