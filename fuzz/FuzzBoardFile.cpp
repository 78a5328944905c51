// SPDX-License-Identifier: BSD-2-Clause-Patent
// The board-file reader on mutated JSON: every input is either refused with a
// BoardFileError (anything else escaping is a finding) or yields a board that boots
// soundly or stops at a named breach of the platform's contract. Option-ROM files resolve against an empty
// folder.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "BoardFile.h"
#include "FuzzBoard.h"

namespace {
std::string gEmptyFolder;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char Template[] = "/tmp/fuzz_boardfile.XXXXXX";
  if (mkdtemp(Template) != nullptr) {
    gEmptyFolder = Template;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text((const char *)Data, Size);
  std::vector<uint8_t> Image;
  try {
    Image = df::ParseBoardText(Text, "fuzz.json", gEmptyFolder).Image();
  } catch (const df::BoardFileError &Error) {
    return 0;
  }
  const BOARD_IMAGE *Header = (const BOARD_IMAGE *)Image.data();
  static BOARD Check;
  std::vector<uint8_t> Copy = Image;
  if (Image.size() < sizeof(BOARD_IMAGE) || Header->TotalSize != Image.size() ||
      !BoardInitialize(&Check, (BOARD_IMAGE *)Copy.data())) {
    std::fprintf(stderr,
                 "fuzz_boardfile finding: an accepted board file yields an image that is not well formed\n");
    std::abort();
  }
  gBoard = nullptr;
  // The board as read: whatever it breaks of the contract must be named.
  df::fuzz::BootAndCheck(Image, {}, "fuzz_boardfile");
  return 0;
}
