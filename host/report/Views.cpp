// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Views.h"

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
  if (!R.contains("decisions") || R["decisions"].is_null()) {
    return Out;
  }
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
  int Secondary = -1;
  uint64_t Rom = 0;
};

std::vector<Node> NodesOf(const ojson &R) {
  std::vector<Node> Out;
  for (const auto &P : R["pci"]) {
    Node N;
    N.Location = Text(P["location"]);
    N.Ids = Text(P["vendor"]).substr(2) + ":" + Text(P["deviceId"]).substr(2);
    N.What = "class " + Text(P["class"]);
    if (P.contains("secondaryBus") && !P["secondaryBus"].is_null()) {
      N.Secondary = (int)std::strtol(Text(P["secondaryBus"]).c_str(), nullptr, 0);
      N.What = "bridge to bus " + Text(P["secondaryBus"]);
    }
    N.Rom = P["romSize"].is_number() ? P["romSize"].get<uint64_t>() : 0;
    Out.push_back(N);
  }
  return Out;
}

int BusOf(const std::string &Location) {
  return (int)std::strtol(Location.substr(0, 2).c_str(), nullptr, 16);
}

void Branch(const std::vector<Node> &Nodes, const Roles &Roles, int Bus, const std::string &Indent,
            std::set<int> &Seen, std::ostringstream &Out) {
  if (!Seen.insert(Bus).second) {
    return; // a bridge pointing back at a bus already drawn
  }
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
    if (N.Secondary > Bus) {
      Branch(Nodes, Roles, N.Secondary, Indent + (Last ? "   " : "|  "), Seen, Out);
    }
  }
}

std::string Quote(const std::string &S) {
  std::string Out = "\"";
  for (char C : S) {
    Out += C == '"' ? std::string("\\\"") : std::string(1, C);
  }
  return Out + "\"";
}

void Differences(const ojson &A, const ojson &B, const std::string &Path, std::vector<std::string> &Out) {
  // What names the boot rather than its outcome.
  static const std::set<std::string> Skipped = {"board",       "world",  "firmwareWorld",
                                                "worldReason", "caller", "operatingSystem"};
  if (A.is_object() && B.is_object()) {
    std::set<std::string> Keys;
    for (auto It = A.begin(); It != A.end(); ++It) {
      Keys.insert(It.key());
    }
    for (auto It = B.begin(); It != B.end(); ++It) {
      Keys.insert(It.key());
    }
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
      if (Skipped.count(K) != 0) {
        continue;
      }
      Differences(A.contains(K) ? A[K] : ojson(), B.contains(K) ? B[K] : ojson(), Path + "." + K, Out);
    }
    return;
  }
  if (A.is_array() && B.is_array()) {
    for (size_t I = 0; I < std::max(A.size(), B.size()); I++) {
      Differences(I < A.size() ? A[I] : ojson(), I < B.size() ? B[I] : ojson(),
                  Path + "[" + std::to_string(I) + "]", Out);
    }
    return;
  }
  if (A != B) {
    auto Short = [](const ojson &J) {
      std::string S = J.is_null() ? "(none)" : J.is_string() ? J.get<std::string>() : J.dump();
      return S.size() > 160 ? S.substr(0, 157) + "..." : S;
    };
    Out.push_back(Path + "\n    A: " + Short(A) + "\n    B: " + Short(B));
  }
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
    std::string Style = Roles.OtherVendor.count(N.Location)        ? ", style=filled, fillcolor=orange"
                        : Roles.Found.count(N.Location)            ? ", style=filled, fillcolor=palegreen"
                        : It != Roles.At.end() && N.Secondary >= 0 ? ", style=filled, fillcolor=lightblue"
                                                                   : "";
    Out << "  " << Quote(N.Location) << " [label=" << Quote(Label) << Style << "];\n";
    int Bus = BusOf(N.Location);
    std::string Parent = "root";
    for (const Node &P : Nodes) {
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

namespace {

bool IsSvg(const std::string &File) {
  return File.size() > 4 && File.compare(File.size() - 4, 4, ".svg") == 0;
}

std::string DotBeside(const std::string &SvgFile) {
  return SvgFile.substr(0, SvgFile.size() - 4) + ".dot";
}

std::string ShellQuote(const std::string &Text) {
  std::string Out = "'";
  for (char C : Text) {
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  }
  return Out + "'";
}

void WriteOrThrow(const std::string &Name, const std::string &Text) {
  const std::string Problem = WriteOutputFile(Name, Text);
  if (!Problem.empty()) {
    throw std::runtime_error("cannot write " + Name + ": " + Problem);
  }
}

} // namespace

bool DotInstalled() {
  return std::system("command -v dot >/dev/null 2>&1") == 0;
}

std::string TopologyOutputProblem(const std::string &File, bool Force) {
  std::vector<std::string> Files{File};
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
    if (!Force && std::filesystem::exists(Name, Error)) {
      return Name + " exists already; give --force to replace it, or another file";
    }
  }
  return "";
}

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
    for (size_t Got; (Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) {
      Svg.append(Buffer, Got);
    }
    if (pclose(Pipe) != 0) {
      throw std::runtime_error("dot could not render the topology for " + File);
    }
  } catch (...) {
    std::remove(Dot.c_str());
    throw;
  }
  std::remove(Dot.c_str());
  WriteOrThrow(File, Svg);
  return File;
}

size_t CompareReports(const ojson &A, const ojson &B, std::ostream &Out) {
  std::vector<std::string> Found;
  Differences(A, B, "$", Found);
  Out << "A: board \"" << Text(A["board"]) << "\", " << Text(A["world"]) << " world\nB: board \""
      << Text(B["board"]) << "\", " << Text(B["world"]) << " world\n";
  if (Found.empty()) {
    Out << "the two reports agree in every decision and field\n";
    return 0;
  }
  // Decisions and warnings first: they say why the rest differs.
  std::vector<std::string> First, Rest;
  for (const std::string &D : Found) {
    (D.rfind("$.decisions", 0) == 0 || D.rfind("$.warnings", 0) == 0 ? First : Rest).push_back(D);
  }
  Out << Found.size() << " differences (" << First.size() << " in decisions and warnings)\n";
  for (const auto *List : {&First, &Rest}) {
    for (const std::string &D : *List) {
      Out << "  " << D << "\n";
    }
  }
  return Found.size();
}

} // namespace df
