// SPDX-License-Identifier: BSD-2-Clause-Patent
// The namespace check (Namespace.h): acpiexec run twice in a private folder, its logs
// compared.
#include "Namespace.h"

#include "Bounds.h"
#include "ImageView.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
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

// Shells use the same status for a command they cannot find. A program that itself exits with 127
// is therefore taken as not started.
constexpr int EXEC_FAILED = 127;
constexpr auto CHILD_TIMEOUT = std::chrono::seconds(60); // a DSDT of megabytes loads in well under a second
// The pause between two looks at the child. It bounds the delay added to each run, while the sleep
// keeps the wait from using a whole processor.
constexpr auto CHILD_POLL = std::chrono::milliseconds(1);
// An ACPI name segment is four characters long, with shorter names padded by underscores.
constexpr size_t NAME_SEGMENT = 4;
// The size of the standard ACPI table header. A DSDT no longer than this has no AML after it, so
// finding no objects in it is no error.
constexpr size_t ACPI_HEADER_BYTES = 36;
// A devfn packs the device number above three function bits: 0x08 is device 1 function 0, 0xF8 is
// device 31 function 0 and 0xFB is device 31 function 3.
constexpr uint32_t PCI_HOST_BRIDGE_DEVFN = 0x00, QEMU_VGA_DEVFN = 0x08, ICH9_LPC_DEVFN = 0xF8,
                   ICH9_SMBUS_DEVFN = 0xFB;
constexpr unsigned DEVFN_DEVICE_SHIFT = 3;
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

// Runs Arguments (no shell) in Dir with standard output and error in Log; the exit
// status, EXEC_FAILED when the program could not be started (the reason in Log), or -1
// when it was killed for running too long.
int RunInFolder(const std::vector<std::string> &Arguments, const fs::path &Dir, const fs::path &Log) {
  // Besides the timeout, -1 also stands for a failed fork, a failed wait and a child ended by a
  // signal.
  pid_t Child = fork();
  if (Child < 0) {
    return -1;
  }
  // The child leaves through _exit in each failure path: exit would run the parent's exit handlers
  // and flush its copied stdio buffers a second time.
  if (Child == 0) {
    // With the null device as input, a program that asks for a command gets end of file and does
    // not wait on the user's terminal.
    int In = open("/dev/null", O_RDONLY);
    int Out = open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The log is opened before chdir, so a relative Log path is resolved in the caller's directory
    // and not in Dir.
    if (In < 0 || Out < 0 || chdir(Dir.c_str()) != 0) {
      _exit(EXEC_FAILED);
    }
    dup2(In, STDIN_FILENO);
    dup2(Out, STDOUT_FILENO);
    dup2(Out, STDERR_FILENO);
    // execvp wants an array of pointers ended by a null one. The pointers refer to the strings in
    // Arguments, which outlive the call; the cast only satisfies its signature.
    std::vector<char *> Argv;
    for (const std::string &A : Arguments) {
      Argv.push_back(const_cast<char *>(A.c_str()));
    }
    Argv.push_back(nullptr);
    execvp(Argv[0], Argv.data());
    // Reached only when execvp failed, since on success it does not return. Standard error already
    // goes to the log, which is where the caller looks for the reason.
    dprintf(STDERR_FILENO, "%s: %s\n", Argv[0], std::strerror(errno));
    _exit(EXEC_FAILED);
  }
  // The steady clock does not jump when the system time is set, so the bound holds in real elapsed
  // time.
  auto Deadline = std::chrono::steady_clock::now() + CHILD_TIMEOUT;
  int Status = 0;
  for (;;) {
    // WNOHANG makes waitpid return 0 while the child still runs, which lets the loop go on to
    // check the deadline.
    pid_t Done = waitpid(Child, &Status, WNOHANG);
    if (Done == Child) {
      return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
    // An interrupted wait is tried again; any other error means the child can no longer be waited
    // for.
    if (Done < 0 && errno != EINTR) {
      return -1;
    }
    if (std::chrono::steady_clock::now() >= Deadline) {
      // The blocking wait after the kill collects the child, which would otherwise remain as a
      // zombie. SIGKILL cannot be caught, so this wait does not depend on the program's
      // cooperation.
      kill(Child, SIGKILL);
      waitpid(Child, &Status, 0);
      return -1;
    }
    std::this_thread::sleep_for(CHILD_POLL);
  }
}

// A private folder that goes with its owner.
struct TempFolder {
  // Stays empty when the folder could not be made; CheckNamespace tests for that before it writes
  // anything.
  fs::path Path;
  TempFolder() {
    std::string Template = (fs::temp_directory_path() / "dfns-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and it creates the folder with access for its owner alone.
    if (mkdtemp(Template.data()) != nullptr) {
      Path = Template;
    }
  }
  ~TempFolder() {
    std::error_code Ignored;
    // An empty path means nothing was created. The error_code overload reports a failed removal
    // through its argument, which keeps filesystem errors from being thrown out of the destructor.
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

// The prefixes decide what counts as a problem at all: a log line that starts with none of them is
// not recorded as an error by ParseAcpiexecLog.
bool IsProblemLine(const std::string &Line) {
  return StartsWith(Line, "Firmware Error") || StartsWith(Line, "Firmware Warning") ||
         StartsWith(Line, "ACPI Error") || StartsWith(Line, "ACPI Exception") ||
         StartsWith(Line, "ACPI Warning") || StartsWith(Line, "ACPI BIOS Error") ||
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

// The fix for an error a driver's table caused.
std::string FixFor(const NamespaceError &E, const BootOutcome &Outcome, bool OwnTables,
                   const std::map<std::string, uint64_t> &Addresses) {
  const std::string Where = OwnTables ? "the platform's DSDT or SSDTs" : "q35's DSDT";
  const PublishedSsdt *Table = nullptr;
  for (const PublishedSsdt &T : Outcome.Ssdts) {
    // The error carries just an OEM table ID, so the published table is found by it. Table stays
    // null when none matches, and the advice then does without the placeholder.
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
    // These names are placeholders, so meeting one in a failed lookup shows that the driver left
    // it as it was. This comes before the acpiNames search, which explains names that were patched
    // in.
    if (Name == "PB2_" || Name == "PBC_") {
      return "the placeholder " + Name + " was not patched: add the root port " +
             std::string(Name == "PB2_" ? "of the discrete entry" : "of the integrated entry") +
             " to acpiNames with the name " + Where + " declare for it";
    }
    ImageView Image(Outcome.BoardBefore);
    if (Image.Valid) {
      // Valid has to be tested before H(), which dereferences a header that is null for a short
      // image. The second bound keeps a large count from reading past the fixed array.
      for (uint32_t I = 0; I < Image.H().AcpiNameCount && I < BOARD_MAX_ACPI_NAMES; I++) {
        const BOARD_ACPI_NAME &N = Image.H().AcpiName[I];
        if (NameText(N.Name) == Name) {
          char Where2[16];
          std::snprintf(Where2, sizeof(Where2), "%02X.%u", N.Device, N.Function);
          std::string Fix = "acpiNames names " + std::string(Where2) + " " + Name + ", but there is no " +
                            E.Object + " in " + Where;
          // The device beside where the name was looked for whose _ADR is that root port's.
          std::string Scope = E.Object.substr(0, E.Object.find_last_of('.'));
          // For a PCI device _ADR holds the device in the high word and the function in the low
          // word: device 0x1C function 4 is 0x001C0004.
          uint64_t Wanted = (uint64_t)N.Device << 16 | N.Function;
          for (const auto &[Path, Value] : Addresses) {
            // Accepts direct children of the scope only. For \_SB.PCI0, the path \_SB.PCI0.RP05
            // qualifies, but \_SB.PCI0.RP05.PXSX has a further dot and does not, even if its _ADR
            // is equal.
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
  // Other kinds of error get no advice; the empty text leaves the message to speak for itself.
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

// Reads the log line by line and gathers errors in Pending until a table line claims them: an
// error belongs to the next table named after it. What is left at the end goes to After.
AcpiexecLog ParseAcpiexecLog(const std::string &Log) {
  AcpiexecLog Out;
  std::istringstream Lines(Log);
  std::string Raw;
  std::vector<NamespaceError> Pending;
  bool Initializing = false;
  // Matches lines such as "Table [DSDT: BXPC] (id ", capturing the signature and the OEM table ID.
  static const std::regex TableLine(R"(^Table \[([A-Z0-9_]{4}): ?([^\]]*)\] \(id )");
  while (std::getline(Lines, Raw)) {
    std::string Line = Trim(Raw);
    std::smatch M;
    if (Line == "ACPI table initialization:") {
      Initializing = true;
      Out.Loaded = true;
      continue;
    }
    if (Initializing && std::regex_search(Line, M, TableLine)) {
      static const std::regex Objects(R"(\) - +(\d+) Objects)");
      std::smatch Count;
      // A line without an object count gives -1, which keeps "not told" apart from a true 0;
      // CheckNamespace rejects a DSDT for 0 alone.
      long N = std::regex_search(Line, Count, Objects) ? std::stol(Count[1].str()) : -1;
      Out.Tables.push_back({M[1].str(), Trim(M[2].str()), N, Pending});
      Pending.clear();
      continue;
    }
    if (StartsWith(Line, "ACPI Exec:") || StartsWith(Line, "Could not")) {
      // Only the first such message is kept, as later ones tend to follow from it. "No method is
      // executing" is passed over and does not mark the load as failed.
      if (Out.Problem.empty() && Line.find("No method is executing") == std::string::npos) {
        Out.Problem = Stable(Line);
      }
      continue;
    }
    // Takes the device path without its ._ADR ending and the hex value after the equals sign. At
    // most sixteen digits are accepted, so stoull cannot overflow.
    static const std::regex Adr(R"(^(\\\S+)\._ADR +Integer +\S+ +\d+ = ([0-9A-Fa-f]{1,16})$)");
    if (std::regex_match(Line, M, Adr)) {
      Out.Addresses[M[1].str()] = std::stoull(M[2].str(), nullptr, 16);
      continue;
    }
    if (IsProblemLine(Line)) {
      NamespaceError E = ErrorOf(Line);
      if (!FollowsOn(E, Pending)) {
        Pending.push_back(E);
      }
    }
  }
  Out.After = Pending;
  // Without the initialization line nothing was loaded, so some cause is supplied here: the first
  // error seen, or a general text if there was none.
  if (!Out.Loaded && Out.Problem.empty()) {
    Out.Problem = Out.After.empty() ? "acpiexec ended before loading the tables" : Out.After.front().Message;
  }
  if (Out.Loaded && !Out.Problem.empty()) {
    Out.Loaded = false; // it died part of the way (a fault while loading)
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

// Loads the platform's tables alone, then again with the driver's tables added, and charges the
// driver with the errors that only the second run shows. Failure with Ran false means no judgement
// could be made; problems of the second run are findings in Driver.
NamespaceResult CheckNamespace(const BoardFile &Board, const BootOutcome &Outcome) {
  NamespaceResult R;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Base; // file name, bytes
  TempFolder Dir;
  if (Dir.Path.empty()) {
    R.Failure = "no private temporary folder could be made for acpiexec";
    return R;
  }
  if (!Board.AcpiTables.empty()) {
    R.Namespace = "board";
    std::vector<const AcpiTable *> Ordered;
    std::string Why = NamespaceTables(Board.AcpiTables, &Ordered);
    if (!Why.empty()) {
      R.Failure = "the board's tables cannot be loaded: " + Why;
      return R;
    }
    for (const AcpiTable *T : Ordered) {
      // Numbers the files in load order, as in 01-dsdt.dat and 02-ssdt.dat. The prefix also keeps
      // several SSDTs from sharing a name.
      char Name[32];
      std::snprintf(Name, sizeof(Name), "%02zu-%s.dat", Base.size() + 1,
                    T->Signature == "DSDT" ? "dsdt" : "ssdt");
      Base.emplace_back(Name, T->Bytes);
      R.Tables.push_back(T->Signature + " " + T->OemTableId() + " (" + std::to_string(T->Bytes.size()) +
                         " bytes, " + T->Source + ")");
    }
  } else {
    R.Namespace = "qemu";
    std::string Asl = QemuNamespaceAsl(Board.QemuArguments);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before iasl opens it.
    std::ofstream(Dir.Path / "q35.asl") << Asl;
    int Status = RunInFolder({"iasl", "-vs", "-p", "q35", "q35.asl"}, Dir.Path, Dir.Path / "iasl.log");
    std::string Aml = ReadWhole(Dir.Path / "q35.aml");
    // Both are checked: a missing q35.aml reads as empty, and a nonzero status rejects output that
    // may be incomplete.
    if (Status != 0 || Aml.empty()) {
      R.Failure = "q35's namespace could not be compiled (iasl, from Debian's acpica-tools" +
                  std::string(Status == EXEC_FAILED ? ", is not installed" : "") +
                  "): " + Trim(ReadWhole(Dir.Path / "iasl.log")).substr(0, 300);
      return R;
    }
    Base.emplace_back("01-dsdt.dat", std::vector<uint8_t>(Aml.begin(), Aml.end()));
    R.Tables.push_back(
        "DSDT BXPC (" + std::to_string(Aml.size()) +
        " bytes: q35's devices on bus 0 and below its root ports, for the board's QEMU arguments)");
  }
  std::vector<std::string> Published;
  for (const PublishedSsdt &T : Outcome.Ssdts) {
    if (!T.Table.empty()) {
      char Name[32];
      // The numbering goes on from the platform's files: with two of those, the first published
      // table is 03-driver.aml. Tables without bytes are skipped and use up no number.
      std::snprintf(Name, sizeof(Name), "%02zu-driver.aml", Base.size() + Published.size() + 1);
      if (!WriteWhole(Dir.Path / Name, T.Table)) {
        R.Failure = "cannot write the published tables into the temporary folder";
        return R;
      }
      Published.push_back(Name);
    }
  }
  // Loading is what is judged: no allocation tracking, and no _STA/_INI run (a platform's
  // methods would cost seconds on a large DSDT and say nothing about the tables' load).
  std::vector<std::string> Arguments = {AcpiexecProgram(), "-dt", "-di", "-b", "quit"};
  // File names are appended in Base order, with the DSDT in front; the check of Tables[0] against
  // Base[0] below relies on that.
  for (const auto &[Name, Bytes] : Base) {
    if (!WriteWhole(Dir.Path / Name, Bytes)) {
      R.Failure = "cannot write the platform's tables into the temporary folder";
      return R;
    }
    Arguments.push_back(Name);
  }
  // The platform's load also lists every _ADR, for the fix of a root port named otherwise.
  std::vector<std::string> PlatformArguments = Arguments;
  // Index 4 is the command that follows "-b", so an argument added before it would shift this
  // index. The change is made on a copy, and the driver's run keeps the plain "quit".
  PlatformArguments[4] = "find _ADR;quit"; // alone, "find" waits a second before it ends
  int Status = RunInFolder(PlatformArguments, Dir.Path, Dir.Path / "platform.log");
  std::string PlatformText = ReadWhole(Dir.Path / "platform.log");
  // Tested before the log is parsed, because here the log holds the reason the program did not
  // start and no ACPICA output.
  if (Status == EXEC_FAILED) {
    R.Failure =
        "ACPICA's acpiexec (Debian's acpica-tools) could not be run: " + Trim(PlatformText).substr(0, 200) +
        "; the namespace check did not run";
    return R;
  }
  AcpiexecLog Platform = ParseAcpiexecLog(PlatformText);
  // If the platform's tables do not load by themselves, there is no baseline to compare with, so
  // the check ends without blaming the driver.
  if (Status < 0 || !Platform.Loaded) {
    R.Failure = std::string("ACPICA cannot load the ") +
                (R.Namespace == "board" ? "board's own tables" : "q35 namespace") +
                " at all: " + (Status < 0 ? "acpiexec ran past its time bound" : Platform.Problem);
    return R;
  }
  // ACPICA skips AML it cannot parse without a word: a DSDT of which it made nothing did
  // not load.
  if (!Platform.Tables.empty() && Platform.Tables[0].Objects == 0 &&
      Base[0].second.size() > ACPI_HEADER_BYTES) {
    R.Failure = "ACPICA made no object of the " + std::to_string(Base[0].second.size()) +
                "-byte DSDT: it cannot load it at all";
    return R;
  }
  // A multiset, because the same message can occur more than once. If the platform alone gives it
  // twice and the second run three times, one is left over for the driver.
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
  // With no published tables a second run would only repeat the first, so the check counts as done
  // with nothing charged.
  if (Published.empty()) {
    R.Ran = true;
    return R;
  }
  // The driver's tables go after the platform's, so that the names they refer to are already
  // declared when they load.
  Arguments.insert(Arguments.end(), Published.begin(), Published.end());
  Status = RunInFolder(Arguments, Dir.Path, Dir.Path / "driver.log");
  AcpiexecLog With = ParseAcpiexecLog(ReadWhole(Dir.Path / "driver.log"));
  // Set before the second log is judged: from here on a breakdown is a result about the driver's
  // tables and not a reason for having no result.
  R.Ran = true;
  auto Charge = [&](NamespaceError E) {
    auto It = Known.find(Key(E));
    if (It != Known.end()) {
      // Erasing through the iterator removes one occurrence. Erasing by key would remove all equal
      // ones and charge later repeats to the driver.
      Known.erase(It); // the platform's own, seen without the driver's tables too
      return;
    }
    E.Fix = FixFor(E, Outcome, R.Namespace == "board", Platform.Addresses);
    R.Driver.push_back(E);
  };
  for (size_t I = 0; I < With.Tables.size(); I++) {
    for (NamespaceError E : With.Tables[I].Errors) {
      E.Table = With.Tables[I].OemTableId;
      Charge(E);
    }
  }
  for (NamespaceError E : With.After) {
    Charge(E);
  }
  if (Status < 0 || !With.Loaded) {
    NamespaceError E;
    // The platform loaded without these tables, so a timeout or an early end is reported as an
    // error of the driver. It has no table or object, hence no fix.
    E.Message = "ACPICA stopped loading with the driver's tables: " +
                (Status < 0 ? std::string("acpiexec ran past its time bound") : With.Problem);
    R.Driver.push_back(E);
  } else if (With.Tables.size() < Base.size() + Published.size()) {
    NamespaceError E;
    // Catches a table that was dropped without an error line: one platform table and three
    // published ones with three loaded gives "loaded 3 of the 4 tables".
    E.Message = "ACPICA loaded " + std::to_string(With.Tables.size()) + " of the " +
                std::to_string(Base.size() + Published.size()) + " tables";
    R.Driver.push_back(E);
  }
  return R;
}

} // namespace df
