// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ./boot command (usage: ./boot --help).
#pragma once

namespace df {

int BootCommand(int argc, char **argv);

} // namespace df
