// SPDX-License-Identifier: BSD-2-Clause-Patent
// boards/board.schema.json, the JSON Schema editors use for board files: every shipped
// board validates against it (Debian's python3-jsonschema is the judge), and it names
// exactly the keys the reader accepts, object by object, so neither can drift alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "BoardFile.h"

namespace df {
namespace {

// Holds the board schema against two judges: an outside validator run over the board files, and
// the board reader itself. The reader's keys are drawn out by parsing a board with a deliberate
// unknown key and splitting the list in the refusal, so these tests depend on the wording of that
// message. The schema's side is looked up by JSON pointer, so moving an object within the schema
// means changing its pointer here. Both sides are compared as sets, where order does not count.
const std::string SCHEMA = DF_SOURCE_DIR "/boards/board.schema.json";

TEST(BoardSchema, EveryBoardFileValidates) {
  // Standard error is merged into the pipe so that a Python traceback also reaches the failure
  // message.
  std::string Command =
      "/usr/bin/python3 '" DF_SOURCE_DIR "/tests/CheckBoardSchema.py' '" DF_SOURCE_DIR "' 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Output;
  char Buffer[512];
  // Reads to the end of the output before pclose, as closing early could kill the script on its
  // next write and turn a pass into a failure.
  while (size_t Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) {
    Output.append(Buffer, Got);
  }
  // pclose gives the wait status, which is 0 only for a normal exit with code 0; exit code 1
  // arrives as 256 on Linux.
  EXPECT_EQ(pclose(Pipe), 0) << Output;
}

// The keys the reader accepts at the place a board puts an unknown key, from its refusal.
std::set<std::string> ReaderKeys(const std::string &Board) {
  try {
    // The parsed board is discarded, since only the refusal matters. Any other exception type
    // escapes and fails the test.
    ParseBoardText(Board, "probe.json", DF_SOURCE_DIR "/boards");
  } catch (const BoardFileError &Error) {
    const std::string Problem = Error.Problem;
    std::string List;
    // The longer lead must be tried first: "expected " also matches inside "expected one of: a, b"
    // and would make "one of: a" the first key.
    for (const char *Lead : {"expected one of: ", "expected "}) {
      size_t At = Problem.find(Lead);
      // A refusal about anything but the probe leaves List empty, so its text is not mistaken for
      // a key list.
      if (Problem.find("unknown key \"__probe__\"") != std::string::npos && At != std::string::npos) {
        List = Problem.substr(At + std::strlen(Lead));
        break;
      }
    }
    std::set<std::string> Keys;
    size_t Start = 0;
    // For "a, b" the first pass stores "a" and moves Start to 3, the second finds no comma, stores
    // "b" and stops. An empty List must skip the loop, or an empty key would be stored and hide
    // the failure below.
    while (!List.empty() && Start <= List.size()) {
      size_t Comma = List.find(", ", Start);
      Keys.insert(List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
      if (Comma == std::string::npos) {
        break;
      }
      Start = Comma + 2;
    }
    EXPECT_FALSE(Keys.empty()) << Board << ": " << Problem;
    return Keys;
  }
  ADD_FAILURE() << Board << " was accepted with an unknown key";
  return {};
}

// Throws when the pointer leads nowhere, so a renamed or moved schema object fails the test
// instead of comparing as empty.
std::set<std::string> SchemaKeys(const nlohmann::json &Schema, const std::string &Pointer) {
  std::set<std::string> Keys;
  for (auto It = Schema.at(nlohmann::json::json_pointer(Pointer)).begin();
       It != Schema.at(nlohmann::json::json_pointer(Pointer)).end(); ++It) {
    Keys.insert(It.key());
  }
  return Keys;
}

TEST(BoardSchema, NamesExactlyTheKeysTheReaderAccepts) {
  std::ifstream In(SCHEMA);
  const nlohmann::json Schema = nlohmann::json::parse(In);
  struct Place {
    const char *Board;  // a board with "__probe__" where the object is
    const char *Schema; // the object's properties in the schema
  };
  // Each board needs enough valid content for the reader to reach the probe and complain of it
  // first. In the pointers, numbers are zero-based array indexes: oneOf/1 is the second
  // alternative.
  const Place Places[] = {
      {R"({"__probe__": 1})", "/properties"},
      {R"({"protocols": {"__probe__": true}})", "/properties/protocols/properties"},
      {R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": 1, "__probe__": 1}]})",
       "/definitions/function/properties"},
      {R"({"bridges": [{"bus": 0, "device": 8, "function": 1, "secondary": 1, "__probe__": 1}]})",
       "/definitions/bridge/properties"},
      {R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": 1, "rom": {"__probe__": 1}}]})",
       "/definitions/rom/properties"},
      {R"({"configTable": {"__probe__": 1}})", "/properties/configTable/oneOf/1/properties"},
      {R"({"deviceTable": [{"kind": 0, "device": {"device": 1}, "__probe__": 1}]})",
       "/properties/deviceTable/oneOf/1/items/properties"},
      {R"({"deviceTable": [{"kind": 0, "device": {"device": 1, "__probe__": 1}}]})",
       "/definitions/devFn/properties"},
      {R"({"powerSteps": [{"powerDeviceId": 1, "pin": 1, "value": 1, "__probe__": 1}]})",
       "/properties/powerSteps/items/properties"},
      {R"({"ssidDevices": [{"vendor": 1, "__probe__": 1}]})", "/properties/ssidDevices/items/properties"},
      {R"({"ssidInherit": {"mode": 0, "__probe__": 1}})", "/properties/ssidInherit/properties"},
      {R"({"tables": {"$A99": {"size": 16, "__probe__": 1}}})",
       "/properties/tables/additionalProperties/properties"},
      {R"({"mmio": [{"address": 1, "__probe__": 1}]})", "/properties/mmio/items/properties"},
      {R"({"mmio": [{"address": 1, "mailbox": [{"value": 1, "__probe__": 1}]}]})",
       "/properties/mmio/items/properties/mailbox/items/properties"},
      {R"({"cpuid": [{"leaf": 1, "__probe__": 1}]})", "/properties/cpuid/items/properties"},
      {R"({"acpiNames": [{"device": 8, "name": "A", "__probe__": 1}]})",
       "/properties/acpiNames/items/properties"},
      {R"({"romRequests": [{"bus": 0, "device": 1, "__probe__": 1}]})",
       "/properties/romRequests/items/properties"},
      {R"({"tscTable": {"__probe__": 1}})", "/properties/tscTable/properties"},
  };
  for (const Place &P : Places) {
    EXPECT_EQ(ReaderKeys(P.Board), SchemaKeys(Schema, P.Schema)) << P.Board;
  }
  // An inherit entry is read in one of three shapes; the schema gives their union.
  std::set<std::string> Union;
  for (const char *Board :
       {R"({"ssidInherit": {"mode": 0, "entries": [{"vendor": 1, "__probe__": 1}]}})",
        R"({"ssidInherit": {"mode": 1, "entries": [{"deviceId": 1, "__probe__": 1}]}})",
        R"({"ssidInherit": {"mode": 0, "entries": [{"bytes": [1, 2, 3, 4, 5], "__probe__": 1}]}})"}) {
    // Merging loses which shape accepts a key, so this comparison cannot notice a key moving from
    // one shape to another.
    std::set<std::string> Keys = ReaderKeys(Board);
    Union.insert(Keys.begin(), Keys.end());
  }
  EXPECT_EQ(Union, SchemaKeys(Schema, "/properties/ssidInherit/properties/entries/items/properties"));
}

// The bit names the schema offers are the reader's.
TEST(BoardSchema, OffersTheReadersBitNames) {
  std::ifstream In(SCHEMA);
  const nlohmann::json Schema = nlohmann::json::parse(In);
  struct Names {
    const char *Pointer;
    // Stays valid through the loop even if the function returns by value, because brace
    // initialisation extends a temporary's life to that of All.
    const std::vector<BitName> &Bits;
  };
  const Names All[] = {
      {"/properties/platformFlags/oneOf/1/items/anyOf/0/enum", PlatformFlagNames()},
      {"/properties/deviceTable/oneOf/1/items/properties/flags/oneOf/1/items/anyOf/0/enum",
       DeviceFlagNames()},
      {"/properties/configTable/oneOf/1/properties/Options/oneOf/1/items/anyOf/0/enum", ConfigOptionNames()},
  };
  for (const Names &N : All) {
    // As sets, a name listed twice on either side goes unnoticed; only a missing or extra name
    // fails.
    std::set<std::string> Want, Have;
    for (const BitName &Bit : N.Bits) {
      Want.insert(Bit.Name);
    }
    for (const auto &Name : Schema.at(nlohmann::json::json_pointer(N.Pointer))) {
      Have.insert(Name.get<std::string>());
    }
    EXPECT_EQ(Want, Have) << N.Pointer;
  }
}

} // namespace
} // namespace df
