// SPDX-License-Identifier: BSD-2-Clause-Patent
// The worker's sections of the decisions ("worker", "subsystemIds", "platformTable"):
// each reason states every condition of its rule, and the sections come from the
// driver's events alone, as they would from a serial log.
#include <gtest/gtest.h>

#include "BoardFile.h"
#include "Boundary.h"
#include "Decisions.h"
#include "HostBoot.h"
#include "LaptopBoard.h"

namespace df {
namespace {

using ojson = nlohmann::ordered_json;

ojson WorkerSections(const DecisionSource &Source) {
  return {{"worker", WorkerDecisions(Source)},
          {"subsystemIds", SubsystemIdDecisions(Source)},
          {"platformTable", PlatformTableDecisions(Source)}};
}

// Each case is a variation of the laptop (a hybrid board whose discrete device is of
// another vendor) and the text its rule must give there.
TEST(WorkerDecisions, ReasonsStateEveryConditionOfTheirRule) {
  const char *OwnDevices =
      R"("functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "class": "0x0300"},
                       {"bus": 1, "device": 0, "function": 0, "vendor": "0x1002", "class": "0x0300"}])";
  const char *DiscreteOnly = R"("deviceTable": [{"kind": "discrete", "rootPort": {"device": 8, "function": 1},
                                                 "device": {"device": 0}}])";
  const char *PortFault = R"({"tables": {"$A20": {"size": 57, "bytes": {"31": [9]}}}})";
  struct Case {
    const char *Name;
    std::string Patch;    // merged into the laptop
    const char *Where;    // a JSON pointer into the worker's sections
    const char *Expected; // in the text found there ("FUNCTION": where the boot faulted)
  };
  const Case Cases[] = {
      // DISCRETE_AUX_TABLES (bit 7): MuxOptions bit 5, both indices valid, the discrete
      // entry not OTHER_VENDOR; with bit 5 set and bit 7 clear, the one that failed.
      {"bit 7: bit 5 clear", "{}", "/worker/indices/2",
       "MuxOptions bit 5 clear (0x01), both indices valid, the discrete entry is OTHER_VENDOR: "
       "DISCRETE_AUX_TABLES (bit 7) is not set (it needs all three)"},
      {"bit 7: OTHER_VENDOR discrete entry", R"({"configTable": {"MuxOptions": 32}})", "/worker/indices/2",
       "MuxOptions bit 5 set (0x20), both indices valid, the discrete entry is OTHER_VENDOR: "
       "DISCRETE_AUX_TABLES (bit 7) is not set (it needs all three); what fails: the discrete entry 1 is "
       "OTHER_VENDOR"},
      {"bit 7: no integrated entry",
       std::string(R"({"configTable": {"MuxOptions": 32}, )") + OwnDevices + ", " + DiscreteOnly + "}",
       "/worker/indices/2", "what fails: the integrated index is none"},
      {"bit 7 set", std::string(R"({"configTable": {"MuxOptions": 32}, )") + OwnDevices + "}",
       "/worker/indices/2",
       "MuxOptions bit 5 set (0x20), both indices valid, the discrete entry is not OTHER_VENDOR: "
       "DISCRETE_AUX_TABLES (bit 7) is set"},
      {"bit 7 set, as a change of the flags",
       std::string(R"({"configTable": {"MuxOptions": 32}, )") + OwnDevices + "}",
       "/platformTable/platformFlags/changes/0/why",
       "the worker: MuxOptions bit 5, both indices valid and the discrete entry not OTHER_VENDOR"},
      // The index choice.
      {"no integrated entry", std::string("{") + OwnDevices + ", " + DiscreteOnly + "}", "/worker/indices/0",
       "no present integrated entry: DISCRETE_PRIMARY (bit 8) is set"},
      {"no PRIMARY discrete entry", "{}", "/worker/indices/1",
       "discrete index 1: no discrete entry is PRIMARY, the first present one"},
      {"no main table", R"({"protocols": {"mainTable": false}})", "/worker/indices/3",
       "the platform protocol has no main table (MainTable NULL): PlatformFlags read as 0"},
      // Where the worker stopped, and why.
      {"a boundary fault in the worker", PortFault, "/worker/reason",
       "the worker stopped at the fault in FUNCTION"},
      {"no data area", R"({"protocols": {"dataArea": false}})", "/worker/reason",
       "no display data area (no data-area protocol, or its DataArea is NULL): the worker stopped at once"},
      {"no configuration table", R"({"configTable": null})", "/worker/reason",
       "no display configuration table ($A80): the worker stopped after the data area"},
      // The passes: which runs, which entry takes part, where each value came from.
      {"inheritance not asked", "{}", "/subsystemIds/2/lines/0",
       "skipped: start flags bit 15 SSID_INHERIT clear"},
      {"pcd pass: OTHER_VENDOR entry", "{}", "/subsystemIds/0/lines/1",
       "entry 1: OTHER_VENDOR: not a pass-1 entry"},
      {"vendor pass: no $A82", "{}", "/subsystemIds/1/lines/0",
       "00:01.0 <- 0x01241002: base 0x01240000 | vendor 0x1002 (no $A82: every present function)"},
      {"writes switched off", R"({"configTable": {"SsidWriteEnable": 0}})", "/subsystemIds/1/lines/0",
       "(not written: SsidWriteEnable, config byte 484, is 0)"},
      // The configuration bytes.
      {"no PCD protocol", R"({"protocols": {"pcd": false}})", "/platformTable/configTable/bytes480to483/why",
       "kept: there is no PCD protocol"},
      {"byte 16 bit 0 left clear", "{}", "/platformTable/configTable/byte16bit0/why",
       "left clear: start flags SSID_INHERIT is clear"},
  };
  for (const Case &C : Cases) {
    BootOutcome Outcome = BootLaptopWith(C.Patch);
    ojson Sections = WorkerSections(DecisionSourceOf(Outcome));
    ojson::json_pointer Where(C.Where);
    ASSERT_TRUE(Sections.contains(Where)) << C.Name << ": no " << C.Where << " in " << Sections.dump(1);
    std::string Text = Sections[Where].get<std::string>();
    std::string Expected = C.Expected;
    if (size_t At = Expected.find("FUNCTION"); At != std::string::npos) {
      Expected.replace(At, 8, BoundaryFaultFunction(Outcome.Boundary));
    }
    EXPECT_NE(Text.find(Expected), std::string::npos) << C.Name << ": " << Text;
    // A reason never tells of a data area that was there as missing.
    if (std::string(C.Name) != "no data area") {
      EXPECT_EQ(Sections.dump().find("no display data area"), std::string::npos) << C.Name;
    }
  }
}

// The sections need nothing but the events: a log that holds only them (no world to say
// where a boot stopped) gives what the host gives, and a log cut short says so.
TEST(WorkerDecisions, ComeFromTheEventsAlone) {
  BootOutcome Outcome = RunHostBoot(LoadBoardFile(DefaultBoardFile()).Image());
  ASSERT_TRUE(Outcome.Ran) << Outcome.Failure;
  DecisionSource Host = DecisionSourceOf(Outcome);
  DecisionSource Log;
  Log.Events = Outcome.DecisionEvents;
  EXPECT_EQ(WorkerSections(Log), WorkerSections(Host));
  EXPECT_TRUE(WorkerDecisions(Log)["ran"].get<bool>());

  DecisionSource None;
  EXPECT_EQ(WorkerDecisions(None)["reason"], "no worker event: the ready-to-boot worker did not run");
  EXPECT_TRUE(SubsystemIdDecisions(None).empty());

  // Cut just after the worker's first event.
  DecisionSource Cut = Log;
  for (size_t I = 0; I < Cut.Events.size(); I++) {
    if (Cut.Events[I].Event == DecisionWorkerStart) {
      Cut.Events.resize(I + 1);
      break;
    }
  }
  EXPECT_EQ(WorkerDecisions(Cut)["reason"], "the worker's events end before it did (the log ends there)");
  Cut.StoppedAt = "the fault in FillDisplayDataArea";
  EXPECT_EQ(WorkerDecisions(Cut)["reason"], "the worker stopped at the fault in FillDisplayDataArea");
  Cut.Events.clear();
  EXPECT_EQ(WorkerDecisions(Cut)["reason"],
            "not reached: the boot stopped at the fault in FillDisplayDataArea");
}

// A pass the boot stopped in says so, whether the world knows where (a fault) or the
// log just ends there.
TEST(WorkerDecisions, APassCutShortSaysWhere) {
  BootOutcome Fault = RunHostBoot(
      LoadBoardFile(DF_SOURCE_DIR "/tests/fixtures/contract/ssid-inherit-unterminated.json").Image());
  ASSERT_TRUE(Fault.Boundary.Happened);
  ojson Passes = SubsystemIdDecisions(DecisionSourceOf(Fault));
  ASSERT_EQ(Passes.size(), 3u) << Passes.dump(1);
  EXPECT_EQ(Passes[2]["pass"], "inherit");
  EXPECT_EQ(Passes[2]["lines"].back(),
            "the pass stopped at the fault in " + BoundaryFaultFunction(Fault.Boundary));
  EXPECT_EQ(Passes[1]["lines"].back().get<std::string>().find("the pass"), std::string::npos);

  BootOutcome Whole = RunHostBoot(LoadBoardFile(DefaultBoardFile()).Image());
  DecisionSource Cut;
  for (const DECISION_RECORD &E : Whole.DecisionEvents) {
    Cut.Events.push_back(E);
    if (E.Event == DecisionSsidIds && Cut.Events.size() > 1 && SubsystemIdDecisions(Cut).size() == 2) {
      break; // inside the vendor pass
    }
  }
  Passes = SubsystemIdDecisions(Cut);
  ASSERT_EQ(Passes.size(), 2u);
  EXPECT_EQ(Passes[1]["lines"].back(), "the pass's events end before it did (the log ends there)");
}

} // namespace
} // namespace df
