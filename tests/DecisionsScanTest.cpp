// SPDX-License-Identifier: BSD-2-Clause-Patent
// The scan's and the option ROM's sections, rendered from the driver's own events: each
// rule with more than one condition gives the reason that names the condition that
// decided, and a log that holds less than a whole boot gives what it holds.
#include <gtest/gtest.h>

#include "BoardFile.h"
#include "Decisions.h"
#include "HostBoot.h"
#include "LaptopBoard.h"

namespace df {
namespace {

using ojson = nlohmann::ordered_json;

DecisionSource SourceOf(const std::string &Patch) {
  BootOutcome Outcome = BootLaptopWith(Patch);
  EXPECT_TRUE(Outcome.Ran) << Outcome.Failure;
  return DecisionSourceOf(Outcome);
}

// The laptop's two devices with the discrete one of the driver's own vendor, and entries
// that use them.
const std::string OWN =
    R"("functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "class": "0x0300"},
                     {"bus": 1, "device": 0, "function": 0, "vendor": "0x1002", "class": "0x0300",
                      "rom": {"file": "laptop.rom"}}])";
const std::string INTEGRATED = R"({"kind": "integrated", "device": {"device": 1}})";
const std::string ABSENT = R"({"kind": "integrated", "device": {"device": 5}})";
const std::string DISCRETE =
    R"({"kind": "discrete", "rootPort": {"device": 8, "function": 1}, "device": {"device": 0}})";

std::string Table(std::initializer_list<std::string> Entries) {
  std::string Text = R"("deviceTable": [)";
  for (const std::string &E : Entries) {
    Text += (Text.back() == '[' ? "" : ", ") + E;
  }
  return Text + "]";
}

TEST(ScanDecisions, ReasonsNameTheConditionThatDecided) {
  struct Case {
    const char *Name;
    std::string Patch;    // merged into the laptop
    const char *Where;    // a JSON pointer into the decisions
    const char *Expected; // in the text found there
  };
  const Case Cases[] = {
      // A register step runs when its flag was set at the start and no OTHER_VENDOR device
      // switched it off; the update also needs DISCRETE_PRIMARY clear.
      {"mask asked, switched off by another vendor",
       R"({"platformFlags": ["REGISTER_MASK"], )" + Table({DISCRETE}) + "}",
       "/scan/gpuRegisterSteps/0/reason",
       "switched off: start flags bit 10 REGISTER_MASK set (0x00000400), but a display device of another "
       "vendor "
       "(OTHER_VENDOR) was found"},
      {"mailbox not asked", "{" + OWN + "}", "/scan/gpuRegisterSteps/1/reason",
       "not asked for: start flags bit 25 DISCRETE_MAILBOX clear"},
      {"update asked, discrete primary",
       R"({"platformFlags": ["SWITCHABLE_0", "DISCRETE_REGISTER_UPDATE", "DISCRETE_PRIMARY"], )" + OWN + "}",
       "/scan/gpuRegisterSteps/2/reason",
       "not run: start flags bit 20 DISCRETE_REGISTER_UPDATE set (0x00100101), but start flags bit 8 "
       "DISCRETE_PRIMARY set (0x00100101): the discrete device is primary"},
      // The ROM: both kinds captured, no OTHER_VENDOR, ScanFlags asking, DISCRETE_PRIMARY clear.
      {"ROM not asked", R"({"platformFlags": [], )" + OWN + "}", "/optionRom/reason",
       "ScanFlags 0x00000000 has none of bit 0 SWITCHABLE, bit 1 DISCRETE_ROM, bit 4 SWITCHABLE_ALT"},
      {"ROM with the discrete device primary",
       R"({"platformFlags": ["DISCRETE_ROM", "DISCRETE_PRIMARY"], )" + OWN + "}", "/optionRom/reason",
       "start flags bit 8 DISCRETE_PRIMARY set (0x00000108): the discrete device is primary and keeps its "
       "own ROM"},
      {"ROM with a discrete entry out of the slots' reach",
       "{" + OWN + ", " + Table({INTEGRATED, INTEGRATED, ABSENT, DISCRETE}) + "}", "/optionRom/reason",
       "only the integrated entry 0 was captured, no discrete entry was found in entries 0..2; entry 3 "
       "(discrete) "
       "is present but has no capture slot"},
      {"ROM with another vendor's discrete device", "{}", "/optionRom/reason",
       "entry 1 at 01:00.0 is of vendor 0x10DE, not the driver's own (OTHER_VENDOR): the scan ends before "
       "the ROM "
       "capture"},
      // Capture: the first present entry of its kind in entries 0..2.
      {"a second integrated entry", "{" + OWN + ", " + Table({INTEGRATED, INTEGRATED, DISCRETE}) + "}",
       "/scan/entries/1/capture", "not captured: entry 0 is the first integrated entry"},
      {"an entry past the slots", "{" + OWN + ", " + Table({INTEGRATED, INTEGRATED, ABSENT, DISCRETE}) + "}",
       "/scan/entries/3/capture", "not captured: only entries 0..2 have capture slots"},
      // Found: a root port of the driver's vendor, a vendor ID, the display class.
      {"a root port of another vendor",
       R"({"bridges": [{"bus": 0, "device": 8, "function": 1, "vendor": "0x1234", "secondary": 1}]})",
       "/scan/entries/1/reason",
       "its root port 00:08.1 is of vendor 0x1234, not the driver's own (0x1002, 0x1022): nothing below it "
       "is "
       "looked at"},
      {"nothing at the location", "{" + Table({ABSENT}) + "}", "/scan/entries/0/reason",
       "nothing at 00:05.0 on bus 0 (no root port) (vendor reads 0xFFFF)"},
      {"a function of another class",
       "{" +
           Table(
               {INTEGRATED,
                R"({"kind": "discrete", "rootPort": {"device": 8, "function": 1}, "device": {"device": 0, "function": 1}})"}) +
           "}",
       "/scan/entries/1/reason",
       "01:00.1 below root port 00:08.1 (secondary bus 0x01) is class 0x0403, not a display device (0x03xx)"},
      // Primary: the captured device of the kind DISCRETE_PRIMARY asks for, else the
      // fallback search for the kind the table's bit 8 asks for, retrying for a discrete one.
      {"primary by the fallback search", "{" + OWN + ", " + Table({ABSENT, ABSENT, ABSENT, INTEGRATED}) + "}",
       "/scan/primary",
       "entry 3: nothing was captured, so the first present integrated entry, the kind PlatformFlags bit 8 "
       "DISCRETE_PRIMARY clear"},
      {"primary by the fallback's second pass",
       "{" + OWN + ", " + Table({ABSENT, ABSENT, ABSENT, DISCRETE}) + "}", "/scan/primary",
       "entry 3: nothing was captured, so the first present discrete entry, the kind PlatformFlags bit 8 "
       "DISCRETE_PRIMARY set"},
      {"no primary at all", "{" + Table({ABSENT}) + "}", "/scan/primary",
       "none: nothing was captured and no present entry answered the fallback search (it looked for an "
       "integrated one, then a discrete one)"},
      {"primary not of the captured kind",
       R"({"platformFlags": ["DISCRETE_PRIMARY"], )" + Table({INTEGRATED}) + "}", "/scan/primary",
       "none marked by the capture: start flags bit 8 DISCRETE_PRIMARY set (0x00000100) asks for the other "
       "kind; "
       "the scan then clears DISCRETE_PRIMARY"},
      // ScanFlags: the common tail keeps bit 3 only; the both-captured path keeps them all.
      {"the common tail",
       R"({"platformFlags": ["D3_COLD", "SWITCHABLE_ALT"], )" + OWN + ", " + Table({DISCRETE}) + "}",
       "/scan/scanFlags",
       "ScanFlags 0x00000018 [D3_COLD SWITCHABLE_ALT]; the common tail keeps only bit 3 D3_COLD: 0x00000008 "
       "[D3_COLD]"},
  };
  for (const Case &C : Cases) {
    ojson D = DecisionsFromEvents(SourceOf(C.Patch));
    ojson::json_pointer Where(C.Where);
    ASSERT_TRUE(D.contains(Where)) << C.Name << ": no " << C.Where << " in " << D["scan"].dump();
    std::string Text = D[Where].get<std::string>();
    EXPECT_NE(Text.find(C.Expected), std::string::npos) << C.Name << ": " << Text;
  }
}

// A serial log holds what it holds: a boot cut short, two boots, or nothing of the scan.
TEST(ScanDecisions, RenderWhatALogHolds) {
  DecisionSource Whole = SourceOf("{" + OWN + "}");
  ojson Full = DecisionsFromEvents(Whole);
  ASSERT_TRUE(Full["optionRom"]["captured"].get<bool>()) << Full["optionRom"].dump();

  // Two boots in one log: the first one's decisions, not a mixture.
  DecisionSource Twice = Whole;
  Twice.Events.insert(Twice.Events.end(), Whole.Events.begin(), Whole.Events.end());
  EXPECT_EQ(DecisionsFromEvents(Twice)["scan"], Full["scan"]);
  EXPECT_EQ(DecisionsFromEvents(Twice)["optionRom"], Full["optionRom"]);

  // Cut after the first entry's found event: that entry, and no claim about the rest.
  DecisionSource Cut = Whole;
  for (size_t I = 0; I < Cut.Events.size(); I++) {
    if (Cut.Events[I].Event == DecisionEntryFound) {
      Cut.Events.resize(I + 1);
      break;
    }
  }
  ojson Short = DecisionsFromEvents(Cut);
  ASSERT_EQ(Short["scan"]["entries"].size(), 1u) << Short["scan"].dump();
  EXPECT_EQ(Short["scan"]["entries"][0]["reason"], Full["scan"]["entries"][0]["reason"]);
  EXPECT_FALSE(Short["scan"]["entries"][0].contains("capture")); // its capture came after the cut
  EXPECT_FALSE(Short["scan"].contains("primary"));
  EXPECT_EQ(Short["optionRom"]["reason"], "the log ends before the scan's walk did");

  // A log that lost lines: an OTHER_VENDOR entry whose location never came, and records
  // of any value in the scan's range, give reasons and nothing worse.
  DecisionSource Lossy;
  Lossy.Events = {PackDecision(DecisionFieldsOf<DecisionScanStart>(0, 0, TRUE, FALSE)),
                  {DecisionOtherVendor, 1, 0x10DE, 0, 0},
                  {DecisionAfterWalk, 0, AfterWalkBothOtherVendor, 0, 0}};
  EXPECT_EQ(OptionRomDecisions(Lossy)["reason"], "entry 1 is of vendor 0x10DE, not the driver's own "
                                                 "(OTHER_VENDOR): the scan ends before the ROM capture");
  uint32_t Seed = 1;
  auto Next = [&Seed] { return Seed = Seed * 1103515245u + 12345u; };
  for (int Round = 0; Round < 200; Round++) {
    DecisionSource Noise;
    Noise.Events.push_back({DecisionScanStart, 0, Next(), Next(), Next()});
    for (int I = 0; I < 40; I++) {
      Noise.Events.push_back({(UINT16)(1 + Next() % 19), (UINT16)(Next() % 10), Next(), Next(), Next()});
    }
    ojson D = DecisionsFromEvents(Noise);
    EXPECT_TRUE(D["scan"]["ran"].get<bool>());
    EXPECT_TRUE(D["optionRom"]["reason"].is_string());
  }

  // Nothing of the scan: where the world knows the boot stopped, that is the reason.
  DecisionSource None;
  None.StoppedAt = "the fault in FillDisplayDataArea";
  EXPECT_EQ(ScanDecisions(None)["reason"],
            "not reached: the boot stopped at the fault in FillDisplayDataArea");
  EXPECT_FALSE(OptionRomDecisions(None)["captured"].get<bool>());
  EXPECT_NE(ScanDecisions(DecisionSource{})["reason"].get<std::string>().find("no scan event"),
            std::string::npos);
}

} // namespace
} // namespace df
