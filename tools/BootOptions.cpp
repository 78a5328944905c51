// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BootOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

#include "BoardFile.h"
#include "Firmware.h"

namespace df {

namespace {

// OptionalValue: the value after "=", or the next argument when it is no option.
enum class Takes { Nothing, Value, OptionalValue };

// One accepted option: its spelling with the dashes, and whether the parser should look for a
// value.
struct OptionSpec {
  const char *Name;
  Takes Argument;
};

constexpr OptionSpec OPTIONS[] = {
    {"--help", Takes::Nothing},   {"--version", Takes::Nothing},  {"--json", Takes::Nothing},
    {"--host", Takes::Nothing},   {"--firmware", Takes::Nothing}, {"--os", Takes::Nothing},
    {"--ssdt-dir", Takes::Value}, {"--force", Takes::Nothing},    {"--require-firmware", Takes::Nothing},
    {"--check", Takes::Nothing},  {"--topology", Takes::Value},   {"--compare", Takes::OptionalValue},
    {"--world", Takes::Value},    {"--image", Takes::Value},      {"--serial-log", Takes::Value},
    {"--jobs", Takes::Value},
};

// More boots at once than this is a slip, not a machine.
constexpr unsigned MAX_JOBS = 1024;

// The environment's say, for scripts that cannot change the command line.
bool EnvironmentRequiresFirmware() {
  const char *Value = std::getenv("DF_REQUIRE_FIRMWARE");
  // Unset, empty and "0" mean no; any other text means yes, so "false" also requires the firmware.
  return Value != nullptr && *Value != '\0' && std::string(Value) != "0";
}

std::string Apply(const std::string &Name, const std::string &Value, bool CompareAsked, BootOptions *O) {
  if (Name == "--help") {
    O->Help = true;
  } else if (Name == "--version") {
    O->Version = true;
  } else if (Name == "--json") {
    O->Json = true;
  } else if (Name == "--host" || Name == "--firmware") {
    if (O->WorldGiven && O->Firmware != (Name == "--firmware")) {
      // With --compare, the two together ask for the one board in both worlds.
      if (CompareAsked) {
        O->BothWorlds = true;
        return "";
      }
      return "give --host or --firmware, not both";
    }
    O->WorldGiven = true;
    O->Firmware = Name == "--firmware";
  } else if (Name == "--os") {
    O->Os = true;
  } else if (Name == "--ssdt-dir") {
    if (Value.empty()) {
      return "--ssdt-dir needs a directory";
    }
    O->SsdtDir = Value;
  } else if (Name == "--force") {
    O->Force = true;
  } else if (Name == "--require-firmware") {
    O->RequireFirmware = true;
  } else if (Name == "--check") {
    O->Check = true;
  } else if (Name == "--topology") {
    if (Value.empty()) {
      return "--topology needs a file";
    }
    O->Topology = Value;
  } else if (Name == "--world") {
    if (!O->World.empty()) {
      return "give --world once (got " + O->World + " and " + Value + ")";
    }
    FirmwareWorld World;
    if (!ParseFirmwareWorld(Value, &World)) {
      return "--world takes edk2, edk2-debug, dispatched or application (got \"" + Value + "\")";
    }
    if (O->WorldGiven && !O->Firmware && !CompareAsked) {
      return "--world names a firmware world: not with --host";
    }
    // With --compare and --host, the host against this firmware world.
    O->BothWorlds = O->BothWorlds || (O->WorldGiven && !O->Firmware);
    O->World = Value;
    O->WorldGiven = true;
    O->Firmware = true;
  } else if (Name == "--image") {
    DriverImage Image;
    if (!ParseDriverImage(Value, &Image)) {
      return "--image takes debug or release (got \"" + Value + "\")";
    }
    O->Image = Value;
  } else if (Name == "--serial-log") {
    if (Value.empty()) {
      return "--serial-log needs a file";
    }
    O->SerialLog = Value;
  } else if (Name == "--jobs") {
    // Digits only: strtoul would take "-1", " 4" or "4x".
    const bool Digits = !Value.empty() && Value.size() <= 4 &&
                        std::all_of(Value.begin(), Value.end(), [](char C) { return C >= '0' && C <= '9'; });
    const unsigned long Jobs = Digits ? std::strtoul(Value.c_str(), nullptr, 10) : 0;
    if (Jobs == 0 || Jobs > MAX_JOBS) {
      return "-j takes the number of boots at once, 1 to " + std::to_string(MAX_JOBS) + " (got \"" + Value +
             "\")";
    }
    O->Jobs = static_cast<unsigned>(Jobs);
  } else if (Name == "--compare") {
    O->Compare = true;
    O->Other = Value;
  }
  return "";
}

// The boards/ names a user may give.
std::vector<std::string> ShippedBoards() {
  std::vector<std::string> Names;
  for (const std::string &File : BoardFilesIn(std::string(DF_SOURCE_DIR) + "/boards")) {
    const std::string Name = std::filesystem::path(File).filename().string();
    Names.push_back(Name.substr(0, Name.size() - 5));
  }
  return Names;
}

// The edits (insert, remove, replace, swap two neighbours) from one name to the other.
size_t EditDistance(const std::string &A, const std::string &B) {
  std::vector<std::vector<size_t>> D(A.size() + 1, std::vector<size_t>(B.size() + 1));
  for (size_t I = 0; I <= A.size(); I++) {
    for (size_t J = 0; J <= B.size(); J++) {
      if (I == 0 || J == 0) {
        // Against an empty prefix, every letter is one insert or one remove.
        D[I][J] = I + J;
        continue;
      }
      D[I][J] =
          std::min({D[I - 1][J] + 1, D[I][J - 1] + 1, D[I - 1][J - 1] + (A[I - 1] == B[J - 1] ? 0 : 1)});
      // A swap of neighbours costs one edit instead of two replacements. For "mxu" and "mux", the
      // last two letters are crossed, so D[3][3] becomes D[1][1] + 1 = 1.
      if (I > 1 && J > 1 && A[I - 1] == B[J - 2] && A[I - 2] == B[J - 1]) {
        D[I][J] = std::min(D[I][J], D[I - 2][J - 2] + 1);
      }
    }
  }
  return D[A.size()][B.size()];
}

} // namespace

std::string ParseBootOptions(int argc, char **argv, BootOptions *O) {
  O->RequireFirmware = EnvironmentRequiresFirmware();
  bool CompareAsked = false;
  for (int I = 1; I < argc && std::string(argv[I]) != "--"; I++) {
    std::string Arg = argv[I];
    CompareAsked = CompareAsked || Arg == "--compare" || Arg.rfind("--compare=", 0) == 0;
  }
  bool OptionsEnded = false;
  for (int I = 1; I < argc; I++) {
    std::string Arg = argv[I];
    if (!OptionsEnded && Arg == "--") {
      OptionsEnded = true;
      continue;
    }
    if (!OptionsEnded && Arg == "-h") {
      Arg = "--help";
    }
    // -j N, -jN and -j=N are --jobs.
    if (!OptionsEnded && Arg.rfind("-j", 0) == 0) {
      Arg = Arg.size() == 2 ? "--jobs" : "--jobs=" + Arg.substr(Arg[2] == '=' ? 3 : 2);
    }
    if (OptionsEnded || Arg.empty() || Arg[0] != '-' || Arg == "-") {
      if (Arg.empty()) {
        return "the board name is empty";
      }
      if (O->Board.empty()) {
        O->Board = Arg;
      }
      O->Boards.push_back(Arg);
      continue;
    }
    size_t Equals = Arg.find('=');
    std::string Name = Arg.substr(0, Equals);
    const OptionSpec *Spec = nullptr;
    for (const OptionSpec &S : OPTIONS) {
      Spec = Name == S.Name ? &S : Spec;
    }
    if (Spec == nullptr) {
      return "unknown option " + Name;
    }
    std::string Value;
    if (Spec->Argument == Takes::Nothing && Equals != std::string::npos) {
      return Name + " takes no value";
    }
    if (Spec->Argument != Takes::Nothing) {
      if (Equals != std::string::npos) {
        Value = Arg.substr(Equals + 1);
      } else if (I + 1 < argc && (Spec->Argument == Takes::Value || argv[I + 1][0] != '-')) {
        Value = argv[++I];
      }
    }
    std::string Problem = Apply(Name, Value, CompareAsked, O);
    if (!Problem.empty()) {
      return Problem;
    }
  }
  return "";
}

std::vector<std::string> BoardFilesIn(const std::string &Directory) {
  std::vector<std::string> Files;
  std::error_code Error;
  for (const auto &Entry : std::filesystem::directory_iterator(Directory, Error)) {
    std::string Name = Entry.path().filename().string();
    const std::string Json = ".json";
    if (Name.size() > Json.size() && Name.compare(Name.size() - Json.size(), Json.size(), Json) == 0 &&
        Name.find(".expected.") == std::string::npos && Name.find(".schema.") == std::string::npos) {
      Files.push_back((std::filesystem::path(Directory) / Name).string());
    }
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

std::string BuildNeeds(const BootOptions &O) {
  // The host world, unless --compare sets it against a firmware world.
  const bool OsRefused = O.Os && !(O.WorldGiven && O.Firmware);
  if (O.Help || O.Version || O.Check || OsRefused || (O.WorldGiven && !O.Firmware && !O.BothWorlds)) {
    return "";
  }
  std::string Parts;
  if (O.World.empty()) {
    // The default world is the EDK2 one where its RELEASE image is built; --image debug
    // then takes its DEBUG build.
    Parts = O.Image == "debug" ? "edk2 edk2-debug" : "edk2";
  } else {
    FirmwareWorld World = FirmwareWorld::Dispatched;
    ParseFirmwareWorld(O.World, &World);
    Parts = World == FirmwareWorld::Edk2        ? "edk2"
            : World == FirmwareWorld::Edk2Debug ? "edk2-debug"
                                                : "firmware";
  }
  return Parts + (O.Os ? " os" : "");
}

namespace {

// A name that may stand for a shipped board: no folder in it and no ".json" at its end.
bool PlainName(const std::string &Name) {
  const std::string Json = ".json";
  const bool EndsJson =
      Name.size() >= Json.size() && Name.compare(Name.size() - Json.size(), Json.size(), Json) == 0;
  return !Name.empty() && Name.find('/') == std::string::npos && !EndsJson && Name != "." && Name != "..";
}

std::string ShippedBoardFile(const std::string &Name) {
  return std::string(DF_SOURCE_DIR) + "/boards/" + Name + ".json";
}

} // namespace

std::string ResolveBoardFile(const std::string &Name) {
  if (Name.empty()) {
    return DefaultBoardFile();
  }
  // A shipped board's name is that board whatever the current folder holds; a path is
  // said with a folder ("./default") or as a .json file.
  std::error_code Error;
  if (PlainName(Name) && std::filesystem::exists(ShippedBoardFile(Name), Error)) {
    return ShippedBoardFile(Name);
  }
  return Name;
}

std::string UnknownBoardProblem(const std::string &Name) {
  // Anything at the path (a symlink loop too) is the loader's to name.
  struct stat Info;
  if (!PlainName(Name) || lstat(ResolveBoardFile(Name).c_str(), &Info) == 0) {
    return "";
  }
  std::vector<std::string> Names = ShippedBoards();
  std::string Nearest;
  size_t Best = std::max<size_t>(2, Name.size() / 3) + 1; // nearer than this is a slip of the fingers
  for (const std::string &Candidate : Names) {
    size_t Distance = EditDistance(Name, Candidate);
    if (Distance < Best) {
      Best = Distance;
      Nearest = Candidate;
    }
  }
  std::string Problem = Name + ": " + std::strerror(ENOENT) + ", and boards/ holds no " + Name + ".json";
  if (!Nearest.empty()) {
    Problem += "; did you mean " + Nearest + "?";
  }
  std::string List;
  for (const std::string &Candidate : Names) {
    List += (List.empty() ? "" : ", ") + Candidate;
  }
  return Problem + "\nthe boards in boards/: " + List;
}

} // namespace df
