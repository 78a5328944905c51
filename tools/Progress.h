// SPDX-License-Identifier: BSD-2-Clause-Patent
// A progress line for a slow step on standard error: on a terminal one line that counts
// the seconds and is wiped when the step ends; otherwise the step's one line, once, so a
// log holds one line per step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace df {

class ProgressLine {
public:
  // Text: what the step does, e.g. "boot: booting mux in the edk2 world (3 to 7 s)".
  explicit ProgressLine(std::string Text);
  ~ProgressLine();
  ProgressLine(const ProgressLine &) = delete;
  ProgressLine &operator=(const ProgressLine &) = delete;

private:
  void Tick();
  std::string Text;
  bool Terminal;
  std::mutex Lock;
  std::condition_variable Wake;
  bool Done = false;
  std::thread Ticker;
};

} // namespace df
