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

} // namespace df
