// SPDX-License-Identifier: BSD-2-Clause-Patent
// The namespace check (Namespace.h): acpiexec run twice in a private folder, its logs
// compared.
#include "Namespace.h"

#include "AcpiTables.h"
#include "Bounds.h"
#include "DataArea.h"
#include "ImageView.h"
#include "TempFolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace df {

namespace fs = std::filesystem;

namespace {

constexpr int EXEC_FAILED = 126, EXEC_NOT_FOUND = 127;
constexpr auto CHILD_POLL = std::chrono::milliseconds(1);
constexpr auto PROGRESS_AFTER = std::chrono::seconds(2); // a DSDT of megabytes loads in well under a second
constexpr size_t NAME_SEGMENT = 4;
constexpr size_t ACPI_HEADER_BYTES = 36;
constexpr uint32_t PCI_HOST_BRIDGE_DEVFN = 0x00, QEMU_VGA_DEVFN = 0x08, ICH9_LPC_DEVFN = 0xF8,
                   ICH9_SMBUS_DEVFN = 0xFB;
constexpr unsigned DEVFN_DEVICE_SHIFT = 3;
// Where the check's own table puts the data area's region: acpiexec gives each region
// memory of its own, so the address only has to stay clear of the platform's.
constexpr uint64_t CHECK_DATA_AREA_ADDRESS = 0xDFDA0000;
constexpr uint32_t DEVFN_FUNCTION_MASK = 7;

// A file that cannot be opened reads as "", so callers see a missing log or output file as an
// empty one.
std::string ReadWhole(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

// Binary mode keeps the table bytes untranslated, and an older file of that name is replaced. A
// failed open leaves the stream in a failed state, so it too is returned as false.
bool WriteWhole(const fs::path &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), (std::streamsize)Bytes.size());
  return Out.good();
}

// How one run of a program went.
struct RunOutcome {
  int Status = 0;        // its exit status
  bool Started = true;   // false: it could not be started (the reason in its log)
  bool TimedOut = false; // ended by the check after Bound
  bool Quiet = false;    // ended by the check after QuietBound without a new line
  unsigned BoundSeconds = 0;
};

// One program to run in a folder: standard input from Input (or /dev/null), standard
// output and error in Log, ended past BoundSeconds, or QuietSeconds (when not zero)
// without its log growing.
struct RunJob {
  std::vector<std::string> Arguments;
  fs::path Input, Log;
  unsigned BoundSeconds = 0, QuietSeconds = 0;
};

// Starts Job (no shell) in Dir in a process group of its own; -1 when it cannot fork (the
// reason in its log). Everything the child uses is made before the fork: it only opens,
// duplicates and executes.
pid_t StartInFolder(const RunJob &Job, const fs::path &Dir) {
  std::vector<char *> Argv;
  for (const std::string &A : Job.Arguments) {
    Argv.push_back(const_cast<char *>(A.c_str()));
  }
  Argv.push_back(nullptr);
  const std::string Input = Job.Input.empty() ? "/dev/null" : Job.Input.string(), Log = Job.Log.string(),
                    Folder = Dir.string();
  pid_t Child = fork();
  if (Child < 0) {
    std::ofstream(Job.Log) << Job.Arguments[0] << ": cannot fork: " << std::strerror(errno) << "\n";
    return -1;
  }
  if (Child == 0) {
    setpgid(0, 0);
    int In = open(Input.c_str(), O_RDONLY);
    int Out = open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (In < 0 || Out < 0 || chdir(Folder.c_str()) != 0) {
      _exit(EXEC_FAILED);
    }
    dup2(In, STDIN_FILENO);
    dup2(Out, STDOUT_FILENO);
    dup2(Out, STDERR_FILENO);
    execvp(Argv[0], Argv.data());
    dprintf(STDERR_FILENO, "%s: %s\n", Argv[0], std::strerror(errno));
    _exit(errno == ENOENT ? EXEC_NOT_FOUND : EXEC_FAILED);
  }
  setpgid(Child, Child); // as the child does: the group exists before either goes on
  return Child;
}

// Runs Jobs in Dir, at most AtOnce at a time, each in a process group of its own and
// held to its own bounds: the whole group of one past them is killed, so nothing it
// started is left running. Runs past PROGRESS_AFTER say on standard error, once, what
// they are waiting for.
std::vector<RunOutcome> RunAllInFolder(const std::vector<RunJob> &Jobs, const fs::path &Dir,
                                       const std::string &What, size_t AtOnce) {
  struct Running {
    pid_t Child = -1;
    std::chrono::steady_clock::time_point Start, LastGrowth;
    std::uintmax_t LogSize = 0;
    bool Done = false;
  };
  std::vector<RunOutcome> Out(Jobs.size());
  std::vector<Running> State(Jobs.size());
  const auto Start = std::chrono::steady_clock::now();
  size_t Next = 0, Live = 0, Finished = 0;
  unsigned Bound = 0, Quiet = 0;
  for (const RunJob &J : Jobs) {
    Bound = std::max(Bound, J.BoundSeconds);
    Quiet = std::max(Quiet, J.QuietSeconds);
  }
  bool Said = false;
  while (Finished < Jobs.size()) {
    while (Next < Jobs.size() && Live < std::max<size_t>(AtOnce, 1)) {
      Out[Next].BoundSeconds = Jobs[Next].BoundSeconds;
      State[Next].Child = StartInFolder(Jobs[Next], Dir);
      State[Next].Start = State[Next].LastGrowth = std::chrono::steady_clock::now();
      if (State[Next].Child < 0) {
        Out[Next].Started = false;
        State[Next].Done = true;
        Finished++;
      } else {
        Live++;
      }
      Next++;
    }
    auto Now = std::chrono::steady_clock::now();
    for (size_t I = 0; I < Next; I++) {
      Running &S = State[I];
      RunOutcome &R = Out[I];
      if (S.Done) {
        continue;
      }
      int Status = 0;
      pid_t Done = waitpid(S.Child, &Status, WNOHANG);
      if (Done == S.Child || (Done < 0 && errno != EINTR)) {
        R.Status = Done == S.Child && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        R.Started = !(Done == S.Child && WIFEXITED(Status) &&
                      (R.Status == EXEC_FAILED || R.Status == EXEC_NOT_FOUND));
        S.Done = true;
        Live--;
        Finished++;
        continue;
      }
      std::error_code Ignored;
      std::uintmax_t Size = fs::file_size(Jobs[I].Log, Ignored);
      if (!Ignored && Size != S.LogSize) {
        S.LogSize = Size;
        S.LastGrowth = Now;
      }
      R.TimedOut = Now - S.Start >= std::chrono::seconds(Jobs[I].BoundSeconds);
      R.Quiet = !R.TimedOut && Jobs[I].QuietSeconds != 0 &&
                Now - S.LastGrowth >= std::chrono::seconds(Jobs[I].QuietSeconds);
      if (R.TimedOut || R.Quiet) {
        kill(-S.Child, SIGKILL);
        kill(S.Child, SIGKILL);
        waitpid(S.Child, &Status, 0);
        R.Status = -1;
        S.Done = true;
        Live--;
        Finished++;
        if (Said) {
          std::cerr << "namespace: " << What << ": ended by the check's bound\n";
        }
      }
    }
    if (Finished == Jobs.size()) {
      break;
    }
    if (!Said && Now - Start >= PROGRESS_AFTER) {
      Said = true;
      std::cerr << "namespace: " << What << " (ended after " << Bound << " s"
                << (Quiet != 0 ? ", or " + std::to_string(Quiet) + " s without output" : "") << ")\n";
    }
    std::this_thread::sleep_for(CHILD_POLL);
  }
  if (Said &&
      std::none_of(Out.begin(), Out.end(), [](const RunOutcome &R) { return R.TimedOut || R.Quiet; })) {
    std::cerr << "namespace: " << What << ": done\n";
  }
  return Out;
}

RunOutcome RunInFolder(const std::vector<std::string> &Arguments, const fs::path &Dir, const fs::path &Input,
                       const fs::path &Log, unsigned BoundSeconds, unsigned QuietSeconds,
                       const std::string &What) {
  return RunAllInFolder({{Arguments, Input, Log, BoundSeconds, QuietSeconds}}, Dir, What, 1).front();
}

// A private folder that goes with its owner.
struct TempFolder {
  fs::path Path;
  TempFolder() { Path = MakeRunFolder("dfns"); }
  ~TempFolder() {
    std::error_code Ignored;
    if (!Path.empty()) {
      fs::remove_all(Path, Ignored);
    }
  }
};

// Spaces, tabs and line ends are cut from the end, but only spaces and tabs from the front: "  ab
// \r\n" becomes "ab". Text made up of nothing else becomes "".
std::string Trim(std::string Text) {
  while (!Text.empty() &&
         (Text.back() == ' ' || Text.back() == '\r' || Text.back() == '\t' || Text.back() == '\n')) {
    Text.pop_back();
  }
  size_t Start = Text.find_first_not_of(" \t");
  return Start == std::string::npos ? "" : Text.substr(Start);
}

// A text shorter than the prefix compares unequal, so no length test is needed.
bool StartsWith(const std::string &Text, const char *Prefix) {
  return Text.compare(0, std::strlen(Prefix), Prefix) == 0;
}

// ACPICA's messages carry host addresses and its own source locations, which change
// from run to run and build to build.
std::string Stable(const std::string &Line) {
  // The first pattern takes out marks such as " (12345678/name-12)". The second needs at least
  // nine hex digits, so shorter numbers, which may be part of what the message says, are kept.
  static const std::regex Location(R"( ?\(\d{8}/[A-Za-z0-9_]+-\d+\))");
  static const std::regex Address(R"(0x[0-9A-Fa-f]{9,16})");
  return std::regex_replace(std::regex_replace(Line, Location, ""), Address, "0x...");
}

// Splits a message into the parts FixFor works with. A line holding "[\_SB.PCI0.RP01]" and
// AE_NOT_FOUND gives that path as Object and that code as Status. A part that is not found stays
// empty.
NamespaceError ErrorOf(const std::string &Line) {
  NamespaceError E;
  E.Message = Stable(Line);
  size_t Open = Line.find('[');
  size_t Close = Open == std::string::npos ? Open : Line.find(']', Open);
  // Only the first bracket is looked at, and it counts as an object only when it begins with a
  // root or parent prefix; brackets around other things leave Object empty.
  if (Close != std::string::npos && Open + 1 < Line.size() &&
      (Line[Open + 1] == '\\' || Line[Open + 1] == '^')) {
    E.Object = Line.substr(Open + 1, Close - Open - 1);
  }
  static const std::regex Status(R"(AE_[A-Z0-9_]+)");
  std::smatch M;
  if (std::regex_search(Line, M, Status)) {
    E.Status = M.str();
  }
  return E;
}

// ACPICA's status lines: an error, exception or firmware error (or warning) that carries
// an AE_ status, and acpiexec's own line when it cannot read a table file.
bool IsStatusLine(const std::string &Line) {
  bool Prefix = StartsWith(Line, "Firmware Error") || StartsWith(Line, "Firmware Warning") ||
                StartsWith(Line, "ACPI Error") || StartsWith(Line, "ACPI Exception") ||
                StartsWith(Line, "ACPI Warning") || StartsWith(Line, "ACPI BIOS Error") ||
                StartsWith(Line, "ACPI BIOS Warning") || StartsWith(Line, "Could not");
  return Prefix && Line.find("AE_") != std::string::npos;
}

// acpiexec's own lines when it faults: its signal handler's, never a platform's (whose
// prints come as "ACPI Debug:" or a notification).
bool IsFaultLine(const std::string &Line) {
  return Line == "ACPI Exec: Segmentation Fault" || Line == "ACPI Exec: Terminating";
}

// What a platform's method printed: Debug object output, notifications, and ACPICA's
// remarks without a status. acpiexec's own chatter (its banner, the table list, the
// GPE blocks, the results of the check's commands) is not kept.
bool IsPlatformLine(const std::string &Line) {
  return StartsWith(Line, "ACPI Debug:") ||
         (StartsWith(Line, "ACPI Exec:") && Line.find("Notify") != std::string::npos) ||
         StartsWith(Line, "ACPI Warning") || StartsWith(Line, "Firmware Warning") ||
         StartsWith(Line, "ACPI BIOS Warning");
}

// A follow-on line of the error before it ("ACPI Error: AE_NOT_FOUND, During name
// lookup/catalog" after the symbol it could not resolve).
bool FollowsOn(const NamespaceError &E, const std::vector<NamespaceError> &Pending) {
  // The new line must name no object, while the last pending error names one and has the same
  // status. Without this test one unresolved name would be counted as two errors.
  return E.Object.empty() && !Pending.empty() && !Pending.back().Object.empty() &&
         Pending.back().Status == E.Status;
}

// Identifies an error across the two runs. Message has already been through Stable, so changing
// addresses do not matter. The table is left out of the key, so the same message under another
// table counts as the same error.
std::string Key(const NamespaceError &E) {
  return E.Status + "|" + E.Object + "|" + E.Message;
}

// "PB2" becomes "PB2_"; a segment of four or more characters is returned as it is.
std::string Padded(std::string Segment) {
  while (Segment.size() < NAME_SEGMENT) {
    Segment += '_';
  }
  return Segment;
}

// Splits at the last dot, root or parent prefix, so "\_SB.PCI0.PB2" gives "PB2_" and "\ABC" gives
// "ABC_". Padding lets the result be compared with names taken from table bytes.
std::string LastSegment(const std::string &Path) {
  size_t Dot = Path.find_last_of(".\\^");
  return Padded(Dot == std::string::npos ? Path : Path.substr(Dot + 1));
}

// The first character is in the lowest byte: 0x5F324250 gives 0x50, 0x42, 0x32, 0x5F, which is
// "PB2_".
std::string NameText(uint32_t Name) {
  std::string Text;
  for (unsigned I = 0; I < NAME_SEGMENT; I++) {
    Text += (char)((Name >> (8 * I)) & 0xFF);
  }
  return Text;
}

// The placeholder the template had where a patch wrote Name, or "": a patch records
// only the bytes it changed, so the name is found around it in the published table.
std::string PlaceholderOf(const PublishedSsdt &Table, const std::string &Name) {
  for (const SsdtPatch &P : Table.Patches) {
    // Tries each four-byte window that contains the patch offset: offset 10 gives starts 7 to 10.
    // Near the front of the table the start is held at 0, since the unsigned subtraction would
    // wrap.
    for (uint64_t Start = P.Offset >= NAME_SEGMENT - 1 ? P.Offset - (NAME_SEGMENT - 1) : 0; Start <= P.Offset;
         Start++) {
      // The range tests come first because the string is built straight from the table's bytes.
      // The second one makes sure the old bytes fit in the window, as they are copied into a
      // four-character string below.
      if (!RangeInside(Start, NAME_SEGMENT, Table.Table.size()) ||
          !RangeInside(P.Offset - Start, P.Before.size(), NAME_SEGMENT) ||
          std::string(Table.Table.begin() + Start, Table.Table.begin() + Start + NAME_SEGMENT) != Name) {
        continue;
      }
      std::string Original = Name;
      // Puts the old bytes back over the published name. For "PEG0" with old bytes "B2_" recorded
      // one byte into the window, the result is "PB2_": the shared first letter was never part of
      // the patch.
      std::copy(P.Before.begin(), P.Before.end(), Original.begin() + (P.Offset - Start));
      return Original == Name ? "" : Original;
    }
  }
  return "";
}

// A placeholder root-port name the driver left as the template has it fails on every
// platform: the board names no root port for that entry.
std::string PlaceholderFix(const std::string &Name, const std::string &Where) {
  return "the placeholder " + Name + " was not patched: add the root port " +
         std::string(Name == "PB2_" ? "of the discrete entry" : "of the integrated entry") +
         " to acpiNames with the name " + Where + " declare for it";
}

// The fix for an error a driver's table caused.
std::string FixFor(const NamespaceError &E, const BootOutcome &Outcome, bool OwnTables,
                   const std::map<std::string, uint64_t> &Addresses) {
  const std::string Where = OwnTables ? "the platform's DSDT or SSDTs" : "q35's DSDT";
  const PublishedSsdt *Table = nullptr;
  for (const PublishedSsdt &T : Outcome.Ssdts) {
    if (T.OemTableId == E.Table && !T.Table.empty()) {
      Table = &T;
    }
  }
  std::string Name = LastSegment(E.Object);
  if (E.Status == "AE_ALREADY_EXISTS" && !E.Object.empty()) {
    std::string Placeholder = Table != nullptr ? PlaceholderOf(*Table, Name) : "";
    return Where + " already declare " + E.Object + ": take it out of the template " + E.Table +
           (Placeholder.empty() ? "" : " (its " + Placeholder + ", which the driver renames " + Name + ")") +
           " in the platform's template file, or out of the platform's own tables; the operating system "
           "refuses the second declaration";
  }
  if (E.Status == "AE_NOT_FOUND" && !E.Object.empty()) {
    if (Name == "PB2_" || Name == "PBC_") {
      return PlaceholderFix(Name, Where);
    }
    ImageView Image(Outcome.BoardBefore);
    if (Image.Valid) {
      for (uint32_t I = 0; I < Image.H().AcpiNameCount && I < BOARD_MAX_ACPI_NAMES; I++) {
        const BOARD_ACPI_NAME &N = Image.H().AcpiName[I];
        if (NameText(N.Name) == Name) {
          char Where2[16];
          std::snprintf(Where2, sizeof(Where2), "%02X.%u", N.Device, N.Function);
          std::string Fix = "acpiNames names " + std::string(Where2) + " " + Name + ", but there is no " +
                            E.Object + " in " + Where;
          if (!OwnTables) {
            // q35 stands in for a platform the board does not bring: its names are not the
            // platform's, so renaming the entry after them would be wrong on the machine.
            return Fix +
                   ", which stands in for the board's platform: give the board a \"qemu\" key "
                   "whose devices put a root port at " +
                   std::string(Where2) +
                   " (boards/REFERENCE.md), or give the board its platform's own tables with "
                   "./boot import --acpidump";
          }
          // The device beside where the name was looked for whose _ADR is that root port's.
          std::string Scope = E.Object.substr(0, E.Object.find_last_of('.'));
          uint64_t Wanted = (uint64_t)N.Device << 16 | N.Function;
          for (const auto &[Path, Value] : Addresses) {
            if (Value == Wanted && Path.compare(0, Scope.size() + 1, Scope + ".") == 0 &&
                Path.find('.', Scope.size() + 1) == std::string::npos) {
              std::string Own = Padded(Path.substr(Scope.size() + 1));
              return Fix + ", which names " + Where2 + " " + Path +
                     ": give the entry {\"device\": " + std::to_string(N.Device) +
                     ", \"function\": " + std::to_string(N.Function) + ", \"name\": \"" + Own + "\"}";
            }
          }
          return Fix + ": give the acpiNames entry the name the namespace declares for that root port";
        }
      }
    }
    return E.Table + " refers to " + E.Object + ", which is not in " + Where;
  }
  return "";
}

// One -device argument reduced to what the namespace needs. DevFn stays -1 until a valid addr is
// parsed.
struct QemuDevice {
  std::string Id, Bus;
  int DevFn = -1;
};

// "0x8.1", "1c", "0x2.0": QEMU's slot[.function], hex.
int ParseDevFn(const std::string &Text) {
  std::string T = Text;
  if (T.compare(0, 2, "0x") == 0 || T.compare(0, 2, "0X") == 0) {
    T = T.substr(2);
  }
  size_t Dot = T.find('.');
  // Each part parsed whole: strtoul's end pointer must point into a string that lives on.
  auto Hex = [](const std::string &Part, unsigned long Max, unsigned long *Value) {
    // The end pointer must reach the terminator, so "8x" is refused, and so is an empty part as in
    // "8.". Max keeps the slot within 5 bits and the function within 3.
    char *End = nullptr;
    *Value = std::strtoul(Part.c_str(), &End, 16);
    return !Part.empty() && End != nullptr && *End == '\0' && *Value <= Max;
  };
  unsigned long Slot = 0, Function = 0;
  if (!Hex(T.substr(0, Dot), 31, &Slot) ||
      (Dot != std::string::npos && !Hex(T.substr(Dot + 1), 7, &Function))) {
    return -1;
  }
  // "0x8.1" gives 8 * 8 + 1 = 65 (0x41), and "1c" without a function gives 28 * 8 = 224 (0xE0).
  return (int)(Slot << DEVFN_DEVICE_SHIFT | Function);
}

// Writes one Device block and, nested in it, a block for each device below. The recursive call
// passes an empty list, so the nesting ends there. DevFn 0x41 becomes Device (S41) with _ADR
// 0x00080001.
std::string DeviceAsl(int DevFn, const std::vector<QemuDevice> &Below, const std::string &Pad) {
  char Name[8], Adr[16];
  std::snprintf(Name, sizeof(Name), "S%02X", DevFn);
  std::snprintf(Adr, sizeof(Adr), "0x%08X",
                (unsigned)((DevFn >> DEVFN_DEVICE_SHIFT) << 16 | ((unsigned)DevFn & DEVFN_FUNCTION_MASK)));
  std::string Text = Pad + "Device (" + Name + ")\n" + Pad + "{\n" + Pad + "    Name (_ADR, " + Adr + ")\n";
  for (const QemuDevice &D : Below) {
    Text += DeviceAsl(D.DevFn, {}, Pad + "    ");
  }
  return Text + Pad + "}\n";
}

} // namespace

// The environment variable overrides the program. Unset or empty, it leaves the plain name, which
// execvp then looks up in PATH.
std::string AcpiexecProgram() {
  const char *Program = std::getenv("DF_ACPIEXEC");
  return Program != nullptr && *Program != '\0' ? Program : "acpiexec";
}

AcpiexecLog ParseAcpiexecLog(const std::string &Log) {
  AcpiexecLog Out;
  std::istringstream Lines(Log);
  std::string Raw;
  std::vector<NamespaceError> Pending;
  bool Initializing = false, Faulted = false;
  AcpiexecCommand *Command = nullptr; // the command whose output is being read
  // acpiexec prints its prompt and echoes the command character by character from one
  // thread while others print too (a notify handler's line): a prompt left alone on its
  // line has its echo on the next line that is not another thread's.
  bool PromptAlone = false;
  static const std::regex TableLine(R"(^Table \[([^:\]]{4}): ?([^\]]*)\] \(id ([0-9A-Fa-f]+)\))");
  static const std::regex ObjectLine(
      R"(^(\\[A-Za-z0-9_.^]*) +([A-Za-z]+) +0x[0-9A-Fa-f]+ +([0-9A-Fa-f]{3}) ?(.*)$)");
  static const std::regex Adr(R"(^(\\\S+)\._ADR +Integer +\S+ +[0-9A-Fa-f]+ = ([0-9A-Fa-f]{1,16})$)");
  while (std::getline(Lines, Raw)) {
    std::string Line = Trim(Raw);
    std::smatch M;
    // The debugger echoes each command it reads from standard input after its prompt.
    if (Line == "-") {
      PromptAlone = true;
      continue;
    }
    bool Echo = StartsWith(Line, "- ") && Line.size() > 2;
    if (Echo || (PromptAlone && !Line.empty() && !IsPlatformLine(Line))) {
      if (Out.Commands.empty()) {
        Out.PlatformLogBeforeCommands = Out.PlatformLog.size();
      }
      Out.Commands.push_back({Echo ? Line.substr(2) : Line, {}});
      Command = &Out.Commands.back();
      PromptAlone = false;
      continue;
    }
    if (IsPlatformLine(Line) && !IsStatusLine(Line)) {
      Out.PlatformLog.push_back(Stable(Line));
    }
    if (IsFaultLine(Line)) {
      Faulted = Faulted || Command == nullptr;
    }
    if (Command != nullptr) {
      Command->Lines.push_back(Line);
      if (std::regex_match(Line, M, ObjectLine)) {
        AcpiexecObject O{M[1].str(), M[2].str(), (unsigned)std::stoul(M[3].str(), nullptr, 16), -1};
        static const std::regex Args(R"(^Args (\d+))");
        std::smatch A;
        std::string Rest = M[4].str();
        if (std::regex_search(Rest, A, Args)) {
          O.Arguments = std::stoi(A[1].str());
        }
        Out.Objects.push_back(O);
      }
      if (std::regex_match(Line, M, Adr)) {
        Out.Addresses[M[1].str()] = std::stoull(M[2].str(), nullptr, 16);
      }
      continue;
    }
    if (Line == "ACPI table initialization:") {
      Initializing = true;
      Out.Loaded = true;
      continue;
    }
    if (Initializing && std::regex_search(Line, M, TableLine)) {
      static const std::regex Objects(R"(\) - +(\d+) Objects)");
      std::smatch Count;
      long N = std::regex_search(Line, Count, Objects) ? std::stol(Count[1].str()) : -1;
      Out.Tables.push_back(
          {M[1].str(), Trim(M[2].str()), N, Pending, (unsigned)std::stoul(M[3].str(), nullptr, 16)});
      Pending.clear();
      continue;
    }
    if (IsStatusLine(Line)) {
      NamespaceError E = ErrorOf(Line);
      if (!FollowsOn(E, Pending)) {
        Pending.push_back(E);
      }
    }
  }
  Out.After = Pending;
  if (Out.Commands.empty()) {
    Out.PlatformLogBeforeCommands = Out.PlatformLog.size();
  }
  if (Faulted) {
    Out.Problem = "acpiexec faulted while loading the tables (\"ACPI Exec: Segmentation Fault\")";
    Out.Loaded = false; // it died part of the way
  }
  if (!Out.Loaded && Out.Problem.empty()) {
    Out.Problem = Out.After.empty() ? "acpiexec ended before loading the tables" : Out.After.front().Message;
  }
  return Out;
}

// Builds a small DSDT source with the devices on bus 0 and those directly below a port on bus 0.
// CheckNamespace uses it when the board brings no ACPI tables of its own.
std::string QemuNamespaceAsl(const std::vector<std::string> &Arguments) {
  std::vector<int> Bus0 = {PCI_HOST_BRIDGE_DEVFN, ICH9_LPC_DEVFN, ICH9_SMBUS_DEVFN};
  // QEMU adds a display adapter unless told otherwise, so it is assumed until "-vga none" is seen.
  bool Vga = true;
  std::vector<QemuDevice> Devices;
  // Both options take their value from the next argument, so the last argument cannot begin a
  // pair.
  for (size_t I = 0; I + 1 < Arguments.size(); I++) {
    if (Arguments[I] == "-vga") {
      Vga = Arguments[I + 1] != "none";
    } else if (Arguments[I] == "-device") {
      QemuDevice D;
      std::istringstream Items(Arguments[I + 1]);
      std::string Item;
      bool Pci = false;
      // Splits "pcie-root-port,id=rp1,addr=0x2.0" at the commas. The leading driver name has no
      // equals sign and matches none of the three properties.
      while (std::getline(Items, Item, ',')) {
        size_t Eq = Item.find('=');
        std::string Name = Item.substr(0, Eq), Value = Eq == std::string::npos ? "" : Item.substr(Eq + 1);
        if (Name == "id") {
          D.Id = Value;
        } else if (Name == "bus") {
          D.Bus = Value;
        } else if (Name == "addr") {
          D.DevFn = ParseDevFn(Value);
          Pci = true;
        }
      }
      // A device without an addr, or with one that cannot be parsed, is left out, because there is
      // no address to declare it at.
      if (Pci && D.DevFn >= 0) {
        Devices.push_back(D);
      }
    }
  }
  if (Vga) {
    Bus0.push_back(QEMU_VGA_DEVFN);
  }
  // Keyed by devfn, so an address named twice gives one Device block; two blocks of the same name
  // would be a duplicate declaration. The map's order also makes the output independent of the
  // argument order.
  std::map<int, std::vector<QemuDevice>> Tree;
  for (int DevFn : Bus0) {
    // Indexing alone creates the entry with an empty list of children.
    Tree[DevFn];
  }
  for (const QemuDevice &D : Devices) {
    if (D.Bus.empty() || D.Bus == "pcie.0") {
      Tree[D.DevFn];
    }
  }
  for (const QemuDevice &D : Devices) {
    if (D.Bus.empty() || D.Bus == "pcie.0") {
      continue;
    }
    for (const QemuDevice &Port : Devices) {
      // The parent port must itself be on bus 0. A device further down is dropped, which matches
      // the single level of nesting DeviceAsl writes.
      if (!Port.Id.empty() && Port.Id == D.Bus && (Port.Bus.empty() || Port.Bus == "pcie.0")) {
        Tree[Port.DevFn].push_back(D);
      }
    }
  }
  std::string Text = "DefinitionBlock (\"\", \"DSDT\", 1, \"BOCHS \", \"BXPC    \", 0x00000001)\n{\n"
                     "    Scope (\\_SB)\n    {\n        Device (PCI0)\n        {\n"
                     "            Name (_HID, EisaId (\"PNP0A08\"))\n"
                     "            Name (_CID, EisaId (\"PNP0A03\"))\n"
                     "            Name (_BBN, Zero)\n";
  for (const auto &[DevFn, Below] : Tree) {
    Text += DeviceAsl(DevFn, Below, "            ");
  }
  return Text + "        }\n    }\n}\n";
}

std::string NamespaceCheckAsl(bool NeedsRomMethod, bool NeedsThermalZone) {
  std::ostringstream Asl;
  Asl << "DefinitionBlock (\"\", \"SSDT\", 2, \"DFCHEK\", \"" << NAMESPACE_CHECK_TABLE
      << "\", 0x00000001)\n{\n";
  if (NeedsRomMethod) {
    // acpiexec gives a SystemMemory region zeros: the fill method copies the data-area
    // table's image into it, whole quadwords at a time (the region rounded up for that),
    // and \_SB.DFRM reads the ROM copy through a field, as a platform's method would.
    constexpr size_t SIZE = sizeof(DISPLAY_DATA_AREA), QWORD = 8;
    char Text[1024];
    std::snprintf(Text, sizeof(Text),
                  "    External (\\DFCI, BuffObj)\n"
                  "    OperationRegion (\\DFCA, SystemMemory, 0x%08llX, 0x%zX)\n"
                  "    Field (\\DFCA, QWordAcc, NoLock, Preserve) { DFCB, %zu }\n"
                  "    Field (\\DFCA, ByteAcc, NoLock, Preserve) { Offset (0x%zX), DFCR, %zu }\n"
                  "    Method (%s, 0, Serialized)\n    {\n        DFCB = \\DFCI\n    }\n"
                  "    Method (\\_SB.DFRM, 2, Serialized)\n    {\n        Local0 = DFCR\n"
                  "        Return (Mid (Local0, Arg0, Arg1))\n    }\n",
                  (unsigned long long)CHECK_DATA_AREA_ADDRESS, (SIZE + QWORD - 1) / QWORD * QWORD, SIZE * 8,
                  offsetof(DISPLAY_DATA_AREA, RomImageCopy), (size_t)ROM_IMAGE_COPY_MAX * 8,
                  NAMESPACE_FILL_METHOD);
    Asl << Text;
  }
  if (NeedsThermalZone) {
    Asl << "    ThermalZone (\\_TZ.TZDG)\n    {\n    }\n";
  }
  return Asl.str() + "}\n";
}

std::vector<uint8_t> NamespaceDataAreaTable(const std::vector<uint8_t> &DataArea) {
  // SSDT header, then Name (\DFCI, Buffer (SIZE) {...}): NameOp, the root and one
  // segment, BufferOp, a three-byte package length, a DWord size, the bytes.
  constexpr uint8_t NAME_OP = 0x08, ROOT = '\\', BUFFER_OP = 0x11, DWORD_PREFIX = 0x0C;
  constexpr size_t SIZE = sizeof(DISPLAY_DATA_AREA), PACKAGE_LENGTH_BYTES = 3, DWORD = 4;
  std::vector<uint8_t> T(ACPI_HEADER_BYTES, 0);
  auto Put = [&](size_t At, const char *Text, size_t Count) {
    std::copy_n(Text, Count, T.begin() + (long)At);
  };
  Put(0, "SSDT", 4);
  T[8] = 2; // revision
  Put(10, "DFCHEK", 6);
  Put(16, "DFCHECKD", 8);
  T[24] = 1; // OEM revision
  Put(28, "DFNS", 4);
  T[32] = 1; // creator revision
  for (uint8_t B : {NAME_OP, ROOT, (uint8_t)'D', (uint8_t)'F', (uint8_t)'C', (uint8_t)'I', BUFFER_OP}) {
    T.push_back(B);
  }
  size_t Length = PACKAGE_LENGTH_BYTES + 1 + DWORD + SIZE; // a package length counts itself
  T.push_back((uint8_t)((PACKAGE_LENGTH_BYTES - 1) << 6 | (Length & 0xF)));
  T.push_back((uint8_t)(Length >> 4));
  T.push_back((uint8_t)(Length >> 12));
  T.push_back(DWORD_PREFIX);
  for (unsigned I = 0; I < DWORD; I++) {
    T.push_back((uint8_t)(SIZE >> (8 * I)));
  }
  std::vector<uint8_t> Bytes = DataArea;
  Bytes.resize(SIZE, 0);
  T.insert(T.end(), Bytes.begin(), Bytes.end());
  for (unsigned I = 0; I < DWORD; I++) {
    T[4 + I] = (uint8_t)(T.size() >> (8 * I));
  }
  uint8_t Sum = 0;
  for (uint8_t B : T) {
    Sum = (uint8_t)(Sum + B);
  }
  T[9] = (uint8_t)(0x100 - Sum);
  return T;
}

namespace {

// The evaluation's commands for the published tables' methods and names (those the
// load listed with a driver's table as owner): names first, then each method once an
// argument set.
struct Planned {
  std::string Table, Path, Arguments;
  bool IsMethod = false;
};
std::vector<Planned> PlanEvaluation(const AcpiexecLog &Listed,
                                    const std::map<unsigned, std::string> &DriverOwners) {
  static const std::set<std::string> VALUES = {"Integer", "String", "Buffer", "Package"};
  std::vector<Planned> Names, Methods;
  std::set<std::string> Seen;
  for (const AcpiexecObject &O : Listed.Objects) {
    auto Owner = DriverOwners.find(O.Owner);
    if (Owner == DriverOwners.end() || !Seen.insert(O.Path).second) {
      continue;
    }
    if (VALUES.count(O.Type) != 0) {
      Names.push_back({Owner->second, O.Path, "", false});
    } else if (O.Type == "Method" && O.Arguments >= 0) {
      std::set<std::string> Sets;
      for (const auto &Row : NAMESPACE_ARGUMENTS) {
        std::string Arguments;
        for (int I = 0; I < O.Arguments && (size_t)I < std::size(Row); I++) {
          char Value[24];
          std::snprintf(Value, sizeof(Value), "0x%llX", (unsigned long long)Row[I]);
          Arguments += (I == 0 ? "" : " ") + std::string(Value);
        }
        if (Sets.insert(Arguments).second) {
          Methods.push_back({Owner->second, O.Path, Arguments, true});
        }
      }
    }
  }
  Names.insert(Names.end(), Methods.begin(), Methods.end());
  return Names;
}

// What one evaluation's output says: its status ("" when it returned), the name it
// could not resolve, ACPICA's first error, and what it returned.
NamespaceEvaluation ReadEvaluation(const Planned &P, const AcpiexecCommand *C, NamespaceError *Error) {
  NamespaceEvaluation E{P.Table, P.Path, P.IsMethod, P.Arguments, "", ""};
  *Error = NamespaceError{};
  Error->Table = P.Table;
  Error->Method = P.Path;
  Error->Arguments = P.Arguments;
  if (C == nullptr) {
    E.Status = "not run";
    return E;
  }
  bool Ended = false, NullElement = false;
  static const std::regex Failed(R"(^Evaluation of \S+ failed with status (AE_[A-Z0-9_]+))");
  static const std::regex Returned(R"(^\[([A-Za-z ]+)\](.*)$)");
  for (size_t I = 0; I < C->Lines.size(); I++) {
    const std::string &Line = C->Lines[I];
    std::smatch M;
    if (std::regex_search(Line, M, Failed)) {
      E.Status = M[1].str();
      Ended = true;
    } else if (StartsWith(Line, "Evaluation of ") || StartsWith(Line, "No object was returned")) {
      Ended = true;
      if (StartsWith(Line, "No object")) {
        E.Result = "nothing";
      }
    } else if (Ended && E.Result.empty() && std::regex_match(Line, M, Returned)) {
      std::string Kind = M[1].str(), Rest = Trim(M[2].str());
      E.Result = Kind + " " + Rest;
      if (Kind == "Integer" && Rest.size() > 2) {
        std::string Digits = Trim(Rest.substr(Rest.find('=') + 1));
        size_t First = Digits.find_first_not_of('0');
        E.Result = "Integer 0x" + (First == std::string::npos ? "0" : Digits.substr(First));
      }
      if (Kind == "Buffer" && I + 1 < C->Lines.size()) {
        // "[Buffer] Length 10 = 0000: 5A 71 ..." or its bytes on the next line
        std::string Bytes = Rest.find("0000:") != std::string::npos ? Rest : C->Lines[I + 1];
        size_t At = Bytes.find("0000:");
        E.Result = "Buffer " + Rest.substr(0, Rest.find('=')) +
                   (At == std::string::npos ? "" : "= " + Trim(Bytes.substr(At + 5, 24)));
      }
    } else if (Ended && Line.find("[Null Object]") != std::string::npos) {
      NullElement = true;
    } else if (IsStatusLine(Line) && Error->Message.empty()) {
      NamespaceError First = ErrorOf(Line);
      Error->Message = First.Message;
      Error->Object = First.Object;
    } else if (IsStatusLine(Line) && Error->Object.empty()) {
      Error->Object = ErrorOf(Line).Object;
    }
  }
  if (!Ended) {
    E.Status = "no return";
  } else if (E.Status.empty() && NullElement) {
    E.Status = "unresolved element";
    Error->Message = "the package " + P.Path +
                     " holds an element ACPICA resolved to no object (a reference to a "
                     "name the namespace lacks)";
  }
  Error->Status = StartsWith(E.Status, "AE_") ? E.Status : "";
  if (Error->Message.empty() && StartsWith(E.Status, "AE_")) {
    Error->Message = "Evaluation of " + P.Path + " failed with status " + E.Status;
  }
  return E;
}

// "\_SB.PCI0.PBC.AMCF" -> its segments padded ("_SB_", "PCI0", "PBC_", "AMCF").
std::vector<std::string> PaddedSegments(const std::string &Path) {
  std::vector<std::string> Out;
  std::string Rest = Path;
  while (!Rest.empty() && (Rest[0] == '\\' || Rest[0] == '^')) {
    Rest.erase(0, 1);
  }
  std::istringstream In(Rest);
  std::string Segment;
  while (std::getline(In, Segment, '.')) {
    Out.push_back(Padded(Segment));
  }
  return Out;
}

bool SamePath(const std::string &A, const std::string &B) {
  return PaddedSegments(A) == PaddedSegments(B);
}

bool Below(const std::string &Path, const std::string &Scope) {
  std::vector<std::string> P = PaddedSegments(Path), S = PaddedSegments(Scope);
  return !S.empty() && P.size() > S.size() && std::equal(S.begin(), S.end(), P.begin());
}

// A name string as the disassembly writes it, resolved against the scope it stands in,
// as padded segments.
std::vector<std::string> ResolvedSegments(const std::string &Name, const std::vector<std::string> &Scope) {
  std::vector<std::string> Out = Name[0] == '\\' ? std::vector<std::string>{} : Scope;
  for (size_t I = 0; I < Name.size() && Name[I] == '^'; I++) {
    if (!Out.empty()) {
      Out.pop_back();
    }
  }
  std::vector<std::string> Own = PaddedSegments(Name);
  Out.insert(Out.end(), Own.begin(), Own.end());
  return Out;
}

// The methods of a published table (iasl -d) and the name strings each one's body uses.
struct MethodUses {
  std::vector<std::string> Method; // padded segments
  std::vector<std::string> Names;  // as written
};
std::vector<MethodUses> DisassembledMethodUses(const std::vector<uint8_t> &Table) {
  std::vector<MethodUses> Out;
  TempFolder Dir;
  if (Dir.Path.empty() || !WriteWhole(Dir.Path / "table.aml", Table)) {
    return Out;
  }
  RunOutcome How = RunInFolder({"iasl", "-vs", "-d", "table.aml"}, Dir.Path, "", Dir.Path / "iasl.log",
                               NAMESPACE_RUN_BOUND_SECONDS, 0, "disassembling a published table");
  std::istringstream Lines(How.Started && How.Status == 0 ? ReadWhole(Dir.Path / "table.dsl") : "");
  // Each '{' opens the block the line before it named (a scope, a device, a method) or,
  // for any other block (If, While, Package), goes on in the one it stands in.
  struct Block {
    std::vector<std::string> Scope;
    int Method; // index into Out of the method whose body this is, or -1
  };
  std::vector<Block> Stack{{{}, -1}};
  std::optional<Block> Pending;
  static const std::regex Opener(R"(^(Scope|Device|PowerResource|ThermalZone|Processor|Method) \(([^,)]+))");
  static const std::regex NameString(R"((\\|\^+)?[A-Z_][A-Z0-9_]{0,3}(\.[A-Z_][A-Z0-9_]{0,3})*)");
  std::string Raw;
  bool InBody = false;
  while (std::getline(Lines, Raw)) {
    std::string Line = Trim(Raw.substr(0, Raw.find("//")));
    if (!InBody) {
      InBody = StartsWith(Line, "DefinitionBlock");
      continue;
    }
    std::smatch M;
    if (Line == "{") {
      Stack.push_back(Pending ? *Pending : Stack.back());
      Pending.reset();
    } else if (Line == "}") {
      Stack.pop_back();
      if (Stack.empty()) {
        break;
      }
    } else if (std::regex_search(Line, M, Opener)) {
      Block B{ResolvedSegments(Trim(M[2].str()), Stack.back().Scope), Stack.back().Method};
      if (M[1].str() == "Method") {
        Out.push_back({B.Scope, {}});
        B.Method = (int)Out.size() - 1;
      }
      Pending = B;
    } else if (Stack.back().Method >= 0) {
      std::string Code; // strings blanked
      bool InString = false;
      for (char C : Line) {
        InString = C == '"' ? !InString : InString;
        Code += InString ? ' ' : C;
      }
      auto WordCharacter = [&](size_t I) { return std::isalnum((unsigned char)Code[I]) || Code[I] == '_'; };
      for (auto It = std::sregex_iterator(Code.begin(), Code.end(), NameString); It != std::sregex_iterator();
           ++It) {
        size_t At = (size_t)It->position(), End = At + (size_t)It->length();
        // ASL's own words (Return, Arg0, One) are not upper case throughout.
        if ((At == 0 || !WordCharacter(At - 1)) && (End >= Code.size() || !WordCharacter(End))) {
          Out[(size_t)Stack.back().Method].Names.push_back(It->str());
        }
      }
    }
  }
  return Out;
}

// Whether Name, written in the body of Method, reaches Object: a path from the method's
// scope (to the object or below it), or a single segment searched in it and each scope
// above.
bool NameReaches(const std::string &Name, const std::vector<std::string> &Method, const std::string &Object) {
  std::vector<std::string> Target = PaddedSegments(Object);
  if (Name.find_first_of("\\^.") != std::string::npos) {
    // A path reaches the object, or an object below it (a device the platform declared
    // first keeps its own children).
    std::vector<std::string> Path = ResolvedSegments(Name, Method);
    return Path.size() >= Target.size() && std::equal(Target.begin(), Target.end(), Path.begin());
  }
  if (Target.empty() || Target.back() != Padded(Name) || Target.size() - 1 > Method.size()) {
    return false;
  }
  return std::equal(Target.begin(), Target.end() - 1, Method.begin());
}

// The method ACPICA aborted for not ending, and how, from a load's errors; "" when none.
std::string NotEnding(const std::vector<NamespaceError> &Errors) {
  static const std::regex Aborting(R"(Aborting method (\S+) due)");
  for (const NamespaceError &E : Errors) {
    std::smatch M;
    if ((E.Status == "AE_AML_LOOP_TIMEOUT" || E.Status == "AE_AML_METHOD_LIMIT") &&
        std::regex_search(E.Message, M, Aborting)) {
      return M[1].str() +
             (E.Status == "AE_AML_LOOP_TIMEOUT"
                  ? " does not end: ACPICA aborted its loop at acpiexec's loop bound of " +
                        std::to_string(NAMESPACE_LOOP_BOUND_SECONDS) + " s (-to, AE_AML_LOOP_TIMEOUT)"
                  : " recurses without end: ACPICA aborted it at its nesting limit "
                    "(AE_AML_METHOD_LIMIT)");
    }
  }
  return "";
}

// What follows from a collision: the operating system reads the platform's object where
// the name is a predefined one, and the driver's methods that use the name reach the
// platform's object instead of the template's.
std::string CollisionConsequence(const NamespaceError &E, const std::vector<const PublishedSsdt *> &Published,
                                 std::map<std::string, std::vector<MethodUses>> *Disassembled) {
  std::string Name = LastSegment(E.Object);
  std::string Scope = E.Object.substr(0, E.Object.find_last_of('.'));
  std::string Text;
  if (Name == "_PR0" || Name == "_PR2" || Name == "_PR3") {
    Text = "the operating system takes the platform's power resources for " + Scope + " (its " + Name +
           "), not the template's";
  } else if (Name[0] == '_') {
    Text = "the operating system evaluates the platform's " + E.Object + ", not the template's";
  }
  std::vector<std::string> Users;
  for (const PublishedSsdt *T : Published) {
    auto Uses = Disassembled->find(T->OemTableId);
    if (Uses == Disassembled->end()) {
      Uses = Disassembled->emplace(T->OemTableId, DisassembledMethodUses(T->Table)).first;
    }
    for (const MethodUses &M : Uses->second) {
      bool Reaches = std::any_of(M.Names.begin(), M.Names.end(),
                                 [&](const std::string &N) { return NameReaches(N, M.Method, E.Object); });
      if (Reaches) {
        std::string Path;
        for (const std::string &Segment : M.Method) {
          Path += (Path.empty() ? "\\" : ".") + Segment.substr(0, Segment.find_last_not_of('_') + 1);
        }
        Users.push_back(Path + " (" + T->OemTableId + ")");
      }
    }
  }
  if (!Users.empty()) {
    std::string List;
    for (const std::string &U : Users) {
      List += (List.empty() ? "" : ", ") + U;
    }
    Text += (Text.empty() ? "" : "; ") + std::string("the driver's ") +
            (Users.size() == 1 ? "method " : "methods ") + List +
            (Users.size() == 1 ? " reaches" : " reach") + " the platform's " + Name +
            " instead of the template's";
  } else if (Text.empty()) {
    Text = "no method of the published tables uses it";
  }
  return Text;
}

// The fix for a method or name of a published table that fails when run.
std::string EvaluationFix(const NamespaceError &E, const std::string &Status, const NamespaceResult &R) {
  const std::string Where = R.Namespace == "board" ? "the platform's DSDT or SSDTs" : "q35's DSDT";
  if (Status == "no return") {
    return E.Method + " of the template " + E.Table +
           " never returns (a wait without end): the operating system's call would hang there";
  }
  if (Status == "AE_AML_LOOP_TIMEOUT") {
    return E.Method + " loops past acpiexec's loop bound of " + std::to_string(NAMESPACE_LOOP_BOUND_SECONDS) +
           " s: a While in the template " + E.Table +
           " that never ends; the operating system's call would hang there";
  }
  if (Status == "AE_AML_METHOD_LIMIT") {
    return E.Method + " recurses without end in the template " + E.Table;
  }
  if (Status == "AE_NOT_FOUND" && !E.Object.empty()) {
    for (const std::string &Segment : PaddedSegments(E.Object)) {
      if (Segment == "PB2_" || Segment == "PBC_") {
        return PlaceholderFix(Segment, Where);
      }
    }
    // The load error of the method's own table first, then any other's.
    std::vector<const NamespaceError *> Loads;
    for (const NamespaceError &L : R.Driver) {
      Loads.insert(L.Table == E.Table ? Loads.begin() : Loads.end(), &L);
    }
    for (const NamespaceError *Load : Loads) {
      const NamespaceError &L = *Load;
      if (!L.Object.empty() && (SamePath(L.Object, E.Object) || Below(E.Object, L.Object))) {
        std::string Missing = SamePath(L.Object, E.Object)
                                  ? E.Object + " is the scope of " + L.Table + " that did not load"
                                  : "the scope " + L.Object + " of " + L.Table + " did not load, so " +
                                        E.Object + " was never declared";
        return Missing + "; the rest of the table stays live and fails when called: " +
               (L.Fix.empty() ? "mend the load error" : L.Fix);
      }
    }
    return E.Method + " refers to " + E.Object + ", which is not in " + Where +
           ": the platform owes it (kit/CONTRACT.md) or the template names it wrongly";
  }
  if (Status == "unresolved element") {
    return "declare the name the package refers to in the platform's tables, or patch it in the template " +
           E.Table;
  }
  return "read ACPICA's message: the method is the template " + E.Table + "'s";
}

} // namespace

NamespaceResult CheckNamespace(const BoardFile &Board, const BootOutcome &Outcome) {
  NamespaceResult R;
  struct BaseTable {
    std::vector<uint8_t> Bytes;
    std::string Text;    // "DSDT PLATFORM (the board's Platform.aml)"
    bool Driver = false; // one of the driver's own tables, of an earlier boot
  };
  std::vector<BaseTable> Base;
  TempFolder Dir;
  if (Dir.Path.empty()) {
    R.Failure = "no private temporary folder could be made for acpiexec";
    return R;
  }
  std::string LoadWhat;
  if (!Board.AcpiTables.empty()) {
    R.Namespace = "board";
    std::vector<const AcpiTable *> Ordered;
    std::string Why = NamespaceTables(Board.AcpiTables, &Ordered);
    if (!Why.empty()) {
      R.Failure = "the board's tables cannot be loaded: " + Why;
      return R;
    }
    size_t Bytes = 0;
    for (const AcpiTable *T : Ordered) {
      Base.push_back(
          {T->Bytes, T->Signature + " " + T->OemTableId() + " (" + T->Source + ")", IsDriverTable(*T)});
      Bytes += T->Bytes.size();
      R.Tables.push_back(T->Signature + " " + T->OemTableId() + " (" + std::to_string(T->Bytes.size()) +
                         " bytes, " + T->Source + ")");
    }
    LoadWhat = "loading the board's tables (" + std::to_string(Ordered.size()) +
               (Ordered.size() == 1 ? " table, " : " tables, ") + std::to_string(Bytes) + " bytes)";
  } else {
    R.Namespace = "qemu";
    std::string Asl = QemuNamespaceAsl(Board.QemuArguments);
    std::ofstream(Dir.Path / "q35.asl") << Asl;
    RunOutcome Iasl =
        RunInFolder({"iasl", "-vs", "-p", "q35", "q35.asl"}, Dir.Path, "", Dir.Path / "iasl.log",
                    NAMESPACE_RUN_BOUND_SECONDS, 0, "compiling q35's namespace");
    std::string Aml = ReadWhole(Dir.Path / "q35.aml");
    if (!Iasl.Started || Iasl.Status != 0 || Aml.empty()) {
      R.Failure = "q35's namespace could not be compiled (iasl, from Debian's acpica-tools" +
                  std::string(!Iasl.Started ? ", could not be run" : "") +
                  "): " + Trim(ReadWhole(Dir.Path / "iasl.log")).substr(0, 300);
      return R;
    }
    Base.push_back({std::vector<uint8_t>(Aml.begin(), Aml.end()), "DSDT BXPC (q35's, as QEMU builds it)"});
    R.Tables.push_back(
        "DSDT BXPC (" + std::to_string(Aml.size()) +
        " bytes: q35's devices on bus 0 and below its root ports, for the board's QEMU arguments)");
    LoadWhat = "loading q35's namespace";
  }
  // Every table goes into one file of concatenated tables (acpiexec reads each in turn),
  // so the command line stays the same length whatever the number of tables.
  std::vector<uint8_t> PlatformBytes, DriverBytes;
  for (const BaseTable &T : Base) {
    PlatformBytes.insert(PlatformBytes.end(), T.Bytes.begin(), T.Bytes.end());
  }
  std::vector<const PublishedSsdt *> Published;
  for (const PublishedSsdt &T : Outcome.Ssdts) {
    if (!T.Table.empty()) {
      DriverBytes.insert(DriverBytes.end(), T.Table.begin(), T.Table.end());
      Published.push_back(&T);
    }
  }
  if (!WriteWhole(Dir.Path / "platform.aml", PlatformBytes) ||
      !WriteWhole(Dir.Path / "driver.aml", DriverBytes)) {
    R.Failure = "cannot write the tables into the temporary folder";
    return R;
  }
  // Loading is what is judged first: no allocation tracking, and no _STA/_INI run (a
  // platform's methods would cost seconds on a large DSDT and say nothing about the
  // tables' load). acpiexec's debugger reads its commands from standard input.
  // stdbuf: written to a file, acpiexec's output would sit in its buffer, and a run the
  // check has to end would lose the lines that say where it stopped.
  const std::vector<std::string> Options = {
      "stdbuf", "-oL", "-eL", AcpiexecProgram(),
      "-dt",    "-di", "-to", std::to_string(NAMESPACE_LOOP_BOUND_SECONDS)};
  // The debugger's commands of one run, then quit. The first line is empty: acpiexec's
  // debugger thread prints a newline when it starts, which can land inside the first
  // prompt's echo; it has printed it before it runs the first command, and so before the
  // second prompt.
  auto WriteCommands = [&](const std::string &Name, const std::vector<std::string> &Commands) {
    std::ofstream In(Dir.Path / (Name + ".in"));
    In << "\n";
    for (const std::string &C : Commands) {
      In << C << "\n";
    }
    In << "quit\n";
  };
  auto Run = [&](const std::string &Name, const std::vector<std::string> &Files,
                 const std::vector<std::string> &Commands, unsigned Bound, unsigned Quiet,
                 const std::string &What, RunOutcome *How) {
    WriteCommands(Name, Commands);
    std::vector<std::string> Arguments = Options;
    Arguments.insert(Arguments.end(), Files.begin(), Files.end());
    *How = RunInFolder(Arguments, Dir.Path, Dir.Path / (Name + ".in"), Dir.Path / (Name + ".log"), Bound,
                       Quiet, What);
    return ReadWhole(Dir.Path / (Name + ".log"));
  };
  auto Bounded = [](const RunOutcome &How) {
    return How.Quiet ? "acpiexec printed nothing for " + std::to_string(NAMESPACE_QUIET_BOUND_SECONDS) +
                           " s (the check's bound on a silent run) and was ended"
                     : "acpiexec ran past the check's time bound of " + std::to_string(How.BoundSeconds) +
                           " s and was ended";
  };
  // The platform's load also lists every _ADR (for the fix of a root port named
  // otherwise) and the objects the platform owes the published tables.
  RunOutcome How;
  std::string PlatformText = Run("platform", {"platform.aml"}, {"find _ADR", "find DFRM", "find TZDG"},
                                 NAMESPACE_RUN_BOUND_SECONDS, NAMESPACE_QUIET_BOUND_SECONDS, LoadWhat, &How);
  if (!How.Started) {
    bool Missing = How.Status == EXEC_NOT_FOUND;
    R.Failure = "ACPICA's acpiexec could not be run: " + Trim(PlatformText).substr(0, 200) +
                (Missing ? " (install Debian's acpica-tools)" : "") + "; the namespace check did not run";
    return R;
  }
  AcpiexecLog Platform = ParseAcpiexecLog(PlatformText);
  R.PlatformLog = Platform.PlatformLog;
  std::string Whose = R.Namespace == "board" ? "board's own tables" : "q35 namespace";
  if (How.TimedOut || How.Quiet || !Platform.Loaded) {
    std::string Why = How.TimedOut || How.Quiet ? Bounded(How) : Platform.Problem;
    std::string Stuck = NotEnding(Platform.After);
    R.Failure = "ACPICA cannot load the " + Whose + " at all: " +
                (Stuck.empty() ? Why : "the platform's method " + Stuck + " while its table loaded");
    return R;
  }
  // ACPICA gives each table one of 4095 owner IDs: past them, tables do not load, and
  // the published ones would find none left.
  bool OutOfIds = false;
  for (const AcpiexecTable &T : Platform.Tables) {
    for (const NamespaceError &E : T.Errors) {
      OutOfIds = OutOfIds || E.Status == "AE_OWNER_ID_LIMIT";
    }
  }
  for (const NamespaceError &E : Platform.After) {
    OutOfIds = OutOfIds || E.Status == "AE_OWNER_ID_LIMIT";
  }
  if (OutOfIds) {
    R.Failure = "ACPICA cannot load the " + Whose +
                " whole: it gives each table one of its 4095 owner IDs, and the " +
                std::to_string(Base.size()) +
                " tables use them up (AE_OWNER_ID_LIMIT), leaving none for the "
                "published ones";
    return R;
  }
  // ACPICA skips AML it cannot parse without a word: a DSDT of which it made nothing did
  // not load.
  if (!Platform.Tables.empty() && Platform.Tables[0].Objects == 0 &&
      Base[0].Bytes.size() > ACPI_HEADER_BYTES) {
    R.Failure = "ACPICA made no object of the " + std::to_string(Base[0].Bytes.size()) +
                "-byte DSDT: it cannot load it at all";
    return R;
  }
  std::multiset<std::string> Known;
  for (const AcpiexecTable &T : Platform.Tables) {
    for (NamespaceError E : T.Errors) {
      E.Table = T.OemTableId;
      Known.insert(Key(E));
      R.Platform.push_back(E);
    }
  }
  for (NamespaceError E : Platform.After) {
    Known.insert(Key(E));
    R.Platform.push_back(E);
  }
  // A platform method that recurses prints one line for each level it unwinds: the same
  // error in a row is kept once, with how often it came.
  std::vector<NamespaceError> Collapsed;
  size_t Repeats = 0;
  for (size_t I = 0; I <= R.Platform.size(); I++) {
    if (I < R.Platform.size() && !Collapsed.empty() && Key(R.Platform[I]) == Key(Collapsed.back()) &&
        R.Platform[I].Table == Collapsed.back().Table) {
      Repeats++;
      continue;
    }
    if (!Collapsed.empty()) {
      NamespaceError &Last = Collapsed.back();
      std::string Stuck = NotEnding({Last});
      std::string Times = Repeats != 0 ? std::to_string(Repeats + 1) + " times in a row" : "";
      if (!Stuck.empty()) {
        Last.Message = "the platform's method " + Stuck + " (" + (Times.empty() ? "" : Times + ": ") +
                       Last.Message + ")";
      } else if (!Times.empty()) {
        Last.Message += " (" + Times + ")";
      }
    }
    Repeats = 0;
    if (I < R.Platform.size()) {
      Collapsed.push_back(R.Platform[I]);
    }
  }
  R.Platform = Collapsed;
  if (Published.empty()) {
    R.Ran = true;
    return R;
  }
  // The check's own table, loaded after the driver's (so that their load is judged on
  // the platform's namespace alone) with what the platform lacks of what it owes them.
  bool HasRomMethod = false, HasThermalZone = false;
  for (const AcpiexecObject &O : Platform.Objects) {
    HasRomMethod = HasRomMethod || SamePath(O.Path, "\\_SB.DFRM");
    HasThermalZone = HasThermalZone || SamePath(O.Path, "\\_TZ.TZDG");
  }
  std::vector<std::string> Files = {"platform.aml", "driver.aml"};
  if (!HasRomMethod || !HasThermalZone) {
    std::ofstream(Dir.Path / "check.asl") << NamespaceCheckAsl(!HasRomMethod, !HasThermalZone);
    RunOutcome Iasl =
        RunInFolder({"iasl", "-vs", "-p", "check", "check.asl"}, Dir.Path, "", Dir.Path / "iasl-check.log",
                    NAMESPACE_RUN_BOUND_SECONDS, 0, "compiling the check's own table");
    if (!Iasl.Started || Iasl.Status != 0 || !fs::exists(Dir.Path / "check.aml")) {
      R.Failure = "the check's own table could not be compiled (iasl): " +
                  Trim(ReadWhole(Dir.Path / "iasl-check.log")).substr(0, 300);
      return R;
    }
    std::string Compiled = ReadWhole(Dir.Path / "check.aml");
    std::vector<uint8_t> Check(Compiled.begin(), Compiled.end());
    if (!HasRomMethod) {
      std::vector<uint8_t> Image = NamespaceDataAreaTable(Outcome.DataArea);
      Check.insert(Check.end(), Image.begin(), Image.end());
    }
    if (!WriteWhole(Dir.Path / "check.aml", Check)) {
      R.Failure = "cannot write the check's own table into the temporary folder";
      return R;
    }
    Files.push_back("check.aml");
    if (!HasRomMethod) {
      R.Supplied.push_back("\\_SB.DFRM");
    }
    if (!HasThermalZone) {
      R.Supplied.push_back("\\_TZ.TZDG");
    }
  }
  R.DataArea =
      HasRomMethod ? "the platform's own \\_SB.DFRM reads its own region, which acpiexec gives zeros"
      : Outcome.DataArea.empty()
          ? "this boot filled no data area: the check's region over it holds zeros"
          : "this boot's " + std::to_string(Outcome.DataArea.size()) +
                " data-area bytes, copied into the check's SystemMemory region before the evaluation";
  LoadWhat += " and the driver's " + std::to_string(Published.size()) + " published";
  // The load with the driver's tables also lists what the evaluation runs. A listing
  // that did not come back whole (a command whose answer is missing) is said: the
  // evaluation would skip what it lacks.
  const std::vector<std::string> Listing = {"methods", "objects INTEGER", "objects STRING", "objects BUFFER",
                                            "objects PACKAGE"};
  auto Whole = [&](const AcpiexecLog &Log) {
    return std::all_of(Listing.begin(), Listing.end(), [&](const std::string &C) {
      return std::any_of(Log.Commands.begin(), Log.Commands.end(), [&](const AcpiexecCommand &Done) {
        return Done.Command == C && !Done.Lines.empty();
      });
    });
  };
  AcpiexecLog With = ParseAcpiexecLog(Run("driver", Files, Listing, NAMESPACE_RUN_BOUND_SECONDS,
                                          NAMESPACE_QUIET_BOUND_SECONDS, LoadWhat, &How));
  R.Ran = true;
  // Each loaded table matched to the one it is in the files' order: ACPICA leaves out a
  // table the same byte for byte as one loaded before it without a word, so the loaded
  // list can be shorter than what was given.
  enum Kind { PLATFORM, DRIVER, CHECK };
  struct Given {
    Kind Of;
    size_t Index; // into Base or Published
    std::string Signature, OemTableId;
    const std::vector<uint8_t> *Bytes;
  };
  std::vector<Given> Expect;
  auto Header = [](const std::vector<uint8_t> &Bytes, size_t At, size_t Count) {
    return Bytes.size() >= At + Count
               ? Trim(std::string(Bytes.begin() + (long)At, Bytes.begin() + (long)(At + Count)))
               : "";
  };
  for (size_t I = 0; I < Base.size(); I++) {
    Expect.push_back(
        {PLATFORM, I, Header(Base[I].Bytes, 0, 4), Header(Base[I].Bytes, 16, 8), &Base[I].Bytes});
  }
  for (size_t I = 0; I < Published.size(); I++) {
    Expect.push_back(
        {DRIVER, I, Header(Published[I]->Table, 0, 4), Published[I]->OemTableId, &Published[I]->Table});
  }
  if (!HasRomMethod || !HasThermalZone) {
    Expect.push_back({CHECK, 0, "SSDT", NAMESPACE_CHECK_TABLE, nullptr});
  }
  if (!HasRomMethod) {
    Expect.push_back({CHECK, 1, "SSDT", std::string(NAMESPACE_CHECK_TABLE) + "D", nullptr});
  }
  std::vector<const Given *> LoadedAs(With.Tables.size(), nullptr);
  std::vector<bool> Loaded(Expect.size(), false);
  for (size_t K = 0, J = 0; K < With.Tables.size(); K++) {
    size_t Match = J;
    while (Match < Expect.size() && !(Expect[Match].Signature == With.Tables[K].Signature &&
                                      Expect[Match].OemTableId == With.Tables[K].OemTableId)) {
      Match++;
    }
    if (Match < Expect.size()) {
      LoadedAs[K] = &Expect[Match];
      Loaded[Match] = true;
      J = Match + 1;
    }
  }
  // A platform method that recurses unwinds as many levels as the run lets it print; the
  // same platform line once more in a row is the platform's too, however often it came.
  const std::set<std::string> PlatformKeys(Known.begin(), Known.end());
  std::string Previous;
  auto Charge = [&](NamespaceError E) {
    const std::string This = Key(E);
    const bool Repeat = This == Previous && PlatformKeys.count(This) != 0;
    Previous = This;
    auto It = Known.find(This);
    if (It != Known.end() || Repeat) {
      if (It != Known.end()) {
        Known.erase(It); // the platform's own, seen without the driver's tables too
      }
      return;
    }
    E.Fix = FixFor(E, Outcome, R.Namespace == "board", Platform.Addresses);
    R.Driver.push_back(E);
  };
  for (size_t K = 0; K < With.Tables.size(); K++) {
    if (LoadedAs[K] == nullptr || LoadedAs[K]->Of == CHECK) {
      continue;
    }
    for (NamespaceError E : With.Tables[K].Errors) {
      E.Table = With.Tables[K].OemTableId;
      Charge(E);
    }
  }
  for (NamespaceError E : With.After) {
    Charge(E);
  }
  if (How.TimedOut || How.Quiet || !With.Loaded) {
    NamespaceError E;
    E.Message = "ACPICA stopped loading with the driver's tables: " +
                (How.TimedOut || How.Quiet ? Bounded(How) : With.Problem);
    R.Driver.push_back(E);
    return R;
  }
  // A table given that did not load: a driver's table the platform's tables already hold
  // byte for byte is the driver's output of an earlier boot, which ACPICA (as the
  // operating system) refuses to load twice.
  for (size_t J = 0; J < Expect.size(); J++) {
    if (Loaded[J] || Expect[J].Of == PLATFORM) {
      continue;
    }
    NamespaceError E;
    E.Table = Expect[J].OemTableId;
    const BaseTable *Same = nullptr;
    for (const BaseTable &T : Base) {
      Same = Same == nullptr && Expect[J].Bytes != nullptr && T.Bytes == *Expect[J].Bytes ? &T : Same;
    }
    if (Same != nullptr) {
      E.Message = "ACPICA did not load the published " + Expect[J].OemTableId +
                  ": the platform's tables hold " + Same->Text +
                  ", the same table byte for byte, which it refuses to load again (as the "
                  "operating system does)";
      E.Fix = "the board's tables hold the driver's own output of an earlier boot "
              "(acpi-tables-hold-driver-tables), so this boot's " +
              Expect[J].OemTableId +
              " is not judged: take the driver's tables out of acpiTables (./boot import --acpidump leaves "
              "them out unless --keep-driver-tables)";
    } else {
      E.Message = "ACPICA did not load " +
                  std::string(Expect[J].Of == DRIVER ? "the published " : "the check's own table ") +
                  Expect[J].OemTableId + " (" + std::to_string(With.Tables.size()) + " of the " +
                  std::to_string(Expect.size()) + " tables loaded)";
      E.Fix = "read acpiexec's output on the board's tables and " + Expect[J].OemTableId +
              " (./boot BOARD --ssdt-dir DIR writes the published ones)";
    }
    R.Driver.push_back(E);
  }
  // The evaluation: the same load, then the fill of the data area, the collided names
  // looked up, and every method and name of the published tables run.
  std::map<unsigned, std::string> DriverOwners, Owners;
  std::set<unsigned> EarlierBoot; // the owners that are the driver's tables of an earlier boot
  for (size_t K = 0; K < With.Tables.size(); K++) {
    const Given *G = LoadedAs[K];
    Owners[With.Tables[K].Id] = G == nullptr        ? "table " + With.Tables[K].OemTableId
                                : G->Of == PLATFORM ? Base[G->Index].Text
                                : G->Of == DRIVER   ? "the driver's own " + With.Tables[K].OemTableId
                                                    : "the check's own table";
    if (G != nullptr && G->Of == DRIVER) {
      DriverOwners[With.Tables[K].Id] = With.Tables[K].OemTableId;
    }
    if (G != nullptr && G->Of == PLATFORM && Base[G->Index].Driver) {
      EarlierBoot.insert(With.Tables[K].Id);
    }
  }
  // The evaluation runs in several acpiexec processes at once, each loading the same
  // tables and filling the data area, then running its share of the plan: acpiexec
  // pauses 10 ms after every execute (for notify handlers of other threads), which one
  // process would add up run after run. The shares are fixed by the plan and the tables'
  // size alone (whole methods, every argument set of one in the same process and order),
  // so the verdict does not depend on the machine.
  std::vector<std::string> Prologue;
  if (!HasRomMethod) {
    Prologue.push_back(std::string("execute ") + NAMESPACE_FILL_METHOD);
  }
  std::vector<std::string> Finds;
  std::set<std::string> Looked;
  for (const NamespaceError &E : R.Driver) {
    if (E.Status == "AE_ALREADY_EXISTS" && !E.Object.empty() && Looked.insert(LastSegment(E.Object)).second) {
      Finds.push_back("find " + LastSegment(E.Object));
    }
  }
  std::vector<Planned> Plan = PlanEvaluation(With, DriverOwners);
  const size_t ShareSize = NAMESPACE_RUNS_PER_PROCESS + PlatformBytes.size() / NAMESPACE_BYTES_PER_RUN;
  std::vector<std::vector<size_t>> Shares(1);
  for (size_t I = 0; I < Plan.size(); I++) {
    bool SameMethod = I > 0 && Plan[I].IsMethod && Plan[I - 1].IsMethod && Plan[I].Path == Plan[I - 1].Path;
    if (!SameMethod && Shares.back().size() >= ShareSize) {
      Shares.emplace_back();
    }
    Shares.back().push_back(I);
  }
  std::vector<RunJob> Jobs;
  for (size_t S = 0; S < Shares.size(); S++) {
    std::string Name = "evaluation-" + std::to_string(S);
    std::vector<std::string> Commands = Prologue;
    if (S == 0) {
      Commands.insert(Commands.end(), Finds.begin(), Finds.end());
    }
    for (size_t I : Shares[S]) {
      Commands.push_back("execute " + Plan[I].Path +
                         (Plan[I].Arguments.empty() ? "" : " " + Plan[I].Arguments));
    }
    WriteCommands(Name, Commands);
    std::vector<std::string> Arguments = Options;
    Arguments.insert(Arguments.end(), Files.begin(), Files.end());
    Jobs.push_back(
        {Arguments, Dir.Path / (Name + ".in"), Dir.Path / (Name + ".log"),
         NAMESPACE_RUN_BOUND_SECONDS + (unsigned)Shares[S].size() * 2 * NAMESPACE_LOOP_BOUND_SECONDS,
         NAMESPACE_QUIET_BOUND_SECONDS});
  }
  auto Started = std::chrono::steady_clock::now();
  std::vector<RunOutcome> Hows = RunAllInFolder(
      Jobs, Dir.Path,
      "running the published tables' " + std::to_string(Plan.size()) + " methods and names in " +
          std::to_string(Jobs.size()) + (Jobs.size() == 1 ? " acpiexec run" : " acpiexec runs"),
      NAMESPACE_PROCESSES_AT_ONCE);
  R.EvaluationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
  // Each share's log: the first one's finds, and what the methods printed when run (the
  // load's own lines are the platform run's, already kept).
  std::vector<AcpiexecLog> Shared;
  std::vector<size_t> ShareOf(Plan.size());
  AcpiexecLog Evaluated;
  Evaluated.Loaded = true;
  for (size_t S = 0; S < Jobs.size(); S++) {
    Shared.push_back(ParseAcpiexecLog(ReadWhole(Jobs[S].Log)));
    const AcpiexecLog &L = Shared.back();
    Evaluated.Loaded = Evaluated.Loaded && L.Loaded;
    R.PlatformLog.insert(R.PlatformLog.end(), L.PlatformLog.begin() + (long)L.PlatformLogBeforeCommands,
                         L.PlatformLog.end());
    if (S == 0) {
      Evaluated.Objects = L.Objects;
    }
    for (size_t I : Shares[S]) {
      ShareOf[I] = S;
    }
  }
  R.Evaluated = Evaluated.Loaded;
  if (!Whole(With)) {
    NamespaceError E;
    E.Message = "acpiexec's listing of the published tables' methods and names came back incomplete; "
                "the evaluation ran what it listed";
    R.Evaluation.push_back(E);
  }
  // Each collision's first declaration, and what the driver's methods reach instead.
  std::map<std::string, std::vector<MethodUses>> Disassembled;
  for (NamespaceError &E : R.Driver) {
    if (E.Status != "AE_ALREADY_EXISTS" || E.Object.empty()) {
      continue;
    }
    for (const AcpiexecObject &O : Evaluated.Objects) {
      auto Owner = Owners.find(O.Owner);
      if (SamePath(O.Path, E.Object)) {
        E.FirstDeclared = Owner != Owners.end() ? Owner->second
                          : O.Owner == 0        ? "ACPICA's predefined namespace"
                                                : "table " + std::to_string(O.Owner);
        if (EarlierBoot.count(O.Owner) != 0) {
          // The driver colliding with its own output of an earlier boot: on the machine,
          // this boot's tables take the place of those.
          E.FirstDeclared += ", the driver's own table of an earlier boot";
          E.Fix = "the board's tables hold the driver's output of an earlier boot "
                  "(acpi-tables-hold-driver-tables), which this boot's tables replace on the machine: take "
                  "the driver's tables out of acpiTables (./boot import --acpidump leaves them out unless "
                  "--keep-driver-tables), and the check judges this boot's alone";
        }
      }
    }
    E.Consequence = CollisionConsequence(E, Published, &Disassembled);
  }
  std::vector<std::map<std::string, const AcpiexecCommand *>> Outputs(Shared.size());
  for (size_t S = 0; S < Shared.size(); S++) {
    for (const AcpiexecCommand &C : Shared[S].Commands) {
      Outputs[S][C.Command] = &C;
    }
  }
  std::set<std::string> Charged;
  for (size_t I = 0; I < Plan.size(); I++) {
    const Planned &P = Plan[I];
    const RunOutcome &How = Hows[ShareOf[I]];
    auto Output =
        Outputs[ShareOf[I]].find("execute " + P.Path + (P.Arguments.empty() ? "" : " " + P.Arguments));
    NamespaceError Error;
    NamespaceEvaluation E =
        ReadEvaluation(P, Output == Outputs[ShareOf[I]].end() ? nullptr : Output->second, &Error);
    R.Runs.push_back(E);
    if (E.Status.empty() || E.Status == "not run") {
      continue;
    }
    if (E.Status == "no return") {
      Error.Message = P.Path + " did not return: " +
                      (How.TimedOut || How.Quiet ? Bounded(How) : "acpiexec ended while it ran");
    }
    if (Charged.insert(P.Path + "|" + E.Status + "|" + Error.Object).second) {
      Error.Fix = EvaluationFix(Error, E.Status, R);
      R.Evaluation.push_back(Error);
    }
  }
  size_t NotRun = 0;
  const RunOutcome *FirstNotRun = nullptr;
  for (size_t I = 0; I < Plan.size(); I++) {
    if (R.Runs[I].Status == "not run") {
      NotRun++;
      FirstNotRun = FirstNotRun != nullptr ? FirstNotRun : &Hows[ShareOf[I]];
    }
  }
  if (NotRun != 0) {
    NamespaceError E;
    E.Message =
        std::to_string(NotRun) + " of the " + std::to_string(Plan.size()) + " evaluations did not run: " +
        (FirstNotRun->TimedOut || FirstNotRun->Quiet ? Bounded(*FirstNotRun) : "acpiexec ended first");
    R.Evaluation.push_back(E);
  }
  return R;
}

} // namespace df
