// SPDX-License-Identifier: BSD-2-Clause-Patent
// The report's "templates", rendered from the SSDT step's decision events alone: each
// rule's reason names the part of its condition that failed, with the values it tested;
// the events carry every installed table's context words as the driver handed them over.
#include <gtest/gtest.h>

#include "BoardFile.h"
#include "DecisionFacts.h"
#include "Decisions.h"
#include "DecisionsTemplates.h"
#include "Explain.h"
#include "HostBoot.h"
#include "LaptopBoard.h"

namespace df {
namespace {

using ojson = nlohmann::ordered_json;

const ojson &Template(const ojson &Templates, const std::string &Id) {
  for (const ojson &T : Templates) {
    if (T["oemTableId"] == Id) {
      return T;
    }
  }
  static const ojson None;
  return None;
}

// Board fragments merged into the laptop (an integrated entry on bus 0, a discrete entry
// of another vendor behind root port 00:08.1), each with the reason one rule gives.
TEST(TemplateDecisions, ReasonsNameThePartOfTheRuleThatFailed) {
  // The discrete device of the driver's own vendor.
  const std::string Own =
      R"("functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "class": "0x0300"},
                       {"bus": 1, "device": 0, "function": 0, "vendor": "0x1002", "class": "0x0300"}])";
  const std::string DiscreteOnly =
      R"("deviceTable": [{"kind": "discrete", "rootPort": {"device": 8, "function": 1}, "device": {"device": 0}}])";
  const std::string D3ColdEntry =
      R"("deviceTable": [{"kind": "integrated", "device": {"device": 1}},
                         {"kind": "discrete", "rootPort": {"device": 8, "function": 1}, "device": {"device": 0},
                          "flags": ["VALID", "D3_COLD"]}])";
  struct Case {
    const char *Name;
    std::string Patch;    // merged into the laptop
    const char *Id;       // the template
    const char *Expected; // in its reason; nullptr: installed
  };
  const Case Cases[] = {
      // CDFAADG1/2: final-flags bit 7, the discrete entry, its bridge depth, OTHER_VENDOR.
      {"bit 7: an OTHER_VENDOR discrete entry", R"({"configTable": {"MuxOptions": 32}})", "CDFAADG2",
       "final flags bit 7 DISCRETE_AUX_TABLES clear (0x00000009): the worker sets it when MuxOptions bit 5 "
       "is "
       "set, both indices are valid and the discrete entry is not OTHER_VENDOR; here MuxOptions bit 5 set "
       "(0x20), both indices valid, the discrete entry 1 is OTHER_VENDOR"},
      {"bit 7: MuxOptions bit 5 clear", "{" + Own + "}", "CDFAADG2",
       "here MuxOptions bit 5 clear (0x01), both indices valid, the discrete entry 1 is not OTHER_VENDOR"},
      {"bit 7: no integrated entry",
       R"({"configTable": {"MuxOptions": 32}, )" + Own + ", " + DiscreteOnly + "}", "CDFAADG2",
       "here MuxOptions bit 5 set (0x20), integrated index none, the discrete entry 0 is not OTHER_VENDOR"},
      {"bit 7 set, the entry on its root port's bus", R"({"configTable": {"MuxOptions": 32}, )" + Own + "}",
       "CDFAADG1", nullptr},
      {"bit 7 set, the other of the pair", R"({"configTable": {"MuxOptions": 32}, )" + Own + "}", "CDFAADG2",
       "the discrete entry 1 has bridge depth 0: CDFAADG1 instead"},
      {"bit 7 set, OTHER_VENDOR on its root port's bus",
       R"({"configTable": {"MuxOptions": 32}, "platformFlags": ["SWITCHABLE_0", "DISCRETE_AUX_TABLES"]})",
       "CDFAADG1", "the discrete entry 1 is OTHER_VENDOR"},
      // KTBDFDG1/2: the discrete entry and its bridge depth.
      {"discrete tables: the pair", "{}", "KTBDFDG2",
       "the discrete entry 1 has bridge depth 0: KTBDFDG1 instead"},
      {"discrete tables: no discrete entry",
       R"({"deviceTable": [{"kind": "integrated", "device": {"device": 1}}]})", "KTBDFDG2",
       "there is no discrete entry (discrete index none)"},
      {"discrete tables: the discrete index names an entry not found",
       "{" + Own + R"(, "deviceTable": [{"kind": "integrated", "device": {"device": 1}},
                                   {"kind": "discrete", "rootPort": {"device": 8, "function": 1},
                                    "device": {"device": 3}}]})",
       "KTBDFDG1", "the discrete index 1 names an entry without PRESENT (flags 0x80000000)"},
      // KTBD3CLD: the discrete entry, its D3_COLD flag, start-flags bit 18.
      {"D3-cold: the entry's flag clear", R"({"platformFlags": ["SWITCHABLE_0", "D3_COLD"]})", "KTBD3CLD",
       "the discrete entry 1 has no D3_COLD flag"},
      {"D3-cold: the platform's flag clear", "{" + D3ColdEntry + "}", "KTBD3CLD",
       "start flags bit 18 D3_COLD clear (0x00000009)"},
      {"D3-cold: both flags", R"({"platformFlags": ["SWITCHABLE_0", "D3_COLD"], )" + D3ColdEntry + "}",
       "KTBD3CLD", nullptr},
      // KTBDFIG1..4: a discrete entry or none, the integrated entry's root port.
      {"integrated tables: the root port", "{}", "KTBDFIG2",
       "the integrated entry 0 has no root port (root-port device 0): KTBDFIG1 instead"},
      {"integrated tables: with a discrete entry", "{}", "KTBDFIG3",
       "there is a discrete entry (discrete index 1): KTBDFIG1 instead"},
      {"integrated tables: without one",
       R"({"deviceTable": [{"kind": "integrated", "device": {"device": 1}}]})", "KTBDFIG1",
       "there is no discrete entry (discrete index none): KTBDFIG3 instead"},
      {"integrated tables: none", "{" + Own + ", " + DiscreteOnly + "}", "KTBDFIG1",
       "there is no integrated entry (integrated index none)"},
      // KTBDFIG5: no integrated entry, a discrete entry, not OTHER_VENDOR.
      {"KTBDFIG5: an integrated entry", "{}", "KTBDFIG5",
       "there is an integrated entry (integrated index 0)"},
      {"KTBDFIG5: OTHER_VENDOR", "{" + DiscreteOnly + "}", "KTBDFIG5",
       "the discrete entry 0 is OTHER_VENDOR"},
      {"KTBDFIG5: installed", "{" + Own + ", " + DiscreteOnly + "}", "KTBDFIG5", nullptr},
      // DFDGOVTP: config byte 18, a discrete entry, not OTHER_VENDOR.
      {"OVTP: no source", "{}", "DFDGOVTP", "OvtpGpeSource (config byte 18) is 0xFF (none)"},
      {"OVTP: OTHER_VENDOR", R"({"configTable": {"OvtpGpeSource": 5}})", "DFDGOVTP",
       "the discrete entry 1 is OTHER_VENDOR"},
      {"OVTP: no discrete entry",
       R"({"configTable": {"OvtpGpeSource": 5}, "deviceTable": [{"kind": "integrated", "device": {"device": 1}}]})",
       "DFDGOVTP", "there is no discrete entry (discrete index none)"},
      // DFDGCNEV: config byte 20, ScanFlags bit 0 or 4, a discrete entry, not OTHER_VENDOR.
      {"CNEV: no source", "{" + Own + "}", "DFDGCNEV", "CnevGpeSource (config byte 20) is 0xFF (none)"},
      {"CNEV: ScanFlags never set",
       R"({"platformFlags": [], "configTable": {"CnevGpeSource": 1}, )" + Own + "}", "DFDGCNEV",
       "ScanFlags 0x00 has neither bit 0 SWITCHABLE nor bit 4 SWITCHABLE_ALT set"},
      {"CNEV: ScanFlags set", R"({"configTable": {"CnevGpeSource": 1}, )" + Own + "}", "DFDGCNEV", nullptr},
      // KTBSMMUX: config byte 22 bit 4, both entries, not OTHER_VENDOR.
      {"mux: bit 4 clear", "{}", "KTBSMMUX", "MuxOptions bit 4 is clear (0x01)"},
      {"mux: OTHER_VENDOR", R"({"configTable": {"MuxOptions": 16}})", "KTBSMMUX",
       "the discrete entry 1 is OTHER_VENDOR"},
      {"mux: no integrated entry",
       R"({"configTable": {"MuxOptions": 16}, )" + Own + ", " + DiscreteOnly + "}", "KTBSMMUX",
       "there is no integrated entry (integrated index none)"},
      {"mux: installed", R"({"configTable": {"MuxOptions": 16}, )" + Own + "}", "KTBSMMUX", nullptr},
      // CDFAAIG1/2: the integrated entry's root port.
      {"CDFAAIG: the pair", "{}", "CDFAAIG2",
       "the integrated entry 0 has no root port (root-port device 0): CDFAAIG1 instead"},
      // The whole step off.
      {"no SSDTs", R"({"configTable": {"Options": 2}})", "KTBDFIG1",
       "config byte 16 bit 1 (NO_SSDTS) is set: no SSDT is installed"},
  };
  for (const Case &C : Cases) {
    BootOutcome Outcome = BootLaptopWith(C.Patch);
    const ojson Templates = Explain(Outcome).Decisions["templates"];
    const ojson &T = Template(Templates, C.Id);
    ASSERT_FALSE(T.is_null()) << C.Name;
    if (C.Expected == nullptr) {
      EXPECT_TRUE(T["installed"].get<bool>()) << C.Name << ": " << T.dump();
      continue;
    }
    ASSERT_FALSE(T["installed"].get<bool>()) << C.Name;
    std::string Reason = T["reason"].get<std::string>();
    EXPECT_NE(Reason.find(C.Expected), std::string::npos) << C.Name << ": " << Reason;
  }
}

// The events alone make the section: what a log carries renders the same as the host boot
// and needs nothing of the board. And they carry the tables the driver installed, in its
// order, with the context words it handed to InstallSsdt.
TEST(TemplateDecisions, EventsCarryEveryInstalledTableAndWord) {
  for (const char *Name :
       {"d3-cold", "mux", "root-ports", "other-vendor", "discrete-only", "integrated-only"}) {
    BoardFile Board = LoadBoardFile(DF_SOURCE_DIR "/boards/" + std::string(Name) + ".json");
    BootOutcome Outcome = RunHostBoot(Board.Image());
    ASSERT_TRUE(Outcome.Ran) << Name;
    EXPECT_EQ(Outcome.DecisionEventsDropped, 0u) << Name;
    DecisionSource Log;
    Log.Events = Outcome.DecisionEvents;
    EXPECT_EQ(TemplateDecisions(Log), Explain(Outcome).Decisions["templates"]) << Name;

    TemplateEvents T = DecisionFacts(Log).Templates;
    std::vector<const TemplateDecision *> Installed;
    for (const TemplateDecision &D : T.Tables) {
      ASSERT_TRUE(D.Seen) << Name << ": no event for " << OemTableIdText(D.Rule->OemTableId);
      if (D.Installed) {
        Installed.push_back(&D);
      }
    }
    std::sort(Installed.begin(), Installed.end(),
              [](const TemplateDecision *A, const TemplateDecision *B) { return A->Order < B->Order; });
    ASSERT_EQ(Installed.size(), Outcome.Ssdts.size()) << Name;
    for (size_t K = 0; K < Installed.size(); K++) {
      std::string Id = OemTableIdText(Installed[K]->Rule->OemTableId);
      EXPECT_EQ(Id, Outcome.Ssdts[K].OemTableId) << Name;
      std::vector<uint32_t> Words(SSDT_PATCH_CONTEXT_WORDS, 0);
      for (const TemplateWord &W : Installed[K]->Words) {
        ASSERT_LT(W.Index, Words.size()) << Name << " " << Id;
        Words[W.Index] = W.Value;
        EXPECT_NE(ContextWordName(Installed[K]->Rule->Layout, W.Index), nullptr)
            << Name << " " << Id << " " << W.Index;
      }
      if (Outcome.Ssdts[K].ContextWords.size() == SSDT_PATCH_CONTEXT_WORDS) {
        EXPECT_EQ(Words, Outcome.Ssdts[K].ContextWords) << Name << " " << Id;
      }
    }
  }
}

// A log without the SSDT step, or that ends in it: what was not reached says so.
TEST(TemplateDecisions, SaysWhatTheEventsDoNotReach) {
  DecisionSource Empty;
  ojson T = TemplateDecisions(Empty);
  ASSERT_EQ(T.size(), SSDT_RULE_COUNT);
  EXPECT_EQ(T[0]["reason"],
            "no decision events: the image that booted records none (the DEBUG image prints them)");
  DecisionSource ScanOnly;
  ScanOnly.Events.push_back({DecisionEntryFound, 0, 0, 0x1002, 0x0300});
  EXPECT_EQ(TemplateDecisions(ScanOnly)[0]["reason"],
            "not reached: the ready-to-boot worker did not come to its SSDT step");
  Empty.StoppedAt = "the fault in FillDisplayDataArea";
  EXPECT_EQ(TemplateDecisions(Empty)[0]["reason"],
            "not reached: the boot stopped at the fault in FillDisplayDataArea");
  DecisionSource Full;
  Full.Dropped = 12;
  EXPECT_NE(TemplateDecisions(Full)[3]["reason"].get<std::string>().find("12 events dropped"),
            std::string::npos);
}

} // namespace
} // namespace df
