// ./boot: one boot of a board, printed as the boot report.
#include <cstdio>
#include <cstring>
#include <string>

#include "HostBoot.h"
#include "Report.h"

int main(int argc, char **argv) {
  return df::BootCommand(argc, argv);
}
