// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Progress.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace df {

ProgressLine::ProgressLine(std::string Text) : Text(std::move(Text)), Terminal(isatty(STDERR_FILENO) == 1) {
  if (!Terminal) {
    std::fprintf(stderr, "%s\n", this->Text.c_str());
    return;
  }
  Ticker = std::thread([this] { Tick(); });
}

void ProgressLine::Tick() {
  std::unique_lock<std::mutex> Held(Lock);
  for (unsigned Seconds = 0; !Done; Seconds++) {
    // \r and "erase to the end of the line": the line is rewritten in place.
    std::fprintf(stderr, "\r%s: %u s\033[K", Text.c_str(), Seconds);
    std::fflush(stderr);
    Wake.wait_for(Held, std::chrono::seconds(1), [this] { return Done; });
  }
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

ProgressLine::~ProgressLine() {
  if (!Ticker.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> Held(Lock);
    Done = true;
  }
  Wake.notify_one();
  Ticker.join();
}

} // namespace df
