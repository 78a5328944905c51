// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every board in boards/ is a fixture: it boots in the host world and its JSON report
// must equal the reviewed boards/NAME.expected.json. DF_UPDATE_EXPECTED=1 rewrites the
// expected reports instead (review the difference before keeping it).
//
// Callers are names of driver functions, which depend on what the compiler inlined; they
// are compared only for being resolved, not by name.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "BoardFile.h"
#include "Explain.h"
#include "HostBoot.h"
#include "Namespace.h"
#include "Report.h"
#include "RunOwnFields.h"

namespace df {
namespace {

std::vector<std::string> BoardNames() {
  std::vector<std::string> Names;
  if (DIR *Dir = opendir(DF_SOURCE_DIR "/boards")) {
    while (dirent *Entry = readdir(Dir)) {
      std::string File = Entry->d_name;
      const std::string Json = ".json", Expected = ".expected.json";
      if (File == "board.schema.json") {
        continue; // the board files' JSON Schema
      }
      if (File.size() > Json.size() && File.compare(File.size() - Json.size(), Json.size(), Json) == 0 &&
          !(File.size() > Expected.size() &&
            File.compare(File.size() - Expected.size(), Expected.size(), Expected) == 0)) {
        Names.push_back(File.substr(0, File.size() - Json.size()));
      }
    }
    closedir(Dir);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// The report without the callers, which are checked separately.
nlohmann::json WithoutCallers(const nlohmann::json &Value, std::vector<std::string> *Unresolved,
                              std::string Path) {
  if (Value.is_object()) {
    nlohmann::json Out = nlohmann::json::object();
    for (auto It = Value.begin(); It != Value.end(); ++It) {
      if (It.key() == "caller") {
        if (!It.value().is_string() || It.value().get<std::string>().empty()) {
          Unresolved->push_back(Path);
        }
        continue;
      }
      Out[It.key()] = WithoutCallers(It.value(), Unresolved, Path + "." + It.key());
    }
    return Out;
  }
  if (Value.is_array()) {
    nlohmann::json Out = nlohmann::json::array();
    for (size_t I = 0; I < Value.size(); I++) {
      Out.push_back(WithoutCallers(Value[I], Unresolved, Path + "[" + std::to_string(I) + "]"));
    }
    return Out;
  }
  return Value;
}

class Boards : public testing::TestWithParam<std::string> {};

TEST_P(Boards, ReportMatchesTheReviewedOne) {
  std::string Name = GetParam();
  std::string Expected = std::string(DF_SOURCE_DIR "/boards/") + Name + ".expected.json";
  BoardFile Board = LoadBoardFile(std::string(DF_SOURCE_DIR "/boards/") + Name + ".json");
  BootOutcome Outcome = RunHostBoot(Board.Image());
  EXPECT_TRUE(Outcome.Ran) << Outcome.Failure;
  Outcome.NamespaceChecked = true;
  Outcome.Namespace = CheckNamespace(Board, Outcome);
  nlohmann::ordered_json Report = JsonReport(Outcome, Board.Name);

  const char *Update = std::getenv("DF_UPDATE_EXPECTED");
  if (Update != nullptr && std::string(Update) == "1") {
    std::ofstream Out(Expected);
    Out << Report.dump(2) << "\n";
    ASSERT_TRUE(Out.good()) << "cannot write " << Expected;
    return;
  }
  std::ifstream In(Expected);
  ASSERT_TRUE(In.good()) << Expected << " is missing; run with DF_UPDATE_EXPECTED=1 and review it";
  nlohmann::json Reviewed = nlohmann::json::parse(In);
  std::vector<std::string> Unresolved, Ignored;
  nlohmann::json Actual = WithoutCallers(nlohmann::json::parse(Report.dump()), &Unresolved, "$");
  EXPECT_TRUE(Unresolved.empty()) << "callers not resolved at " << Unresolved.front();
  nlohmann::json Want = WithoutCallers(Reviewed, &Ignored, "$");
  for (nlohmann::json *R : {&Actual, &Want}) {
    test::LeaveOutRunOwnFields(R);
  }
  if (Actual != Want) {
    ADD_FAILURE() << Name << ": the report differs from the reviewed one; difference (JSON patch):\n"
                  << nlohmann::json::diff(Want, Actual).dump(2);
  }
}

// A shipped board boots clean: it runs to its end, no warning says it half-works, and its
// published tables load whole on its namespace, with no namespace warning at all (each
// board's firmware boots are held to the same verdict in DifferentialTest.cpp).
TEST_P(Boards, BootsClean) {
  BoardFile Board = LoadBoardFile(std::string(DF_SOURCE_DIR "/boards/") + GetParam() + ".json");
  BootOutcome Outcome = RunHostBoot(Board.Image());
  Outcome.NamespaceChecked = true;
  Outcome.Namespace = CheckNamespace(Board, Outcome);
  nlohmann::ordered_json Report = JsonReport(Outcome, Board.Name);
  EXPECT_EQ(ReportExitStatus(Report), 0) << Report["warnings"].dump(2);
  EXPECT_TRUE(Outcome.Namespace.Passed()) << Report["namespace"].dump(2);
  // Not even a note of the namespace: the shipped boards name what q35's DSDT declares, so
  // anything the stand-in lacked would be a fault of the board file.
  for (const auto &W : Report["warnings"]) {
    EXPECT_NE(W["code"].get<std::string>().rfind("namespace-", 0), 0u) << W.dump(2);
  }
}

// The report's explanation of the boot predicts what the driver did, to the SSDT patch
// context words and the subsystem-ID writes.
TEST_P(Boards, ExplanationAgreesWithTheDriver) {
  BoardFile Board = LoadBoardFile(std::string(DF_SOURCE_DIR "/boards/") + GetParam() + ".json");
  BootOutcome Outcome = RunHostBoot(Board.Image());
  std::vector<std::string> Differences = Explain(Outcome).Mismatches;
  EXPECT_TRUE(Differences.empty()) << Differences.front();
  for (const PublishedSsdt &Table : Outcome.Ssdts) {
    EXPECT_EQ(Table.ContextWords.size(), SSDT_PATCH_CONTEXT_WORDS)
        << Table.OemTableId << ": words not recorded";
  }
}

// The driver's own decision events say of each listed entry what the explanation says:
// found (at the same bus, vendor and class) or not.
TEST_P(Boards, EntryEventsAgreeWithTheExplanation) {
  BoardFile Board = LoadBoardFile(std::string(DF_SOURCE_DIR "/boards/") + GetParam() + ".json");
  BootOutcome Outcome = RunHostBoot(Board.Image());
  ASSERT_EQ(Outcome.DecisionEventsDropped, 0u);
  nlohmann::ordered_json Scan = Explain(Outcome).Decisions["scan"];
  std::map<unsigned, DECISION_RECORD> Events;
  for (const DECISION_RECORD &E : Outcome.DecisionEvents) {
    if (E.Event == DecisionEntryFound || E.Event == DecisionEntryNotFound) {
      EXPECT_TRUE(Events.emplace(E.Index, E).second) << "entry " << E.Index << " decided twice";
    }
  }
  size_t Listed = 0;
  for (const auto &Entry : Scan["entries"]) {
    if (Entry["kind"].is_null()) {
      continue; // the list end
    }
    Listed++;
    unsigned Index = Entry["entry"].get<unsigned>();
    ASSERT_EQ(Events.count(Index), 1u) << "entry " << Index << ": no event";
    const DECISION_RECORD &E = Events[Index];
    EXPECT_EQ(E.Event == DecisionEntryFound, Entry["found"].get<bool>()) << "entry " << Index;
    if (E.Event == DecisionEntryFound) {
      const auto &V = Entry["values"];
      EXPECT_EQ(E.A, std::stoul(V["location"].get<std::string>().substr(0, 2), nullptr, 16)) << Index;
      EXPECT_EQ(E.B, std::stoul(V["vendor"].get<std::string>(), nullptr, 16)) << "entry " << Index;
      EXPECT_EQ(E.C, std::stoul(V["class"].get<std::string>(), nullptr, 16)) << "entry " << Index;
    }
  }
  EXPECT_EQ(Events.size(), Listed);
}

INSTANTIATE_TEST_SUITE_P(, Boards, testing::ValuesIn(BoardNames()),
                         [](const testing::TestParamInfo<std::string> &Info) {
                           std::string Name = Info.param;
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           return Name;
                         });

TEST(BoardsFolder, HoldsTheShippedBoards) {
  std::vector<std::string> Names = BoardNames();
  for (const char *Wanted :
       {"default", "integrated-only", "discrete-only", "discrete-primary", "other-vendor", "two-bridges",
        "d3-cold", "mux", "trigger-at-entry", "no-pcd", "hybrid-desktop"}) {
    EXPECT_NE(std::find(Names.begin(), Names.end(), Wanted), Names.end()) << Wanted;
  }
}

} // namespace
} // namespace df
