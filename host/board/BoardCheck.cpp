// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BoardCheck.h"

#include <memory>

namespace df {

// Turns a board file into an error text or a board whose image passed BoardInitialize, and reports
// the counts in such an image's header.
std::string ReadCheckedBoard(const std::string &File, BoardFile *Board) {
  try {
    *Board = LoadBoardFile(File);
  } catch (const BoardFileError &Error) {
    return Error.what();
  }
  // The image the boot would be given must be one the platform model takes.
  std::vector<uint8_t> Image = Board->Image();
  std::unique_ptr<BOARD> Model(new BOARD);
  // Saved and put back on both outcomes, because Model is freed on return and gBoard must not be
  // left pointing at it.
  BOARD *Current = gBoard;
  bool Taken = BoardInitialize(Model.get(), (BOARD_IMAGE *)Image.data());
  gBoard = Current;
  if (!Taken) {
    return ShownText(File) + ": the board image built from it is not well formed";
  }
  return "";
}

nlohmann::ordered_json BoardCounts(const BoardFile &Board) {
  std::vector<uint8_t> Image = Board.Image();
  const BOARD_IMAGE &H = *(const BOARD_IMAGE *)Image.data();
  return {{"functions", H.FunctionCount},
          {"tables", H.TableCount},
          {"acpiNames", H.AcpiNameCount},
          {"pcds", H.PcdCount},
          {"imageBytes", Image.size()}};
}

} // namespace df
