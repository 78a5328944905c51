// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a board's "qemu" arguments may not do: stop the machine, or keep it from ending,
// which a firmware boot would wait out to its time bound instead of failing at once.
#pragma once

#include <string>

namespace df {

// "" or why Argument is refused: "-S starts the machine stopped, and a firmware boot
// would wait for it to its time bound".
std::string QemuArgumentProblem(const std::string &Argument);

} // namespace df
