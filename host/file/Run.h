// SPDX-License-Identifier: BSD-2-Clause-Patent
// The one way the tools run another program (QEMU, iasl, dot, diff, the benchmarks' tools):
// an argument list, never a shell, so no name or path from outside can steer a command;
// standard input from /dev/null, standard output and error into a file or captured; a time
// bound and a stop condition polled while it runs; and Ctrl-C, a kill or a hang-up during
// the run ends the program's whole process group before the signal takes its usual course.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace df {

struct RunRequest {
  std::vector<std::string> Arguments; // the program (looked up on PATH without a '/') and its arguments
  std::string Folder;                 // where it runs; "" for the caller's own
  std::string Output;                 // its standard output and error go to this file; "" captures them
  bool ErrorsToCaller = false;        // its standard error stays the caller's (a captured picture)
  unsigned TimeoutSeconds = 0;        // 0: no bound
  std::function<bool()> Stop;         // polled four times a second; true ends the program
};

struct RunResult {
  bool Ran = false;      // it started and ended by itself
  int ExitCode = -1;     // its exit status when it Ran and exited; -1 otherwise
  bool TimedOut = false; // ended at the time bound
  bool Stopped = false;  // ended because Stop said so, or by an interruption
  int WaitStatus = -1;   // waitpid's status, when it Ran
  std::string Output;    // what it wrote, when no Output file was given
  bool Succeeded() const { return Ran && ExitCode == 0; }
};

RunResult RunProgram(const RunRequest &Request);

// A program that reads a file and answers at once (iasl, dot, diff) is given this long.
constexpr unsigned TOOL_SECONDS = 120;

// Whether Name runs: a path to an executable file, or a name on PATH.
bool ProgramExists(const std::string &Name);

// While one lives, Ctrl-C, Ctrl-\, SIGTERM and SIGHUP are held: the program RunProgram runs
// then is killed, Interrupted() turns true so that the caller can clean up, and the last
// guard to go raises the signal again with its usual action. RunProgram holds one for its
// run; a caller that makes something to remove (a boot's folder) holds one around it all.
class InterruptGuard {
public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard &) = delete;
  InterruptGuard &operator=(const InterruptGuard &) = delete;
  static bool Interrupted();
};

} // namespace df
