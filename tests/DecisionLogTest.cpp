// SPDX-License-Identifier: BSD-2-Clause-Patent
// The DEBUG image's decision lines read back from a serial log, and ./boot explain over
// such logs. The lines come from the driver's own FormatDecisionLine (the function the
// DEBUG image prints with), fed the host world's events of shipped boards; the bad input
// is what a captured console holds: other drivers' lines, carriage returns, cut and
// broken lines, two boots, another format version, nothing at all.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BoardFile.h"
#include "CommandSupport.h"
#include "DecisionLog.h"
#include "Explain.h"
#include "HostBoot.h"
#include "Report.h"

namespace df {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Turns decision records into the serial lines a DEBUG image would print, then checks that they
// are read back, compared and explained correctly. Line formats one record and Lines numbers a
// whole boot; their text, intact or damaged on purpose, goes to ReadDecisionLog directly or
// through a file to the dfboot command. HostBootOf supplies real events from board files, while
// three fixed records serve the hand-made logs. The reader tests check boots, missing lines and
// notes, and the command tests check exit status and both output streams.
std::string Line(uint16_t Sequence, const DECISION_RECORD &Record) {
  CHAR8 Text[DECISION_LINE_MAX];
  UINTN Length = FormatDecisionLine(Text, Sequence, &Record);
  return std::string(Text, Length);
}

// The lines one load of the driver prints for Events, each ended as End says.
std::string Lines(const std::vector<DECISION_RECORD> &Events, const std::string &End = "\n") {
  std::string Text;
  for (size_t I = 0; I < Events.size(); I++) {
    // The index becomes the sequence number, so the result always reads as a boot from its first
    // line on, with no gaps.
    std::string L = Line((uint16_t)I, Events[I]);
    // Drops the newline that ends a formatted line before adding End; otherwise a CR LF log would
    // hold both endings.
    Text += L.substr(0, L.size() - 1) + End;
  }
  return Text;
}

BootOutcome HostBootOf(const std::string &Board) {
  return RunHostBoot(LoadBoardFile(std::string(DF_SOURCE_DIR "/boards/") + Board + ".json").Image());
}

// Both sides get a dropped count of 0, so just the events are compared. This is looser than
// equality of records: values that belong to the world, such as a ROM's address, may differ.
bool SameEvents(const std::vector<DECISION_RECORD> &A, const std::vector<DECISION_RECORD> &B) {
  return DecisionDifferences(DecisionSource{A, 0, ""}, DecisionSource{B, 0, ""}).empty();
}

// The members are event, index and the three values A, B and C, in the order the line prints them.
const DECISION_RECORD ENTRY = {DecisionDriverEntry, 0, DRIVER_VERSION, 0, 0};
const DECISION_RECORD FOUND = {DecisionEntryFound, 1, 5, 0x1002, 0x0300};
const DECISION_RECORD NOT_FOUND = {DecisionEntryNotFound, 2, NotFoundNoDevice, 0xFFFF, 0};

TEST(DecisionLine, HasTheDocumentedShape) {
  // After the mark and version come seven fields: sequence, event, index, three 8-digit values and
  // the check byte.
  EXPECT_EQ(Line(0x12, FOUND), "DisplayFeatureDxe decision/1 0012 0001 0001 00000005 00001002 00000300 2E\n");
  // The widest values must fit the buffer with one more byte for the terminator.
  EXPECT_LE(Line(0xFFFF, {0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}).size() + 1, DECISION_LINE_MAX);
}

// Every shipped board's events, printed as the DEBUG image prints them amid another
// driver's console output with CR LF line ends, read back as they were recorded.
TEST(DecisionLog, ReadsBackTheEventsOfEveryShippedBoard) {
  for (const char *Board : {"default", "mux", "discrete-only", "otherVendor"}) {
    SCOPED_TRACE(Board);
    std::error_code Error;
    if (!fs::exists(std::string(DF_SOURCE_DIR "/boards/") + Board + ".json", Error)) {
      continue;
    }
    BootOutcome Outcome = HostBootOf(Board);
    // Stops here on an empty list, since front() on it is undefined.
    ASSERT_FALSE(Outcome.DecisionEvents.empty());
    EXPECT_EQ(Outcome.DecisionEvents.front().Event, DecisionDriverEntry) << "the entry event comes first";
    // Foreign lines before and after the events must neither count as boots nor leave notes.
    std::string Log =
        "BdsDxe: loading Boot0001\r\n" + Lines(Outcome.DecisionEvents, "\r\n") + "[Bds] done\r\n";
    DecisionLog Read = ReadDecisionLog(Log);
    ASSERT_TRUE(Read.Readable());
    EXPECT_EQ(Read.Boots.size(), 1u);
    EXPECT_TRUE(Read.Unreadable.empty());
    EXPECT_TRUE(SameEvents(Read.Boots[0].Source.Events, Outcome.DecisionEvents));
    EXPECT_EQ(Read.Boots[0].Source.Dropped, 0u);
  }
}

struct LogCase {
  const char *What;
  std::string Log;
  size_t Boots;                        // boots read
  std::vector<DECISION_RECORD> Events; // of the chosen boot
  size_t Dropped;                      // lines the sequence shows missing
  std::vector<std::string> Notes;      // a part of each note, in order
};

TEST(DecisionLog, NamesWhatItCannotRead) {
  // The three lines carry sequences 0, 1 and 2, so losing the middle one leaves a gap of exactly
  // one.
  const std::string Entry = Lines({ENTRY});
  const std::string Found = Line(1, FOUND), NotFound = Line(2, NOT_FOUND);
  // Puts a line end back after the cut; without it the next line would run into the remains.
  auto Cut = [](const std::string &L, size_t Keep) { return L.substr(0, Keep) + "\n"; };
  std::string BadCheck = Found;
  // The character before the newline is the check byte's last digit. Swapping in '1' for '0', or
  // '0' for anything else, always changes it.
  BadCheck[BadCheck.size() - 2] = BadCheck[BadCheck.size() - 2] == '0' ? '1' : '0';
  std::string Version2 = Found;
  Version2.replace(Version2.find("/1 "), 3, "/2 ");
  // Offsets in the cases follow the fixed layout: the mark and version take 28 characters, value A
  // sits at 44..51, B at 53..60, and a line is 74 long with its newline. Cutting 20 from the end
  // leaves 54, one digit into B, hence 4 whole fields. Replacing two characters at 50 spoils the
  // end of A. A lost line counts as dropped only if a later sequence number reveals it, which is
  // why the run-in text after the entry gives 0.
  const std::vector<LogCase> Cases = {
      {"other drivers' lines around and before the mark",
       "PciBus: x\n" + Entry + "[Gop] " + Found + NotFound,
       1,
       {ENTRY, FOUND, NOT_FOUND},
       0,
       {}},
      {"CR LF line ends and a CR that returns to the line's start",
       Lines({ENTRY, FOUND}, "\r\n") + "\r" + NotFound,
       1,
       {ENTRY, FOUND, NOT_FOUND},
       0,
       {}},
      {"a line cut short inside a field",
       Entry + Cut(Found, Found.size() - 20) + NotFound,
       1,
       {ENTRY, NOT_FOUND},
       1,
       {"1 decision line missing", "line 2: truncated: the line ends after 4 of its 7 fields"}},
      {"a line cut after its mark",
       Entry + "DisplayFeatureDxe decision/\n" + Found,
       1,
       {ENTRY, FOUND},
       0,
       {"line 2: truncated: the line ends after the decision mark"}},
      {"garbage inside a field",
       Entry + std::string(Found).replace(50, 2, "zz") + NotFound,
       1,
       {ENTRY, NOT_FOUND},
       1,
       {"missing", "line 2: damaged: A \"000000zz\" is not 8 hex digits"}},
      {"a digit changed: the check byte disagrees",
       Entry + BadCheck + NotFound,
       1,
       {ENTRY, NOT_FOUND},
       1,
       {"missing", "line 2: damaged: its check byte is"}},
      {"another driver's text run into the line",
       Entry + Found.substr(0, 40) + "Loading driver" + Found.substr(40),
       1,
       {ENTRY},
       0,
       {"line 2: damaged"}},
      {"a lost line end runs two lines together",
       Entry + Found.substr(0, Found.size() - 1) + NotFound,
       1,
       {ENTRY, FOUND, NOT_FOUND},
       0,
       {}},
      {"another format version",
       Entry + Version2 + NotFound,
       1,
       {ENTRY, NOT_FOUND},
       1,
       {"missing", "line 2: another format version (2): this tool reads version 1"}},
      {"two boots: the last is explained, the first named",
       Lines({ENTRY, FOUND}) + "reset\n" + Lines({ENTRY, NOT_FOUND}),
       2,
       {ENTRY, NOT_FOUND},
       0,
       {"the log holds 2 boots: explaining the last, boot 2 (lines 4..5, 2 events); not explained: boot 1 "
        "(lines 1..2, 2 events)"}},
      {"two boots, the second's entry line lost",
       Lines({ENTRY, FOUND, NOT_FOUND}) + Line(1, FOUND),
       2,
       {FOUND},
       1,
       {"the log holds 2 boots", "the explained boot's first line is not the driver's entry line",
        "1 decision line missing before it (sequence 0000 to 0001)"}},
      {"a log that begins inside a boot",
       Line(2, NOT_FOUND),
       1,
       {NOT_FOUND},
       2,
       {"not the driver's entry line", "2 decision lines missing"}},
      {"an empty log", "", 0, {}, 0, {}},
      {"no decision line at all", "BdsDxe: starting Boot0001\r\n", 0, {}, 0, {}},
      {"only damaged lines", Cut(Found, 40), 0, {}, 0, {"line 1: truncated"}},
      {"bytes that are not text",
       std::string("\x7F"
                   "ELF\x02\x01\x01\x00\x00\x00\xFF\xFE",
                   12),
       0,
       {},
       0,
       {}},
  };
  for (const LogCase &C : Cases) {
    SCOPED_TRACE(C.What);
    DecisionLog Log = ReadDecisionLog(C.Log);
    EXPECT_EQ(Log.Boots.size(), C.Boots);
    EXPECT_EQ(Log.Readable(), C.Boots > 0);
    // Without a boot there is no chosen element to index, so these checks apply to readable logs
    // only.
    if (Log.Readable()) {
      EXPECT_TRUE(SameEvents(Log.Boots[Log.Chosen].Source.Events, C.Events));
      EXPECT_EQ(Log.Boots[Log.Chosen].Source.Dropped, C.Dropped);
    }
    std::vector<std::string> Notes = DecisionLogNotes(Log);
    std::string All;
    for (const std::string &N : Notes) {
      All += N + "\n";
    }
    // The count must match exactly, so an extra note fails the case even when each expected part
    // is found.
    EXPECT_EQ(Notes.size(), C.Notes.size()) << All;
    size_t From = 0;
    for (const std::string &Part : C.Notes) {
      size_t At = All.find(Part, From);
      EXPECT_NE(At, std::string::npos) << "no note with \"" << Part << "\" in order:\n" << All;
      // The next search starts where this part was found, which enforces the order. After a miss
      // it stays put, so one missing note doesn't make the later ones fail too.
      From = At == std::string::npos ? From : At;
    }
  }
}

TEST(DecisionLog, ComparesEventsOneByOne) {
  DecisionSource Host{{ENTRY, FOUND}, 0, ""};
  EXPECT_TRUE(DecisionDifferences(Host, Host).empty());
  // Events are paired by position, counted from 0, and not realigned. One extra event in the
  // middle therefore gives two differences: a mismatch at #1 and a firmware event without partner
  // at #2.
  std::vector<std::string> D = DecisionDifferences(Host, DecisionSource{{ENTRY, NOT_FOUND, FOUND}, 0, ""});
  ASSERT_EQ(D.size(), 2u);
  EXPECT_NE(D[0].find("event #1: the host world's event 1 index 1"), std::string::npos) << D[0];
  EXPECT_NE(
      D[1].find("event #2: the firmware's event 1 index 1 (00000005, 00001002, 00000300), none in the host"),
      std::string::npos)
      << D[1];
  // The events are equal, but three dropped lines on one side count as a difference of their own.
  EXPECT_EQ(DecisionDifferences(Host, DecisionSource{{ENTRY, FOUND}, 3, ""}).size(), 1u);
  // Where the firmware put the ROM and how many PCI I/O instances it has are the world's,
  // not the board's: the same board in two worlds still agrees.
  const DECISION_RECORD Lookup{DecisionRomLookup, 1, 0x20000, 5, 3};
  const DECISION_RECORD Published{DecisionRomPublished, 1, 0x40E87000, 0x8000, 2};
  DecisionSource Rom{{Lookup, Published}, 0, ""};
  // Two values change here, 5 to 10 in the lookup and the address in the published record, and
  // neither may be reported.
  EXPECT_TRUE(DecisionDifferences(Rom, DecisionSource{{{DecisionRomLookup, 1, 0x20000, 10, 3},
                                                       {DecisionRomPublished, 1, 0x0EC8E3D0, 0x8000, 2}},
                                                      0,
                                                      ""})
                  .empty());
  EXPECT_EQ(DecisionDifferences(
                Rom, DecisionSource{{Lookup, {DecisionRomPublished, 1, 0x40E87000, 0x4000, 2}}, 0, ""})
                .size(),
            1u)
      << "the size published is the board's";
}

// The report's check: nothing to compare in the host world; a DEBUG image's events against
// the host world's, named where they differ; a RELEASE image's boot shows the host world's own.
TEST(DecisionLog, TheChecksEventsAreTheFirmwaresAgainstTheHostWorlds) {
  BootOutcome Host;
  Host.DecisionEvents = {ENTRY, FOUND};
  // An outcome whose source of events was left at its default has nothing to compare against, so
  // it agrees with an empty list.
  EXPECT_EQ(DecisionCheck(Host), (ojson{{"agrees", true}, {"differences", ojson::array()}}));
  BootOutcome Debug = Host;
  Debug.DecisionEventsFrom = DecisionEventsFirmware;
  // Once the events are marked as the firmware's, this second list is the reference they are
  // checked against.
  Debug.HostDecisionEvents = Host.DecisionEvents;
  EXPECT_TRUE(DecisionCheck(Debug)["agrees"].get<bool>());
  // Changes one value of the second event, so exactly one difference is due, at #1.
  Debug.DecisionEvents[1].A = 6;
  ojson Check = DecisionCheck(Debug);
  EXPECT_FALSE(Check["agrees"].get<bool>());
  ASSERT_EQ(Check["differences"].size(), 1u);
  EXPECT_NE(Check["differences"][0].get<std::string>().find("event #1"), std::string::npos) << Check.dump();
  BootOutcome Release = Host;
  Release.DecisionEventsFrom = DecisionEventsHost;
  EXPECT_EQ(DecisionCheck(Release), DecisionCheck(Host));
}

// ./boot explain: what it prints, says and exits with, for the logs an engineer may give it.
struct ExplainCase {
  const char *What;
  std::string Log; // written to {dir}/log; nullptr-like "<none>": no file
  std::vector<std::string> Arguments;
  int Exit;
  const char *Out; // a part of standard output ("" no check; nullptr: empty)
  const char *Err; // a part of standard error ("" no check; nullptr: empty)
};

struct Ran {
  int Exit;
  std::string Out, Err;
};

// Sends the two streams to separate files, as the cases check each on its own. The files go into
// Dir, which must exist before the call, and they are read after the command has ended. An exit
// other than a normal one is reported as -1.
Ran RunExplain(const fs::path &Dir, const std::vector<std::string> &Arguments) {
  std::string Command = Quote(DF_BINARY_DIR "/dfboot") + " explain";
  for (const std::string &A : Arguments) {
    // Quoting keeps a path with spaces one argument; a single quote inside it would break the
    // command.
    Command += " " + Quote(A);
  }
  Command += " >" + Quote(Dir / "out") + " 2>" + Quote(Dir / "err");
  int Status = std::system(Command.c_str());
  return Ran{WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, ReadAll(Dir / "out"), ReadAll(Dir / "err")};
}

TEST(ExplainCommand, ExplainsWhatItCanReadAndNamesTheRest) {
  const BootOutcome Outcome = HostBootOf("default");
  const std::string Good = Lines(Outcome.DecisionEvents, "\r\n");
  const std::string Found = Line(1, FOUND);
  const fs::path Dir = fs::path(::testing::TempDir()) / "explain-cases";
  const std::string LogPath = (Dir / "log").string();
  // Exit status 0 means something could be explained, even if notes on standard error name damaged
  // parts; 2 means nothing could, and standard output stays empty. In the garbage case lines are
  // 75 characters with CR LF, so character 200 falls inside the third. The binary literal is split
  // after \x7F because the E of "ELF" would be read as another hex digit, and its length is given
  // because it contains zero bytes.
  const std::vector<ExplainCase> Cases = {
      {"a good log", Good, {LogPath, "--json"}, 0, "\"scan\"", nullptr},
      {"garbage around and in it",
       "\x1b[2J" + Good.substr(0, 200) + "#garbage#" + Good.substr(200),
       {LogPath, "--json"},
       0,
       "\"scan\"",
       "damaged"},
      {"a truncated last line",
       Good + Found.substr(0, 50),
       {LogPath, "--json"},
       0,
       "\"scan\"",
       "truncated: the line ends after"},
      {"two boots",
       Good + Good,
       {"--json", LogPath},
       0,
       "\"scan\"",
       "the log holds 2 boots: explaining the last"},
      {"another version only",
       std::string(Found).replace(Found.find("/1 "), 3, "/7 "),
       {LogPath},
       2,
       nullptr,
       "another format version (7)"},
      {"an empty file", "", {LogPath}, 2, nullptr, "nothing to explain: it is empty"},
      {"a file that is not text",
       std::string("\x7F"
                   "ELF\x02\x01\x00\x00",
                   8),
       {LogPath},
       2,
       nullptr,
       "(it is not text: byte 6 is 0x00)"},
      {"a log without decision lines",
       "BdsDxe: loading Boot0001\r\n",
       {LogPath},
       2,
       nullptr,
       "no line carries the decision mark"},
      {"a missing file", "<none>", {(Dir / "missing.log").string()}, 2, nullptr, "missing.log: No such file"},
      {"a folder", "<none>", {Dir.string()}, 2, nullptr, "Is a directory"},
      {"no log named", "<none>", {}, 2, nullptr, "name the serial log"},
      {"two logs", Good, {LogPath, LogPath}, 2, nullptr, "one log at a time"},
      {"an unknown option", Good, {LogPath, "--host"}, 2, nullptr, "unknown option --host"},
      {"--help", "<none>", {"--help"}, 0, "usage: ./boot explain LOG [--json]", nullptr},
  };
  for (const ExplainCase &C : Cases) {
    SCOPED_TRACE(C.What);
    // A fresh folder for each case keeps an earlier log or output from being taken for this one's.
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    if (C.Log != "<none>") {
      // The unnamed stream closes at the end of this statement, so the log is complete on disk
      // before the command opens it. Binary mode keeps the CR LF and zero bytes as they are.
      std::ofstream(LogPath, std::ios::binary) << C.Log;
    }
    Ran R = RunExplain(Dir, C.Arguments);
    EXPECT_EQ(R.Exit, C.Exit) << R.Err;
    // The null test must come first, because searching for a null pointer is undefined.
    if (C.Out == nullptr) {
      EXPECT_EQ(R.Out, "");
    } else {
      EXPECT_NE(R.Out.find(C.Out), std::string::npos) << R.Out.substr(0, 400);
    }
    if (C.Err == nullptr) {
      EXPECT_EQ(R.Err, "");
    } else {
      EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    }
  }
}

// A log made of a board's events explains as the host world's boot of the board does: the
// same decisions object as the boot report's, and its text as the report's Decisions section.
TEST(ExplainCommand, GivesTheHostBootsDecisions) {
  const fs::path Dir = fs::path(::testing::TempDir()) / "explain-host";
  for (const char *Board : {"default", "mux", "hybrid-desktop", "other-vendor", "d3-cold"}) {
    SCOPED_TRACE(Board);
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    BootOutcome Outcome = HostBootOf(Board);
    ojson Decisions = JsonReport(Outcome, Board)["decisions"];
    // Checks the decisions built from the events in memory first; the runs below take the same
    // events through a log file and the command.
    EXPECT_EQ(LoggedDecisions(DecisionSourceOf(Outcome)), Decisions);
    std::ofstream(Dir / "log", std::ios::binary) << Lines(Outcome.DecisionEvents, "\r\n");
    Ran Json = RunExplain(Dir, {(Dir / "log").string(), "--json"});
    // Stops before parsing, as the output of a failed run need not be JSON and the parser would
    // throw.
    ASSERT_EQ(Json.Exit, 0) << Json.Err;
    EXPECT_EQ(ojson::parse(Json.Out), Decisions);
    // DecisionsText gets its input as a report, so the object is wrapped under the key it has
    // there.
    const std::string Text = DecisionsText(ojson{{"decisions", Decisions}});
    Ran Shown = RunExplain(Dir, {(Dir / "log").string()});
    ASSERT_EQ(Shown.Exit, 0) << Shown.Err;
    // The whole output must match, so any extra line the command prints on standard output fails
    // the test.
    EXPECT_EQ(Shown.Out, Text);
  }
}

} // namespace
} // namespace df
