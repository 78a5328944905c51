// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SSDT step as its decision events tell it (events 128..132, DecisionTrace.h): what
// TemplateDecisions renders, and what the host's warnings about the board read of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Decisions.h"
#include "Driver.h"

namespace df {

struct TemplateWord {
  unsigned Index = 0;
  uint32_t Value = 0;
  uint32_t Source = 0;   // SSDT_WORD_SOURCE
  uint32_t Argument = 0; // its argument
};

// One rule of SSDT_RULES and what its event said.
struct TemplateDecision {
  const SSDT_RULE *Rule = nullptr;
  bool Seen = false, Installed = false;
  unsigned Order = 0;                            // 1.. among the tables installed
  uint8_t Part = SsdtHolds;                      // the part that failed (SSDT_TEST, SSDT_PART_NOT)
  uint32_t Entry = DEVICE_INDEX_NONE, Flags = 0; // the entry looked at
  uint8_t Kind = 0;                              // its Kind
  TABLE_DEVFN Port{};                            // its RootPortDevFn
  uint8_t End = 0;                               // SsdtTargetUnreached: the entry ending the walk
  std::vector<TemplateWord> Words;
};

struct TemplateEvents {
  bool Step = false, Config = false;
  uint8_t Integrated = DEVICE_INDEX_NONE, Discrete = DEVICE_INDEX_NONE, RomValid = 0;
  uint32_t StartFlags = 0, FinalFlags = 0, ScanFlags = 0;
  uint8_t Options = 0, OvtpSource = 0, CnevSource = 0, MuxOptions = 0;
  std::vector<TemplateDecision> Tables; // in the order of SSDT_RULES
};

TemplateEvents ReadTemplateEvents(const DecisionSource &Source);

// A context word's name in Layout and, for a name word, the placeholder it renames.
const SSDT_WORD_NAME *ContextWordName(SSDT_LAYOUT Layout, unsigned Word);

std::string OemTableIdText(uint64_t Id);

} // namespace df
