// SPDX-License-Identifier: BSD-2-Clause-Patent
// The views beside the report: the PCI topology tree and its DOT picture name the entry
// each function is, --compare names what differs between two boots and exits 1 when
// anything does, and --check reads a board without booting it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "BoardFile.h"
#include "BootInProcess.h"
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

// Arrays are aligned by what their elements are: a table by its OEM table ID, a write
// by its location, an entry by its index; so one difference is one change, wherever the
// element stands.
TEST(Compare, AlignsByIdentityAndCountsOneChangePerThing) {
  ojson Default = ReportOf(DF_SOURCE_DIR "/boards/default.json");
  ojson Same = CompareReports(Default, Default);
  EXPECT_TRUE(Same["same"].get<bool>());
  EXPECT_NE(ComparisonText(Same).find("agree in every decision"), std::string::npos);

  // The same board with one PCD changed: the companion's subsystem ID, one write.
  ojson Json = ojson::parse(std::ifstream(DF_SOURCE_DIR "/boards/default.json"));
  Json["pcd"]["9"] = "0x0B031002";
  std::string Changed = testing::TempDir() + "default-pcd9.json";
  std::ofstream(Changed) << Json.dump(2);
  ojson C = CompareReports(Default, ReportOf(Changed));
  ASSERT_EQ(C["changes"].size(), 1u) << ComparisonText(C);
  EXPECT_EQ(C["changes"][0]["what"], "hardware[pciWrite 02:00.1 0x4C]") << ComparisonText(C);
  EXPECT_EQ(C["changes"][0]["fields"][0],
            ojson({{"path", "value"}, {"a", "0x0B021002"}, {"b", "0x0B031002"}}));

  // A table one side installs and the other does not is one thing only one side has, not
  // every later table shifted by one.
  ojson Other = ReportOf(DF_SOURCE_DIR "/boards/other-vendor.json");
  ojson D = CompareReports(Default, Other);
  std::string Text = ComparisonText(D);
  EXPECT_NE(Text.find("~ decisions.templates[KTBSMMUX]\n    installed: true -> false"), std::string::npos)
      << Text.substr(0, 3000);
  EXPECT_NE(Text.find("- ssdts[KTBSMMUX]  (only in A)"), std::string::npos) << Text.substr(0, 3000);

  // The command: the same as data with --json, each side's world named, and the tables
  // both sides published differently shown as a diff of their disassembly.
  std::string Out;
  ASSERT_EQ(Boot({"default", "--compare", "other-vendor", "--host", "--json"}, &Out), 1);
  ojson Given = ojson::parse(Out);
  EXPECT_EQ(Given["a"]["world"], "host");
  EXPECT_EQ(Given["b"]["worldReason"], "host: --host asked for the emulator");
  EXPECT_EQ(Given["changes"], D["changes"]);
  bool Diffed = false;
  for (const ojson &T : Given["tables"]) {
    Diffed = Diffed || (T["oemTableId"] == "KTBDFIG1" &&
                        T["diff"].get<std::string>().find("-            Method (ATRM, 2, Serialized)\n"
                                                          "+            Method (XTRM, 2, Serialized)") !=
                            std::string::npos);
  }
  EXPECT_TRUE(Diffed) << Given["tables"].dump(2);
  // Options of one boot are refused rather than ignored.
  for (const char *Option : {"--os", "--check"}) {
    EXPECT_EQ(Boot({"default", "--compare", "other-vendor", "--host", Option}), 2) << Option;
  }
  EXPECT_EQ(
      Boot({"default", "--compare", "other-vendor", "--host", "--topology", testing::TempDir() + "t.dot"}),
      2);
  EXPECT_EQ(
      Boot({"default", "--compare", "other-vendor", "--host", "--ssdt-dir", testing::TempDir() + "ssdts"}),
      2);
  EXPECT_EQ(Boot({DF_SOURCE_DIR "/boards/default.json", "--compare",
                  DF_SOURCE_DIR "/boards/other-vendor.json", "--host"}),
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
// The firmware side's boot says what it waits for (in a log, its one line); the host's
// answers at once and says nothing.
TEST(Compare, TheHostAndTheDispatchedFirmwareAgreeOnTheDefaultBoard) {
  if (!FirmwareBootAvailable()) {
    GTEST_SKIP() << "QEMU, OVMF or the firmware image is missing";
  }
  std::string Out, Err;
  EXPECT_EQ(Boot({"default", "--compare", "--host", "--firmware", "--world", "dispatched"}, &Out, &Err), 0)
      << Out;
  EXPECT_NE(Out.find("A: board \"default\", host world"), std::string::npos) << Out;
  EXPECT_NE(Out.find("B: board \"default\", firmware world dispatched"), std::string::npos) << Out;
  EXPECT_EQ(Err, "boot: --compare B: booting default in the dispatched world (4 to 13 s)\n");
  // Two boards in firmware: one line for each side, in order.
  EXPECT_EQ(Boot({"default", "--compare", "mux", "--world", "dispatched"}, &Out, &Err), 1) << Out;
  EXPECT_EQ(Err, "boot: --compare A: booting default in the dispatched world (4 to 13 s)\n"
                 "boot: --compare B: booting mux in the dispatched world (4 to 13 s)\n");
}

TEST(Check, ReadsABoardWithoutBootingIt) {
  std::string Out;
  EXPECT_EQ(Boot({"--check", DF_SOURCE_DIR "/boards/default.json"}, &Out), 0);
  EXPECT_NE(Out.find("a usable board \"default\""), std::string::npos) << Out;
  std::string Bad = testing::TempDir() + "bad.json";
  std::ofstream(Bad) << R"({"functions": [{"bus": 0, "device": 32, "function": 0, "vendor": 1}]})";
  EXPECT_EQ(Boot({"--check", Bad}), 2);
  EXPECT_EQ(Boot({"--check", "mux"}), 0);
  EXPECT_EQ(Boot({"--check", "mux", "--firmware"}), 2);
  // The example board of boards/REFERENCE.md checks clean.
  EXPECT_EQ(Boot({"--check", "hybrid-desktop"}, &Out), 0) << Out;
}

// What boots but silently does less than the board asks, and the notes of what it
// asked for itself: each case is one edit of a board that checks clean, both --check and
// the boot report name it with its fix, and both exit 1 exactly when it half-works.
TEST(Check, WarnsOfWhatHalfWorks) {
  struct Case {
    const char *Code;
    const char *Board;
    std::function<void(ojson &)> Edit;
    const char *Said;
    bool HalfWorks;
  };
  const Case Cases[] = {
      {"device-not-found", "default", [](ojson &B) { B["bridges"][0]["vendor"] = "0x8086"; },
       "root port 00:08.1 is of vendor 0x8086", true},
      {"d3-cold-pcd-unset", "d3-cold", [](ojson &B) { B["pcd"].erase("3"); }, "D3EN returns Zero", true},
      // The root port's name row gone: the tables keep PB2_.
      {"unpatched-name", "default", [](ojson &B) { B["acpiNames"].erase(1); }, "keep the placeholder PB2_",
       true},
      {"ssid-write-disabled", "default", [](ojson &B) { B["configTable"]["SsidWriteEnable"] = 0; },
       "no subsystem ID is written", false},
      // An integrated entry behind a root port asks no name for 00:00.0.
      {"unused-acpi-name", "integrated-behind-port",
       [](ojson &B) {
         B["acpiNames"].push_back({{"device", 0}, {"function", 0}, {"name", "S00_"}});
       },
       "00:00.0 the name S00_", false},
      // A listed device the board does not have leaves nothing unserved.
      {"device-not-found", "default", [](ojson &B) { B["functions"].erase(0); }, "nothing at 00:01.0", false},
  };
  for (const Case &C : Cases) {
    std::string Original = std::string(DF_SOURCE_DIR "/boards/") + C.Board + ".json";
    std::string Out;
    ASSERT_EQ(Boot({"--check", Original}, &Out), 0) << C.Code << ": " << Out;
    ojson Board = ojson::parse(std::ifstream(Original));
    C.Edit(Board);
    std::string File = testing::TempDir() + C.Code + (C.HalfWorks ? "-half" : "-note") + ".json";
    std::ofstream(File) << Board.dump(2);
    const int Exit = C.HalfWorks ? 1 : 0;
    const std::string Shown = std::string(C.HalfWorks ? "WARNING " : "NOTE ") + C.Code + ": ";
    EXPECT_EQ(Boot({"--check", File}, &Out), Exit) << C.Code << ": " << Out;
    EXPECT_NE(Out.find(Shown), std::string::npos) << Out;
    EXPECT_NE(Out.find(C.Said), std::string::npos) << Out;
    EXPECT_EQ(Out.find("its boot would half-work") != std::string::npos, C.HalfWorks) << Out;
    ASSERT_EQ(Boot({"--check", File, "--json"}, &Out), Exit) << C.Code;
    ojson Json = ojson::parse(Out);
    EXPECT_EQ(Json["halfWorks"].get<bool>(), C.HalfWorks);
    bool Fixed = false;
    for (const ojson &W : Json["warnings"]) {
      Fixed = Fixed || (W["code"] == C.Code && !W["fix"].get<std::string>().empty() &&
                        W["halfWorks"].get<bool>() == C.HalfWorks);
    }
    EXPECT_TRUE(Fixed) << C.Code << ": " << Json.dump(2);
    // The boot says the same, among the first things it says, with the same verdict.
    ASSERT_EQ(Boot({File, "--host"}, &Out), Exit) << C.Code;
    EXPECT_LT(Out.find(Shown), Out.find("== PCI functions")) << Out.substr(0, 3000);
  }
}

} // namespace
} // namespace df
