// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot explain on mutated serial logs: the DEBUG image's decision lines of shipped
// boards (the seeds) cut, damaged, interleaved and with events of any value. Reading the
// log throws nothing; the chosen boot's decisions render as data and as text, whatever
// its events hold (a real console is not ours to trust); and every note is made.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DecisionLog.h"
#include "Explain.h"

namespace {

[[noreturn]] void Finding(const std::string &What) {
  std::fprintf(stderr, "fuzz_decisionlog finding: %s\n", What.c_str());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text((const char *)Data, Size);
  df::DecisionLog Log = df::ReadDecisionLog(Text);
  if (Log.Chosen > Log.Boots.size()) {
    Finding("the chosen boot is past the boots the log holds");
  }
  df::DecisionLogNotes(Log);
  if (!Log.Readable()) {
    return 0;
  }
  nlohmann::ordered_json Report;
  Report["decisions"] = df::LoggedDecisions(Log.Boots[Log.Chosen].Source);
  Report["decisions"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (df::DecisionsText(Report).empty()) {
    Finding("a readable boot rendered no Decisions text");
  }
  return 0;
}
