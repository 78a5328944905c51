// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BootMany.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "BoardFile.h"
#include "BootSupport.h"
#include "FileWrite.h"
#include "Firmware.h"
#include "TempFolder.h"

// Declared outside namespace df so that it names the C library's variable; inside, it would be
// another one that nothing defines. Start copies it for each child.
extern char **environ;

namespace df {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// One board of the command line: a row of the table.
struct Board {
  std::string Label;   // its name, unique among the rows (a board given twice: "mux", "mux.2")
  std::string File;    // the board file
  std::string Refused; // why it is not booted at all
  // A board that is refused or cannot be started keeps this 2, and so counts as a failure in the
  // command's exit status. Finish overwrites it for a boot that ran.
  int Exit = 2;
  int Signal = 0;     // the boot's process ended by this signal
  std::string Out;    // the boot's standard output: its JSON report
  std::string Line;   // its standard error's line not yet ended
  std::string Last;   // the last "boot: " line of its standard error, for a boot that left no report
  std::string Failed; // why the boot did not happen or left no report
  ojson Report;       // null where there is none
};

// A child process between Start and Finish. Row is its index in the table, where its output is
// gathered, and the two descriptors are the read ends of its pipes, which the loop in
// BootManyCommand closes.
struct Running {
  size_t Row;
  pid_t Pid;
  int Out, Err; // -1 once at its end
  Clock::time_point Start;
};

// The signals that are passed on to the boots, so that they can clean up before this process ends.
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A handler may safely do little more than set a variable of this type. The loop in
// BootManyCommand reads it; 0 means that no signal came, and a later signal replaces an earlier
// one.
volatile sig_atomic_t gCaught = 0;
void OnSignal(int Signal) {
  gCaught = Signal;
}

// How long the boots have, once told of an interrupt, to end their QEMU and folders.
constexpr auto GRACE = std::chrono::seconds(10);

// Counts the processors this process may run on, not those of the machine: under "taskset -c 0,1"
// on sixteen it gives 2. If the call fails, the library's count is used, which may be 0 and is
// therefore raised to 1.
unsigned Processors() {
  cpu_set_t Set;
  if (sched_getaffinity(0, sizeof(Set), &Set) == 0 && CPU_COUNT(&Set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&Set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

int Refuse(const std::string &Problem, bool OptionError = false) {
  std::cerr << "boot: " << Problem << "\n" << (OptionError ? "./boot --help for the options\n" : "");
  return 2;
}

// Without a newline find gives npos, and substr then returns the whole text.
std::string FirstLine(const std::string &Text) {
  return Text.substr(0, Text.find('\n'));
}

// The rows in the order given, a folder's boards in their sorted order; each is checked
// as ./boot BOARD would check it before its boot.
std::vector<Board> BoardsOf(const BootOptions &O) {
  std::vector<Board> Rows;
  std::set<std::string> Labels;
  // Adds one row under a label not yet taken. Name gives the label, File is what is booted, and a
  // Refused that is not empty keeps the row in the table but out of the boots.
  auto Add = [&](const std::string &Name, const std::string &File, const std::string &Refused) {
    fs::path Path(Name);
    Path = Path.filename().empty() ? Path.parent_path() : Path; // a folder given as "boards/"
    // The stem is the name without folder and extension: "boards/mux.json" gives "mux".
    std::string Stem = ShownText(Path.stem().string());
    // The label names the board's own --ssdt-dir folder: never one that leaves it.
    if (Stem.empty() || Stem == "." || Stem == "..") {
      Stem = "board";
    }
    std::string Label = Stem;
    // Counts up until the label is free: "mux" given three times becomes "mux", "mux.2" and
    // "mux.3". A file that is itself called mux.2.json is stepped over in the same way.
    for (unsigned N = 2; Labels.count(Label) != 0; N++) {
      Label = Stem + "." + std::to_string(N);
    }
    Labels.insert(Label);
    Board B;
    B.Label = Label;
    B.File = File;
    B.Refused = Refused;
    Rows.push_back(B);
  };
  // Read as ./boot BOARD reads it before its boot: a board it would refuse costs no boot.
  auto Problem = [](const std::string &File) -> std::string {
    try {
      // The loaded board is thrown away; just the exceptions matter. The child process reads the
      // file again for its boot.
      LoadBoardFile(File);
    } catch (const BoardFileError &Why) {
      return std::string("the board cannot be used: ") + Why.what();
    } catch (const std::exception &Why) {
      return std::string("the board cannot be read: ") + Why.what();
    }
    return "";
  };
  for (const std::string &Given : O.Boards) {
    const std::string File = ResolveBoardFile(Given);
    std::error_code Error;
    // With an error code, a path that does not exist gives false and no exception; it is then
    // reported as an unknown or unreadable board.
    if (fs::is_directory(File, Error)) {
      std::vector<std::string> Files = BoardFilesIn(File);
      if (Files.empty()) {
        // An empty folder becomes a refused row, so the other boards still boot and the exit
        // status still shows the failure.
        Add(Given, File, ShownText(File) + " holds no board file (NAME.json)");
      }
      for (const std::string &Each : Files) {
        Add(Each, Each, Problem(Each));
      }
      continue;
    }
    // The file is loaded only when the name is known, so an unknown board gets the message about
    // its name and not one about a file that cannot be read.
    const std::string Unknown = UnknownBoardProblem(Given);
    Add(Given, File, Unknown.empty() ? Problem(File) : Unknown);
  }
  return Rows;
}

// The one-board command line of a row: the world and image options as given, --json for
// the table, the board after "--".
std::vector<std::string> BoardArguments(const BootOptions &O, const Board &B) {
  std::vector<std::string> Arguments = {"dfboot"};
  // Four cases: the host, a named firmware world, firmware without a name, and nothing given,
  // where no option is passed and each child makes the choice itself.
  if (O.WorldGiven && !O.Firmware) {
    Arguments.push_back("--host");
  } else if (!O.World.empty()) {
    Arguments.insert(Arguments.end(), {"--world", O.World});
  } else if (O.WorldGiven) {
    Arguments.push_back("--firmware");
  }
  if (O.Os) {
    Arguments.push_back("--os");
  }
  if (!O.Image.empty()) {
    Arguments.insert(Arguments.end(), {"--image", O.Image});
  }
  if (O.RequireFirmware) {
    Arguments.push_back("--require-firmware");
  }
  if (O.Force) {
    Arguments.push_back("--force");
  }
  if (!O.SsdtDir.empty()) {
    // Each board gets its own folder below DIR. The labels are unique, so two boots never write
    // into the same one.
    Arguments.insert(Arguments.end(), {"--ssdt-dir", (fs::path(O.SsdtDir) / B.Label).string()});
  }
  // --json is passed even when a text table was asked for, because Finish reads the child's output
  // as JSON. The "--" keeps a file name that begins with "-" from being read as an option.
  Arguments.insert(Arguments.end(), {"--json", "--", B.File});
  return Arguments;
}

// Starts dfboot itself on one board, its temporary files in TempDir; "" or why not.
std::string Start(const std::vector<std::string> &Arguments, const fs::path &TempDir, Running *R) {
  // Close-on-exec keeps these ends out of the boots started later. If another child held a write
  // end, the pipe would not reach its end when its own boot finished.
  int Out[2], Err[2];
  if (pipe2(Out, O_CLOEXEC) != 0) {
    return std::string("cannot make a pipe: ") + std::strerror(errno);
  }
  if (pipe2(Err, O_CLOEXEC) != 0) {
    // The text is made before the pipes are closed, as close may change errno.
    std::string Why = std::string("cannot make a pipe: ") + std::strerror(errno);
    close(Out[0]);
    close(Out[1]);
    return Why;
  }
  // Everything the child uses is made before the fork: after it only exec's calls.
  std::vector<char *> Argv;
  // Argv points into the strings of Arguments, which must stay unchanged until execve. The cast is
  // needed for its signature; it does not write to them.
  for (const std::string &A : Arguments) {
    Argv.push_back(const_cast<char *>(A.c_str()));
  }
  Argv.push_back(nullptr);
  std::vector<std::string> Environment;
  for (char **E = environ; *E != nullptr; E++) {
    // The caller's TMPDIR is left out and a new one added below, so that the child finds one value
    // and not two. The 7 is the length of "TMPDIR=".
    if (std::strncmp(*E, "TMPDIR=", 7) != 0) {
      Environment.push_back(*E);
    }
  }
  Environment.push_back("TMPDIR=" + TempDir.string());
  std::vector<char *> Envp;
  // The pointers are taken once Environment is complete: a push_back that moves the strings would
  // leave earlier pointers dangling.
  for (const std::string &E : Environment) {
    Envp.push_back(const_cast<char *>(E.c_str()));
  }
  Envp.push_back(nullptr);
  pid_t Pid = fork();
  if (Pid < 0) {
    std::string Why = std::string("cannot start a boot: ") + std::strerror(errno);
    for (int Fd : {Out[0], Out[1], Err[0], Err[1]}) {
      close(Fd);
    }
    return Why;
  }
  if (Pid == 0) {
    // The boots run side by side, so none of them may read from the terminal.
    int In = open("/dev/null", O_RDONLY);
    if (In >= 0) {
      dup2(In, STDIN_FILENO);
    }
    // The copies made by dup2 do not carry close-on-exec, so standard output and error outlive the
    // execve while the pipe ends themselves are closed by it.
    dup2(Out[1], STDOUT_FILENO);
    dup2(Err[1], STDERR_FILENO);
    // Runs the program that is running now, whatever its path or the current folder; the "dfboot"
    // in Arguments is just its argv[0].
    execve("/proc/self/exe", Argv.data(), Envp.data());
    // Reached only when execve failed. The line travels through the error pipe, TakeErrorLines
    // keeps it in Last, and Finish shows it as the reason for the missing report.
    dprintf(STDERR_FILENO, "boot: cannot run dfboot: %s\n", std::strerror(errno));
    // _exit skips the exit handlers and the flushing of buffers, which belong to the parent and
    // would otherwise run twice.
    _exit(2);
  }
  // The parent must give up the write ends: while it held them, its reads would not see the end of
  // either pipe.
  close(Out[1]);
  close(Err[1]);
  // Drain reads until nothing is left, so the read ends must not block. The child's write ends are
  // not affected and block as usual.
  fcntl(Out[0], F_SETFL, O_NONBLOCK);
  fcntl(Err[0], F_SETFL, O_NONBLOCK);
  R->Pid = Pid;
  R->Out = Out[0];
  R->Err = Err[0];
  R->Start = Clock::now();
  return "";
}

// A boot's line on standard error, with its board's name: "boot: mux: ...".
void ShowLine(const Board &B, const std::string &Line, const std::set<std::string> &Said) {
  // Said holds the lines CheckOptions has already printed for all the boards; each child says them
  // again and they are dropped here.
  if (Said.count(Line) != 0) {
    return;
  }
  const std::string Prefix = "boot: ";
  // The prefix is moved in front of the label: "boot: wrote a.dot" from mux becomes "boot: mux:
  // wrote a.dot". A line without it, such as one from QEMU, gets prefix and label too.
  std::cerr << Prefix << B.Label << ": " << (Line.rfind(Prefix, 0) == 0 ? Line.substr(Prefix.size()) : Line)
            << "\n";
}

// Reads what is there; false at the end of the pipe.
bool Drain(int Fd, std::string *Into) {
  char Buffer[65536];
  for (;;) {
    ssize_t Got = read(Fd, Buffer, sizeof(Buffer));
    if (Got > 0) {
      Into->append(Buffer, static_cast<size_t>(Got));
      continue;
    }
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    // Nothing more for now gives true. A read of 0 is the end of the pipe and gives false, as does
    // any other error, so the caller closes the descriptor in both cases.
    return Got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Takes whole lines out of B->Line. A read can stop in the middle of a line, so the rest stays
// there until more arrives, or is shown as it is once the pipe has ended.
void TakeErrorLines(Board *B, const std::set<std::string> &Said, bool AtEnd) {
  for (size_t End; (End = B->Line.find('\n')) != std::string::npos;) {
    std::string Line = B->Line.substr(0, End);
    B->Line.erase(0, End + 1);
    if (Line.rfind("boot: ", 0) == 0) {
      // Kept even if ShowLine then drops the line as already said, since it may be the one reason
      // for a missing report. The 6 is the length of "boot: ".
      B->Last = Line.substr(6);
    }
    ShowLine(*B, Line, Said);
  }
  if (AtEnd && !B->Line.empty()) {
    ShowLine(*B, B->Line, Said);
    B->Line.clear();
  }
}

// What its end says of a boot: its exit status and report, as ./boot BOARD gave them.
void Finish(Board *B, int Status) {
  // Called after both pipes have ended, so Out holds the whole output and Last the final message.
  if (WIFEXITED(Status)) {
    B->Exit = WEXITSTATUS(Status);
  } else {
    B->Signal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
    B->Exit = 2;
  }
  // With exceptions off, empty or broken text gives a discarded value, which is not an object and
  // falls through to the branches below.
  ojson Report = ojson::parse(B->Out, nullptr, false);
  if (Report.is_object()) {
    B->Report = std::move(Report);
    // A firmware that never started leaves a report too. It is kept for --json, and its failure
    // becomes the row's error.
    if (B->Report.value("booted", true) == false && B->Report.contains("failure") &&
        B->Report["failure"].is_string()) {
      B->Failed = B->Report["failure"].get<std::string>();
    }
  } else if (B->Signal != 0) {
    B->Failed =
        std::string("ended by signal ") + std::to_string(B->Signal) + " (" + strsignal(B->Signal) + ")";
  } else {
    // The child's own last message is the better reason; the bare "exit 2 with no report" is for a
    // boot that said nothing.
    B->Failed = B->Last.empty() ? "exit " + std::to_string(B->Exit) + " with no report" : B->Last;
  }
}

// The name of the firmware world if the report has one, else the host. The reason's opening words
// tell a host that was chosen from one that was a fallback, so they must match what ChooseWorld
// writes.
std::string WorldOf(const Board &B) {
  if (!B.Report.is_object()) {
    return "-";
  }
  std::string Reason = B.Report.value("worldReason", std::string());
  if (B.Report.contains("firmwareWorld") && B.Report["firmwareWorld"].is_string()) {
    return B.Report["firmwareWorld"].get<std::string>();
  }
  return Reason.rfind("host, as a fallback", 0) == 0 ? "host (fallback)" : "host";
}

// Counts the tables marked as published. "-" means there is no report to count in, which differs
// from a "0" for a boot that installed none.
std::string TemplatesOf(const Board &B) {
  if (!B.Report.is_object() || !B.Report.contains("ssdts") || !B.Report["ssdts"].is_array()) {
    return "-";
  }
  size_t Installed = 0;
  for (const ojson &Table : B.Report["ssdts"]) {
    Installed += Table.value("published", false) ? 1 : 0;
  }
  return std::to_string(Installed);
}

// "unpatched-name, namespace-not-found (2)": each code once, in the order of the report.
std::string WarningsOf(const Board &B) {
  // An error takes the place of the warnings, cut to its first line so that the row stays on one
  // line of the table.
  if (!B.Refused.empty() || !B.Failed.empty()) {
    return "error: " + FirstLine(B.Refused.empty() ? B.Failed : B.Refused);
  }
  std::vector<std::string> Codes;
  std::map<std::string, size_t> Count;
  if (B.Report.contains("warnings") && B.Report["warnings"].is_array()) {
    for (const ojson &W : B.Report["warnings"]) {
      std::string Code = W.value("code", std::string("?"));
      // A new code starts at 0 in the map, so the test holds once per code and Codes keeps the
      // report's order, which the sorted map would lose. Codes a, b, a give "a (2), b".
      if (Count[Code]++ == 0) {
        Codes.push_back(Code);
      }
    }
  }
  std::string Text;
  for (const std::string &Code : Codes) {
    Text +=
        (Text.empty() ? "" : ", ") + Code + (Count[Code] > 1 ? " (" + std::to_string(Count[Code]) + ")" : "");
  }
  return Text.empty() ? "-" : Text;
}

std::string ExitOf(const Board &B) {
  return B.Signal != 0 ? "signal " + std::to_string(B.Signal) : std::to_string(B.Exit);
}

std::string Table(const std::vector<Board> &Rows) {
  std::vector<std::vector<std::string>> Cells = {{"board", "world", "exit", "templates", "warnings"}};
  for (const Board &B : Rows) {
    Cells.push_back({B.Label, WorldOf(B), ExitOf(B), TemplatesOf(B), WarningsOf(B)});
  }
  std::vector<size_t> Width(Cells[0].size(), 0);
  for (const auto &Row : Cells) {
    for (size_t I = 0; I < Row.size(); I++) {
      // The header is a row like the others here, so a column is at least as wide as its title.
      Width[I] = std::max(Width[I], Row[I].size());
    }
  }
  std::string Text;
  for (const auto &Row : Cells) {
    std::string Line;
    for (size_t I = 0; I < Row.size(); I++) {
      // Pads to the widest cell plus two spaces: "mux" in a column of width 5 is followed by 4.
      // The last column gets none, so lines have no trailing spaces.
      Line += Row[I] + (I + 1 < Row.size() ? std::string(Width[I] - Row[I].size() + 2, ' ') : "");
    }
    Text += Line + "\n";
  }
  return Text;
}

// The table as data, one entry for each row, refused boards included. Error and report are null
// where there is none, so the keys are there in each entry.
ojson Entries(const std::vector<Board> &Rows) {
  ojson Out = ojson::array();
  for (const Board &B : Rows) {
    ojson E;
    E["board"] = B.Label;
    E["file"] = ShownText(B.File);
    E["exitStatus"] = B.Exit;
    E["error"] = B.Refused.empty() && B.Failed.empty() ? ojson(nullptr)
                                                       : ojson(B.Refused.empty() ? B.Failed : B.Refused);
    E["report"] = B.Report;
    Out.push_back(E);
  }
  return Out;
}

// The checks ./boot BOARD makes of the options before its boot, made once for all the
// boards: a refusal here is the command's, not a board's. Returns "" or the refusal;
// *Said holds what the world's choice said on standard error (each boot says it again).
std::string CheckOptions(const BootOptions &O, std::set<std::string> *Said) {
  if (O.Compare) {
    return "--compare compares one board with another: give one board A (--compare B)";
  }
  if (O.Check) {
    return "--check checks one board file at a time";
  }
  // Several boots would each replace the one file these options name, so they are refused before
  // anything starts.
  for (const auto &[Name, Value] : {std::pair<const char *, std::string>{"--serial-log", O.SerialLog},
                                    std::pair<const char *, std::string>{"--topology", O.Topology}}) {
    if (!Value.empty()) {
      return std::string(Name) + " names one file: give it with one board (each boot of several keeps " +
             "its own serial log in its own temporary folder)";
    }
  }
  FirmwareOptions Options;
  if (const char *Qemu = std::getenv("DF_QEMU")) {
    Options.Qemu = Qemu;
  }
  bool Firmware = false;
  std::string Reason;
  std::ostringstream Words;
  // ChooseWorld writes to std::cerr itself, so its words are caught in a buffer and the old one
  // put back straight after. They are then printed once and kept in Said for ShowLine to compare
  // with.
  std::streambuf *Saved = std::cerr.rdbuf(Words.rdbuf());
  std::string Problem = ChooseWorld(O, &Options, &Firmware, &Reason);
  std::cerr.rdbuf(Saved);
  std::istringstream Lines(Words.str());
  for (std::string Line; std::getline(Lines, Line);) {
    std::cerr << Line << "\n";
    Said->insert(Line);
  }
  if (!Problem.empty()) {
    return Problem;
  }
  if (O.Os && Firmware && !OsBootAvailable(Options)) {
    return OsImageMissing(Options);
  }
  if (!O.SsdtDir.empty()) {
    std::error_code Error;
    // Makes just the common folder, and leaves one that exists as it is. The folder of each board
    // is prepared by its own boot.
    fs::create_directories(O.SsdtDir, Error);
    if (Error) {
      return "--ssdt-dir: cannot create the directory " + O.SsdtDir + ": " + Error.message();
    }
    // Write and search permission are both needed to create the boards' folders inside.
    if (!fs::is_directory(O.SsdtDir, Error) || access(O.SsdtDir.c_str(), W_OK | X_OK) != 0) {
      return "--ssdt-dir: cannot write in " + O.SsdtDir + ": " + std::strerror(errno);
    }
  }
  return "";
}

} // namespace

// A folder asks for the table even if it holds a single board or none, so the form of the output
// does not depend on what is in it.
bool ManyBoardsAsked(const BootOptions &O) {
  std::error_code Error;
  return O.Boards.size() > 1 ||
         (O.Boards.size() == 1 && fs::is_directory(ResolveBoardFile(O.Boards[0]), Error));
}

// Starts up to Jobs children, gathers their output through pipes in one loop, and prints the table
// when the last has ended. Progress goes to standard error and the table to standard output. There
// are no threads, so the rows need no lock.
int BootManyCommand(const BootOptions &O) {
  std::set<std::string> Said;
  std::string Problem = CheckOptions(O, &Said);
  if (!Problem.empty()) {
    return Refuse(Problem, O.Compare || O.Check || !O.SerialLog.empty() || !O.Topology.empty());
  }
  std::vector<Board> Rows = BoardsOf(O);
  // One folder holds the temporary folders of all the children, so a single remove_all clears up,
  // also after boots that were killed.
  const fs::path Temp = MakeRunFolder("dfboot");
  if (Temp.empty()) {
    return Refuse("no temporary directory for the boots: " + std::string(std::strerror(errno)));
  }
  const unsigned Jobs = O.Jobs != 0 ? O.Jobs : Processors();
  size_t Bootable = 0;
  for (Board &B : Rows) {
    if (!B.Refused.empty()) {
      std::cerr << "boot: " << B.Label << ": " << B.Refused << "\n";
    }
    Bootable += B.Refused.empty();
  }
  // Used for the messages: with 8 jobs and 3 boards to boot it says 3. The inner max keeps it from
  // saying 0 when every board was refused.
  const size_t AtOnce = std::min<size_t>(Jobs, std::max<size_t>(Bootable, 1));
  std::cerr << "boot: " << Bootable << " of " << Rows.size() << " boards to boot, " << AtOnce << " at once\n";

  gCaught = 0;
  struct sigaction Action {
  }, Saved[std::size(SIGNALS)];
  Action.sa_handler = OnSignal;
  sigemptyset(&Action.sa_mask);
  for (size_t I = 0; I < std::size(SIGNALS); I++) {
    // The old actions are all saved before the loop starts, so they can be put back before a
    // caught signal is raised again.
    sigaction(SIGNALS[I], nullptr, &Saved[I]);
    // A signal the caller ignores (a background job's SIGINT) stays ignored.
    if (Saved[I].sa_handler != SIG_IGN) {
      sigaction(SIGNALS[I], &Action, nullptr);
    }
  }

  const auto Began = Clock::now();
  std::vector<Running> Live;
  size_t Next = 0, Done = 0;
  bool Told = false, Killed = false;
  Clock::time_point ToldAt;
  for (;;) {
    // Fills the free places in the order of the rows. A refused board takes no place, and after a
    // signal nothing new is started.
    while (gCaught == 0 && Live.size() < Jobs && Next < Rows.size()) {
      Board &B = Rows[Next];
      if (B.Refused.empty()) {
        Running R{Next, -1, -1, -1, {}};
        // Named by the row's index, which is short and unique whatever the label contains.
        fs::path Dir = Temp / std::to_string(Next);
        std::error_code Error;
        fs::create_directory(Dir, Error);
        std::string Why = Error ? "cannot make its temporary folder: " + Error.message()
                                : Start(BoardArguments(O, B), Dir, &R);
        if (Why.empty()) {
          Live.push_back(R);
        } else {
          // The row keeps its exit status of 2 and the loop goes on with the next board.
          B.Failed = Why;
          std::cerr << "boot: " << B.Label << ": " << Why << "\n";
        }
      }
      Next++;
    }
    // Nothing is running after the places were filled, so either the rows are used up or a signal
    // stopped the starts.
    if (Live.empty()) {
      break;
    }
    // Sent once to each child. Ctrl-C at a terminal reaches them anyway, but a kill aimed at this
    // process alone does not.
    if (gCaught != 0 && !Told) {
      for (const Running &R : Live) {
        kill(R.Pid, gCaught);
      }
      Told = true;
      ToldAt = Clock::now();
    }
    // Whatever still runs after the grace time is killed. The loop then goes on until the pipes
    // end, so the children are still waited for.
    if (Told && !Killed && Clock::now() - ToldAt > GRACE) {
      for (const Running &R : Live) {
        kill(R.Pid, SIGKILL);
      }
      Killed = true;
    }
    std::vector<pollfd> Fds;
    for (const Running &R : Live) {
      for (int Fd : {R.Out, R.Err}) {
        if (Fd >= 0) {
          Fds.push_back({Fd, POLLIN, 0});
        }
      }
    }
    // The 200 ms limit brings the loop back to the signal and grace checks when all boots are
    // silent. The result is not needed: Drain copes with a pipe that has nothing to read.
    poll(Fds.data(), Fds.size(), 200);
    for (size_t I = 0; I < Live.size();) {
      Running &R = Live[I];
      Board &B = Rows[R.Row];
      // Both pipes are emptied on each turn: a child whose pipe is full would block in its write
      // and never end.
      if (R.Out >= 0 && !Drain(R.Out, &B.Out)) {
        close(R.Out);
        R.Out = -1;
      }
      if (R.Err >= 0) {
        bool Open = Drain(R.Err, &B.Line);
        TakeErrorLines(&B, Said, !Open);
        if (!Open) {
          close(R.Err);
          R.Err = -1;
        }
      }
      // A boot counts as ended when both pipes are closed, not when the process exits, so no late
      // output is lost.
      if (R.Out >= 0 || R.Err >= 0) {
        I++;
        continue;
      }
      int Status = 0;
      // A caught signal can interrupt the wait; without the retry the status would stay 0 and read
      // as a success.
      while (waitpid(R.Pid, &Status, 0) < 0 && errno == EINTR) {
      }
      Finish(&B, Status);
      Done++;
      char Seconds[32];
      std::snprintf(Seconds, sizeof(Seconds), "%.1f",
                    std::chrono::duration<double>(Clock::now() - R.Start).count());
      std::cerr << "boot: " << B.Label << ": " << (B.Signal != 0 ? "ended by " : "exit ") << ExitOf(B)
                << " after " << Seconds << " s (" << Done << " of " << Bootable << ")\n";
      Live.erase(Live.begin() + static_cast<std::ptrdiff_t>(I));
    }
  }
  std::error_code Error;
  // Done after the last child was waited for, so nothing is still writing there.
  fs::remove_all(Temp, Error);
  for (size_t I = 0; I < std::size(SIGNALS); I++) {
    sigaction(SIGNALS[I], &Saved[I], nullptr);
  }
  if (gCaught != 0) {
    std::cerr << "boot: interrupted: " << Done << " of " << Bootable << " boots ended, the rest not begun\n";
    // The old actions are back, so by default this ends the process with the signal itself, and
    // the caller sees an interrupt and not an exit status. The return serves a handler that comes
    // back: SIGINT gives 128 + 2 = 130.
    raise(gCaught);
    return 128 + gCaught;
  }

  int Worst = 0;
  for (const Board &B : Rows) {
    // Anything above 2 counts as 2, so the command keeps to the statuses of a single boot: rows
    // with 0, 1 and 139 give 2.
    Worst = std::max(Worst, std::min(B.Exit, 2));
  }
  char Seconds[32];
  std::snprintf(Seconds, sizeof(Seconds), "%.1f",
                std::chrono::duration<double>(Clock::now() - Began).count());
  std::cerr << "boot: " << Rows.size() << " boards in " << Seconds << " s, " << AtOnce << " at once; exit "
            << Worst << ", the worst board's\n";
  Problem = WriteStandardOutput(
      O.Json ? Entries(Rows).dump(2, ' ', false, ojson::error_handler_t::replace) + "\n" : Table(Rows));
  if (!Problem.empty()) {
    return Refuse("cannot write the table to standard output: " + Problem);
  }
  // The table was printed even if boards failed; the status alone tells a script of the worst of
  // them.
  return Worst;
}

} // namespace df
