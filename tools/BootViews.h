// SPDX-License-Identifier: BSD-2-Clause-Patent
// The views of ./boot that need more than one boot.
#pragma once

#include <string>

namespace df {

// ./boot A --compare B (both in the firmware world when Firmware), or, with BothWorlds,
// A in the host world against A in the firmware world: prints what differs; returns the
// exit status (0 the same, 1 different, 2 unusable).
int CompareCommand(const std::string &A, const std::string &B, bool BothWorlds, bool Firmware);

} // namespace df
