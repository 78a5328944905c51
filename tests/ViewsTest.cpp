// SPDX-License-Identifier: BSD-2-Clause-Patent
// The views beside the report: the PCI topology tree and its DOT picture name the entry
// each function is, --compare names what differs between two boots and exits 1 when
// anything does, and --check reads a board without booting it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "BoardFile.h"
#include "BootCommand.h"
#include "Firmware.h"
#include "HostBoot.h"
#include "Report.h"
#include "Views.h"

namespace df {
namespace {

using ojson = nlohmann::ordered_json;

ojson ReportOf(const std::string &File) {
  BoardFile Board = LoadBoardFile(File);
  return JsonReport(RunHostBoot(Board.Image()), Board.Name);
}

int Boot(std::vector<std::string> Args, std::string *Out = nullptr) {
  Args.insert(Args.begin(), "boot");
  std::vector<char *> Argv;
  for (std::string &Arg : Args) {
    Argv.push_back(&Arg[0]);
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int Status = BootCommand((int)Argv.size(), Argv.data());
  std::string O = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (Out != nullptr) {
    *Out = O;
  }
  return Status;
}

TEST(Topology, TreeShowsRootPortsBridgesAndEntries) {
  std::string Tree = TopologyText(ReportOf(DF_SOURCE_DIR "/boards/two-bridges.json"));
  // The discrete device three levels down, under its root port and both bridges.
  EXPECT_NE(
      Tree.find("\\- 00:08.1  1022:1634  bridge to bus 1  <- root port of entry 1 discrete\n"
                "   \\- 01:00.0  1002:1478  bridge to bus 2\n"
                "      \\- 02:00.0  1002:1479  bridge to bus 3\n"
                "         +- 03:00.0  1002:73FF  class 0x0300  ROM 32768 bytes  <- entry 1 discrete: found"),
      std::string::npos)
      << Tree;
  EXPECT_NE(Tree.find("00:01.0  1002:1636  class 0x0300  <- entry 0 integrated: found, PRIMARY"),
            std::string::npos);
  std::string Missing = TopologyText(ReportOf(DF_SOURCE_DIR "/tests/fixtures/boards/no-display.json"));
  EXPECT_NE(Missing.find("not found: entry 1 discrete: nothing at its root port 00:03.1"), std::string::npos)
      << Missing;
}

TEST(Topology, DotDrawsEachBridgeToWhatIsBelowIt) {
  std::string Dot = TopologyDot(ReportOf(DF_SOURCE_DIR "/boards/default.json"));
  EXPECT_EQ(Dot.rfind("digraph topology {", 0), 0u);
  EXPECT_NE(Dot.find("\"00:08.1\" -> \"01:00.0\";"), std::string::npos) << Dot;
  EXPECT_NE(Dot.find("\"01:00.0\" -> \"02:00.0\";"), std::string::npos) << Dot;
  EXPECT_NE(Dot.find("root -> \"00:01.0\";"), std::string::npos) << Dot;
  std::string File = testing::TempDir() + "topology.dot";
  std::remove(File.c_str()); // an earlier run's picture is kept unless --force
  std::string Out;
  ASSERT_EQ(Boot({DF_SOURCE_DIR "/boards/default.json", "--host", "--topology", File}, &Out), 0);
  std::ifstream In(File);
  std::string Written((std::istreambuf_iterator<char>(In)), {});
  EXPECT_EQ(Written, Dot);
}

TEST(Compare, NamesTheDecisionsThatDiffer) {
  ojson Default = ReportOf(DF_SOURCE_DIR "/boards/default.json");
  std::ostringstream Same;
  EXPECT_EQ(CompareReports(Default, Default, Same), 0u);
  EXPECT_NE(Same.str().find("agree in every decision"), std::string::npos);
  std::ostringstream Text;
  ojson Other = ReportOf(DF_SOURCE_DIR "/boards/other-vendor.json");
  EXPECT_GT(CompareReports(Default, Other, Text), 0u);
  EXPECT_NE(Text.str().find("$.decisions.templates[14].installed\n    A: true\n    B: false"),
            std::string::npos)
      << Text.str().substr(0, 2000);
  // Decisions come before the fields they explain.
  EXPECT_LT(Text.str().find("$.decisions"), Text.str().find("$.ssdts"));
  std::string Out;
  EXPECT_EQ(Boot({DF_SOURCE_DIR "/boards/default.json", "--compare",
                  DF_SOURCE_DIR "/boards/other-vendor.json", "--host"},
                 &Out),
            1);
  EXPECT_EQ(Boot({DF_SOURCE_DIR "/boards/default.json", "--compare", DF_SOURCE_DIR "/boards/default.json",
                  "--host"}),
            0);
  EXPECT_EQ(Boot({DF_SOURCE_DIR "/boards/default.json", "--compare"}), 2);
  // The command line's conventions hold for these options too: --option=value, boards by name.
  EXPECT_EQ(Boot({"default", "--compare=other-vendor", "--host"}), 1);
  EXPECT_EQ(Boot({"default", "--compare", "default", "--host"}), 0);
}

// One board in both worlds: the dispatched firmware agrees with the host on every
// decision and field, so the comparison finds nothing; the worlds' names are no outcome.
TEST(Compare, TheHostAndTheDispatchedFirmwareAgreeOnTheDefaultBoard) {
  if (!FirmwareBootAvailable()) {
    GTEST_SKIP() << "QEMU, OVMF or the firmware image is missing";
  }
  std::string Out;
  EXPECT_EQ(Boot({"default", "--compare", "--host", "--firmware"}, &Out), 0) << Out;
}

TEST(Check, ReadsABoardWithoutBootingIt) {
  std::string Out;
  EXPECT_EQ(Boot({"--check", DF_SOURCE_DIR "/boards/default.json"}, &Out), 0);
  EXPECT_NE(Out.find("a usable board \"default\""), std::string::npos) << Out;
  std::string Bad = testing::TempDir() + "bad.json";
  std::ofstream(Bad) << R"({"functions": [{"bus": 0, "device": 32, "function": 0, "vendor": 1}]})";
  EXPECT_EQ(Boot({"--check", Bad}), 2);
  EXPECT_EQ(Boot({"--check", "mux"}), 0);
}

} // namespace
} // namespace df
