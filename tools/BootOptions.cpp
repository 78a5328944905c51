#include "BootOptions.h"

#include <cstdlib>
#include <filesystem>

#include "BoardFile.h"
#include "Firmware.h"

namespace df {

namespace {

// OptionalValue: the value after "=", or the next argument when it is no option.
enum class Takes { Nothing, Value, OptionalValue };

struct OptionSpec {
  const char *Name;
  Takes Argument;
};

constexpr OptionSpec OPTIONS[] = {
    {"--help", Takes::Nothing},   {"--version", Takes::Nothing},  {"--json", Takes::Nothing},
    {"--host", Takes::Nothing},   {"--firmware", Takes::Nothing}, {"--os", Takes::Nothing},
    {"--ssdt-dir", Takes::Value}, {"--force", Takes::Nothing},    {"--require-firmware", Takes::Nothing},
    {"--check", Takes::Nothing},  {"--topology", Takes::Value},   {"--compare", Takes::OptionalValue},
    {"--world", Takes::Value},
};

// The environment's say, for scripts that cannot change the command line.
bool EnvironmentRequiresFirmware() {
  const char *Value = std::getenv("DF_REQUIRE_FIRMWARE");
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
  } else if (Name == "--compare") {
    O->Compare = true;
    O->Other = Value;
  }
  return "";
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
    if (OptionsEnded || Arg.empty() || Arg[0] != '-' || Arg == "-") {
      if (!O->Board.empty()) {
        return "one board at a time (got " + O->Board + " and " + Arg + ")";
      }
      if (Arg.empty()) {
        return "the board name is empty";
      }
      O->Board = Arg;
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

std::string ResolveBoardFile(const std::string &Name) {
  if (Name.empty()) {
    return DefaultBoardFile();
  }
  std::error_code Error;
  bool Plain = Name.find('/') == std::string::npos && Name != "." && Name != "..";
  if (!std::filesystem::exists(Name, Error) && Plain) {
    std::string Shipped = std::string(DF_SOURCE_DIR) + "/boards/" + Name + ".json";
    if (std::filesystem::exists(Shipped, Error)) {
      return Shipped;
    }
  }
  return Name;
}

} // namespace df
