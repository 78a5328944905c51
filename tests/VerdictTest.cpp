// SPDX-License-Identifier: BSD-2-Clause-Patent
// One verdict per namespace, the same in every world: on the board's own tables what is
// charged to the driver's makes the boot exit 1; q35 standing in for a board written for
// another platform notes what it lacks (exit 0) and says how to give the board its own;
// a placeholder left in a published table half-works on any platform. Each case is run
// through ./boot itself: --check, the host boot and a boot in each firmware world.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "BoardFile.h"
#include "BootInProcess.h"
#include "CommandSupport.h"
#include "Explain.h"
#include "Firmware.h"
#include "HostBoot.h"

namespace df {
namespace {

using ojson = nlohmann::ordered_json;

// "exit N" and each warning's code, "!" where it half-works.
std::string VerdictText(int Exit, const ojson &Warnings) {
  std::string Text = "exit " + std::to_string(Exit);
  for (const ojson &W : Warnings) {
    Text += ", " + W["code"].get<std::string>() + (W.value("halfWorks", true) ? "!" : "");
  }
  return Text;
}

struct Case {
  const char *What;
  const char *Base; // a shipped board, or "platform": the namespace fixture's board
  std::function<void(ojson &)> Edit;
  const char *Verdict; // VerdictText of every world and --check
};

const std::string PLATFORM = DF_SOURCE_DIR "/tests/fixtures/namespace/platform-board.json";

// Each case's board, written into the test's folder (the platform's tables named by
// their absolute place in the build).
std::string WriteBoard(const Case &C, const std::string &Tag) {
  bool Platform = std::string(C.Base) == "platform";
  ojson Board =
      ojson::parse(ReadAll(Platform ? PLATFORM : std::string(DF_SOURCE_DIR "/boards/") + C.Base + ".json"));
  if (Platform) {
    Board["acpiTables"] = DF_BINARY_DIR "/namespace/Platform-clean.aml";
  }
  C.Edit(Board);
  std::string File = testing::TempDir() + "verdict-" + Tag + ".json";
  std::ofstream(File) << Board.dump(2);
  return File;
}

auto NoEdit = [](ojson &) {};
auto Tables = [](const char *File) {
  return [File](ojson &B) { B["acpiTables"] = std::string(DF_BINARY_DIR "/namespace/") + File; };
};
auto Rename = [](size_t Row, const char *Name) {
  return [Row, Name](ojson &B) { B["acpiNames"][Row]["name"] = Name; };
};
auto DropName = [](size_t Row) { return [Row](ojson &B) { B["acpiNames"].erase(Row); }; };

const Case CASES[] = {
    {"q35 standing in: a root port named for another platform", "two-bridges", Rename(1, "GPP0"),
     "exit 0, namespace-not-found, namespace-method-fails, namespace-method-fails, namespace-method-fails, "
     "namespace-method-fails"},
    {"q35 standing in: the mux keeps PBC_", "two-bridges", DropName(0),
     "exit 1, unpatched-name!, namespace-not-found, namespace-method-fails, namespace-method-fails"},
    {"the board's own tables: clean", "platform", NoEdit, "exit 0"},
    {"the board's own tables: a root port named otherwise", "platform", Tables("Platform-renamed.aml"),
     "exit 1, namespace-not-found!, namespace-method-fails!, namespace-method-fails!, "
     "namespace-method-fails!, namespace-method-fails!"},
    {"the board's own tables: objects the platform declares", "platform", Tables("Platform-pr0.aml"),
     "exit 1, namespace-exists!, namespace-exists!, namespace-exists!"},
    {"the board's own tables: KTBDFIG2 keeps PBC_", "platform", DropName(0),
     "exit 1, unpatched-name!, namespace-not-found!, namespace-method-fails!, namespace-method-fails!"},
};

TEST(Verdict, OneRulePerNamespaceOnTheHostAndInCheck) {
  int Index = 0;
  for (const Case &C : CASES) {
    std::string File = WriteBoard(C, std::to_string(Index++)), Out;
    int Exit = Boot({File, "--host", "--json"}, &Out);
    ojson Report = ojson::parse(Out);
    EXPECT_EQ(VerdictText(Exit, Report["warnings"]), C.Verdict) << C.What;
    Exit = Boot({"--check", File, "--json"}, &Out);
    ojson Check = ojson::parse(Out);
    EXPECT_EQ(VerdictText(Exit, Check["warnings"]), C.Verdict) << C.What << ": --check";
    EXPECT_EQ(Check["halfWorks"].get<bool>(), Exit == 1) << C.What;
    // The stand-in says so, in the JSON and the text, with how to give the board its own.
    bool StandIn = std::string(C.Base) != "platform";
    EXPECT_EQ(Report["namespace"]["namespace"], StandIn ? "qemu" : "board") << C.What;
    EXPECT_EQ(Report["namespace"]["standIn"].is_null(), !StandIn) << C.What;
    Boot({File, "--host"}, &Out);
    EXPECT_EQ(Out.find("STAND-IN: ") != std::string::npos, StandIn) << C.What;
    EXPECT_EQ(Out.find("./boot import --acpidump") != std::string::npos, StandIn) << C.What;
    for (const ojson &W : Report["warnings"]) {
      std::string Code = W["code"].get<std::string>();
      if (Code == "unpatched-name") {
        // The fix names the row to add: the mux's integrated entry asks for 00:00.0's name,
        // the platform's for its internal bridge's.
        EXPECT_NE(W["fix"].get<std::string>().find(StandIn ? "add {\"device\": 0, \"function\": 0, \"name\""
                                                           : "add {\"device\": 8, \"function\": 1, \"name\""),
                  std::string::npos)
            << C.What << ": " << W["fix"];
      } else if (StandIn) {
        EXPECT_EQ(W["message"].get<std::string>().rfind("on q35 standing in for the board's platform: ", 0),
                  0u)
            << C.What;
        EXPECT_NE(W["fix"].get<std::string>().find("./boot import --acpidump"), std::string::npos) << C.What;
      }
    }
  }
}

// The same boards in each firmware world: the same exit status and warnings as on the host.
class VerdictInWorld : public testing::TestWithParam<FirmwareWorld> {};

TEST_P(VerdictInWorld, IsTheHosts) {
#ifndef DF_EFI_IMAGE
  GTEST_SKIP() << "this configuration builds no firmware image";
#else
  FirmwareOptions Options;
  Options.World = GetParam();
  std::string Missing = FirmwareMissing(Options);
  if (!Missing.empty() && IsEdk2World(Options.World) && Edk2SourceUnfetched(Options)) {
    GTEST_SKIP() << Missing;
  }
  ASSERT_TRUE(Missing.empty()) << Missing;
  // One case of each kind: the stand-in's note, a placeholder on it, the board's own
  // tables charging the driver's.
  int Index = 0;
  for (const Case &C : {CASES[0], CASES[1], CASES[3]}) {
    std::string File = WriteBoard(C, std::string(FirmwareWorldName(GetParam())) + std::to_string(Index++)),
                Out;
    int Exit = Boot({File, "--world", FirmwareWorldName(GetParam()), "--require-firmware", "--json"}, &Out);
    ojson Report = ojson::parse(Out);
    ASSERT_EQ(Report["world"], "firmware") << C.What << ": " << Out.substr(0, 2000);
    EXPECT_EQ(VerdictText(Exit, Report["warnings"]), C.Verdict) << C.What;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(, VerdictInWorld,
                         testing::Values(FirmwareWorld::Edk2, FirmwareWorld::Edk2Debug,
                                         FirmwareWorld::Dispatched),
                         [](const testing::TestParamInfo<FirmwareWorld> &Info) {
                           std::string Name = FirmwareWorldName(Info.param);
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           return Name;
                         });

// The placeholder is read from the published bytes, not from what the driver's events
// say it named: a table whose name was given but whose bytes still hold PBC_ is charged.
TEST(Verdict, PlaceholderIsReadFromThePublishedBytes) {
  BoardFile Board = LoadBoardFile(DF_SOURCE_DIR "/boards/default.json");
  BootOutcome Outcome = RunHostBoot(Board.Image());
  auto Codes = [](const BootOutcome &O) {
    std::vector<std::string> Out;
    for (const ojson &W : Explain(O).Warnings) {
      Out.push_back(W["code"].get<std::string>() + (W["halfWorks"].get<bool>() ? "!" : ""));
    }
    return Out;
  };
  ASSERT_EQ(Codes(Outcome), std::vector<std::string>{});
  auto Mux = std::find_if(Outcome.Ssdts.begin(), Outcome.Ssdts.end(),
                          [](const PublishedSsdt &T) { return T.OemTableId == "KTBSMMUX"; });
  ASSERT_NE(Mux, Outcome.Ssdts.end());
  const std::string Given = "S00_", Placeholder = "PBC_";
  auto At = std::search(Mux->Table.begin(), Mux->Table.end(), Given.begin(), Given.end());
  ASSERT_NE(At, Mux->Table.end());
  std::copy(Placeholder.begin(), Placeholder.end(), At);
  std::vector<ojson> Unpatched;
  for (const ojson &W : Explain(Outcome).Warnings) {
    if (W["code"] == "unpatched-name") {
      Unpatched.push_back(W);
    }
  }
  ASSERT_EQ(Unpatched.size(), 1u) << Explain(Outcome).Warnings.dump(2);
  EXPECT_TRUE(Unpatched[0]["halfWorks"].get<bool>());
  EXPECT_NE(Unpatched[0]["message"].get<std::string>().find("KTBSMMUX keeps the placeholder PBC_: "
                                                            "GetAcpiDeviceName(00:00.0) gave S00_, yet the "
                                                            "driver left the placeholder"),
            std::string::npos)
      << Unpatched[0].dump(2);
}

} // namespace
} // namespace df
