// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot import: the command line around ImportSystem.
#include "Import.h"

#include "AcpiTables.h"

#include "FileRead.h"
#include "FileWrite.h"
#include "TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace df {

namespace fs = std::filesystem;

namespace {

// The text is joined from two pieces so that the table limit it states is ACPI_MAX_TABLES itself:
// a change to that constant reaches the help without an edit here.
const std::string IMPORT_USAGE =
    std::string("usage: ./boot import [ROOT] [-o FILE [--force]] [--read-roms] [--keep-driver-tables]\n"
                "       ./boot import [--lspci FILE] [--acpidump FILE] [-o FILE [--force]]\n"
                "                     [--keep-driver-tables]\n"
                "\n"
                "Starts a board file from a running Linux machine: its PCI functions with their\n"
                "configuration bytes (ROOT/sys/bus/pci/devices), the ACPI names of the root ports its\n"
                "display entries use (the DSDT and SSDTs of ROOT/sys/firmware/acpi/tables,\n"
                "disassembled with iasl; those tables are kept beside the board as its acpiTables)\n"
                "and a device table proposed from the topology. The display configuration table, the\n"
                "flags, PCDs and power steps are left to fill in (docs/boards.md, boards/REFERENCE.md).\n"
                "  ROOT         the system tree (default: /); a copied tree works as well\n"
                "  -o, --output FILE  write the board to FILE and each option ROM read beside\n"
                "               it (default: the board on standard output, no ROM kept)\n"
                "  --force      let -o replace a FILE that exists and the files written beside\n"
                "               it (FILE's option ROMs and tables; refused without it)\n"
                "  --read-roms  as root: enable each display function's ROM attribute in sysfs to\n"
                "               read its option ROM, and disable it again (the only write the\n"
                "               command makes; without it such ROMs are skipped)\n"
                "  --lspci FILE     instead of a tree: a target's lspci -xxxx (or -xxx) output, with\n"
                "                   -nn/-vv text if present: its functions, IDs, class, bridges, buses\n"
                "  --acpidump FILE  and/or its acpidump output (or a folder of binary tables, as\n"
                "                   acpidump -b writes them): the ACPI names, and the DSDT and SSDTs\n"
                "                   kept beside the board; a dump that is not whole, holds more than\n"
                "                   ") +
    std::to_string(ACPI_MAX_TABLES) +
    " tables, or no DSDT or two, is refused\n"
    "  --keep-driver-tables  keep the SSDTs this driver installs (a machine that runs it\n"
    "               shows its tables of that boot) in acpiTables; by default they are\n"
    "               left out, each named\n"
    "Nothing is written under ROOT otherwise, and configuration space is only read.\n"
    "What was read, each guess, warning and skipped file go to standard error.\n"
    "  -h, --help   this text\n"
    "Exit status: 0 when the board was written, 2 when ROOT, a dump or FILE (or a file\n"
    "beside it) cannot be used, or none of a dump's functions can be put in a board.\n";

// True when Path lies inside Folder (both as they resolve now).
bool Inside(const fs::path &Path, const fs::path &Folder) {
  std::error_code Error;
  // weakly_canonical resolves links and ".." in the part of a path that exists and tidies the rest
  // as text, so an output file that has not been created yet can still be placed.
  fs::path P = fs::weakly_canonical(fs::absolute(Path, Error), Error);
  fs::path F = fs::weakly_canonical(fs::absolute(Folder, Error), Error);
  // The paths are compared component by component, not as strings: /t/sys holds /t/sys/a.json but
  // not /t/system/a.json. A path equal to Folder counts as inside, because all of F is matched.
  auto Mismatch = std::mismatch(F.begin(), F.end(), P.begin(), P.end());
  return Mismatch.first == F.end();
}

// An option error is one line and where to read on, not the whole usage.
int Refuse(const std::string &Problem) {
  // Returns the exit status, so that a caller can report and leave in one statement: return
  // Refuse(...).
  std::cerr << "import: " << Problem << "\n./boot import --help for the options\n";
  return 2;
}

} // namespace

// Runs in a fixed order: options, checks of the paths, the import, checks of the files beside the
// board, then the writing. A failure at any of these stages returns 2. Apart from the help,
// standard output carries nothing but the board's text, so it can be piped; messages go to
// standard error.
int ImportCommand(int argc, char **argv) {
  ImportOptions Options;
  bool RootGiven = false;
  bool Force = false; // -o may replace an existing board
  for (int I = 1; I < argc; I++) {
    std::string Arg = argv[I];
    // Arguments are taken from left to right, so help wins over whatever follows it, but a bad
    // option before it is refused first.
    if (Arg == "--help" || Arg == "-h") {
      std::cout << IMPORT_USAGE;
      return 0;
    } else if (Arg == "--read-roms") {
      Options.ReadRoms = true;
    } else if (Arg == "--force") {
      Force = true;
    } else if (Arg == "--keep-driver-tables") {
      Options.KeepDriverTables = true;
    } else if (Arg == "--lspci" || Arg == "--acpidump") {
      // An empty value is refused because an empty Lspci or AcpiDump means "not given" in the
      // checks below. The value is not tested for a leading dash: the argument after the option is
      // taken as the file, whatever it looks like.
      if (I + 1 >= argc || std::string(argv[I + 1]).empty()) {
        return Refuse(Arg + " needs a file");
      }
      (Arg == "--lspci" ? Options.Lspci : Options.AcpiDump) = argv[++I];
    } else if (Arg == "-o" || Arg == "--output") {
      // An empty name has to be refused here: further down, an empty Output selects standard
      // output, and the path checks would be skipped.
      if (I + 1 >= argc || std::string(argv[I + 1]).empty()) {
        return Refuse(Arg + " needs a file");
      }
      Options.Output = argv[++I];
    } else if (!Arg.empty() && Arg[0] == '-') {
      // The known options were matched above, so whatever still starts with a dash ends here, a
      // lone "-" included.
      return Refuse("unknown option " + Arg);
    } else if (RootGiven) {
      return Refuse("one system tree at a time (got " + Options.Root + " and " + Arg + ")");
    } else {
      Options.Root = Arg;
      RootGiven = true;
    }
  }
  // iasl disassembles the tables in the temporary folder.
  if (std::string Problem = TemporaryFolderProblem(); !Problem.empty()) {
    // Tested after the options are parsed, so --help still works on a machine without a usable
    // temporary folder.
    std::cerr << "import: " << Problem << "\n";
    return 2;
  }
  // RootGiven is tested rather than Options.Root, which may hold a default that nobody typed.
  if (RootGiven && (!Options.Lspci.empty() || !Options.AcpiDump.empty())) {
    return Refuse("a system tree or a target's dumps, not both");
  }
  // With ROOT /mnt/t, the file /mnt/t/sys/b.json is refused here, while /mnt/t/home/b.json goes on
  // to the next check.
  if (!Options.Output.empty() && (Inside(Options.Output, fs::path(Options.Root) / "sys") ||
                                  Inside(Options.Output, fs::path(Options.Root) / "proc"))) {
    std::cerr << "import: " << Options.Output << " lies inside " << Options.Root
              << "'s system tree, which the command never writes\n";
    return 2;
  }
  // Checked before the tree is read, so a bad path costs no import.
  if (!Options.Output.empty()) {
    std::string Problem = OutputPathProblem(Options.Output);
    if (!Problem.empty()) {
      std::cerr << "import: cannot write " << EscapeInvalidUtf8(Options.Output) << ": " << Problem << "\n";
      return 2;
    }
    std::error_code Error;
    // The overload with an error code does not throw: a path whose state cannot be found out
    // counts as absent here.
    if (!Force && fs::exists(Options.Output, Error)) {
      std::cerr << "import: " << EscapeInvalidUtf8(Options.Output)
                << " exists already; give --force to replace it, or another file\n";
      return 2;
    }
  }
  ImportResult Result;
  try {
    // An import can fail in two ways: by an exception, which ends here without a summary, or by a
    // filled Result.Refusal, which is looked at after the summary has been printed.
    Result = ImportSystem(Options);
  } catch (const std::exception &Error) {
    std::cerr << "import: " << Error.what() << "\n";
    return 2;
  }
  // The files beside the board are held to its rules, all before anything is written.
  for (const std::string &Beside :
       Options.Output.empty() ? std::vector<std::string>() : ImportedFilesBeside(Result, Options.Output)) {
    std::error_code Error;
    // Both paths are resolved before they are compared, since one file can be spelled in several
    // ways, such as b.json and ./b.json. Without this test, a file kept beside the board could
    // replace the board itself.
    std::string Problem = fs::weakly_canonical(fs::absolute(Beside), Error) ==
                                  fs::weakly_canonical(fs::absolute(Options.Output), Error)
                              ? "it is the board's own file: name the board FILE.json"
                              : OutputPathProblem(Beside);
    if (!Problem.empty()) {
      std::cerr << "import: the board was not written: cannot write " << EscapeInvalidUtf8(Beside)
                << " beside it: " << Problem << "\n";
      return 2;
    }
    if (!Force && fs::exists(Beside, Error)) {
      std::cerr << "import: the board was not written: " << EscapeInvalidUtf8(Beside)
                << " beside it exists already; give --force to replace it with the board, or another -o\n";
      return 2;
    }
  }
  // Printed before the refusal is looked at, so that the user sees what was read and what was
  // skipped along with the reason no board came out.
  std::cerr << ImportSummary(Result);
  if (!Result.Refusal.empty()) {
    std::cerr << "import: the board was not written: " << EscapeInvalidUtf8(Result.Refusal) << "\n";
    return 2;
  }
  try {
    if (Options.Output.empty()) {
      WriteImportedBoard(Result, "");
      std::string Problem = WriteStandardOutput(ImportedBoardText(Result.Board));
      if (!Problem.empty()) {
        // WriteStandardOutput reports by its return value. Throwing turns that into the failure
        // path the file branch uses, with the same message and exit status.
        throw std::runtime_error("cannot write it to standard output: " + Problem);
      }
    } else {
      WriteImportedBoard(Result, Options.Output);
      std::cerr << "import: wrote " << Options.Output;
      // Asked with the same arguments as in the check before writing, so the files named here are
      // the ones that were checked.
      for (const std::string &Beside : ImportedFilesBeside(Result, Options.Output)) {
        std::cerr << " and " << Beside;
      }
      std::cerr << "; boot it with ./boot " << Options.Output << " --host\n";
    }
  } catch (const std::exception &Error) {
    std::cerr << "import: the board was not written: " << Error.what() << "\n";
    return 2;
  }
  return 0;
}

} // namespace df
