// SPDX-License-Identifier: BSD-2-Clause-Patent
// A whole boot of a fuzzed board under the sanitizers (see FuzzBoard.h for the input and
// BootAndCheck for what a boot must do besides not tripping ASan or UBSan).
#include "FuzzBoard.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  df::fuzz::BaseBoards(); // read boards/ once, not inside the first run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  df::fuzz::EditableBoard Board = df::fuzz::BoardFromInput(Data, Size);
  df::fuzz::BootAndCheck(Board.Image(), Board.Faults, "fuzz_boot");
  return 0;
}
