/*
 * Builds an image of a board with two display devices, boots it on the host and prints the outcome
 * as text. BootCommand scans its arguments for --help first; without it, DefaultBoardImage's bytes
 * go to RunHostBoot and the outcome goes through TextReport to standard output. The report has a
 * failure line only when there is a failure, then lists the post codes picked from the trace in
 * order, then the debug messages.
 */
#include "Report.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "BoardBuilder.h"
#include "HostBoot.h"

namespace df {

std::vector<uint8_t> DefaultBoardImage() {
  BoardBuilder B;
  B.Device(0, 1, 0, 0x1002, 0x1636, 0x0300);
  B.Bridge(0, 8, 1, 0x1022, 1);
  B.Bridge(1, 0, 0, 0x1002, 2);
  B.Device(2, 0, 0, 0x1002, 0x73FF, 0x0300);
  B.Rom(2, 0, 0, BoardBuilder::MakeRom(0x1002, 0x73FF, 0x40));
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_INTEGRATED, 0, TableDevFn(1, 0)));
  B.Entry(1, MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_DISCRETE, TableDevFn(8, 1), TableDevFn(0, 0)));
  B.ConfigByte(18, 0xFF).ConfigByte(20, 0xFF);
  B.PlatformFlags(PLATFORM_FLAG_DISCRETE_ROM);
  return B.Build();
}

std::string TextReport(const BootOutcome &Outcome) {
  std::ostringstream Out;
  Out << "DisplayFeatureDxe boot report (" << Outcome.World << ")\n";
  if (!Outcome.Failure.empty()) {
    Out << "failure: " << Outcome.Failure << "\n";
  }
  Out << "post codes:";
  for (const BOARD_TRACE_ENTRY &Entry : Outcome.Trace) {
    if (Entry.Op == TracePostCode) {
      char Code[16];
      std::snprintf(Code, sizeof(Code), " 0x%llX", (unsigned long long)Entry.Value);
      Out << Code;
    }
  }
  Out << "\ndebug messages:\n";
  for (const std::string &Message : Outcome.DebugMessages) {
    Out << "  " << Message;
    // Messages may or may not bring their own newline; adding one only where it is missing keeps
    // one message from running into the next.
    if (Message.empty() || Message.back() != '\n') {
      Out << "\n";
    }
  }
  return Out.str();
}

int BootCommand(int argc, char **argv) {
  for (int I = 1; I < argc; I++) {
    if (std::strcmp(argv[I], "--help") == 0) {
      std::cout << "usage: ./boot [BOARD.json] [--host|--firmware] [--json] [--ssdt-dir DIR]\n";
      return 0;
    }
  }
  BootOutcome Outcome = RunHostBoot(DefaultBoardImage());
  std::cout << TextReport(Outcome);
  return 0;
}

} // namespace df
