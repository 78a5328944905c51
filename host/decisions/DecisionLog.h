// SPDX-License-Identifier: BSD-2-Clause-Patent
// The DEBUG image's decision lines (DecisionTrace.h) read back from a serial log: the log
// of our firmware worlds or a real board's console as an engineer captured it, with other
// drivers' lines, carriage returns and damage in between. Each load of the driver begins
// with its DecisionDriverEntry line; the boots the log holds come back as DecisionSource
// (the events in order), and every line that carries the decision mark but cannot be read
// is named with its line number and why.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Decisions.h"

namespace df {

struct BootOutcome;

struct UnreadableDecisionLine {
  size_t Line = 0;  // from 1
  std::string Text; // the line from the decision mark on, as printable text
  std::string Why;  // "truncated: ...", "damaged: ...", "another format version ...", "unknown event ..."
  bool UnknownEvent = false; // a whole line whose event number this tool does not know
  UINT16 Event = 0;          // that number
};

struct LoggedBoot {
  size_t FirstLine = 0, LastLine = 0; // the lines of its first and last readable events
  bool HasEntry = false;              // it begins with the driver's entry line (the log may begin later)
  DecisionSource Source;              // Dropped: lines the sequence numbers show missing
  // Where the sequence jumps: "line 41: 3 decision lines missing (sequence 0011 to 0015)".
  std::vector<std::string> Gaps;
};

struct DecisionLog {
  std::vector<LoggedBoot> Boots; // in log order
  std::vector<UnreadableDecisionLine> Unreadable;
  // The boot to explain: the last one the log holds; Boots.size() when it holds none.
  size_t Chosen = 0;
  bool Readable() const { return Chosen < Boots.size(); }
};

DecisionLog ReadDecisionLog(const std::string &Text);

// One line each for what a reader of the chosen boot should know: the boots left out,
// the missing and unreadable lines ("line 12: damaged: ..."), and the lines of unknown
// events, counted with the first few. A long list is cut after its first few, with a
// line that counts the rest.
std::vector<std::string> DecisionLogNotes(const DecisionLog &Log);

// The report's decisions "check": the events the decisions were rendered from against
// the host world's boot of the same board, where the outcome carries both (a firmware
// boot of the DEBUG image); {"agrees": true, "differences": []} where the events are the
// only ones there are (the host world, a log, and a firmware boot of the RELEASE image,
// which prints no decision lines and is rendered from the host world's events).
nlohmann::ordered_json DecisionCheck(const BootOutcome &Outcome);
// The decisions of a log's boot as the boot report has them: every section of
// DecisionsFromEvents and the check of events that are the only ones there are.
nlohmann::ordered_json LoggedDecisions(const DecisionSource &Source);
// Where two event lists differ, event by event; empty when they agree.
std::vector<std::string> DecisionDifferences(const DecisionSource &Host, const DecisionSource &Firmware);

} // namespace df
