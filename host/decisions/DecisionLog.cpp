// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DecisionLog.h"

#include <cstdio>

#include "Outcome.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

// Reads decision events back out of a console log, sorts them into boots, and compares a
// firmware's events with the host's. ReadDecisionLog cuts the text into lines, and each line at
// its marks, and gives every piece to ReadOne. A readable record joins the current boot, and the
// rest go to Unreadable with a reason. Sequence numbers tie the lines together: a jump forward is
// a gap, and a step back starts a new boot. DecisionLogNotes puts the findings into sentences,
// while DecisionCheck runs DecisionDifferences on a boot's two event lists.
constexpr size_t FIELDS = sizeof(DECISION_LINE_FIELD_DIGITS) / sizeof(DECISION_LINE_FIELD_DIGITS[0]);
// Runs parallel to the digit table. A field added there needs a name here, because a missing one
// would be a null pointer that ReadOne turns into a string.
const char *const FIELD_NAMES[FIELDS] = {"sequence", "Event", "Index", "A", "B", "C"};
const std::string MARK = DECISION_LINE_MARK;
// Longer than any decision line: what a note shows of a damaged one.
constexpr size_t SHOWN_MAX = 120;

// Digits is a least width, filled with zeros and never cutting: 0x2A with 4 digits gives "002A".
std::string Hex(uint32_t Value, int Digits) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%0*X", Digits, Value);
  return Text;
}

// Printable text of a console line: a log may hold escape sequences and stray bytes.
std::string Shown(const std::string &Text) {
  std::string Out;
  // The cut comes before the escaping, so the result can be longer than SHOWN_MAX, as one byte may
  // become four characters such as "\x1B".
  for (char C : Text.substr(0, SHOWN_MAX)) {
    unsigned char U = (unsigned char)C;
    if (U >= 0x20 && U < 0x7F) {
      Out += C;
    } else {
      char Escaped[8];
      std::snprintf(Escaped, sizeof(Escaped), "\\x%02X", U);
      Out += Escaped;
    }
  }
  return Text.size() > SHOWN_MAX ? Out + "..." : Out;
}

// Demands exactly Digits characters, in either case, and writes *Value only on success. "2a" gives
// 2 * 16 + 10 = 42. More than eight digits would push the first ones out of the 32 bits.
bool ReadHex(const std::string &Token, size_t Digits, uint32_t *Value) {
  if (Token.size() != Digits) {
    return false;
  }
  uint32_t V = 0;
  for (char C : Token) {
    int D = C >= '0' && C <= '9'   ? C - '0'
            : C >= 'A' && C <= 'F' ? C - 'A' + 10
            : C >= 'a' && C <= 'f' ? C - 'a' + 10
                                   : -1;
    if (D < 0) {
      return false;
    }
    V = V << 4 | (uint32_t)D;
  }
  *Value = V;
  return true;
}

// Adds the four bytes of the value: 0x01020304 gives 1 + 2 + 3 + 4 = 10.
uint32_t ByteSum(uint32_t Value) {
  return (Value & 0xFF) + (Value >> 8 & 0xFF) + (Value >> 16 & 0xFF) + (Value >> 24);
}

// The sequence number stays beside the record because it serves only to find boots and gaps.
struct ReadLine {
  uint32_t Sequence = 0;
  DECISION_RECORD Record{};
};

// One decision line from its mark to the end of its console line (or to the next mark,
// where a lost line end ran two together): "" and *Line filled, or why it cannot be read.
std::string ReadOne(const std::string &Segment, ReadLine *Line) {
  // The segment must begin with the mark, which is where ReadDecisionLog cuts it.
  size_t At = MARK.size();
  size_t VersionEnd = At;
  while (VersionEnd < Segment.size() && Segment[VersionEnd] >= '0' && Segment[VersionEnd] <= '9') {
    VersionEnd++;
  }
  if (VersionEnd == At) {
    return Segment.size() == At ? "truncated: the line ends after the decision mark"
                                : "damaged: no format version after the decision mark";
  }
  std::string Version = Segment.substr(At, VersionEnd - At);
  // Checked before any field is read, since another version may lay them out differently. The
  // comparison is of text, so leading zeros do not match.
  if (Version != std::to_string(DECISION_LINE_VERSION)) {
    return "another format version (" + Version + "): this tool reads version " +
           std::to_string(DECISION_LINE_VERSION) + "; explain it with the matching ./boot";
  }
  std::string Rest = Segment.substr(VersionEnd);
  while (!Rest.empty() && (Rest.back() == ' ' || Rest.back() == '\t')) {
    Rest.pop_back();
  }
  std::vector<std::string> Tokens;
  size_t Start = 0;
  while (Start < Rest.size()) {
    // Each field follows exactly one space. A second space in a row makes an empty token, which
    // ReadHex then refuses.
    if (Rest[Start] != ' ') {
      return "damaged: \"" + Shown(Rest.substr(Start)) + "\" where a space belongs";
    }
    size_t End = Rest.find(' ', Start + 1);
    Tokens.push_back(Rest.substr(Start + 1, End == std::string::npos ? std::string::npos : End - Start - 1));
    Start = End == std::string::npos ? Rest.size() : End;
  }
  uint32_t Values[FIELDS + 1] = {};
  // Reads no further than the check byte, the last slot of Values; tokens beyond it are only
  // counted below.
  for (size_t I = 0; I < Tokens.size() && I <= FIELDS; I++) {
    size_t Digits = I < FIELDS ? DECISION_LINE_FIELD_DIGITS[I] : DECISION_LINE_CHECK_DIGITS;
    const char *Name = I < FIELDS ? FIELD_NAMES[I] : "check";
    if (!ReadHex(Tokens[I], Digits, &Values[I])) {
      // The last token of a cut line may be a field's first digits.
      bool Cut = I + 1 == Tokens.size() && I < FIELDS && Tokens[I].size() < Digits &&
                 ReadHex(Tokens[I], Tokens[I].size(), &Values[I]);
      // Leaving the loop hands a cut line to the count below, which calls it truncated and not
      // damaged. A check byte that is too short does not get this treatment.
      if (Cut) {
        break;
      }
      return "damaged: " + std::string(Name) + " \"" + Shown(Tokens[I]) + "\" is not " +
             std::to_string(Digits) + " hex digits";
    }
  }
  bool LastWhole =
      !Tokens.empty() && Tokens.size() <= FIELDS + 1 &&
      Tokens.back().size() == (Tokens.size() <= FIELDS ? DECISION_LINE_FIELD_DIGITS[Tokens.size() - 1]
                                                       : DECISION_LINE_CHECK_DIGITS);
  // Counts the tokens of full width: if the fourth and last token is short, three are whole and
  // the line is said to end after 3 fields.
  size_t Whole = LastWhole ? Tokens.size() : Tokens.empty() ? 0 : Tokens.size() - 1;
  if (Tokens.size() > FIELDS + 1) {
    return "damaged: " + std::to_string(Tokens.size() - FIELDS - 1) + " more fields than the " +
           std::to_string(FIELDS + 1) + " a line has";
  }
  if (Whole < FIELDS + 1) {
    return "truncated: the line ends after " + std::to_string(Whole) + " of its " +
           std::to_string(FIELDS + 1) + " fields";
  }
  uint32_t Sum = 0;
  for (size_t I = 0; I < FIELDS; I++) {
    Sum += ByteSum(Values[I]);
  }
  // The sum covers the values and not their text, so the case of the digits has no effect. Only
  // its low byte counts: fields that sum to 0x1F4 need the check byte F4.
  if ((Sum & 0xFF) != Values[FIELDS]) {
    return "damaged: its check byte is " + Hex(Values[FIELDS], 2) + ", its fields sum to " +
           Hex(Sum & 0xFF, 2);
  }
  Line->Sequence = Values[0];
  Line->Record = DECISION_RECORD{(UINT16)Values[1], (UINT16)Values[2], Values[3], Values[4], Values[5]};
  return "";
}

// The number after FFFF is 0, and since the expected number wraps as well, the boot goes on
// without a gap.
constexpr uint32_t SEQUENCE_MODULUS = 0x10000;
// What a note shows of a long list before it counts the rest.
constexpr size_t LISTED_MAX = 8;

} // namespace

// Makes one pass over the text with Next as the state between lines. Lines without a mark add
// nothing but still count, so the numbers in the notes match the log's own lines.
DecisionLog ReadDecisionLog(const std::string &Text) {
  DecisionLog Log;
  uint32_t Next = 0; // the sequence number the current boot's next line carries
  size_t Number = 0;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    std::string Line = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    Start = End == std::string::npos ? Text.size() : End + 1;
    Number++;
    // A console ends its lines with CR LF, or moves to the line's start with CR alone.
    std::string Clean;
    for (char C : Line) {
      if (C != '\r') {
        Clean += C;
      }
    }
    for (size_t Mark = Clean.find(MARK); Mark != std::string::npos;) {
      size_t NextMark = Clean.find(MARK, Mark + MARK.size());
      std::string Segment =
          Clean.substr(Mark, NextMark == std::string::npos ? std::string::npos : NextMark - Mark);
      // Moved on before the segment is read, because the loop has no step and the continue
      // statements below would otherwise repeat the same segment forever.
      Mark = NextMark;
      ReadLine Read;
      std::string Why = ReadOne(Segment, &Read);
      if (!Why.empty()) {
        // Next is left alone, so a following readable line of the same boot also reports this one
        // as missing.
        Log.Unreadable.push_back({Number, Shown(Segment), Why});
        continue;
      }
      // The line passed its check byte, but its event has no name here. It too leaves Next as it
      // was and so shows up in the following gap.
      if (DecisionEventName(Read.Record.Event) == nullptr) {
        Log.Unreadable.push_back({Number, Shown(Segment),
                                  "unknown event " + Hex(Read.Record.Event, 4) +
                                      ": not one this tool knows (a forged line, or a newer driver's)",
                                  true, Read.Record.Event});
        continue;
      }
      bool Entry = Read.Record.Event == DecisionDriverEntry;
      // A new load of the driver: its entry line, or a sequence that starts again where
      // that line was lost. Its events before the first line read are missing.
      if (Entry || Log.Boots.empty() || Read.Sequence < Next) {
        Log.Boots.emplace_back();
        Log.Boots.back().FirstLine = Number;
        Log.Boots.back().HasEntry = Entry;
        // A boot is expected to start at 0, so one whose first readable line has sequence 5
        // reports 5 lines missing.
        Next = 0;
      }
      LoggedBoot &Boot = Log.Boots.back();
      if (Read.Sequence != Next) {
        // With 0003 expected and 0007 read, 4 lines are missing. A lower number has already reset
        // Next to 0 above, so the difference is not negative.
        uint32_t Missing = (Read.Sequence - Next) % SEQUENCE_MODULUS;
        Boot.Source.Dropped += Missing;
        Boot.Gaps.push_back("line " + std::to_string(Number) + ": " + std::to_string(Missing) +
                            " decision line" + (Missing == 1 ? "" : "s") + " missing before it (sequence " +
                            Hex(Next, 4) + " to " + Hex(Read.Sequence, 4) + ")");
      }
      Next = (Read.Sequence + 1) % SEQUENCE_MODULUS;
      Boot.Source.Events.push_back(Read.Record);
      Boot.LastLine = Number;
    }
  }
  // The last boot is the one explained. With no boots the 0 is not a valid index, which is why the
  // notes ask Readable() before using it.
  Log.Chosen = Log.Boots.empty() ? 0 : Log.Boots.size() - 1;
  return Log;
}

// The notes come in a fixed order: other boots, a lost entry line, gaps, unknown events,
// unreadable lines. An empty list means there is nothing to report.
std::vector<std::string> DecisionLogNotes(const DecisionLog &Log) {
  std::vector<std::string> Notes;
  auto Describe = [](size_t Index, const LoggedBoot &Boot) {
    return "boot " + std::to_string(Index + 1) + " (lines " + std::to_string(Boot.FirstLine) + ".." +
           std::to_string(Boot.LastLine) + ", " + std::to_string(Boot.Source.Events.size()) +
           (Boot.Source.Events.size() == 1 ? " event)" : " events)");
  };
  // The first LISTED_MAX of a list, one note each, then one that counts the rest.
  auto Listed = [&Notes](const std::vector<std::string> &Items, const std::string &Rest) {
    for (size_t I = 0; I < Items.size() && I < LISTED_MAX; I++) {
      Notes.push_back(Items[I]);
    }
    if (Items.size() > LISTED_MAX) {
      Notes.push_back("and " + std::to_string(Items.size() - LISTED_MAX) + " more " + Rest);
    }
  };
  if (Log.Readable() && Log.Boots.size() > 1) {
    std::string Others;
    size_t Shown = 0;
    for (size_t I = 0; I < Log.Boots.size(); I++) {
      // Shown counts every boot that is not chosen, even those no longer described. With 12 boots,
      // 11 are counted, 8 described and the text ends in "and 3 more".
      if (I != Log.Chosen && Shown++ < LISTED_MAX) {
        Others += (Others.empty() ? "" : ", ") + Describe(I, Log.Boots[I]);
      }
    }
    if (Shown > LISTED_MAX) {
      Others += " and " + std::to_string(Shown - LISTED_MAX) + " more";
    }
    Notes.push_back("the log holds " + std::to_string(Log.Boots.size()) + " boots: explaining the last, " +
                    Describe(Log.Chosen, Log.Boots[Log.Chosen]) + "; not explained: " + Others);
  }
  if (Log.Readable()) {
    const LoggedBoot &Boot = Log.Boots[Log.Chosen];
    if (!Boot.HasEntry) {
      Notes.push_back("line " + std::to_string(Boot.FirstLine) +
                      ": the explained boot's first line is not the driver's entry line: the log begins "
                      "inside that boot, or its entry line was lost");
    }
    Listed(Boot.Gaps, "places where decision lines are missing");
  }
  std::vector<std::string> Unreadable;
  std::string Unknown;
  size_t UnknownCount = 0;
  for (const UnreadableDecisionLine &U : Log.Unreadable) {
    // Lines with unknown events are gathered into a single note, so they take no places in the
    // list of unreadable lines.
    if (!U.UnknownEvent) {
      Unreadable.push_back("line " + std::to_string(U.Line) + ": " + U.Why + ": " + U.Text);
    } else if (UnknownCount++ < LISTED_MAX) {
      Unknown +=
          (Unknown.empty() ? "" : ", ") + ("line " + std::to_string(U.Line) + " event " + Hex(U.Event, 4));
    }
  }
  if (UnknownCount != 0) {
    Notes.push_back(
        std::to_string(UnknownCount) + " decision line" +
        (UnknownCount == 1 ? " carries an event number" : "s carry event numbers") +
        " this tool does not know, left out (forged, or a newer driver's): " + Unknown +
        (UnknownCount > LISTED_MAX ? " and " + std::to_string(UnknownCount - LISTED_MAX) + " more" : ""));
  }
  Listed(Unreadable, "decision lines that cannot be read");
  return Notes;
}

// Pairs the events by position and does not realign them, so one extra event early on can make the
// pairs after it differ. An empty result means agreement.
std::vector<std::string> DecisionDifferences(const DecisionSource &Host, const DecisionSource &Firmware) {
  std::vector<std::string> Out;
  auto Event = [](const DECISION_RECORD &E) {
    return "event " + std::to_string(E.Event) + " index " + std::to_string(E.Index) + " (" + Hex(E.A, 8) +
           ", " + Hex(E.B, 8) + ", " + Hex(E.C, 8) + ")";
  };
  size_t Common = std::min(Host.Events.size(), Firmware.Events.size());
  for (size_t I = 0; I < Common; I++) {
    const DECISION_RECORD &H = Host.Events[I], &F = Firmware.Events[I];
    // A bit set in World excuses that field from the comparison. The mask is asked for only when
    // both events are the same kind, as it belongs to one event.
    UINT8 World = H.Event == F.Event ? DecisionWorldFields(H.Event) : 0;
    bool Same = H.Event == F.Event && H.Index == F.Index && ((World & DECISION_FIELD_A) || H.A == F.A) &&
                ((World & DECISION_FIELD_B) || H.B == F.B) && ((World & DECISION_FIELD_C) || H.C == F.C);
    if (!Same) {
      Out.push_back("event #" + std::to_string(I) + ": the host world's " + Event(H) + ", the firmware's " +
                    Event(F));
    }
  }
  // Common is the shorter length, so at most one of this loop and the next has anything to add.
  for (size_t I = Common; I < Host.Events.size(); I++) {
    Out.push_back("event #" + std::to_string(I) + ": the host world's " + Event(Host.Events[I]) +
                  ", none in the firmware's log");
  }
  for (size_t I = Common; I < Firmware.Events.size(); I++) {
    Out.push_back("event #" + std::to_string(I) + ": the firmware's " + Event(Firmware.Events[I]) +
                  ", none in the host world");
  }
  // Equal lists are not enough: a different count of lost events is a difference as well.
  if (Host.Dropped != Firmware.Dropped) {
    Out.push_back("events not kept: the host world " + std::to_string(Host.Dropped) +
                  ", the firmware's log " + std::to_string(Firmware.Dropped));
  }
  return Out;
}

namespace {

// Has the same two keys as a real comparison, so readers of the JSON need no special case.
ojson NothingToCompare() {
  return {{"agrees", true}, {"differences", ojson::array()}};
}

} // namespace

// A log by itself has no host run beside it, so "agrees" here means that nothing was compared, not
// that two lists matched.
ojson LoggedDecisions(const DecisionSource &Source) {
  ojson Decisions = DecisionsFromEvents(Source);
  Decisions["check"] = NothingToCompare();
  return Decisions;
}

// Compares only when the outcome's events came from the firmware; otherwise there is no second
// list to hold against the host's.
ojson DecisionCheck(const BootOutcome &Outcome) {
  if (Outcome.DecisionEventsFrom != DecisionEventsFirmware) {
    return NothingToCompare();
  }
  // Only the events and the dropped count are filled in, as DecisionDifferences reads nothing
  // else.
  DecisionSource Host;
  Host.Events = Outcome.HostDecisionEvents;
  Host.Dropped = Outcome.HostDecisionEventsDropped;
  DecisionSource Firmware;
  Firmware.Events = Outcome.DecisionEvents;
  Firmware.Dropped = Outcome.DecisionEventsDropped;
  std::vector<std::string> Differences = DecisionDifferences(Host, Firmware);
  return {{"agrees", Differences.empty()}, {"differences", Differences}};
}

} // namespace df
