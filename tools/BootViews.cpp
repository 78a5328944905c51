// SPDX-License-Identifier: BSD-2-Clause-Patent
// The views of ./boot that need more than one boot: --compare.
#include "BootViews.h"

#include <iostream>

#include "BoardFile.h"
#include "Firmware.h"
#include "HostBoot.h"
#include "Report.h"
#include "Views.h"

namespace df {

using ojson = nlohmann::ordered_json;

// One board's report in one world, or an exit status when it cannot be had.
static int ReportOf(const std::string &File, bool Firmware, ojson *Report) {
  try {
    BoardFile Board = LoadBoardFile(File);
    FirmwareOptions Options;
    Options.QemuArguments = Board.QemuArguments;
    std::string Why;
    Options.World = DefaultFirmwareWorld(Options, &Why);
    *Report = JsonReport(Firmware ? RunFirmwareBoot(Board.Image(), Options) : RunHostBoot(Board.Image()),
                         Board.Name);
    AddBoardWarnings(*Report, Board.Warnings);
    return 0;
  } catch (const BoardFileError &Error) {
    std::cerr << "boot: the board cannot be used: " << Error.what() << "\n";
  } catch (const std::exception &Error) {
    std::cerr << "boot: the boot could not be run: " << Error.what() << "\n";
  }
  return 2;
}

// ./boot A --compare B (in one world), or ./boot A --compare --host --firmware.
int CompareCommand(const std::string &A, const std::string &B, bool BothWorlds, bool Firmware) {
  if (B.empty() && !BothWorlds) {
    std::cerr << "boot: --compare needs a second board, or --host and --firmware\n"
              << "\n";
    return 2;
  }
  if (!B.empty() && BothWorlds) {
    std::cerr << "boot: --compare takes a second board or both worlds, not both\n"
              << "\n";
    return 2;
  }
  if (BothWorlds && !FirmwareBootAvailable()) {
    std::cerr << "boot: QEMU, OVMF or the firmware image is missing: no firmware world to compare with\n";
    return 2;
  }
  ojson First, Second;
  if (int Status = ReportOf(A, BothWorlds ? false : Firmware, &First)) {
    return Status;
  }
  if (int Status = ReportOf(BothWorlds ? A : B, BothWorlds ? true : Firmware, &Second)) {
    return Status;
  }
  return CompareReports(First, Second, std::cout) == 0 ? 0 : 1;
}

} // namespace df
