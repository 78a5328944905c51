// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BoardCheck.h"

#include <memory>

#include "BoardFile.h"

namespace df {

int CheckBoardFile(const std::string &File, std::ostream &Out, std::ostream &Err) {
  BoardFile Board;
  try {
    Board = LoadBoardFile(File);
  } catch (const BoardFileError &Error) {
    Err << "boot: the board cannot be used: " << Error.what() << "\n";
    return 2;
  }
  // The image the boot would be given must be one the platform model takes.
  std::vector<uint8_t> Image = Board.Image();
  std::unique_ptr<BOARD> Model(new BOARD);
  BOARD *Current = gBoard;
  bool Taken = BoardInitialize(Model.get(), (BOARD_IMAGE *)Image.data());
  gBoard = Current;
  if (!Taken) {
    Err << "boot: " << ShownText(File) << ": the board image built from it is not well formed\n";
    return 2;
  }
  for (const BoardFileWarning &W : Board.Warnings) {
    Err << "boot: " << ShownText(File) << ": warning: at " << W.Path << ": " << W.Message << "\n";
  }
  const BOARD_IMAGE &H = *(const BOARD_IMAGE *)Image.data();
  Out << ShownText(File) << ": a usable board \"" << Board.Name << "\": " << H.FunctionCount
      << " PCI functions, " << H.TableCount << " tables, " << H.AcpiNameCount << " ACPI names, " << H.PcdCount
      << " PCDs, " << Image.size() << "-byte image\n";
  return 0;
}

} // namespace df
