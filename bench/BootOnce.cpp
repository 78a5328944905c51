// SPDX-License-Identifier: BSD-2-Clause-Patent
// One boot of a board image (BOARD_IMAGE bytes in a file): what callgrind counts.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "HostBoot.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dfbootonce BOARD_IMAGE_FILE\n");
    return 2;
  }
  std::ifstream In(argv[1], std::ios::binary);
  std::vector<uint8_t> Image((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  df::BootOutcome Outcome = df::RunHostBoot(Image);
  if (!Outcome.Ran) {
    std::fprintf(stderr, "the boot stopped: %s\n", Outcome.Failure.c_str());
    return 1;
  }
  return 0;
}
