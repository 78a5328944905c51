// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot BOARD BOARD... and ./boot FOLDER: several boards, each booted as ./boot BOARD
// alone would boot it, several at once, and one table of them at the end.
#pragma once

#include "BootOptions.h"

namespace df {

// More than one board is given, or a folder of them.
bool ManyBoardsAsked(const BootOptions &Options);

// Boots every board in a child process of its own (dfboot BOARD --json, with the same
// world and image options), Options.Jobs at once (default: the processors this process
// may run on), and prints one table of them (--json: an array of each board's entry,
// its report within); the exit status is the worst board's. A board that cannot be used
// has its error in its row and costs no boot. An interrupt ends every boot (each ends
// its own QEMU) and removes their temporary folders.
int BootManyCommand(const BootOptions &Options);

} // namespace df
