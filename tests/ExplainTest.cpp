// SPDX-License-Identifier: BSD-2-Clause-Patent
// The report's decisions and warnings: every board's explanation agrees with what the
// driver did (BoardsTest checks the shipped boards), the check notices when a boot went
// otherwise than explained, and each warning appears on the board that earns it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "BoardFile.h"
#include "Boundary.h"
#include "Explain.h"
#include "HostBoot.h"
#include "LaptopBoard.h"
#include "Report.h"
#include "SsdtPatch.h"

namespace df {
namespace {

using ojson = nlohmann::ordered_json;

const std::string FIXTURES = DF_SOURCE_DIR "/tests/fixtures/boards/";

BootOutcome Boot(const BoardFile &Board) {
  BootOutcome Outcome = RunHostBoot(Board.Image());
  EXPECT_TRUE(Outcome.Ran) << Outcome.Failure;
  return Outcome;
}

const ojson &Template(const ojson &Decisions, const std::string &Id) {
  for (const ojson &T : Decisions["templates"]) {
    if (T["oemTableId"] == Id) {
      return T;
    }
  }
  static const ojson None;
  return None;
}

// The check is not vacuous: a boot that went otherwise than explained is named.
TEST(Explanation, NoticesABootThatWentOtherwise) {
  BoardFile Board = LoadBoardFile(DefaultBoardFile());
  const BootOutcome Real = Boot(Board);
  ASSERT_TRUE(Explain(Real).Mismatches.empty());
  struct Case {
    const char *Name;
    void (*Edit)(BootOutcome &);
    const char *Expected; // in the first difference
  };
  const Case Cases[] = {
      {"a subsystem ID written otherwise",
       [](BootOutcome &O) {
         for (BOARD_TRACE_ENTRY &T : O.Trace) {
           if (T.Op == TracePciWrite && T.Register == 0x4C) {
             T.Value ^= 0x10000;
             break;
           }
         }
       },
       "subsystem IDs"},
  };
  for (const Case &C : Cases) {
    BootOutcome Edited = Real;
    C.Edit(Edited);
    std::vector<std::string> Differences = Explain(Edited).Mismatches;
    ASSERT_FALSE(Differences.empty()) << C.Name;
    EXPECT_NE(Differences[0].find(C.Expected), std::string::npos) << C.Name << ": " << Differences[0];
    // and the report says so: its check is not the events' agreement alone.
    ojson Check = JsonReport(Edited, "default")["decisions"]["check"];
    EXPECT_FALSE(Check["agrees"].get<bool>()) << C.Name << ": " << Check.dump();
    EXPECT_EQ(Check["differences"].back(), Differences[0]) << C.Name;
  }
}

// The laptop a new user writes from the README: every "why not" of the first try is answered.
TEST(Explanation, AnswersTheLaptopsWhyNots) {
  BoardFile Board = LoadBoardFile(FIXTURES + "laptop.json");
  BootOutcome Outcome = Boot(Board);
  ojson R = JsonReport(Outcome, Board.Name);
  const ojson &D = R["decisions"];
  EXPECT_TRUE(D["check"]["agrees"].get<bool>()) << D["check"].dump();
  EXPECT_NE(D["optionRom"]["reason"].get<std::string>().find("entry 1 at 01:00.0 is of vendor 0x10DE"),
            std::string::npos);
  EXPECT_EQ(Template(D, "KTBSMMUX")["reason"], "MuxOptions bit 4 is clear (0x01)");
  EXPECT_NE(D["scan"]["entries"][1]["reason"].get<std::string>().find("OTHER_VENDOR"), std::string::npos);
  // Every template has its decision and every one not installed its reason.
  ASSERT_EQ(D["templates"].size(), SSDT_RULE_COUNT);
  for (const ojson &T : D["templates"]) {
    EXPECT_TRUE(T["installed"].get<bool>() || !T["reason"].get<std::string>().empty()) << T.dump();
  }
  std::string Vendor = D["subsystemIds"][1]["lines"][1].get<std::string>();
  EXPECT_NE(Vendor.find("OTHER_VENDOR"), std::string::npos) << Vendor;
  bool Unpatched = false;
  for (const ojson &W : R["warnings"]) {
    Unpatched = Unpatched || W["code"] == "unpatched-name";
  }
  EXPECT_TRUE(Unpatched);
}

// Each warning, on a small variation of the laptop that earns it, and not on the laptop
// where it does not apply.
TEST(Explanation, WarnsWhereABoardWillFailLater) {
  std::ifstream In(FIXTURES + "laptop.json");
  const nlohmann::json Laptop = nlohmann::json::parse(In);
  std::string Dir = ::testing::TempDir();
  auto WriteRom = [&](const char *Name, std::vector<uint8_t> Bytes) {
    std::ofstream(Dir + Name, std::ios::binary)
        .write((const char *)Bytes.data(), (std::streamsize)Bytes.size());
  };
  std::vector<uint8_t> NoSignature(4096, 0);
  std::vector<uint8_t> NoPcir(4096, 0);
  NoPcir[0] = 0x55, NoPcir[1] = 0xAA, NoPcir[2] = 8, NoPcir[0x18] = 0x40;
  // A ROM of the driver's vendor whose byte 2 claims more than the 4 KiB it has.
  std::vector<uint8_t> Short = NoPcir;
  Short[2] = 0x20, Short[0x40] = 'P', Short[0x41] = 'C', Short[0x42] = 'I', Short[0x43] = 'R';
  std::ifstream Good(FIXTURES + "laptop.rom", std::ios::binary);
  WriteRom("laptop.rom", std::vector<uint8_t>(std::istreambuf_iterator<char>(Good), {}));
  WriteRom("nosig.rom", NoSignature);
  WriteRom("nopcir.rom", NoPcir);
  WriteRom("short.rom", Short);
  struct Case {
    const char *Code;
    const char *Patch; // merged into the laptop
  };
  const Case Cases[] = {
      {"no-display-device", R"({"deviceTable": [{"kind": "integrated", "device": {"device": 5}}]})"},
      {"unpatched-name", "{}"},
      {"rom-signature",
       R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "class": "0x0300",
                          "rom": {"file": "nosig.rom"}}]})"},
      {"rom-pcir",
       R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "class": "0x0300",
                     "rom": {"file": "nopcir.rom"}}]})"},
      {"rom-image-size",
       R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "class": "0x0300"},
                           {"bus": 1, "device": 0, "function": 0, "vendor": "0x1002", "class": "0x0300",
                            "rom": {"file": "short.rom"}}]})"},
      {"empty-port", R"({"pciePorts": [{"device": 8, "function": 1}, {"device": 8, "function": 2}]})"},
      {"mux-hardware-id",
       R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "class": "0x0300"},
                            {"bus": 1, "device": 0, "function": 0, "vendor": "0x1002", "class": "0x0300"}],
                            "configTable": {"MuxOptions": "0x10", "MuxHardwareId": [65, 66, 0, 0, 0, 0, 0, 0]}})"},
      {"ssdt-not-parsed",
       R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "class": "0x0300"},
                            {"bus": 1, "device": 0, "function": 0, "vendor": "0x1002", "class": "0x0300"}],
                            "configTable": {"MuxOptions": "0x10", "bytes": {"511": ["0xC3", "0x84", 66, 67, 68, 69, 70, 71]}}})"},
  };
  for (const Case &C : Cases) {
    nlohmann::json Board = Laptop;
    Board.merge_patch(nlohmann::json::parse(C.Patch));
    BoardFile File = ParseBoardText(Board.dump(), std::string(C.Code) + ".json", Dir);
    BootOutcome Outcome = Boot(File);
    Explanation Why = Explain(Outcome);
    EXPECT_TRUE(Why.Mismatches.empty()) << C.Code << ": " << Why.Mismatches.front();
    std::string Codes;
    bool Found = false;
    for (const auto &W : Why.Warnings) {
      Codes += W["code"].get<std::string>() + " ";
      if (W["code"] == C.Code) {
        Found = true;
        EXPECT_FALSE(W["fix"].get<std::string>().empty()) << C.Code;
      }
    }
    EXPECT_TRUE(Found) << C.Code << " missing; got: " << Codes;
  }
  // The laptop itself has a good 64 KiB ROM and one port that exists.
  BootOutcome Plain = Boot(LoadBoardFile(FIXTURES + "laptop.json"));
  for (const auto &W : Explain(Plain).Warnings) {
    EXPECT_EQ(W["code"], "unpatched-name") << W.dump();
  }
}

// The reasons whose rule has more than one condition, held to the driver's own: each case
// is a variation of the laptop (a hybrid board whose discrete device is of another vendor)
// and the reason text it must give. Every case's boot agrees with the explanation, or, for
// the stopped boot, names the fault for all it never reached.
TEST(Explanation, ReasonsStateEveryConditionOfTheirRule) {
  // The laptop's two devices, with the discrete one of the driver's own vendor.
  const char *OwnDevices =
      R"("functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "class": "0x0300"},
                       {"bus": 1, "device": 0, "function": 0, "vendor": "0x1002", "class": "0x0300"}])";
  const char *DiscreteOnly = R"("deviceTable": [{"kind": "discrete", "rootPort": {"device": 8, "function": 1},
                                                 "device": {"device": 0}}])";
  struct Case {
    const char *Name;
    std::string Patch;    // merged into the laptop
    const char *Where;    // a JSON pointer into the decisions
    const char *Expected; // in the text found there
  };
  const Case Cases[] = {
      // OTHER_VENDOR switches off the mask and mailbox steps only; with both kinds
      // captured the scan ends after its walk.
      {"other vendor, both captured", "{}", "/scan/otherVendor",
       "both kinds were captured and entry 1 is OTHER_VENDOR: the scan ends after the walk, before the "
       "option ROM capture, the GPU register steps"},
      // The lone discrete entry 0 is captured into slot 0; the register steps work on slot 1.
      {"other vendor alone, register update asked",
       std::string(R"({"platformFlags": ["DISCRETE_REGISTER_UPDATE"], )") + DiscreteOnly + "}",
       "/scan/otherVendor",
       "the register-update step (bit 20) does not look at the vendor: ran, did nothing: capture slot 1 "
       "holds no discrete device"},
      {"other vendor alone, register update not asked", std::string("{") + DiscreteOnly + "}",
       "/scan/otherVendor",
       "the register-update step (bit 20) does not look at the vendor: not asked for: start flags bit 20 "
       "DISCRETE_REGISTER_UPDATE clear"},
      // Bit 7: MuxOptions bit 5, both indices, a discrete entry not OTHER_VENDOR.
      {"bit 7 with no integrated entry",
       std::string(R"({"configTable": {"MuxOptions": 32}, )") + OwnDevices + ", " + DiscreteOnly + "}",
       "/worker/indices/2",
       "MuxOptions bit 5 set (0x20), integrated index none, the discrete entry is not OTHER_VENDOR: "
       "DISCRETE_AUX_TABLES (bit 7) is not set (it needs all three)"},
      {"bit 7 set", std::string(R"({"configTable": {"MuxOptions": 32}, )") + OwnDevices + "}",
       "/worker/indices/2",
       "MuxOptions bit 5 set (0x20), both indices valid, the discrete entry is not OTHER_VENDOR: "
       "DISCRETE_AUX_TABLES (bit 7) is set"},
      // A port table without its last mark: the worker faults filling the data area (in
      // FUNCTION: the port walk, or the data-area fill it is inlined into).
      {"a boundary fault in the worker", R"({"tables": {"$A20": {"size": 57, "bytes": {"31": [9]}}}})",
       "/worker/reason", "the worker stopped at the fault in FUNCTION"},
      {"what a boundary fault left unreached", R"({"tables": {"$A20": {"size": 57, "bytes": {"31": [9]}}}})",
       "/templates/0/reason", "not reached: the boot stopped at the fault in FUNCTION"},
      // The ROM line names what was missing.
      {"neither kind found", R"({"deviceTable": [{"kind": "integrated", "device": {"device": 5}}]})",
       "/optionRom/reason",
       "both an integrated and a discrete device: neither an integrated nor a discrete "
       "entry was captured"},
  };
  for (const Case &C : Cases) {
    BootOutcome Outcome = BootLaptopWith(C.Patch);
    ojson D = Explain(Outcome).Decisions;
    EXPECT_TRUE(D["check"]["agrees"].get<bool>() || !Outcome.Ran) << C.Name << ": " << D["check"].dump();
    ojson::json_pointer Where(C.Where);
    ASSERT_TRUE(D.contains(Where)) << C.Name << ": no " << C.Where;
    std::string Text = D[Where].get<std::string>();
    std::string Expected = C.Expected;
    if (size_t At = Expected.find("FUNCTION"); At != std::string::npos) {
      std::string Function = BoundaryFaultFunction(Outcome.Boundary);
      EXPECT_TRUE(Function == "FillDisplayDataArea" || Function == "PortTableLists")
          << C.Name << ": " << Function;
      Expected.replace(At, 8, Function);
    }
    EXPECT_NE(Text.find(Expected), std::string::npos) << C.Name << ": " << Text;
  }
}

// Context words carry their layout's names (SSDT_WORD_NAMES), the pending marks included.
TEST(Explanation, NamesContextWordsAsTheirLayoutDoes) {
  BoardFile Board = LoadBoardFile(DF_SOURCE_DIR "/boards/d3-cold.json");
  ojson D = Explain(Boot(Board)).Decisions;
  const ojson &Words = Template(D, "KTBD3CLD")["context"];
  ASSERT_EQ(Words.size(), (size_t)SSDT_PATCH_CONTEXT_WORDS);
  const std::pair<size_t, const char *> Names[] = {
      {D3RootPortNameWord, "RootPortName"},
      {D3RootPortRegistersPendingWord, "RootPortRegistersPending"},
      {D3SecondBridgeRegistersPendingWord, "SecondBridgeRegistersPending"},
      {D3ThirdBridgeRegistersPendingWord, "ThirdBridgeRegistersPending"},
      {D3ColdPcdValueWord, "D3ColdPcdValue"}};
  for (const auto &[Index, Name] : Names) {
    ojson Found;
    for (const ojson &W : Words) {
      if (W["word"] == Index) {
        Found = W;
      }
    }
    EXPECT_EQ(Found["name"], Name) << Index;
  }
}

// A board with no display device at all: the scan, the ROM and every template say why.
TEST(Explanation, SaysWhyNothingWasFound) {
  BoardFile Board = LoadBoardFile(FIXTURES + "no-display.json");
  ojson R = JsonReport(Boot(Board), Board.Name);
  const ojson &D = R["decisions"];
  EXPECT_TRUE(D["check"]["agrees"].get<bool>()) << D["check"].dump();
  EXPECT_NE(D["scan"]["entries"][0]["reason"].get<std::string>().find("not a display device"),
            std::string::npos);
  EXPECT_NE(D["scan"]["entries"][1]["reason"].get<std::string>().find("nothing at its root port 00:03.1"),
            std::string::npos);
  EXPECT_NE(D["optionRom"]["reason"].get<std::string>().find("neither an integrated nor a discrete entry was "
                                                             "captured"),
            std::string::npos);
  EXPECT_EQ(Template(D, "KTBDFIG3")["reason"], "there is no integrated entry (integrated index none)");
  std::vector<std::string> Codes;
  for (const ojson &W : R["warnings"]) {
    Codes.push_back(W["code"]);
  }
  EXPECT_NE(std::find(Codes.begin(), Codes.end(), "no-display-device"), Codes.end());
  EXPECT_NE(std::find(Codes.begin(), Codes.end(), "empty-port"), Codes.end());
}

} // namespace
} // namespace df
