// SPDX-License-Identifier: BSD-2-Clause-Patent
// dffootprint [--check]: items 1 to 4 of the footprint table. With --check (the ctest),
// exits non-zero when any figure is over its budget. Nothing here is timed.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "Footprint.h"

int main(int argc, char **argv) {
  try {
    df::Footprint F = df::MeasureFootprint();
    std::vector<df::Check> Rows = df::FootprintChecks(F);
    std::cout << df::FormatTable(Rows) << "\n" << df::FormatDetail(F);
    bool Pass = true;
    for (const df::Check &C : Rows) {
      Pass = Pass && C.Pass;
    }
    if (argc > 1 && std::strcmp(argv[1], "--check") == 0 && !Pass) {
      std::cout << "\nover budget\n";
      return 1;
    }
  } catch (const std::exception &Error) {
    std::cerr << "dffootprint: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
