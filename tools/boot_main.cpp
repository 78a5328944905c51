// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot: one boot of a board, printed as the boot report.
#include "BootCommand.h"

int main(int argc, char **argv) {
  return df::BootCommand(argc, argv);
}
