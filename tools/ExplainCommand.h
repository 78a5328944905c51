// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot explain LOG [--json]: the Decisions section of a boot, from the DEBUG image's
// decision lines in a serial log (usage: ./boot explain --help).
#pragma once

namespace df {

// argv[0] is "explain".
int ExplainCommand(int argc, char **argv);

} // namespace df
