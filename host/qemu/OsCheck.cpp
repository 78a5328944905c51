// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "OsCheck.h"

#include "Aml.h"
#include "Run.h"
#include "TempFolder.h"
#include "TextIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace df {

namespace {

namespace fs = std::filesystem;

// The OEM ID of the display SSDT templates (ssdt/*.asl).
constexpr const char *DISPLAY_SSDT_OEM_ID = "DFEATR";

// Cuts Line at its first MaxFields - 1 bars and leaves later bars in the last field:
// "DFOS|LOG|a|b" with MaxFields 3 gives "DFOS", "LOG", "a|b". A line with too few bars gives fewer
// fields, so callers must check the count before indexing.
std::vector<std::string> SplitBars(const std::string &Line, size_t MaxFields) {
  std::vector<std::string> Fields;
  size_t Start = 0;
  while (Fields.size() + 1 < MaxFields) {
    size_t Bar = Line.find('|', Start);
    if (Bar == std::string::npos) {
      break;
    }
    Fields.push_back(Line.substr(Start, Bar - Start));
    Start = Bar + 1;
  }
  Fields.push_back(Line.substr(Start));
  return Fields;
}

// Strips spaces, tabs and line ends from the back but only spaces and tabs from the front; text of
// nothing else comes back empty.
std::string Trim(std::string Text) {
  while (!Text.empty() &&
         (Text.back() == '\r' || Text.back() == '\n' || Text.back() == ' ' || Text.back() == '\t')) {
    Text.pop_back();
  }
  size_t First = Text.find_first_not_of(" \t");
  return First == std::string::npos ? "" : Text.substr(First);
}

// Reads two digits a byte, so "5344" gives 0x53, 0x44; an odd last digit is dropped. std::stoul
// throws on a pair it cannot read as a number, which ParseOsReport catches to leave that table
// out.
std::vector<uint8_t> FromHex(const std::string &Text) {
  std::vector<uint8_t> Bytes;
  for (size_t I = 0; I + 1 < Text.size(); I += 2) {
    Bytes.push_back((uint8_t)std::stoul(Text.substr(I, 2), nullptr, 16));
  }
  return Bytes;
}

// A header field of a table as text; empty when the table is shorter than a header.
std::string HeaderText(const std::vector<uint8_t> &Table, size_t Offset, size_t Size) {
  if (Table.size() < sizeof(ACPI_TABLE_HEADER)) {
    return "";
  }
  return std::string(Table.begin() + (std::ptrdiff_t)Offset, Table.begin() + (std::ptrdiff_t)(Offset + Size));
}

// The field is returned at its full width, padding included, so it equals only a string that
// carries the same padding.
std::string OemTableId(const std::vector<uint8_t> &Table) {
  return HeaderText(Table, offsetof(ACPI_TABLE_HEADER, OemTableId), sizeof(ACPI_TABLE_HEADER::OemTableId));
}

// Compared with DISPLAY_SSDT_OEM_ID, whose six characters fill the ACPI field exactly, so no
// padding has to be handled.
std::string OemId(const std::vector<uint8_t> &Table) {
  return HeaderText(Table, offsetof(ACPI_TABLE_HEADER, OemId), sizeof(ACPI_TABLE_HEADER::OemId));
}

// ---- Names in Linux's form ---------------------------------------------------------------------
std::string PadSegment(std::string Segment) {
  // An ACPI name segment has four characters and the disassembler leaves trailing underscores out:
  // "_SB" becomes "_SB_". Without the padding, paths would not compare equal to the ones Linux
  // reports.
  while (Segment.size() < 4) {
    Segment += '_';
  }
  return Segment;
}

// Inverse of Segments: {"_SB_", "PCI0"} gives "\_SB_.PCI0", and no segments give the root, "\".
std::string Join(const std::vector<std::string> &Segments) {
  std::string Path = "\\";
  for (size_t I = 0; I < Segments.size(); I++) {
    Path += (I == 0 ? "" : ".") + Segments[I];
  }
  return Path;
}

// Only an absolute path has segments here; the root and text without a leading backslash both give
// an empty list.
std::vector<std::string> Segments(const std::string &Path) {
  std::vector<std::string> Out;
  std::string Rest = Path.size() > 1 && Path[0] == '\\' ? Path.substr(1) : "";
  std::istringstream In(Rest);
  std::string Segment;
  while (std::getline(In, Segment, '.')) {
    Out.push_back(Segment);
  }
  return Out;
}

// A name string of the disassembly, resolved against the scope it stands in.
std::string Resolve(const std::string &Name, const std::string &Scope) {
  std::vector<std::string> Base = Segments(Scope);
  size_t At = 0;
  if (!Name.empty() && Name[0] == '\\') {
    Base.clear();
    At = 1;
  }
  // Each caret climbs one scope and stops at the root: "^PXP" in \_SB_.PCI0.GFX0 drops GFX0 and
  // gives \_SB_.PCI0.PXP_.
  while (At < Name.size() && Name[At] == '^') {
    if (!Base.empty()) {
      Base.pop_back();
    }
    At++;
  }
  std::istringstream In(Name.substr(At));
  std::string Segment;
  while (std::getline(In, Segment, '.')) {
    if (!Segment.empty()) {
      Base.push_back(PadSegment(Segment));
    }
  }
  return Join(Base);
}

// The last segment of Path; the path of its scope in *Parent.
std::string LastSegment(const std::string &Path, std::string *Parent) {
  std::vector<std::string> S = Segments(Path);
  // The root has no last segment: the result is then "" and *Parent is the root again.
  std::string Last = S.empty() ? "" : S.back();
  if (!S.empty()) {
    S.pop_back();
  }
  *Parent = Join(S);
  return Last;
}

// The first argument of "Keyword (Arg, ...)" when Line starts with Keyword.
bool Opens(const std::string &Line, const std::string &Keyword, std::string *Arg) {
  // The blank and parenthesis are part of the match, so a longer word that merely begins with
  // Keyword is not taken for it.
  if (Line.compare(0, Keyword.size() + 2, Keyword + " (") != 0) {
    return false;
  }
  size_t Start = Keyword.size() + 2;
  size_t End = Line.find_first_of(",)", Start);
  *Arg = Trim(Line.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
  return true;
}

// The constant of "Name (X, VALUE)" as the disassembler prints an integer; false for
// any other value (a string, a package, a buffer).
bool NamedInteger(const std::string &Line, uint64_t *Value) {
  // The value lies between the first comma and the last parenthesis: "Name (_ADR, 0x00020000)"
  // leaves "0x00020000". A package header leaves text such as "Package (0x01", which the character
  // test below rejects.
  size_t Comma = Line.find(',');
  size_t Close = Line.rfind(')');
  if (Comma == std::string::npos || Close == std::string::npos || Close < Comma) {
    return false;
  }
  std::string Text = Trim(Line.substr(Comma + 1, Close - Comma - 1));
  static const std::map<std::string, uint64_t> CONSTANTS = {{"Zero", 0}, {"One", 1}, {"Ones", UINT64_MAX}};
  auto Constant = CONSTANTS.find(Text);
  if (Constant != CONSTANTS.end()) {
    *Value = Constant->second;
    return true;
  }
  if (Text.empty() || Text.find_first_not_of("0123456789abcdefABCDEFx") != std::string::npos) {
    return false;
  }
  // Base 0 lets strtoull follow the 0x prefix. The number counts only if it did not overflow
  // (errno) and was read to its last character; *Value is written before that is known, so callers
  // may use it only when the result is true.
  char *End = nullptr;
  errno = 0;
  *Value = std::strtoull(Text.c_str(), &End, 0);
  return errno == 0 && End != nullptr && *End == '\0';
}

// Drops both comment forms outside string literals, so that "Name (_ADR, Zero)  // _ADR: Address"
// becomes "Name (_ADR, Zero)" and braces or commas in a comment never reach the parser. A block
// comment left open on the line cuts the rest of that line.
std::string StripComments(const std::string &Line) {
  std::string Out;
  bool InString = false;
  for (size_t I = 0; I < Line.size(); I++) {
    if (Line[I] == '"') {
      InString = !InString;
    }
    if (!InString && Line.compare(I, 2, "//") == 0) {
      break;
    }
    if (!InString && Line.compare(I, 2, "/*") == 0) {
      size_t End = Line.find("*/", I + 2);
      if (End == std::string::npos) {
        break;
      }
      I = End + 1;
      continue;
    }
    Out += Line[I];
  }
  return Trim(Out);
}

// The state names must be spelled as in the report's PWR lines, because CheckNamespace looks them
// up by this text in OsDevice::PowerLists.
const std::map<std::string, std::string> POWER_LIST_STATES = {
    {"_PR0", "D0"}, {"_PR2", "D2"}, {"_PR3", "D3hot"}};
// Placeholder names with the state that the patched name would have described; CheckNamespace uses
// them to test that a kept XPRn gave its device no power list.
const std::map<std::string, std::string> POWER_LIST_PLACEHOLDERS = {
    {"XPR0", "D0"}, {"XPR2", "D2"}, {"XPR3", "D3hot"}};
// The names the templates carry until a patch gives them their defined or the board's name.
const std::set<std::string> PLACEHOLDER_NAMES = {"XPR0", "XPR2", "XPR3", "XS0W", "XTRM", "PB2_", "PBC_",
                                                 "M217", "M218", "AMCF", "BMCF", "AMQU", "BMQU"};

// The names the patch callbacks give placeholders (besides the board's root-port names).
const std::set<std::string> PATCHED_NAMES = {"_PR0", "_PR2", "_PR3", "_S0W", "ATRM", "DMCF", "DMQU"};

// Reads the disassembly: block headers name the scope of the braces that follow them.
void ReadDisassembly(const std::string &Text, TableNamespace *Out) {
  constexpr size_t NO_LIST = SIZE_MAX;
  struct Block {
    std::string Scope;
    size_t List; // the _PRx package being read (index into PowerLists), or NO_LIST
  };
  // The bottom entry is the root scope and is never popped, so Stack.back() is valid even when
  // closing braces outnumber opening ones.
  std::vector<Block> Stack{{"\\", NO_LIST}};
  std::string Pending;   // the scope the next '{' opens
  std::string AdrMethod; // the _ADR method whose body is being read
  size_t PendingList = NO_LIST;
  // A Name or Method: a kept placeholder or a name a patch gave.
  auto Declared = [Out](const std::string &Path) {
    // One name can be in only one of the two sets, so a declaration is recorded as a kept
    // placeholder, as a patched name, or not at all.
    std::string Parent;
    std::string Name = LastSegment(Path, &Parent);
    if (PLACEHOLDER_NAMES.count(Name) != 0) {
      Out->Placeholders.push_back({Parent, Name, Path});
    }
    if (PATCHED_NAMES.count(Name) != 0) {
      Out->PatchedNames.push_back(Path);
    }
  };
  std::istringstream Lines(Text);
  std::string Raw;
  bool InBody = false;
  while (std::getline(Lines, Raw)) {
    std::string Line = StripComments(Raw);
    // Everything up to and including the DefinitionBlock line is skipped, the disassembler's
    // heading among it. The block's own brace on a following line then opens with no pending scope
    // and stays at the root.
    if (!InBody) {
      InBody = Line.compare(0, 15, "DefinitionBlock") == 0;
      continue;
    }
    // This refers into Stack, and the brace loop below may reallocate it, so Scope must not be
    // used after that loop starts.
    const std::string &Scope = Stack.back().Scope;
    std::string Arg;
    if (Opens(Line, "Scope", &Arg)) {
      Pending = Resolve(Arg, Scope);
    } else if (Opens(Line, "Device", &Arg)) {
      Pending = Resolve(Arg, Scope);
      Out->Devices.push_back(Pending);
    } else if (Opens(Line, "PowerResource", &Arg)) {
      Pending = Resolve(Arg, Scope);
      Out->PowerResources.push_back(Pending);
    } else if (Opens(Line, "Method", &Arg)) {
      std::string Path = Resolve(Arg, Scope);
      std::vector<std::string> S = Segments(Path);
      // Matches a method directly under \_GPE whose name starts with _L, such as \_GPE._L6F. The
      // digits vary by board, so the name cannot stand in PATCHED_NAMES and is added to the
      // patched names here.
      bool GpeMethod =
          S.size() == 2 && S[0] == "_GPE" && S[1].size() == 4 && S[1][0] == '_' && S[1][1] == 'L';
      if (GpeMethod) {
        Out->GpeMethods.push_back(S[1]);
        Out->PatchedNames.push_back(Path);
      }
      Declared(Path);
      Pending = Path;
      std::string Parent;
      // Each method header sets or clears this, so a Return in some other method is never taken
      // for an address.
      AdrMethod = LastSegment(Path, &Parent) == "_ADR" ? Path : "";
    } else if (!AdrMethod.empty() && Line != "{" && Line != "}") {
      // Method (_ADR) { Return (CONSTANT) }: the address is that constant.
      uint64_t Value = 0;
      // NamedInteger expects "Name (X, VALUE)", so the text after "Return (" gets a made-up front:
      // "Return (0x00020000)" is read as "R (X, 0x00020000)". The first body line that is not a
      // lone brace settles the matter, whether it returns a constant or not.
      if (Line.compare(0, 8, "Return (") == 0 && NamedInteger("R (X, " + Line.substr(8), &Value)) {
        Out->Integers[AdrMethod] = Value;
      }
      AdrMethod.clear();
    } else if (Opens(Line, "Name", &Arg)) {
      std::string Path = Resolve(Arg, Scope);
      std::string Parent;
      std::string Name = LastSegment(Path, &Parent);
      if (Name == "_HID") {
        // Taking the text between the first two quotes reads a plain string as well as EisaId
        // ("PNP0A08"). An ID given as a bare integer has no quotes and leaves no entry.
        size_t Quote = Line.find('"');
        size_t End = Quote == std::string::npos ? Quote : Line.find('"', Quote + 1);
        if (End != std::string::npos) {
          Out->Hids[Parent] = Line.substr(Quote + 1, End - Quote - 1);
        }
      }
      uint64_t Value = 0;
      if (NamedInteger(Line, &Value)) {
        Out->Integers[Path] = Value;
      }
      auto State = POWER_LIST_STATES.find(Name);
      // The list is remembered by index, since a pointer into PowerLists would not survive its
      // growth. The next opening brace, the package's own, hands the index to its block, and the
      // lines in that block become the members.
      if (State != POWER_LIST_STATES.end()) {
        Out->PowerLists.push_back({Parent, State->second, {}});
        PendingList = Out->PowerLists.size() - 1;
      }
      Declared(Path);
      // The braces of a package or buffer open no ACPI scope, so their block keeps the scope that
      // holds the name.
      Pending = Parent;
    } else if (Stack.back().List != NO_LIST && !Line.empty() && Line != "{" && Line != "})" && Line != "}") {
      // Kept as written; resolved once every power resource of the table is known.
      std::string Member = Line;
      // The disassembler prints one member a line with a comma after all but the last, so removing
      // commas leaves the bare name.
      Member.erase(std::remove(Member.begin(), Member.end(), ','), Member.end());
      Out->PowerLists[Stack.back().List].Members.push_back(Trim(Member));
    }
    // Braces are counted on every line of the body, whichever branch took it, or the scopes would
    // drift out of step with the text.
    for (char C : Line) {
      if (C == '{') {
        // A block without a named header, such as an If or Else body, stays in the enclosing
        // scope. Pending and PendingList are cleared at once so that only the first brace after a
        // header takes them.
        Stack.push_back({Pending.empty() ? Stack.back().Scope : Pending, PendingList});
        Pending.clear();
        PendingList = NO_LIST;
      } else if (C == '}' && Stack.size() > 1) {
        Stack.pop_back();
      }
    }
  }
  // A single name segment in a package is looked up as ACPI does: in the list's scope,
  // then in each enclosing one; other names, and names no power resource of this table
  // answers, resolve as written.
  for (AmlPowerList &List : Out->PowerLists) {
    for (std::string &Member : List.Members) {
      // The name as written is needed again below, because Member is overwritten with the fallback
      // first.
      std::string Written = Member;
      Member = Resolve(Written, List.Device);
      // ACPI searches the enclosing scopes only for a single bare segment; a name with a root,
      // parent or dot in it has one fixed meaning.
      if (Written.find_first_of("\\^.") != std::string::npos) {
        continue;
      }
      // For "PXP" in a list of \_SB_.PCI0.GFX0 this tries \_SB_.PCI0.GFX0.PXP_, \_SB_.PCI0.PXP_,
      // \_SB_.PXP_ and \PXP_, and the nearest one that is a known power resource wins.
      for (std::vector<std::string> Scope = Segments(List.Device);; Scope.pop_back()) {
        std::vector<std::string> Candidate = Scope;
        Candidate.push_back(PadSegment(Written));
        if (std::find(Out->PowerResources.begin(), Out->PowerResources.end(), Join(Candidate)) !=
            Out->PowerResources.end()) {
          Member = Join(Candidate);
          break;
        }
        // The root has just been tried; leaving here also keeps the loop from popping an empty
        // vector.
        if (Scope.empty()) {
          break;
        }
      }
    }
  }
}

} // namespace

// Runs iasl (with Options) on Input, written as InputName in a fresh temporary folder,
// and reads OutputName back; false, with *Error set, when iasl fails.
bool RunIasl(const std::string &InputName, const std::string &Input, const std::vector<std::string> &Options,
             const std::string &OutputName, std::string *Output, std::string *Error) {
  const fs::path Dir = MakeRunFolder("dfiasl");
  if (Dir.empty()) {
    *Error = "no temporary directory for iasl";
    return false;
  }
  // The stream is a temporary, closed at the end of this statement, so the input is written out
  // before iasl starts.
  std::ofstream(Dir / InputName, std::ios::binary) << Input;
  RunRequest Iasl;
  Iasl.Arguments = {"iasl", "-vs"};
  Iasl.Arguments.insert(Iasl.Arguments.end(), Options.begin(), Options.end());
  Iasl.Arguments.push_back(InputName);
  Iasl.Folder = Dir.string();
  Iasl.Output = (Dir / "iasl.log").string();
  Iasl.TimeoutSeconds = TOOL_SECONDS;
  // A successful exit is not enough: the output file must exist too, or there would be nothing to
  // read back.
  bool Ok = RunProgram(Iasl).Succeeded() && fs::exists(Dir / OutputName);
  if (Ok) {
    *Output = ReadText(Dir / OutputName);
  } else {
    // The log lies in the folder removed below, so its start is copied into the message now.
    // *Output stays untouched on this path.
    std::string Words;
    for (const std::string &Option : Options) {
      Words += Option + " ";
    }
    *Error = "iasl " + Words + InputName + " failed: " + ReadText(Dir / "iasl.log").substr(0, 300);
  }
  // With an error code, remove_all does not throw on a file system error, so a failed cleanup
  // leaves the result as it is.
  std::error_code Ignored;
  fs::remove_all(Dir, Ignored);
  return Ok;
}

namespace {

void Add(OsResult *Result, const std::string &Check, bool Passed, const std::string &Detail) {
  Result->Checks.push_back({Check, Passed, Detail});
}

// The probe devices are numbered with three hexadecimal digits after the Q; a 4097th name would
// need a fourth and make a segment longer than ACPI's four characters.
constexpr size_t PROBE_MAX_NAMES = 0x1000; // Q000..QFFF
// Bit 0 of an ACPI _STA value: the device is present.
constexpr uint32_t ACPI_STA_PRESENT = 0x1;

// Base 0 accepts decimal and 0x forms alike: "15" and "0xF" both have bit 0 set and mean present,
// "0" means absent. Empty or unreadable text counts as absent.
bool PresentStatus(const std::string &Status) {
  try {
    return (std::stoul(Status, nullptr, 0) & ACPI_STA_PRESENT) != 0;
  } catch (const std::exception &) {
    return false;
  }
}

// The result points into Os.Devices, so it lasts only as long as that vector is unchanged; null
// when Linux reported no such path.
const OsDevice *FindDevice(const OsReport &Os, const std::string &Path) {
  for (const OsDevice &D : Os.Devices) {
    if (D.Path == Path) {
      return &D;
    }
  }
  return nullptr;
}

// PWR lines name power resources as sysfs does, while the disassembly gives ACPI paths. A name
// with no device comes back unchanged, so that it shows up in the failed check's detail.
std::string PathOfSysfsName(const OsReport &Os, const std::string &Name) {
  for (const OsDevice &D : Os.Devices) {
    if (D.Name == Name) {
      return D.Path;
    }
  }
  return Name;
}

std::string List(const std::vector<std::string> &Items) {
  std::string Text;
  for (const std::string &I : Items) {
    Text += (Text.empty() ? "" : ", ") + I;
  }
  return Text.empty() ? "none" : Text;
}

// "ACPI: 3 ACPI AML tables successfully acquired and loaded": the count, or -1.
int LoadedTableCount(const OsReport &Os) {
  for (const std::string &Line : Os.Log) {
    size_t At = Line.find(" ACPI AML tables successfully acquired and loaded");
    if (At == std::string::npos) {
      continue;
    }
    // At is the blank after the number, so the search for the blank before it starts one character
    // earlier. In "ACPI: 3 ACPI AML tables" the blanks are at 5 and 7, which leaves "3".
    size_t Start = Line.rfind(' ', At - 1);
    try {
      return std::stoi(Line.substr(Start + 1, At - Start - 1));
    } catch (const std::exception &) {
      return -1;
    }
  }
  return -1;
}

void CheckTable(const PublishedSsdt &Ssdt, const OsReport &Os, OsResult *Result) {
  // A table is found by its OEM table ID; of several with one ID, the identical one.
  const std::vector<uint8_t> *Held = nullptr;
  std::string Sysfs;
  for (const auto &[Name, Bytes] : Os.Tables) {
    // The first table with the ID is held for now and only an identical one replaces it, so a
    // mismatch is reported against the first.
    if (OemTableId(Bytes) == Ssdt.OemTableId && (Held == nullptr || Bytes == Ssdt.Table)) {
      Held = &Bytes;
      Sysfs = Name;
    }
  }
  std::string Check = Ssdt.OemTableId + " is the table Linux holds";
  if (Held == nullptr) {
    Add(Result, Check, false, "no table with this OEM table ID in /sys/firmware/acpi/tables");
  } else if (*Held != Ssdt.Table) {
    Add(Result, Check, false,
        Sysfs + " differs from the published table (" + std::to_string(Held->size()) + " bytes against " +
            std::to_string(Ssdt.Table.size()) + ")");
  } else {
    Add(Result, Check, true, Sysfs + ", " + std::to_string(Held->size()) + " bytes, byte for byte");
  }
}

// Plain names of table Id: present in Linux's namespace when the probe device asking
// for each is.
void CheckNames(const std::string &Id, const std::string &What, const std::vector<std::string> &Paths,
                const OsReport &Os, const std::vector<OsProbeName> &Probes, OsResult *Result) {
  // A table without names of this kind gets no check at all, rather than one that passes on
  // nothing.
  if (Paths.empty()) {
    return;
  }
  std::string Check = Id + " " + What + " are in the namespace";
  if (Probes.empty()) {
    // Without a probe, sysfs cannot tell: they are in the table Linux loaded.
    Add(Result, Check, true, "not probed; held in the table Linux loaded: " + List(Paths));
    return;
  }
  std::vector<std::string> Absent;
  for (const std::string &Path : Paths) {
    auto It = std::find_if(Probes.begin(), Probes.end(),
                           [&](const OsProbeName &P) { return P.Table == Id && P.Path == Path; });
    // A name outside the probe list, for example one beyond PROBE_MAX_NAMES, fails the check,
    // since nothing shows that Linux has it.
    if (It == Probes.end()) {
      Absent.push_back(Path + " (not probed)");
      continue;
    }
    // The position in Probes is the device number: entry 2 was asked about by \_SB_.DFPR.Q002.
    // Probes must therefore be the very list, in the same order, that OsProbeTable was given.
    const OsDevice *D = FindDevice(Os, OsProbeDevicePath((size_t)(It - Probes.begin())));
    if (D == nullptr || !PresentStatus(D->Status)) {
      Absent.push_back(Path);
    }
  }
  Add(Result, Check, Absent.empty(), Absent.empty() ? List(Paths) : "absent: " + List(Absent));
}

// Disassembles the published table and holds each thing it declares against what Linux reported. A
// table that iasl cannot read gets one failed check and nothing further, since there are no names
// to compare.
void CheckNamespace(const PublishedSsdt &Ssdt, const OsReport &Os, const std::vector<OsProbeName> &Probes,
                    OsResult *Result) {
  TableNamespace Ns = DisassembleNamespace(Ssdt.Table);
  const std::string &Id = Ssdt.OemTableId;
  if (!Ns.Error.empty()) {
    Add(Result, Id + " disassembles", false, Ns.Error);
    return;
  }
  std::vector<std::string> Missing, Found;
  for (const std::vector<std::string> *Kind : {&Ns.Devices, &Ns.PowerResources}) {
    for (const std::string &Path : *Kind) {
      (FindDevice(Os, Path) != nullptr ? Found : Missing).push_back(Path);
    }
  }
  if (!Found.empty() || !Missing.empty()) {
    Add(Result, Id + " objects are in the namespace", Missing.empty(),
        Missing.empty() ? List(Found) : "missing: " + List(Missing));
  }
  for (const auto &[Path, Hid] : Ns.Hids) {
    const OsDevice *D = FindDevice(Os, Path);
    Add(Result, Id + " " + Path + " has _HID " + Hid, D != nullptr && D->Hid == Hid,
        D == nullptr ? "no such device" : "Linux reads _HID " + (D->Hid.empty() ? "none" : D->Hid));
  }
  for (const AmlPowerList &L : Ns.PowerLists) {
    const OsDevice *D = FindDevice(Os, L.Device);
    std::vector<std::string> Seen;
    if (D != nullptr && D->PowerLists.count(L.State) != 0) {
      for (const std::string &Member : D->PowerLists.at(L.State)) {
        Seen.push_back(PathOfSysfsName(Os, Member));
      }
    }
    // Sorted copies are compared, so order does not matter but a missing, extra or repeated member
    // does; the messages keep the original order.
    std::vector<std::string> Want = L.Members, Got = Seen;
    std::sort(Want.begin(), Want.end());
    std::sort(Got.begin(), Got.end());
    Add(Result, Id + " " + L.Device + " needs " + List(L.Members) + " in " + L.State,
        D != nullptr && Want == Got, D == nullptr ? "no such device" : "Linux lists " + List(Seen));
  }
  for (const std::string &Gpe : Ns.GpeMethods) {
    // "_L6F" leaves "6F", which must match the spelling of the number in the report's GPE lines.
    std::string Number = Gpe.substr(2);
    auto It = Os.Gpes.find(Number);
    Add(Result, Id + " " + Gpe + " handles GPE 0x" + Number, It != Os.Gpes.end(),
        It == Os.Gpes.end() ? "the GPE has no handler" : "gpe" + Number + ":" + It->second);
  }
  // Placeholders stay ordinary objects: a kept XPRn gives its device no power list.
  std::vector<std::string> Kept;
  for (const AmlPlaceholder &P : Ns.Placeholders) {
    Kept.push_back(P.Path);
    auto State = POWER_LIST_PLACEHOLDERS.find(P.Name);
    if (State == POWER_LIST_PLACEHOLDERS.end()) {
      continue;
    }
    // A device may carry both a kept XPRn and a real _PRx for the same state; Linux then rightly
    // lists power resources, so the absence test applies only when the table declares no such
    // list.
    bool Declared = std::any_of(Ns.PowerLists.begin(), Ns.PowerLists.end(), [&](const AmlPowerList &L) {
      return L.Device == P.Scope && L.State == State->second;
    });
    const OsDevice *D = FindDevice(Os, P.Scope);
    if (!Declared && D != nullptr) {
      Add(Result, Id + " " + P.Path + " stays a placeholder", D->PowerLists.count(State->second) == 0,
          D->PowerLists.count(State->second) == 0 ? "no " + State->second + " power list"
                                                  : "Linux lists a " + State->second + " power list");
    }
  }
  CheckNames(Id, "patched names", Ns.PatchedNames, Os, Probes, Result);
  CheckNames(Id, "kept placeholders", Kept, Os, Probes, Result);
}

} // namespace

OsReport ParseOsReport(const std::string &SerialLog) {
  OsReport Os;
  // Each kind's fields; the last one takes the rest of the line, '|' included.
  const std::map<std::string, size_t> FIELDS = {{"BEGIN", 2}, {"END", 2}, {"TABLE", 4}, {"DEV", 6},
                                                {"PWR", 5},   {"GPE", 4}, {"LOG", 3}};
  // Works line by line and keeps whatever is readable; lines of an unknown kind or with too few
  // fields are passed over, so a cut-off report still yields its earlier items.
  for (const std::string &Line : ReportLines(SerialLog, "DFOS|")) {
    size_t Start = Line.find('|') + 1; // past "DFOS|"
    std::string Kind = Line.substr(Start, Line.find('|', Start) - Start);
    auto Count = FIELDS.find(Kind);
    if (Count == FIELDS.end()) {
      continue;
    }
    std::vector<std::string> F = SplitBars(Line, Count->second);
    if (F.size() < Count->second) {
      continue;
    }
    try {
      if (Kind == "BEGIN") {
        Os.Begun = true;
      } else if (Kind == "END") {
        Os.Ended = true;
      } else if (Kind == "TABLE") {
        Os.Tables.emplace_back(F[2], FromHex(F[3]));
      } else if (Kind == "DEV") {
        Os.Devices.push_back(OsDevice{F[2], F[3], F[4], F[5], {}});
      } else if (Kind == "PWR") {
        // Power lists attach to devices already read, so a device's DEV line must come before its
        // PWR lines; a PWR line for an unknown name is dropped.
        for (OsDevice &D : Os.Devices) {
          if (D.Name == F[2]) {
            D.PowerLists[F[3]].push_back(F[4]);
          }
        }
      } else if (Kind == "GPE") {
        // A second line for the same GPE replaces the first.
        Os.Gpes[F[2]] = Trim(F[3]);
      } else if (Kind == "LOG") {
        Os.Log.push_back(F[2]);
      }
    } catch (const std::exception &) {
      // A damaged line leaves its item out; the checks then say what is missing.
    }
  }
  return Os;
}

TableNamespace DisassembleNamespace(const std::vector<uint8_t> &Table) {
  TableNamespace Ns;
  std::string Dsl;
  // The table travels as a std::string built from its byte range, which keeps zero bytes. When
  // iasl fails, Ns holds only the error, and callers test Ns.Error before using the rest.
  if (RunIasl("table.aml", std::string(Table.begin(), Table.end()), {"-d"}, "table.dsl", &Dsl, &Ns.Error)) {
    ReadDisassembly(Dsl, &Ns);
  }
  return Ns;
}

std::vector<TableNamespace> DisassembleNamespaces(const std::vector<std::vector<uint8_t>> &Tables) {
  // A process for each table costs about 1.5 ms, which is what several hundred tables
  // take; iasl -d takes many files at once. It disassembles each on its own but keeps
  // one namespace for all of them, so a table that declares again what an earlier one
  // of its batch declares fails there: each table that has no disassembly from the
  // batch is done alone, where its own error is the one said.
  constexpr size_t BATCH = 256; // files on one command line
  // Out and Done run parallel to Tables, so the results keep the input order whether a table was
  // read from a batch or alone.
  std::vector<TableNamespace> Out(Tables.size());
  std::vector<bool> Done(Tables.size());
  for (size_t First = 0; First < Tables.size(); First += BATCH) {
    const fs::path Dir = MakeRunFolder("dfiasl");
    if (Dir.empty()) {
      // Without a folder the remaining tables simply stay undone, and the last loop takes them one
      // at a time.
      break;
    }
    RunRequest Iasl;
    Iasl.Arguments = {"iasl", "-vs", "-d"};
    // 600 tables make batches of 0 to 255, 256 to 511 and 512 to 599.
    size_t Last = std::min(Tables.size(), First + BATCH);
    for (size_t I = First; I < Last; I++) {
      char Name[24];
      // File names count from the start of the batch, so table 256 is t0000.aml again in its own
      // folder. The loop that reads the .dsl files must number them the same way.
      std::snprintf(Name, sizeof(Name), "t%04zu.aml", I - First);
      std::ofstream(Dir / Name, std::ios::binary)
          .write(reinterpret_cast<const char *>(Tables[I].data()), (std::streamsize)Tables[I].size());
      Iasl.Arguments.push_back(Name);
    }
    Iasl.Folder = Dir.string();
    Iasl.Output = (Dir / "iasl.log").string();
    Iasl.TimeoutSeconds = TOOL_SECONDS;
    // Its status is not looked at: a table it could not disassemble has no .dsl.
    RunProgram(Iasl);
    for (size_t I = First; I < Last; I++) {
      char Name[24];
      std::snprintf(Name, sizeof(Name), "t%04zu.dsl", I - First);
      std::string Dsl = ReadText(Dir / Name);
      // Empty text means no disassembly, and the table is left for the single run below.
      if (!Dsl.empty()) {
        ReadDisassembly(Dsl, &Out[I]);
        Done[I] = true;
      }
    }
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
  }
  for (size_t I = 0; I < Tables.size(); I++) {
    if (!Done[I]) {
      Out[I] = DisassembleNamespace(Tables[I]);
    }
  }
  return Out;
}

// Index 10 gives \_SB_.DFPR.Q00A. OsProbeTable names its devices with this and CheckNames looks
// them up with it, so both sides change together. Index must stay below PROBE_MAX_NAMES.
std::string OsProbeDevicePath(size_t Index) {
  char Name[8];
  std::snprintf(Name, sizeof(Name), "Q%03zX", Index);
  return std::string("\\_SB_.DFPR.") + Name;
}

// The order of the result fixes which probe device asks about which name: table by table, patched
// names before placeholders. A table that does not disassemble adds no names.
std::vector<OsProbeName> OsProbeNames(const BootOutcome &Predicted) {
  std::vector<OsProbeName> Names;
  for (const PublishedSsdt &S : Predicted.Ssdts) {
    if (S.Table.empty()) {
      continue;
    }
    TableNamespace Ns = DisassembleNamespace(S.Table);
    for (const std::string &Path : Ns.PatchedNames) {
      Names.push_back({S.OemTableId, Path, true});
    }
    for (const AmlPlaceholder &P : Ns.Placeholders) {
      Names.push_back({S.OemTableId, P.Path, false});
    }
  }
  if (Names.size() > PROBE_MAX_NAMES) {
    Names.resize(PROBE_MAX_NAMES);
  }
  return Names;
}

std::vector<uint8_t> OsProbeTable(const std::vector<OsProbeName> &Names, std::string *Error) {
  std::ostringstream Asl;
  Asl << "DefinitionBlock (\"\", \"SSDT\", 2, \"DFPROB\", \"NAMES\", 0x00000001)\n{\n";
  std::set<std::string> Externals;
  for (const OsProbeName &N : Names) {
    // Two tables can hold the same path. Each entry still gets its own probe device, but the path
    // is declared External just once.
    if (Externals.insert(N.Path).second) {
      Asl << "    External (" << N.Path << ", UnknownObj)\n";
    }
  }
  Asl << "    Scope (\\_SB)\n    {\n        Device (DFPR)\n        {\n";
  for (size_t I = 0; I < Names.size(); I++) {
    std::string Device = OsProbeDevicePath(I);
    // CondRefOf tests whether the name exists without failing when it does not. Existence thus
    // becomes a device status: 0x0F has the present bit that PresentStatus looks for, Zero does
    // not.
    Asl << "            Device (" << Device.substr(Device.rfind('.') + 1) << ")\n            {\n"
        << "                Method (_STA, 0, NotSerialized)\n                {\n"
        << "                    If (CondRefOf (" << Names[I].Path << "))\n                    {\n"
        << "                        Return (0x0F)\n                    }\n"
        << "                    Return (Zero)\n                }\n            }\n";
  }
  Asl << "        }\n    }\n}\n";

  std::string Aml;
  if (!RunIasl("probe.asl", Asl.str(), {}, "probe.aml", &Aml, Error)) {
    return {};
  }
  return std::vector<uint8_t>(Aml.begin(), Aml.end());
}

namespace {

// Appends one entry of a cpio archive in the "newc" format. Padding is counted from the start of
// *Out, so the archive must begin at offset 0 of the vector.
void AppendNewc(std::vector<uint8_t> *Out, const std::string &Name, uint32_t Mode,
                const std::vector<uint8_t> &Data, uint32_t Inode) {
  char Header[111];
  // The magic and 13 fields of eight hexadecimal digits make 6 + 104 = 110 characters; the 111th
  // byte is snprintf's terminator and is not copied. The name size includes the closing zero, so
  // "kernel" is stored as 7.
  std::snprintf(Header, sizeof(Header), "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", Inode,
                Mode, 0u, 0u, 1u, 0u, (uint32_t)Data.size(), 0u, 0u, 0u, 0u, (uint32_t)Name.size() + 1, 0u);
  Out->insert(Out->end(), Header, Header + 110);
  Out->insert(Out->end(), Name.begin(), Name.end());
  Out->push_back(0);
  // The data must start on a multiple of four: for "kernel" as the first entry, 110 + 7 = 117
  // bytes are filled up to 120.
  while (Out->size() % 4 != 0) {
    Out->push_back(0);
  }
  Out->insert(Out->end(), Data.begin(), Data.end());
  // Aligns the next header the same way.
  while (Out->size() % 4 != 0) {
    Out->push_back(0);
  }
}

} // namespace

// Linux takes ACPI tables from kernel/firmware/acpi in an uncompressed cpio archive at the front
// of the initramfs, so this result has to precede the ordinary one.
std::vector<uint8_t> EarlyAcpiArchive(const std::vector<uint8_t> &Table) {
  // Octal file modes: the type bits (040000 directory, 0100000 regular file) with the permissions
  // 755 and 644.
  constexpr uint32_t DIRECTORY = 0040755, REGULAR = 0100644;
  std::vector<uint8_t> Out;
  uint32_t Inode = 1;
  // Parent folders come before what they contain, since an unpacker creates entries in archive
  // order.
  for (const char *Dir : {"kernel", "kernel/firmware", "kernel/firmware/acpi"}) {
    AppendNewc(&Out, Dir, DIRECTORY, {}, Inode++);
  }
  AppendNewc(&Out, "kernel/firmware/acpi/dfprobe.aml", REGULAR, Table, Inode++);
  // An entry with this name marks the end of a cpio archive.
  AppendNewc(&Out, "TRAILER!!!", 0, {}, 0);
  return Out;
}

// "ACPI BIOS Error" needs its own marker because it does not contain "ACPI Error". "AE_" catches
// lines that only quote an ACPICA status such as AE_NOT_FOUND.
bool IsAcpiProblem(const std::string &LogLine) {
  for (const char *Marker : {"ACPI Error", "ACPI BIOS Error", "ACPI Warning", "ACPI BIOS Warning",
                             "ACPI Exception", "ACPI BIOS Exception", "[Firmware Bug]", "AE_"}) {
    if (LogLine.find(Marker) != std::string::npos) {
      return true;
    }
  }
  return false;
}

OsResult CheckOperatingSystem(const BootOutcome &Outcome, const OsReport &Os,
                              const std::vector<OsProbeName> &Probes) {
  OsResult Result;
  // A missing or incomplete report sets Failure but does not stop the checks; they still run on
  // whatever arrived.
  Result.Ran = Os.Begun && Os.Ended;
  if (!Os.Begun) {
    Result.Failure = "the operating system sent no report";
  } else if (!Os.Ended) {
    Result.Failure = "the operating system's report is incomplete";
  }

  // Pointers into Outcome.Ssdts, without the entries that have no table bytes; Outcome must stay
  // unchanged while they are in use.
  std::vector<const PublishedSsdt *> Installed;
  for (const PublishedSsdt &S : Outcome.Ssdts) {
    if (!S.Table.empty()) {
      Installed.push_back(&S);
    }
  }
  for (const PublishedSsdt *S : Installed) {
    CheckTable(*S, Os, &Result);
  }
  // Every table the driver's templates carry is one the report accounts for.
  std::set<std::string> Reported;
  for (const PublishedSsdt *S : Installed) {
    Reported.insert(S->OemTableId);
  }
  for (const auto &[Name, Bytes] : Os.Tables) {
    std::string Id = OemTableId(Bytes);
    // The reverse direction of CheckTable: a table in Linux with the display OEM ID that the boot
    // outcome does not list fails here. Tables from other makers are ignored.
    if (Reported.count(Id) == 0 && OemId(Bytes) == DISPLAY_SSDT_OEM_ID) {
      Add(&Result, Id + " is in the boot report", false,
          Name + " is a display SSDT the report does not hold");
    }
  }

  std::vector<std::string> Problems;
  for (const std::string &Line : Os.Log) {
    if (IsAcpiProblem(Line)) {
      Problems.push_back(Line);
    }
  }
  // With no log lines at all this passes, but the count below then stays at -1 and fails.
  Add(&Result, "the kernel log has no ACPI error or warning", Problems.empty(),
      Problems.empty() ? std::to_string(Os.Log.size()) + " ACPI lines read" : List(Problems));
  // The DSDT and every SSDT.
  int Loaded = LoadedTableCount(Os);
  // With two TABLE lines read, Linux must say it loaded 3. A damaged TABLE line is missing from
  // Os.Tables and lowers the expected number, so the check fails then as well.
  int Expected = 1 + (int)Os.Tables.size();
  Add(&Result, "Linux loaded every AML table", Loaded == Expected,
      Loaded < 0 ? "the kernel did not say how many AML tables it loaded"
                 : std::to_string(Loaded) + " loaded of " + std::to_string(Expected) + " (the DSDT and " +
                       std::to_string(Os.Tables.size()) + " SSDTs)");

  if (!Probes.empty()) {
    // DFPROB is the OEM ID that OsProbeTable writes into its header, which the kernel prints when
    // it lists the table. If the probe was not loaded, the name checks below fail as absent, and
    // this check tells why.
    bool Loaded = std::any_of(Os.Log.begin(), Os.Log.end(), [](const std::string &Line) {
      return Line.find(" DFPROB ") != std::string::npos;
    });
    Add(&Result, "Linux loaded the name probe", Loaded,
        Loaded ? std::to_string(Probes.size()) + " names asked about" : "no DFPROB table in the kernel log");
  }
  for (const PublishedSsdt *S : Installed) {
    CheckNamespace(*S, Os, Probes, &Result);
  }
  return Result;
}

} // namespace df
