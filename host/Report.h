// The boot report and the ./boot command.
#pragma once

#include <string>
#include <vector>

#include "Outcome.h"

namespace df {

// A built-in board: integrated device at entry 0 on bus 0, discrete device at entry 1
// behind a root port and one bridge, integrated primary.
std::vector<uint8_t> DefaultBoardImage();

std::string TextReport(const BootOutcome &Outcome);

int BootCommand(int argc, char **argv);

} // namespace df
