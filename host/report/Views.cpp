// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Views.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "FileWrite.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

// Strings come out bare, null as "-", and other values as their JSON text, so the number 3 gives
// "3". Callers test contains() first wherever a key may be absent.
std::string Text(const ojson &J) {
  return J.is_string() ? J.get<std::string>() : J.is_null() ? "-" : J.dump();
}

// What the report says each PCI location is to the driver: the entries found there or
// looked for there, and the root ports the entries name.
struct Roles {
  std::map<std::string, std::vector<std::string>> At; // location -> labels
  std::vector<std::string> Missing;                   // entries whose place holds nothing
  std::set<std::string> Found;                        // locations of found entries
  std::set<std::string> OtherVendor;
};

Roles RolesOf(const ojson &R) {
  Roles Out;
  // A report without decisions yields empty roles, so the topology is still drawn, only without
  // labels or colours.
  if (!R.contains("decisions") || R["decisions"].is_null()) {
    return Out;
  }
  // Primary is keyed by entry index, because an entry learns whether it is primary from the
  // separate device list. An entry with no device there reads as false through operator[].
  std::map<int, bool> Primary;
  for (const auto &D : R["devices"]) {
    Primary[D["entry"].get<int>()] = D["primary"].get<bool>();
  }
  for (const auto &E : R["decisions"]["scan"]["entries"]) {
    if (E["kind"].is_null()) {
      continue;
    }
    int Index = E["entry"].get<int>();
    std::string Name = "entry " + std::to_string(Index) + " " + Text(E["kind"]);
    const ojson &V = E["values"];
    // The root port is labelled whether or not the entry itself was found, so a failed search
    // still shows which port it was tied to.
    if (V.contains("rootPort")) {
      Out.At[Text(V["rootPort"])].push_back("root port of " + Name);
    }
    std::string Where = V.contains("location") ? Text(V["location"]) : "";
    bool Found = E["found"].get<bool>();
    if (Found) {
      bool Other = Text(E["reason"]).find("OTHER_VENDOR") != std::string::npos;
      Out.At[Where].push_back(Name + ": found" + (Primary[Index] ? ", PRIMARY" : "") +
                              (Other ? ", OTHER_VENDOR" : ""));
      Out.Found.insert(Where);
      if (Other) {
        Out.OtherVendor.insert(Where);
      }
    } else if (!Where.empty()) {
      // An entry with a known place but no device is recorded twice: as a label, which shows if
      // some function sits at that location, and in Missing, which is listed in either case.
      Out.At[Where].push_back(Name + ": looked for here, not found");
      Out.Missing.push_back(Name + ": " + Text(E["reason"]));
    } else {
      Out.Missing.push_back(Name + ": " + Text(E["reason"]));
    }
  }
  return Out;
}

struct Node {
  std::string Location, Ids, What;
  // -1 means no secondary bus was reported. Since it is below every bus number, Branch never
  // descends from such a node, and TopologyDot never takes it as a parent.
  int Secondary = -1;
  uint64_t Rom = 0;
};

std::vector<Node> NodesOf(const ojson &R) {
  std::vector<Node> Out;
  for (const auto &P : R["pci"]) {
    Node N;
    N.Location = Text(P["location"]);
    // Drops the first two characters of each ID: "0x1234" and "0xabcd" become "1234:abcd". Both
    // texts must have at least two characters, or substr throws.
    N.Ids = Text(P["vendor"]).substr(2) + ":" + Text(P["deviceId"]).substr(2);
    N.What = "class " + Text(P["class"]);
    if (P.contains("secondaryBus") && !P["secondaryBus"].is_null()) {
      // Base 0 lets strtol follow the text's own prefix, so "0x0a" gives 10. BusOf reads the bus
      // in a location as bare hexadecimal, and the two numbers are then comparable.
      N.Secondary = (int)std::strtol(Text(P["secondaryBus"]).c_str(), nullptr, 0);
      N.What = "bridge to bus " + Text(P["secondaryBus"]);
    }
    N.Rom = P["romSize"].is_number() ? P["romSize"].get<uint64_t>() : 0;
    Out.push_back(N);
  }
  return Out;
}

// The bus is the first two hexadecimal digits of the location: "3a:00.0" gives 58.
int BusOf(const std::string &Location) {
  return (int)std::strtol(Location.substr(0, 2).c_str(), nullptr, 16);
}

// Draws one bus and recurses into the buses behind its bridges. Seen is shared by the whole
// drawing: it stops loops and afterwards tells TopologyText which buses have been drawn.
void Branch(const std::vector<Node> &Nodes, const Roles &Roles, int Bus, const std::string &Indent,
            std::set<int> &Seen, std::ostringstream &Out) {
  if (!Seen.insert(Bus).second) {
    return; // a bridge pointing back at a bus already drawn
  }
  // The bus's functions are gathered before any is printed, because the last one needs a different
  // branch mark and leaves no vertical bar under itself.
  std::vector<const Node *> On;
  for (const Node &N : Nodes) {
    if (BusOf(N.Location) == Bus) {
      On.push_back(&N);
    }
  }
  for (size_t I = 0; I < On.size(); I++) {
    const Node &N = *On[I];
    bool Last = I + 1 == On.size();
    Out << Indent << (Last ? "\\- " : "+- ") << N.Location << "  " << N.Ids << "  " << N.What;
    if (N.Rom != 0) {
      Out << "  ROM " << N.Rom << " bytes";
    }
    auto It = Roles.At.find(N.Location);
    if (It != Roles.At.end()) {
      std::string Labels;
      for (const std::string &L : It->second) {
        Labels += (Labels.empty() ? "" : "; ") + L;
      }
      Out << "  <- " << Labels;
    }
    Out << "\n";
    // A bridge's secondary bus is numbered above the bus it sits on. The test passes over
    // functions that are no bridge (-1) and bridges whose secondary bus is still 0.
    if (N.Secondary > Bus) {
      Branch(Nodes, Roles, N.Secondary, Indent + (Last ? "   " : "|  "), Seen, Out);
    }
  }
}

// Makes a DOT string. Only double quotes are escaped; backslashes pass through, because the labels
// carry a backslash and an n that dot must read as a line break.
std::string Quote(const std::string &S) {
  std::string Out = "\"";
  for (char C : S) {
    Out += C == '"' ? std::string("\\\"") : std::string(1, C);
  }
  return Out + "\"";
}

// What an array element is, rather than where it stands: a table by its OEM table ID, a
// patch by its offset and the name it replaced, an entry by its index, a write by its
// location. "" when the element names nothing, and the array is compared by position.
std::string IdentityOf(const ojson &E) {
  if (!E.is_object()) {
    return "";
  }
  // A key holding null counts as absent, so the search for an identity moves on to the next
  // candidate.
  auto Has = [&](const char *K) { return E.contains(K) && !E[K].is_null(); };
  // The order of these tests decides the identity when an element has several of the keys: one
  // with both "oemTableId" and "name" goes by its table ID.
  if (Has("oemTableId")) {
    return Text(E["oemTableId"]);
  }
  if (Has("offset") && Has("old")) {
    return Text(E["offset"]) + " " + Text(E["old"]);
  }
  if (Has("op") && Has("location")) {
    return Text(E["op"]) + " " + Text(E["location"]) + (Has("register") ? " " + Text(E["register"]) : "");
  }
  for (const char *K : {"index", "entry"}) {
    if (Has(K)) {
      return std::string("entry ") + Text(E[K]);
    }
  }
  // The first key present wins, so an element with both "location" and "name" is known by its
  // location.
  for (const char *K : {"location", "name", "code", "pass", "step", "check"}) {
    if (Has(K)) {
      return Text(E[K]);
    }
  }
  return "";
}

// The elements of an array under their identities, the second of two alike marked "#2".
std::vector<std::pair<std::string, const ojson *>> Identified(const ojson &Array) {
  std::vector<std::pair<std::string, const ojson *>> Out;
  std::map<std::string, int> Seen;
  for (size_t I = 0; I < Array.size(); I++) {
    std::string Id = IdentityOf(Array[I]);
    // One nameless element gives up identities for the whole array; a mix of names and positions
    // could not be matched. Differences tells this result from an empty array by looking at the
    // array's own size.
    if (Id.empty()) {
      return {};
    }
    // Three elements with identity X become "X", "X #2" and "X #3", so repeats are paired with the
    // other report's repeats in order of appearance.
    int N = ++Seen[Id];
    Out.push_back({N == 1 ? Id : Id + " #" + std::to_string(N), &Array[I]});
  }
  return Out;
}

// One differing value. InA and InB keep a missing key apart from a key that is present and null,
// since A or B is a null value in both cases.
struct Leaf {
  std::string Path;
  ojson A, B;
  bool InA = true, InB = true;
};

// Walks both reports together and appends a Leaf for each place where they part. A value that only
// one side has is recorded whole, without descending into it.
void Differences(const ojson &A, const ojson &B, bool InA, bool InB, const std::string &Path,
                 std::vector<Leaf> &Out) {
  // What names the boot rather than its outcome.
  static const std::set<std::string> Skipped = {"board",       "world",  "firmwareWorld",
                                                "worldReason", "caller", "operatingSystem"};
  if (!InA || !InB) {
    Out.push_back({Path, A, B, InA, InB});
    return;
  }
  if (A.is_object() && B.is_object()) {
    // In the report's own order, then any key only B has.
    std::vector<std::string> Order;
    for (auto It = A.begin(); It != A.end(); ++It) {
      Order.push_back(It.key());
    }
    for (auto It = B.begin(); It != B.end(); ++It) {
      if (!A.contains(It.key())) {
        Order.push_back(It.key());
      }
    }
    for (const std::string &K : Order) {
      // Skipped applies at every depth, so a "caller" inside a nested element is ignored just as a
      // "world" at the top is.
      if (Skipped.count(K) == 0) {
        Differences(A.contains(K) ? A[K] : ojson(), B.contains(K) ? B[K] : ojson(), A.contains(K),
                    B.contains(K), Path + (Path.empty() ? "" : ".") + K, Out);
      }
    }
    return;
  }
  auto Scalars = [](const ojson &J) {
    return std::all_of(J.begin(), J.end(), [](const ojson &E) { return !E.is_structured(); });
  };
  // A list of flag names or post codes is one value.
  if (A.is_array() && B.is_array() && !(Scalars(A) && Scalars(B))) {
    auto IdA = Identified(A), IdB = Identified(B);
    // When either array has nameless elements, both are compared by position: with 2 elements
    // against 3, "[0]" and "[1]" are compared and "[2]" is only in B.
    if ((IdA.empty() && !A.empty()) || (IdB.empty() && !B.empty())) {
      for (size_t I = 0; I < std::max(A.size(), B.size()); I++) {
        Differences(I < A.size() ? A[I] : ojson(), I < B.size() ? B[I] : ojson(), I < A.size(), I < B.size(),
                    Path + "[" + std::to_string(I) + "]", Out);
      }
      return;
    }
    // Matching by identity keeps an element inserted in the middle from making all later ones
    // differ. It also means that a mere change of order among differently named elements is no
    // difference.
    std::map<std::string, const ojson *> InBById(IdB.begin(), IdB.end());
    std::set<std::string> InAIds;
    for (const auto &[Id, E] : IdA) {
      InAIds.insert(Id);
      auto It = InBById.find(Id);
      Differences(*E, It == InBById.end() ? ojson() : *It->second, true, It != InBById.end(),
                  Path + "[" + Id + "]", Out);
    }
    for (const auto &[Id, E] : IdB) {
      if (InAIds.count(Id) == 0) {
        Differences(ojson(), *E, false, true, Path + "[" + Id + "]", Out);
      }
    }
    return;
  }
  // Reached by scalars, by lists of scalars and by values of different types, such as an object
  // against null. The two are compared and recorded whole.
  if (A != B) {
    Out.push_back({Path, A, B, true, true});
  }
}

// The thing a difference belongs to: the path up to its first element, or its first two
// keys.
std::string UnitOf(const std::string &Path) {
  // "tables[X].patches[Y].old" belongs to "tables[X]": the first bracket ends the unit, so nested
  // differences are gathered under the outermost element.
  size_t Bracket = Path.find('[');
  if (Bracket != std::string::npos) {
    size_t Close = Path.find(']', Bracket);
    return Path.substr(0, Close + 1);
  }
  // Without brackets, "a.b.c" gives "a.b". With fewer than two dots Second is npos, and substr
  // returns the whole path.
  size_t Dot = Path.find('.');
  size_t Second = Dot == std::string::npos ? Dot : Path.find('.', Dot + 1);
  return Path.substr(0, Second);
}

// Where a unit is listed: what the driver did, why (decisions), the warnings, and the
// report's views of the same outcome (the subsystem IDs are writes already listed, the
// devices the device table after the scan, the namespace a check of the tables).
std::string GroupOf(const std::string &Unit) {
  // The group depends on the top key alone: "devices[entry 0]" and "devices" both go to "views". A
  // key not named here falls under "changes", so new report fields are listed there.
  std::string Top = Unit.substr(0, Unit.find_first_of(".["));
  if (Top == "decisions" || Top == "warnings") {
    return Top;
  }
  return Top == "subsystemIds" || Top == "devices" || Top == "namespace" ? "views" : "changes";
}

std::string Short(const ojson &J) {
  std::string S = J.is_string() ? J.get<std::string>() : J.dump();
  // The result never exceeds 160 characters: a text of 161 is cut to 157 plus three dots.
  return S.size() > 160 ? S.substr(0, 157) + "..." : S;
}

} // namespace

std::string TopologyText(const ojson &R) {
  std::vector<Node> Nodes = NodesOf(R);
  Roles Roles = RolesOf(R);
  std::ostringstream Out;
  std::set<int> Seen;
  Out << "bus 00\n";
  Branch(Nodes, Roles, 0, "", Seen, Out);
  // Functions on buses no bridge leads to.
  for (const Node &N : Nodes) {
    int Bus = BusOf(N.Location);
    // Branch enters the bus into Seen, so further functions on the same unreachable bus do not
    // print its heading again.
    if (Seen.count(Bus) == 0) {
      Out << "bus " << N.Location.substr(0, 2) << " (no bridge leads here)\n";
      Branch(Nodes, Roles, Bus, "", Seen, Out);
    }
  }
  for (const std::string &M : Roles.Missing) {
    Out << "not found: " << M << "\n";
  }
  return Out.str();
}

std::string TopologyDot(const ojson &R) {
  std::vector<Node> Nodes = NodesOf(R);
  Roles Roles = RolesOf(R);
  std::ostringstream Out;
  Out << "digraph topology {\n  rankdir=LR;\n  node [shape=box, fontname=\"monospace\"];\n";
  Out << "  root [label=\"host bridge\\nbus 00\", shape=ellipse];\n";
  for (const Node &N : Nodes) {
    // The line breaks in a label are a backslash and an n, two characters that dot interprets, not
    // real newlines.
    std::string Label = N.Location + "\\n" + N.Ids + "\\n" + N.What;
    if (N.Rom != 0) {
      Label += "\\nROM " + std::to_string(N.Rom) + " bytes";
    }
    auto It = Roles.At.find(N.Location);
    if (It != Roles.At.end()) {
      for (const std::string &L : It->second) {
        Label += "\\n" + L;
      }
    }
    // The first match decides the colour: a device of another vendor is also in Found, so it must
    // be tested for before the plain found case. Light blue is left for labelled bridges that are
    // not found devices themselves.
    std::string Style = Roles.OtherVendor.count(N.Location)        ? ", style=filled, fillcolor=orange"
                        : Roles.Found.count(N.Location)            ? ", style=filled, fillcolor=palegreen"
                        : It != Roles.At.end() && N.Secondary >= 0 ? ", style=filled, fillcolor=lightblue"
                                                                   : "";
    Out << "  " << Quote(N.Location) << " [label=" << Quote(Label) << Style << "];\n";
    int Bus = BusOf(N.Location);
    std::string Parent = "root";
    for (const Node &P : Nodes) {
      // A function's parent is the bridge whose secondary bus is the function's own. Bus 0 hangs
      // from the root even if a bridge reports secondary bus 0, and so does a bus that no bridge
      // names.
      if (P.Secondary == Bus && Bus != 0) {
        Parent = Quote(P.Location);
      }
    }
    Out << "  " << Parent << " -> " << Quote(N.Location) << ";\n";
  }
  int Missing = 0;
  for (const std::string &M : Roles.Missing) {
    Out << "  missing" << Missing++ << " [label=" << Quote(M) << ", style=dashed];\n";
  }
  Out << "}\n";
  return Out.str();
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string &Text) {
  std::string Out = "'";
  for (char C : Text) {
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  }
  return Out + "'";
}

namespace {

bool IsSvg(const std::string &File) {
  // The size test wants at least one character before the suffix, so a file named just ".svg" gets
  // DOT text. DotBeside relies on this check having passed.
  return File.size() > 4 && File.compare(File.size() - 4, 4, ".svg") == 0;
}

std::string DotBeside(const std::string &SvgFile) {
  return SvgFile.substr(0, SvgFile.size() - 4) + ".dot";
}

void WriteOrThrow(const std::string &Name, const std::string &Text) {
  const std::string Problem = WriteOutputFile(Name, Text);
  if (!Problem.empty()) {
    throw std::runtime_error("cannot write " + Name + ": " + Problem);
  }
}

} // namespace

bool DotInstalled() {
  // The shell's "command -v" exits with 0 only when it finds dot on the PATH; its output is
  // discarded.
  return std::system("command -v dot >/dev/null 2>&1") == 0;
}

std::string TopologyOutputProblem(const std::string &File, bool Force) {
  std::vector<std::string> Files{File};
  // Without dot, WriteTopology writes the .dot file instead of the SVG, so that name is checked as
  // well as the one asked for.
  if (IsSvg(File) && !DotInstalled()) {
    Files.push_back(DotBeside(File));
  }
  for (const std::string &Name : Files) {
    // What can never be written is said first: --force would not help there.
    const std::string Problem = OutputPathProblem(Name);
    if (!Problem.empty()) {
      return "cannot write " + Name + ": " + Problem;
    }
    std::error_code Error;
    // The overload taking an error code returns false on failure instead of throwing, so a path
    // that cannot be examined is not reported as existing.
    if (!Force && std::filesystem::exists(Name, Error)) {
      return Name + " exists already; give --force to replace it, or another file";
    }
  }
  return "";
}

// Returns what to tell the user: the name of the file written, followed by a note when DOT text
// had to stand in for the SVG. Failures are thrown as runtime_error.
std::string WriteTopology(const ojson &R, const std::string &File) {
  if (!IsSvg(File)) {
    WriteOrThrow(File, TopologyDot(R));
    return File;
  }
  if (!DotInstalled()) {
    std::string Dot = DotBeside(File);
    WriteOrThrow(Dot, TopologyDot(R));
    return Dot + " (Graphviz's dot is not installed: no SVG; scripts/deps.sh installs it)";
  }
  // dot reads the picture from a private temporary file and renders to its standard
  // output; the SVG is then written as any output is, and nothing is left beside it.
  const char *Temp = std::getenv("TMPDIR");
  std::string Dot = std::string(Temp != nullptr && *Temp != '\0' ? Temp : "/tmp") + "/dftopology-XXXXXX";
  // mkstemp creates the file and replaces the X's in Dot with its real name. The descriptor is
  // closed at once because the text is written by name.
  int Fd = mkstemp(Dot.data());
  if (Fd < 0) {
    throw std::runtime_error("cannot make a temporary file for dot: " + std::string(std::strerror(errno)));
  }
  close(Fd);
  std::string Svg;
  try {
    WriteOrThrow(Dot, TopologyDot(R));
    FILE *Pipe = popen(("dot -Tsvg " + ShellQuote(Dot)).c_str(), "r");
    if (Pipe == nullptr) {
      throw std::runtime_error("dot could not be run for " + File);
    }
    char Buffer[4096];
    // The output is read to its end before pclose, which waits for dot to exit; dot could not
    // finish writing a large picture into a pipe nobody reads.
    for (size_t Got; (Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) {
      Svg.append(Buffer, Got);
    }
    if (pclose(Pipe) != 0) {
      throw std::runtime_error("dot could not render the topology for " + File);
    }
  } catch (...) {
    // Each failure after mkstemp passes through here, so the temporary file is removed before the
    // exception goes on.
    std::remove(Dot.c_str());
    throw;
  }
  std::remove(Dot.c_str());
  // Written only after dot has exited with 0, so a failed rendering leaves an existing File as it
  // was.
  WriteOrThrow(File, Svg);
  return File;
}

ojson CompareReports(const ojson &A, const ojson &B) {
  std::vector<Leaf> Leaves;
  Differences(A, B, true, true, "", Leaves);
  auto Side = [](const ojson &R) {
    ojson S;
    for (const char *K : {"board", "world", "firmwareWorld", "worldReason"}) {
      S[K] = R.contains(K) ? R[K] : ojson();
    }
    return S;
  };
  ojson Out;
  Out["schema"] = "displayfeature-compare";
  Out["a"] = Side(A);
  Out["b"] = Side(B);
  Out["same"] = Leaves.empty();
  // The four groups are created before the loop, which fixes their order in the output and means
  // that Out[GroupOf(Unit)] finds an existing key and adds none.
  for (const char *G : {"changes", "decisions", "warnings", "views"}) {
    Out[G] = ojson::array();
  }
  // One index serves all groups, since a unit's group follows from its name and the same unit
  // cannot land in two of them.
  std::map<std::string, size_t> Index; // unit -> its place in its group
  for (const Leaf &L : Leaves) {
    std::string Unit = UnitOf(L.Path);
    ojson &Group = Out[GroupOf(Unit)];
    auto It = Index.find(Unit);
    if (It == Index.end()) {
      It = Index.emplace(Unit, Group.size()).first;
      Group.push_back({{"what", Unit}, {"kind", "changed"}, {"fields", ojson::array()}});
    }
    // Taken after the push_back, which may move the group's elements and leave an earlier
    // reference dangling.
    ojson &Change = Group[It->second];
    // Only a leaf that is the unit itself makes it one-sided. If just a field inside is missing on
    // one side, the unit stays "changed" and the field carries only "a" or only "b".
    if (L.Path == Unit && (!L.InA || !L.InB)) {
      Change["kind"] = L.InA ? "only in A" : "only in B";
    }
    ojson Field;
    // The extra 1 skips the dot after the unit: "decisions.scan.entries[entry 1].found" leaves
    // "found". The path is empty when the unit itself differs.
    Field["path"] = L.Path.size() > Unit.size() ? L.Path.substr(Unit.size() + 1) : "";
    if (L.InA) {
      Field["a"] = L.A;
    }
    if (L.InB) {
      Field["b"] = L.B;
    }
    Change["fields"].push_back(Field);
  }
  // Starts empty; ComparisonText prints the "diff" text of each element, and calls the reports
  // alike only if this array is empty too.
  Out["tables"] = ojson::array();
  return Out;
}

// Expects the object CompareReports builds: C is const, so operator[] cannot add a missing key,
// and every key read here must exist.
std::string ComparisonText(const ojson &C) {
  std::ostringstream Out;
  for (const char *S : {"a", "b"}) {
    const ojson &W = C[S];
    Out << (S[0] == 'a' ? "A" : "B") << ": board \"" << Text(W["board"]) << "\", " << Text(W["world"])
        << " world" << (W["firmwareWorld"].is_string() ? " " + Text(W["firmwareWorld"]) : "")
        << (W["worldReason"].is_string() ? " (" + Text(W["worldReason"]) + ")" : "") << "\n";
  }
  if (C["same"].get<bool>() && C["tables"].empty()) {
    Out << "the two reports agree in every decision and field\n";
    return Out.str();
  }
  auto Count = [&](const char *Key, const char *One, const char *Many) {
    return std::to_string(C[Key].size()) + " " + (C[Key].size() == 1 ? One : Many);
  };
  Out << Count("changes", "change", "changes") << " in what the driver did; "
      << Count("decisions", "decision", "decisions") << ", " << Count("warnings", "warning", "warnings")
      << " and " << Count("views", "view", "views") << " differ\n";
  const std::pair<const char *, const char *> Groups[] = {{"changes", "what the driver did"},
                                                          {"decisions", "why (decisions)"},
                                                          {"warnings", "warnings"},
                                                          {"views", "views of the same outcome"}};
  for (const auto &[Key, Title] : Groups) {
    if (C[Key].empty()) {
      continue;
    }
    Out << "\n" << Title << ":\n";
    for (const ojson &Change : C[Key]) {
      std::string Kind = Text(Change["kind"]);
      Out << (Kind == "only in A"   ? "- "
              : Kind == "only in B" ? "+ "
                                    : "~ ")
          << Text(Change["what"]) << (Kind == "changed" ? "" : "  (" + Kind + ")") << "\n";
      for (const ojson &F : Change["fields"]) {
        std::string Path = Text(F["path"]);
        // "(none)" marks a side that lacks the field, whereas a field present with null prints as
        // null.
        Out << "    " << (Path.empty() ? "" : Path + ": ") << (F.contains("a") ? Short(F["a"]) : "(none)")
            << " -> " << (F.contains("b") ? Short(F["b"]) : "(none)") << "\n";
      }
    }
  }
  for (const ojson &T : C["tables"]) {
    Out << "\n" << Text(T["diff"]);
  }
  return Out.str();
}

} // namespace df
