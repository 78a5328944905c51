// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace df {

namespace {

constexpr int WAIT_POLL_MS = 20;
constexpr auto STOP_POLL = std::chrono::milliseconds(250);
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t SIGNAL_COUNT = sizeof(SIGNALS) / sizeof(SIGNALS[0]);

// The program being run, whose group the handler kills; the signal caught, if any.
volatile pid_t gChild = 0;
volatile sig_atomic_t gCaught = 0;
unsigned gGuards = 0;
struct sigaction gSaved[SIGNAL_COUNT];

void Handler(int Signal) {
  gCaught = Signal;
  if (gChild > 0) {
    kill(-gChild, SIGKILL);
  }
}

// The child's side: its own process group (the terminal's signals reach this process, which
// kills the group), its folder, /dev/null in and Out out, then the program.
[[noreturn]] void Exec(const RunRequest &Request, int Out) {
  setpgid(0, 0);
  int In = open("/dev/null", O_RDONLY);
  if (In >= 0) {
    dup2(In, STDIN_FILENO);
  }
  if (Out >= 0) {
    dup2(Out, STDOUT_FILENO);
    if (!Request.ErrorsToCaller) {
      dup2(Out, STDERR_FILENO);
    }
  }
  if (!Request.Folder.empty() && chdir(Request.Folder.c_str()) != 0) {
    dprintf(STDERR_FILENO, "%s: %s\n", Request.Folder.c_str(), std::strerror(errno));
    _exit(127);
  }
  std::vector<char *> Argv;
  for (const std::string &A : Request.Arguments) {
    Argv.push_back(const_cast<char *>(A.c_str()));
  }
  Argv.push_back(nullptr);
  execvp(Argv[0], Argv.data());
  dprintf(STDERR_FILENO, "%s: %s\n", Argv[0], std::strerror(errno));
  _exit(127);
}

void Drain(int Fd, std::string *Into) {
  char Buffer[4096];
  for (ssize_t Got; (Got = read(Fd, Buffer, sizeof(Buffer))) > 0;) {
    Into->append(Buffer, (size_t)Got);
  }
}

} // namespace

InterruptGuard::InterruptGuard() {
  if (gGuards++ > 0) {
    return;
  }
  gCaught = 0;
  struct sigaction Action {};
  Action.sa_handler = Handler;
  sigemptyset(&Action.sa_mask);
  for (size_t I = 0; I < SIGNAL_COUNT; I++) {
    sigaction(SIGNALS[I], nullptr, &gSaved[I]);
    // A signal the caller ignores (a background job's SIGINT) stays ignored.
    if (gSaved[I].sa_handler != SIG_IGN) {
      sigaction(SIGNALS[I], &Action, nullptr);
    }
  }
}

InterruptGuard::~InterruptGuard() {
  if (--gGuards > 0) {
    return;
  }
  for (size_t I = 0; I < SIGNAL_COUNT; I++) {
    sigaction(SIGNALS[I], &gSaved[I], nullptr);
  }
  if (gCaught != 0) {
    raise(gCaught);
  }
}

bool InterruptGuard::Interrupted() {
  return gCaught != 0;
}

RunResult RunProgram(const RunRequest &Request) {
  RunResult Result;
  InterruptGuard Guard;
  if (Request.Arguments.empty() || InterruptGuard::Interrupted()) {
    return Result;
  }
  int Pipe[2] = {-1, -1};
  int Out = -1;
  if (Request.Output.empty()) {
    if (pipe2(Pipe, O_CLOEXEC) != 0) {
      return Result;
    }
  } else {
    Out = open(Request.Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Out < 0) {
      Result.Output = Request.Output + ": " + std::strerror(errno);
      return Result;
    }
  }
  pid_t Child = fork();
  if (Child == 0) {
    Exec(Request, Out >= 0 ? Out : Pipe[1]);
  }
  if (Out >= 0) {
    close(Out);
  }
  if (Pipe[1] >= 0) {
    close(Pipe[1]);
    fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
  }
  if (Child < 0) {
    if (Pipe[0] >= 0) {
      close(Pipe[0]);
    }
    return Result;
  }
  setpgid(Child, Child); // as the child does: a signal may come before it runs
  gChild = Child;
  auto Start = std::chrono::steady_clock::now();
  auto NextCheck = Start + STOP_POLL;
  int Status = 0;
  for (;;) {
    if (Pipe[0] >= 0) {
      pollfd Wait = {Pipe[0], POLLIN, 0};
      poll(&Wait, 1, WAIT_POLL_MS);
      Drain(Pipe[0], &Result.Output);
    } else {
      usleep(WAIT_POLL_MS * 1000);
    }
    pid_t Done = waitpid(Child, &Status, WNOHANG);
    if (Done == Child || Done < 0) {
      Result.Ran = Done == Child;
      Result.WaitStatus = Result.Ran ? Status : -1;
      Result.ExitCode = Result.Ran && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      break;
    }
    auto Now = std::chrono::steady_clock::now();
    bool Stop = false;
    if (Request.Stop && Now >= NextCheck) {
      NextCheck = Now + STOP_POLL;
      Stop = Request.Stop();
    }
    Stop = Stop || InterruptGuard::Interrupted();
    bool Late = Request.TimeoutSeconds != 0 && Now >= Start + std::chrono::seconds(Request.TimeoutSeconds);
    if (Stop || Late) {
      Result.Stopped = Stop;
      Result.TimedOut = !Stop;
      kill(-Child, SIGKILL);
      kill(Child, SIGKILL);
      waitpid(Child, &Status, 0);
      break;
    }
  }
  gChild = 0;
  if (Pipe[0] >= 0) {
    Drain(Pipe[0], &Result.Output);
    close(Pipe[0]);
  }
  return Result;
}

bool ProgramExists(const std::string &Name) {
  if (Name.empty()) {
    return false;
  }
  if (Name.find('/') != std::string::npos) {
    struct stat Info {};
    return stat(Name.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) && access(Name.c_str(), X_OK) == 0;
  }
  const char *Path = std::getenv("PATH");
  std::string Folders = Path != nullptr ? Path : "/usr/bin:/bin";
  for (size_t At = 0; At <= Folders.size();) {
    size_t End = Folders.find(':', At);
    End = End == std::string::npos ? Folders.size() : End;
    std::string Folder = End > At ? Folders.substr(At, End - At) : ".";
    if (ProgramExists(Folder + "/" + Name)) {
      return true;
    }
    At = End + 1;
  }
  return false;
}

} // namespace df
