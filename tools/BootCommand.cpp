// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ./boot command: reads the board, boots it in the world asked for and prints its
// report.
#include "BootCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "BoardFile.h"
#include "BootMany.h"
#include "BootOptions.h"
#include "BootSupport.h"
#include "BootViews.h"
#include "ExplainCommand.h"
#include "FileWrite.h"
#include "Firmware.h"
#include "HostBoot.h"
#include "Import.h"
#include "Namespace.h"
#include "Progress.h"
#include "Report.h"
#include "TempFolder.h"
#include "Views.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

// Printed on standard output by --help with status 0. The options are parsed in ParseBootOptions,
// so a change to one has to be made here as well. The last paragraph is the contract of the exit
// status: Refuse gives the 2, and ReportExitStatus the verdict on a boot that ran.
const char *USAGE =
    "usage: ./boot [BOARD] [--host|--firmware|--world NAME [--os]] [--json] [--ssdt-dir DIR]\n"
    "              [--image debug|release] [--serial-log FILE] [--require-firmware]\n"
    "              [--topology FILE] [--force] [--version] [--] [BOARD]\n"
    "       ./boot BOARD BOARD... | FOLDER [-j N] [--host|--firmware|--world NAME] [--json] ...\n"
    "       ./boot A --compare B | ./boot A --compare --host --firmware\n"
    "       ./boot --check BOARD [--json] [--topology FILE]\n"
    "\n"
    "One boot of a board, printed as the boot report.\n"
    "  BOARD           a board file, or the name of one in boards/ (\"mux\" for\n"
    "                  boards/mux.json, whatever the current folder holds: a file\n"
    "                  here is ./mux or mux.json); default: boards/default.json.\n"
    "                  Several boards, or a folder of them (its NAME.json), boot\n"
    "                  each as ./boot BOARD would, several at once, and print one\n"
    "                  table: board, world, exit status, templates installed,\n"
    "                  warnings by code (--json: an array of {board, file,\n"
    "                  exitStatus, error, report}); the exit status is the worst\n"
    "                  board's. --ssdt-dir DIR then writes each board's into DIR/BOARD\n"
    "  -j, --jobs N    with several boards: boot N at once (default: the\n"
    "                  processors this may run on)\n"
    "  --firmware      boot the firmware image under OVMF in QEMU (the default\n"
    "                  where QEMU, OVMF and the image are there; 3 to 13 s): the\n"
    "                  EDK2 world (OVMF built by EDK2 with the kit) where it is\n"
    "                  built, else the dispatched world (Debian's OVMF with the\n"
    "                  driver inserted)\n"
    "  --world NAME    the firmware world: edk2, edk2-debug (its DEBUG build,\n"
    "                  assertions on), dispatched or application\n"
    "  --os            with --firmware: then boot Linux and check that it loads\n"
    "                  the display tables (6 to 40 s more; the first run fetches\n"
    "                  Debian's kernel package, about 70 MB)\n"
    "  --image IMAGE   the driver image a firmware world boots: release (the\n"
    "                  default) or debug, which prints a decision line for each of\n"
    "                  its decisions on the firmware's debug output, and the report\n"
    "                  renders its decisions from them; an EDK2 world boots the one\n"
    "                  its build target selects (edk2 release, edk2-debug debug):\n"
    "                  with no --world, --image debug picks edk2-debug there\n"
    "  --serial-log FILE  keep the firmware's serial output in FILE (./boot explain\n"
    "                  FILE reads its decision lines); a FILE that exists is\n"
    "                  refused unless --force\n"
    "  --host          boot in the host emulator: the fast path\n"
    "  --require-firmware  without --host, fail (exit 2) instead of falling back to\n"
    "                  the emulator when QEMU, OVMF or the image is missing\n"
    "                  (also DF_REQUIRE_FIRMWARE=1)\n"
    "  --json          print the report as JSON instead of text\n"
    "  --ssdt-dir DIR  write each published SSDT to DIR as NN-OEMTABLEID.aml; DIR is\n"
    "                  created with its parents; one that holds .aml files already\n"
    "                  is refused unless --force, which removes them first\n"
    "  --check         read and check the board file without a firmware boot and\n"
    "                  print the warnings of its host boot (exit 1 when one says\n"
    "                  the boot half-works, as the boot does); takes --json and\n"
    "                  --topology\n"
    "  --topology FILE write the PCI topology as Graphviz DOT (FILE.svg: rendered\n"
    "                  with dot); a FILE that exists is refused unless --force\n"
    "  --force         let --ssdt-dir remove the .aml files of an earlier run and\n"
    "                  --topology and --serial-log replace their files\n"
    "  --compare B     boot board B too, in the same world, and print what changed,\n"
    "                  by identity, with a diff of the tables that differ (exit 1\n"
    "                  when anything does); with --host --firmware (or --host\n"
    "                  --world NAME) and no B, the one board in both worlds\n"
    "  --version       the version, and the size and SHA-256 of the driver's image\n"
    "                  (DisplayFeatureDxe.efi)\n"
    "  -h, --help      this text\n"
    "./boot import [ROOT] [-o FILE [--force]] [--read-roms] starts a board file\n"
    "from a running Linux machine (./boot import --help).\n"
    "./boot explain LOG [--json] prints the Decisions section from the DEBUG image's\n"
    "decision lines in a serial log (./boot explain --help).\n"
    "Every option also takes the form --option=value; \"--\" ends the options.\n"
    "DF_QEMU names the QEMU binary (default qemu-system-x86_64).\n"
    "Exit status: 0 when the boot ran, no warning says it half-works (and, with\n"
    "--os, Linux accepted the tables); 1 when it stopped early, a warning says it\n"
    "half-works (the same rule in every world and for --check) or Linux refused the\n"
    "tables; 2 for a board, an option or a world that cannot be used, or a firmware\n"
    "boot that never started.\n";

// An option error is its one line and where to read on; the usage is --help's.
int Refuse(const std::string &Problem, bool OptionError = false) {
  // Standard error keeps the message out of a report that a caller reads from standard output. The
  // fixed 2 lets each caller end with "return Refuse(...)".
  std::cerr << "boot: " << Problem << "\n" << (OptionError ? "./boot --help for the options\n" : "");
  return 2;
}

// Works from the cheapest question to the dearest: subcommands, options, the board, the world, the
// output paths, and then the boot, so that most refusals come before a firmware starts. The value
// returned is not final, since BootCommand replaces it when standard output could not be written.
int Command(int argc, char **argv) {
  // The boot script asks, before it builds more than the tool, what this command line
  // needs built: the parts of scripts/build.sh release as words on one line, and nothing
  // else (a command line that is refused needs nothing; its run says why).
  if (argc > 1 && std::string(argv[1]) == "--build-needs") {
    // "--build-needs" stands where the program's name would, so the parser is given argv + 1 and
    // sees the rest as an ordinary command line.
    BootOptions O;
    // The subcommand is the second word here, because "--build-needs" is the first. For import and
    // explain nothing is printed.
    const bool Subcommand =
        argc > 2 && (std::string(argv[2]) == "import" || std::string(argv[2]) == "explain");
    if (!Subcommand && ParseBootOptions(argc - 1, argv + 1, &O).empty()) {
      std::cout << BuildNeeds(O) << "\n";
    }
    // This return stands before the sweep below, so asking what to build removes no run folders.
    return 0;
  }
  // Folders of runs killed outright are removed by whatever runs next.
  SweepEndedRunFolders();
  // The subcommand's word becomes its argv[0]. Just the first word is tested: "import" further
  // along the line goes to the option parser.
  if (argc > 1 && std::string(argv[1]) == "import") {
    return ImportCommand(argc - 1, argv + 1);
  }
  if (argc > 1 && std::string(argv[1]) == "explain") {
    return ExplainCommand(argc - 1, argv + 1);
  }
  BootOptions O;
  // An empty text means the options were understood. The functions below that return a Problem
  // keep the same convention.
  std::string Problem = ParseBootOptions(argc, argv, &O);
  if (!Problem.empty()) {
    return Refuse(Problem, true);
  }
  // Help and version are answered before the temporary folder is tested, so they work where no
  // boot could.
  if (O.Help) {
    std::cout << USAGE;
    return 0;
  }
  if (O.Version) {
    std::cout << VersionText();
    return 0;
  }
  // A boot and a check both put files in the temporary folder (the namespace check's
  // tables, the firmware's volume): one that cannot take them is said before anything runs.
  Problem = TemporaryFolderProblem();
  if (!Problem.empty()) {
    return Refuse(Problem);
  }
  // Firmware by itself is not enough: the world must also have been given on the command line. The
  // test stands before the branch to several boards, so it holds for them too.
  if (O.Os && !(O.WorldGiven && O.Firmware)) {
    return Refuse("--os needs --firmware", true);
  }
  // Everything after this branch deals with one board, or with the two of a comparison.
  // BootManyCommand makes its own checks of the world and the outputs.
  if (ManyBoardsAsked(O)) {
    return BootManyCommand(O);
  }
  // Other is empty when there is no second board, and it is passed along all the same, so
  // UnknownBoardProblem has to answer "" for an empty name.
  for (const std::string &Board : {O.Board, O.Other}) {
    Problem = UnknownBoardProblem(Board);
    if (!Problem.empty()) {
      return Refuse(Problem);
    }
  }
  // An empty second file stands for a comparison without a B: the one board in two worlds. It must
  // not go through ResolveBoardFile, which would be asked to resolve an empty name.
  if (O.Compare) {
    return CompareCommand(O, ResolveBoardFile(O.Board), O.Other.empty() ? "" : ResolveBoardFile(O.Other));
  }
  if (O.Check) {
    return CheckCommand(O, ResolveBoardFile(O.Board));
  }
  // Declared outside the try because the image, the name and the warnings of the board are used
  // down to the end of the method.
  BoardFile File;
  try {
    File = LoadBoardFile(ResolveBoardFile(O.Board));
  } catch (const BoardFileError &Error) {
    return Refuse(std::string("the board cannot be used: ") + Error.what());
  }
  // Filled in two steps: the board's QEMU arguments, --os and DF_QEMU here, then whatever
  // ChooseWorld sets for the world it picks. RunFirmware takes the result.
  FirmwareOptions Options;
  Options.QemuArguments = File.QemuArguments;
  Options.BootOs = O.Os;
  // Has to be read before ChooseWorld, which is given these options. When the variable is unset,
  // the default in FirmwareOptions stays.
  if (const char *Qemu = std::getenv("DF_QEMU")) {
    Options.Qemu = Qemu;
  }
  // The serial log's file first: a bad one costs neither the world's choice nor a boot.
  if (!O.SerialLog.empty()) {
    Problem = OutputPathProblem(O.SerialLog);
    // With an error code, exists() returns false on a failed lookup where the other form would
    // throw.
    std::error_code Error;
    if (!Problem.empty()) {
      return Refuse("--serial-log: cannot write " + O.SerialLog + ": " + Problem);
    }
    if (!O.Force && std::filesystem::exists(O.SerialLog, Error)) {
      return Refuse("--serial-log: " + O.SerialLog +
                    " exists already; give --force to replace it, or another file");
    }
  }
  // ChooseWorld fills all three: the options of the world, whether it is a firmware one, and the
  // reason, which goes into the report.
  bool Firmware = false;
  std::string WorldReason;
  Problem = ChooseWorld(O, &Options, &Firmware, &WorldReason);
  if (!Problem.empty()) {
    return Refuse(Problem);
  }
  // Can be asked only now, since it looks at the options ChooseWorld has completed.
  if (O.Os && !OsBootAvailable(Options)) {
    return Refuse(OsImageMissing(Options));
  }
  // The outputs are made ready before the boot, so a bad one costs no boot.
  if (!O.Topology.empty()) {
    Problem = TopologyOutputProblem(O.Topology, O.Force);
    if (!Problem.empty()) {
      return Refuse("--topology: " + Problem);
    }
  }
  if (!O.SsdtDir.empty()) {
    std::vector<std::string> Removed;
    // With --force this deletes the .aml files of an earlier run, so it comes after the checks of
    // the board, the world and the other outputs: a refusal by one of those leaves the old files
    // in place.
    std::string Why = PrepareSsdtDirectory(O.SsdtDir, O.Force, &Removed);
    // Told before Why is looked at, so files already removed are named even when the preparation
    // then fails. File is a removed path here and hides the board of the same name.
    for (const std::string &File : Removed) {
      std::cerr << "boot: removed " << File << " (--force)\n";
    }
    if (!Why.empty()) {
      return Refuse("--ssdt-dir: " + Why);
    }
  }
  BootOutcome Outcome;
  try {
    if (Firmware) {
      FirmwareRun Run;
      {
        // The inner block ends Line as soon as RunFirmware returns, before anything else is
        // written to standard error. For the default board its text is "boot: booting default in
        // the dispatched world (4 to 13 s)"; --os puts ", then Linux" after "world".
        ProgressLine Line("boot: booting " + File.Name + " in the " + FirmwareWorldName(Options.World) +
                          " world" + (O.Os ? ", then Linux " : " ") + BootTimeEstimate(Options.World, O.Os));
        Run = RunFirmware(File.Image(), Options);
      }
      // Written before Booted is tested, so a firmware that never started still leaves its log,
      // which is when it is needed most.
      if (!O.SerialLog.empty()) {
        Problem = WriteOutputFile(O.SerialLog, Run.SerialLog);
        if (!Problem.empty()) {
          return Refuse("--serial-log: cannot write " + O.SerialLog + ": " + Problem);
        }
        std::cerr << "boot: wrote " << O.SerialLog << " (the firmware's serial output)\n";
      }
      // A short report still goes to standard output, so --json gives its reader an object to
      // parse. The status is 2, and the namespace check, the SSDT files and the topology are
      // skipped.
      if (!Run.Booted) {
        ojson Short = NotBootedReport(File.Name, Run.Outcome.FirmwareWorld, WorldReason, Run.Outcome.Failure);
        std::cout << (O.Json ? Short.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n"
                             : NotBootedText(Short));
        return 2;
      }
      Outcome = Run.Outcome;
    } else {
      Outcome = RunHostBoot(File.Image());
    }
  } catch (const std::exception &Error) {
    // Firmware is set before the try, so the message can name the world that failed.
    return Refuse(std::string("the ") + (Firmware ? "firmware" : "host") +
                  " boot could not be run: " + Error.what());
  }
  if (!O.SsdtDir.empty()) {
    // The tables are written before the report is printed: if one cannot be written, the command
    // ends with 2 and no report.
    try {
      for (const std::string &Written : WriteSsdtFiles(Outcome, O.SsdtDir)) {
        std::cerr << "boot: wrote " << Written << "\n";
      }
    } catch (const std::exception &Error) {
      return Refuse(Error.what());
    }
  }
  // Both fields must be set before JsonReport turns Outcome into the report; set later, the result
  // of the namespace check would be missing from it.
  Outcome.NamespaceChecked = true;
  Outcome.Namespace = CheckNamespace(File, Outcome);
  ojson Report = WithWorld(JsonReport(Outcome, File.Name), WorldReason, true);
  // Must come before the report is printed and before ReportExitStatus, so that the text shown and
  // the exit status rest on the same warnings.
  AddBoardWarnings(Report, File.Warnings);
  // Every text in it is valid UTF-8 already (ShownText); should one not be, it is
  // replaced rather than the report lost.
  Problem = WriteStandardOutput(O.Json ? Report.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n"
                                       : TextReport(Report));
  if (!Problem.empty()) {
    return Refuse("cannot write the report to standard output: " + Problem);
  }
  // Drawn from the finished report, after it was printed. A failure here therefore gives status 2
  // although the report is already on standard output.
  if (!O.Topology.empty()) {
    try {
      std::cerr << "boot: wrote " << WriteTopology(Report, O.Topology) << "\n";
    } catch (const std::exception &Error) {
      return Refuse(Error.what());
    }
  }
  // One verdict, from the report, whatever the world.
  return ReportExitStatus(Report);
}

} // namespace

// Wraps each way out of Command, help and version included, with one last test that standard
// output took what was written.
int BootCommand(int argc, char **argv) {
  const int Status = Command(argc, argv);
  // What was printed must have arrived: a full disk or /dev/full as standard output is
  // a failure, not a report. (The report itself is checked where it is written.)
  std::cout.flush();
  // Cleared so that the reason printed below comes from this fflush and not from some earlier
  // call.
  errno = 0;
  // std::cout normally hands its text to the C library's stdout, so the stream is flushed first
  // and the C buffer after it; in the other order text could stay behind.
  const bool Flushed = std::fflush(stdout) == 0;
  // Three failures are told apart from success: this flush, an earlier write that stdout
  // remembers, and an error state of std::cout. A reason is added just for the first, as errno no
  // longer tells of the others.
  if (!Flushed || std::ferror(stdout) || !std::cout) {
    std::cerr << "boot: cannot write to standard output"
              << (Flushed ? "" : std::string(": ") + std::strerror(errno)) << "\n";
    // Replaces whatever Command returned: even a boot that went well ends with 2 if its output was
    // lost.
    return 2;
  }
  return Status;
}

} // namespace df
