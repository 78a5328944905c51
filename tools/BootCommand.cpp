// The ./boot command: reads the board, boots it in the world asked for and prints its
// report.
#include "BootCommand.h"

#include <iostream>
#include <string>

#include "BoardCheck.h"
#include "BoardFile.h"
#include "BootViews.h"
#include "Firmware.h"
#include "HostBoot.h"
#include "Import.h"
#include "Report.h"
#include "Views.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

const char *USAGE = "usage: ./boot [BOARD.json] [--host|--firmware [--os]] [--json] [--ssdt-dir DIR]\n"
                    "         [--topology FILE] [--compare B | --compare --host --firmware]\n"
                    "       ./boot --check BOARD.json\n"
                    "\n"
                    "One boot of a board, printed as the boot report.\n"
                    "  BOARD.json      the board file (default: boards/default.json)\n"
                    "  --firmware      boot the firmware image under OVMF in QEMU (the default\n"
                    "                  where QEMU, OVMF and the image are there; about 5 s)\n"
                    "  --os            with --firmware: then boot Linux and check that it loads\n"
                    "                  the display tables (about 7 s more)\n"
                    "  --host          boot in the host emulator: the fast path\n"
                    "  --json          print the report as JSON instead of text\n"
                    "  --ssdt-dir DIR  write each published SSDT to DIR as NN-OEMTABLEID.aml\n"
                    "  --check         read and check the board file without booting it\n"
                    "  --topology FILE write the PCI topology as Graphviz DOT (FILE.svg: rendered\n"
                    "                  when dot is installed)\n"
                    "  --compare B     boot board B too and print the decisions and fields that\n"
                    "                  differ (exit 1 when any does); with --host --firmware and\n"
                    "                  no B, the one board in both worlds\n"
                    "  --help          this text\n"
                    "./boot import [ROOT] [-o FILE] [--read-roms] starts a board file from a\n"
                    "running Linux machine (./boot import --help).\n"
                    "Exit status: 0 when the boot ran (and, with --os, Linux accepted the tables),\n"
                    "1 when it stopped early or the check failed, 2 for a board or option that\n"
                    "cannot be used.\n";

} // namespace

int BootCommand(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "import") {
    return ImportCommand(argc - 1, argv + 1);
  }
  std::string Board, SsdtDir, Topology, Other;
  bool Json = false, Firmware = false, WorldGiven = false, Os = false, Check = false, Compare = false,
       BothWorlds = false;
  // With --compare, --host and --firmware together ask for both worlds.
  bool CompareAsked = false;
  for (int I = 1; I < argc; I++) {
    CompareAsked = CompareAsked || std::string(argv[I]) == "--compare";
  }
  for (int I = 1; I < argc; I++) {
    std::string Arg = argv[I];
    if (Arg == "--help" || Arg == "-h") {
      std::cout << USAGE;
      return 0;
    } else if (Arg == "--json") {
      Json = true;
    } else if (Arg == "--host" || Arg == "--firmware") {
      if (CompareAsked && WorldGiven && Firmware != (Arg == "--firmware")) {
        BothWorlds = true;
        continue;
      }
      if (WorldGiven && Firmware != (Arg == "--firmware")) {
        std::cerr << "boot: give --host or --firmware, not both\n" << USAGE;
        return 2;
      }
      WorldGiven = true;
      Firmware = Arg == "--firmware";
    } else if (Arg == "--os") {
      Os = true;
    } else if (Arg == "--ssdt-dir") {
      if (I + 1 >= argc) {
        std::cerr << "boot: --ssdt-dir needs a directory\n" << USAGE;
        return 2;
      }
      SsdtDir = argv[++I];
    } else if (Arg == "--check") {
      Check = true;
    } else if (Arg == "--topology" || Arg == "--compare") {
      bool Value = I + 1 < argc && argv[I + 1][0] != '-';
      if (Arg == "--topology" && !Value) {
        std::cerr << "boot: --topology needs a file\n" << USAGE;
        return 2;
      }
      (Arg == "--topology" ? Topology : Other) = Value ? argv[++I] : "";
      Compare = Compare || Arg == "--compare";
    } else if (!Arg.empty() && Arg[0] == '-') {
      std::cerr << "boot: unknown option " << Arg << "\n" << USAGE;
      return 2;
    } else if (!Board.empty()) {
      std::cerr << "boot: one board at a time (got " << Board << " and " << Arg << ")\n" << USAGE;
      return 2;
    } else {
      Board = Arg;
    }
  }
  if (Board.empty()) {
    Board = DefaultBoardFile();
  }
  if (Check) {
    return CheckBoardFile(Board, std::cout, std::cerr);
  }
  if (Compare) {
    return CompareCommand(Board, Other, BothWorlds, WorldGiven && Firmware);
  }
  BoardFile File;
  try {
    File = LoadBoardFile(Board);
  } catch (const BoardFileError &Error) {
    std::cerr << "boot: the board cannot be used: " << Error.what() << "\n";
    return 2;
  }
  if (Os && !(WorldGiven && Firmware)) {
    std::cerr << "boot: --os needs --firmware\n" << USAGE;
    return 2;
  }
  FirmwareOptions Options;
  Options.QemuArguments = File.QemuArguments;
  Options.BootOs = Os;
  if (Os && !OsBootAvailable(Options)) {
    std::cerr
        << "boot: the kernel or initramfs of the operating-system check is missing (scripts/os-image.sh)\n";
    return 2;
  }
  if (!WorldGiven) {
    Firmware = FirmwareBootAvailable();
    if (!Firmware) {
      std::cerr << "boot: QEMU, OVMF or the firmware image is missing; booting in the host emulator\n";
    }
  }
  BootOutcome Outcome;
  try {
    Outcome = Firmware ? RunFirmwareBoot(File.Image(), Options) : RunHostBoot(File.Image());
  } catch (const std::exception &Error) {
    std::cerr << "boot: the " << (Firmware ? "firmware" : "host")
              << " boot could not be run: " << Error.what() << "\n";
    return 2;
  }
  ojson Report = JsonReport(Outcome, File.Name);
  std::cout << (Json ? Report.dump(2) + "\n" : TextReport(Report));
  if (!Topology.empty()) {
    try {
      std::cerr << "boot: wrote " << WriteTopology(Report, Topology) << "\n";
    } catch (const std::exception &Error) {
      std::cerr << "boot: " << Error.what() << "\n";
      return 2;
    }
  }
  if (!SsdtDir.empty()) {
    try {
      for (const std::string &Written : WriteSsdtFiles(Outcome, SsdtDir)) {
        std::cerr << "boot: wrote " << Written << "\n";
      }
    } catch (const std::exception &Error) {
      std::cerr << "boot: " << Error.what() << "\n";
      return 2;
    }
  }
  return Outcome.Ran && (!Outcome.OsBooted || Outcome.Os.Passed()) ? 0 : 1;
}

} // namespace df
