// SPDX-License-Identifier: BSD-2-Clause-Patent
// The meanings of a board's values have one home (host/report/Meanings.cpp): the
// reference page says them in the same words, and the text report shows each beside
// the value it explains.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "BoardFile.h"
#include "BoardSchema.h"
#include "CommandSupport.h"
#include "HostBoot.h"
#include "Meanings.h"
#include "Report.h"
#include "SsdtPatch.h"

namespace df {
namespace {

const std::string Reference() {
  return ReadAll(DF_SOURCE_DIR "/boards/REFERENCE.md");
}

// The rows of the table under the heading that starts with Heading: the cells of each,
// the header row and the rule left out.
std::vector<std::vector<std::string>> TableRows(const std::string &Page, const std::string &Heading) {
  std::vector<std::vector<std::string>> Rows;
  size_t At = Page.find("\n" + Heading);
  if (At == std::string::npos) {
    return Rows;
  }
  std::istringstream Lines(Page.substr(At + 1));
  std::string Line;
  std::getline(Lines, Line); // the heading
  bool Header = true;
  while (std::getline(Lines, Line) && Line.rfind("## ", 0) != 0) {
    if (Line.rfind("| ", 0) != 0) {
      continue;
    }
    if (Header) { // the column names, then the rule
      Header = false;
      std::getline(Lines, Line);
      continue;
    }
    std::vector<std::string> Cells;
    for (size_t From = 2, To; (To = Line.find(" | ", From)) != std::string::npos; From = To + 3) {
      Cells.push_back(Line.substr(From, To - From));
    }
    Rows.push_back(Cells);
  }
  return Rows;
}

// The names in backticks of a cell: "`SWITCHABLE_0` `SWITCHABLE_1` (0..1)" -> "SWITCHABLE_0 SWITCHABLE_1".
std::string CodeNames(const std::string &Cell) {
  std::string Out;
  for (size_t From = 0, Open; (Open = Cell.find('`', From)) != std::string::npos;) {
    size_t Close = Cell.find('`', Open + 1);
    Out += (Out.empty() ? "" : " ") + Cell.substr(Open + 1, Close - Open - 1);
    From = Close + 1;
  }
  return Out;
}

std::string OneSpaced(const std::string &Text) {
  std::istringstream Words(Text);
  std::string Out;
  for (std::string Word; Words >> Word;) {
    Out += (Out.empty() ? "" : " ") + Word;
  }
  return Out;
}

// Each table row of the page is the code's row, in the same order, in the same words.
void ExpectSameRows(const std::vector<Meaning> &Code, const std::vector<std::vector<std::string>> &Page,
                    const char *What) {
  ASSERT_EQ(Code.size(), Page.size()) << What;
  for (size_t I = 0; I < Code.size(); I++) {
    ASSERT_GE(Page[I].size(), 2u) << What;
    EXPECT_EQ(CodeNames(Page[I][0]), Code[I].Key) << What << " row " << I;
    EXPECT_EQ(Page[I][1], Code[I].Text) << What << " " << Code[I].Key;
  }
}

TEST(Meanings, TheReferenceSaysWhatTheReportSays) {
  const std::string Page = Reference();
  ExpectSameRows(TemplateMeanings(), TableRows(Page, "## The fifteen templates"), "templates");
  EXPECT_EQ(TemplateMeanings().size(), SSDT_RULE_COUNT);
  ExpectSameRows(PlatformFlagMeanings(), TableRows(Page, "## `platformFlags`"), "platformFlags");
  // Every flag a board may name has its row.
  for (const BitName &Bit : PlatformFlagNames()) {
    EXPECT_NE(PlatformFlagMeaning(Bit.Name), nullptr) << Bit.Name;
  }
  // The sentences without a table of their own stand in the page as they are.
  const std::string Flat = OneSpaced(Page);
  for (const char *Sentence : {TEMPLATES_SCOPE_MEANING, REGISTER68_MEANING, D3_COLD_CONFIG_ZERO_MEANING,
                               D3_COLD_CONFIG_SET_MEANING}) {
    EXPECT_NE(Flat.find(Sentence), std::string::npos) << Sentence;
  }
}

std::string TextOf(const std::string &Board) {
  BoardFile File = LoadBoardFile(std::string(DF_SOURCE_DIR "/boards/") + Board + ".json");
  return OneSpaced(TextReport(JsonReport(RunHostBoot(File.Image()), File.Name)));
}

// The report shows each meaning where it shows the value: the flags the board set, the
// d3ColdConfig of an entry that asks for D3-cold, register 0x68's byte in the data area,
// where the templates go and what each installed one is for.
TEST(Meanings, TheReportShowsThemBesideTheValues) {
  struct Case {
    const char *Board;
    std::vector<std::string> Wanted;
  };
  const Case Cases[] = {
      {"hybrid-desktop",
       {"[SWITCHABLE_0] SWITCHABLE_0: " + PlainMeaning(PlatformFlagMeaning("SWITCHABLE_0")),
        "(Success) " + PlainMeaning(TemplateMeaning("KTBDFIG1")),
        "(Success) " + PlainMeaning(TemplateMeaning("DFDGOVTP")),
        "declare its root ports there under those names",
        "RootPort1Register68 @36 0x00 " + PlainMeaning(REGISTER68_MEANING)}},
      {"d3-cold",
       {"SWITCHABLE_ALT: " + PlainMeaning(PlatformFlagMeaning("SWITCHABLE_ALT")),
        "D3-cold config 90: " + PlainMeaning(D3_COLD_CONFIG_SET_MEANING),
        "(Success) " + PlainMeaning(TemplateMeaning("KTBD3CLD"))}},
      {"mux", {"(Success) " + PlainMeaning(TemplateMeaning("KTBSMMUX"))}},
  };
  for (const Case &C : Cases) {
    std::string Text = TextOf(C.Board);
    for (const std::string &Wanted : C.Wanted) {
      EXPECT_NE(Text.find(Wanted), std::string::npos) << C.Board << ": missing " << Wanted;
    }
  }
  // An entry that asks for nothing of D3-cold shows no meaning of it.
  EXPECT_EQ(TextOf("default").find("D3-cold config 0:"), std::string::npos);
}

} // namespace
} // namespace df
