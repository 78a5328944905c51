// SPDX-License-Identifier: BSD-2-Clause-Patent
// The views of ./boot beside one boot: --compare (two boots) and --check (no firmware boot).
#include "BootViews.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "BoardCheck.h"
#include "BoardFile.h"
#include "BootSupport.h"
#include "Explain.h"
#include "FileWrite.h"
#include "Firmware.h"
#include "HostBoot.h"
#include "Namespace.h"
#include "OsCheck.h"
#include "Progress.h"
#include "Report.h"
#include "Run.h"
#include "TempFolder.h"
#include "Views.h"

namespace df {

using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// One half of a comparison. SideOf fills it only when a boot gave an outcome; CompareCommand then
// hands Report to CompareReports and both sides' Tables to TableDiffs.
struct Side {
  ojson Report;
  std::map<std::string, std::vector<uint8_t>> Tables; // OEM table ID -> published bytes
};

// One board's report in one world, or an exit status when it cannot be had. Label: the
// side ("A" or "B") the progress line of a firmware boot names.
int SideOf(const std::string &File, const BootOptions &Boot, const std::string &Label, Side *Out) {
  try {
    BoardFile Board = LoadBoardFile(File);
    FirmwareOptions Options;
    Options.QemuArguments = Board.QemuArguments;
    // Set before ChooseWorld gets Options, since its choice depends on whether QEMU is there. A
    // variable that is set but empty still replaces the default.
    if (const char *Qemu = std::getenv("DF_QEMU")) {
      Options.Qemu = Qemu;
    }
    bool Firmware = false;
    std::string Reason;
    std::string Problem = ChooseWorld(Boot, &Options, &Firmware, &Reason);
    if (!Problem.empty()) {
      std::cerr << "boot: " << Problem << "\n";
      return 2;
    }
    BootOutcome Outcome;
    if (Firmware) {
      FirmwareRun Run;
      {
        // The inner block ends the progress line as soon as RunFirmware returns or throws: its
        // destructor joins the ticking thread and wipes the line, so the messages below don't land
        // in the middle of it.
        ProgressLine Line("boot: --compare " + Label + ": booting " + Board.Name + " in the " +
                          FirmwareWorldName(Options.World) + " world " +
                          BootTimeEstimate(Options.World, false));
        Run = RunFirmware(Board.Image(), Options);
      }
      // Without an outcome there is nothing to compare, so the side ends with status 2 and Out
      // stays untouched.
      if (!Run.Booted) {
        std::cerr << "boot: the firmware boot of " << ShownText(File)
                  << " never started: " << Run.Outcome.Failure << "\n";
        return 2;
      }
      Outcome = Run.Outcome;
    } else {
      Outcome = RunHostBoot(Board.Image());
    }
    // Booted can be a plain true here: a firmware run that didn't boot has already returned, and a
    // host run that threw goes to the handlers below.
    Out->Report = WithWorld(JsonReport(Outcome, Board.Name), Reason, true);
    AddBoardWarnings(Out->Report, Board.Warnings);
    for (const PublishedSsdt &S : Outcome.Ssdts) {
      // An SSDT without bytes gets no entry, so TableDiffs never disassembles an empty table. If
      // two share an OEM table ID, the later one replaces the earlier.
      if (!S.Table.empty()) {
        Out->Tables[S.OemTableId] = S.Table;
      }
    }
    return 0;
  } catch (const BoardFileError &Error) {
    std::cerr << "boot: the board cannot be used: " << Error.what() << "\n";
  } catch (const std::exception &Error) {
    std::cerr << "boot: the boot could not be run: " << Error.what() << "\n";
  }
  return 2;
}

// A table as iasl disassembles it, without the opening comment (the file's name, the
// date and the checksum, which differ with every table that does).
std::string Disassembly(const std::vector<uint8_t> &Table) {
  std::string Dsl, Error;
  // A failure of iasl becomes the text to compare, so it shows up in the diff instead of ending
  // the comparison.
  if (!RunIasl("table.aml", std::string(Table.begin(), Table.end()), {"-d"}, "table.dsl", &Dsl, &Error)) {
    return "(" + Error + ")\n";
  }
  size_t End = Dsl.rfind("/*", 0) == 0 ? Dsl.find("*/") : std::string::npos;
  return End == std::string::npos ? Dsl : Dsl.substr(Dsl.find('\n', End) + 1);
}

// diff -u of the disassembly of each table both sides published with different bytes.
ojson TableDiffs(const Side &A, const Side &B) {
  ojson Out = ojson::array();
  for (const auto &[Id, Bytes] : A.Tables) {
    auto Other = B.Tables.find(Id);
    // An ID that one side lacks, or whose bytes are equal, gives no entry, so the array is empty
    // when no shared table differs.
    if (Other == B.Tables.end() || Other->second == Bytes) {
      continue;
    }
    const std::string Dir = MakeRunFolder("dfcompare");
    // The entry is added even though no diff can be made, because CompareCommand takes an empty
    // array to mean that the tables agree.
    if (Dir.empty()) {
      Out.push_back({{"oemTableId", Id}, {"diff", "(no temporary directory for the diff)\n"}});
      continue;
    }
    // Each stream is a temporary that is closed at the end of its statement, so both files are
    // complete before diff reads them.
    std::ofstream(Dir + "/a.dsl") << Disassembly(Bytes);
    std::ofstream(Dir + "/b.dsl") << Disassembly(Other->second);
    std::string Diff, Error;
    RunRequest Compare;
    // The labels replace the file names and times in the diff's header, so the output names the
    // side and table and doesn't change from run to run.
    Compare.Arguments = {"diff",  "-u",   "--label", "A/" + Id + ".dsl", "--label", "B/" + Id + ".dsl",
                         "a.dsl", "b.dsl"};
    Compare.Folder = Dir;
    Compare.ErrorsToCaller = true;
    Compare.TimeoutSeconds = TOOL_SECONDS;
    Diff = RunProgram(Compare).Output; // exit status 1: they differ, which they do
    // With an error code remove_all reports a failed removal instead of throwing, so the diff
    // already made is kept.
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
    // Diff may be empty, for instance when only the checksum in the stripped comment differs. The
    // entry still counts as a difference.
    Out.push_back({{"oemTableId", Id}, {"diff", Diff}});
  }
  return Out;
}

} // namespace

int CompareCommand(const BootOptions &O, const std::string &A, const std::string &B) {
  if (B.empty() && !O.BothWorlds) {
    std::cerr << "boot: --compare needs a second board, or --host and --firmware\n";
    return 2;
  }
  if (!B.empty() && O.BothWorlds) {
    std::cerr << "boot: --compare takes a second board or both worlds, not both\n";
    return 2;
  }
  // Refused before any boot. The first match in list order is the one named: with --os and
  // --topology both given, the message says --topology.
  for (const auto &[Given, Name] : {std::pair<bool, const char *>{!O.SsdtDir.empty(), "--ssdt-dir"},
                                    {!O.Topology.empty(), "--topology"},
                                    {O.Os, "--os"},
                                    {!O.SerialLog.empty(), "--serial-log"},
                                    {O.Check, "--check"}}) {
    if (Given) {
      std::cerr << "boot: " << Name << " is for one boot, not with --compare\n";
      return 2;
    }
  }
  Side First, Second;
  BootOptions One = O, Two = O;
  if (O.BothWorlds) {
    // The host against the firmware world asked for (--world), or the default one.
    One.Firmware = false;
    Two.Firmware = true;
  }
  if (int Status = SideOf(A, One, "A", &First)) {
    return Status;
  }
  // With both worlds B is empty, so A is booted a second time, now with Two's options. This runs
  // only after the first side succeeded.
  if (int Status = SideOf(O.BothWorlds ? A : B, Two, "B", &Second)) {
    return Status;
  }
  ojson C = CompareReports(First.Report, Second.Report);
  C["tables"] = TableDiffs(First, Second);
  // Status 0 needs both: reports that CompareReports calls the same, and no shared table with
  // different bytes.
  bool Same = C["same"].get<bool>() && C["tables"].empty();
  // By default dump throws on text that isn't valid UTF-8; with replace such bytes become the
  // replacement character and the output is still printed.
  std::string Problem = WriteStandardOutput(
      O.Json ? C.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n" : ComparisonText(C));
  if (!Problem.empty()) {
    std::cerr << "boot: cannot write to standard output: " << Problem << "\n";
    return 2;
  }
  return Same ? 0 : 1;
}

int CheckCommand(const BootOptions &O, const std::string &File) {
  for (const auto &[Given, Name] : {std::pair<bool, const char *>{!O.SsdtDir.empty(), "--ssdt-dir"},
                                    {O.Os, "--os"},
                                    {!O.Image.empty(), "--image"},
                                    {!O.SerialLog.empty(), "--serial-log"},
                                    {O.WorldGiven && O.Firmware, "--firmware or --world"}}) {
    // The last entry needs both flags, so a world given with Firmware false passes: the check runs
    // in the host world anyway.
    if (Given) {
      std::cerr << "boot: " << Name << " is for a boot, not with --check\n";
      return 2;
    }
  }
  BoardFile Board;
  std::string Problem = ReadCheckedBoard(File, &Board);
  if (!Problem.empty()) {
    // With --json the refusal is an object on standard output, with "usable" false and the
    // problem, besides the line on standard error.
    if (O.Json) {
      ojson R = {{"schema", "displayfeature-check"},
                 {"file", ShownText(File)},
                 {"usable", false},
                 {"problem", Problem}};
      std::cout << R.dump(2, ' ', false, ojson::error_handler_t::replace) << "\n";
    }
    std::cerr << "boot: the board cannot be used: " << Problem << "\n";
    return 2;
  }
  // Checked before the run, so an unusable output path is refused before a result is printed; the
  // file itself is written last.
  if (!O.Topology.empty()) {
    Problem = TopologyOutputProblem(O.Topology, O.Force);
    if (!Problem.empty()) {
      std::cerr << "boot: --topology: " << Problem << "\n";
      return 2;
    }
  }
  // The driver's run in the emulator costs microseconds and is what the report's
  // warnings are worked out from, with the namespace checked as a boot checks it, so
  // --check says what the host boot says.
  ojson Report;
  try {
    BootOutcome Outcome = RunHostBoot(Board.Image());
    // Both namespace fields are set before JsonReport, which builds the report from the outcome as
    // it stands then.
    Outcome.NamespaceChecked = true;
    Outcome.Namespace = CheckNamespace(Board, Outcome);
    Report = JsonReport(Outcome, Board.Name);
  } catch (const std::exception &Error) {
    std::cerr << "boot: the board's warnings could not be worked out: " << Error.what() << "\n";
    return 2;
  }
  // The boot's own verdict (ReportExitStatus): the board file's notes (a ROM read from
  // outside its folder) are on standard error and do not change it.
  bool HalfWorks = ReportExitStatus(Report) != 0;
  for (const BoardFileWarning &W : Board.Warnings) {
    std::cerr << "boot: " << ShownText(File) << ": warning: at " << W.Path << ": " << W.Message << "\n";
  }
  std::string Warnings = WarningsText(Report); // the board file's are on standard error
  // Must come after HalfWorks and Warnings are taken from Report, or the board file's notes would
  // be in the report they are worked out from. The JSON output below does carry them.
  AddBoardWarnings(Report, Board.Warnings);
  ojson Counts = BoardCounts(Board);
  ojson R = {{"schema", "displayfeature-check"},
             {"file", ShownText(File)},
             {"board", Board.Name},
             {"usable", true},
             {"counts", Counts},
             {"halfWorks", HalfWorks},
             {"warnings", Report["warnings"]}};
  std::ostringstream Text;
  // Only exactly 1 takes the singular: "0 tables", "1 table", "2 tables". Key must be a number
  // that BoardCounts sets, since get throws on anything else.
  auto Count = [&](const char *Key, const char *One, const char *Many) {
    uint64_t N = Counts[Key].get<uint64_t>();
    return std::to_string(N) + " " + (N == 1 ? One : Many);
  };
  Text << ShownText(File) << ": a usable board \"" << Board.Name
       << "\": " << Count("functions", "PCI function", "PCI functions") << ", "
       << Count("tables", "table", "tables") << ", " << Count("acpiNames", "ACPI name", "ACPI names") << ", "
       << Count("pcds", "PCD", "PCDs") << ", " << Counts["imageBytes"] << "-byte image\n"
       << Warnings;
  // A report without "ran" counts as stopped. This case comes first, so a boot that stopped gives
  // its failure rather than the half-work line.
  if (!Report.value("ran", false)) {
    Text << "\nits boot stops before its end: "
         << (Report["failure"].is_string() ? Report["failure"].get<std::string>()
                                           : std::string("(no reason given)"))
         << "\n";
  } else if (HalfWorks) {
    Text << "\nits boot would half-work: see the warnings above\n";
  }
  Problem = WriteStandardOutput(O.Json ? R.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n"
                                       : Text.str());
  if (!Problem.empty()) {
    std::cerr << "boot: cannot write to standard output: " << Problem << "\n";
    return 2;
  }
  // Written after the result is out; a failure here turns the status into 2 even for a usable
  // board. The message goes to standard error, which keeps the JSON on standard output parseable.
  if (!O.Topology.empty()) {
    try {
      std::cerr << "boot: wrote " << WriteTopology(Report, O.Topology) << "\n";
    } catch (const std::exception &Error) {
      std::cerr << "boot: " << Error.what() << "\n";
      return 2;
    }
  }
  return HalfWorks ? 1 : 0;
}

} // namespace df
