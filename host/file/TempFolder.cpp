// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "TempFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace df {

namespace fs = std::filesystem;

namespace {

constexpr const char *RECORD_TITLE = "displayfeature run folder";

std::string FirstLineOf(const std::string &Path) {
  std::ifstream In(Path);
  std::string Line;
  std::getline(In, Line);
  return Line;
}

// The start time in /proc/PID/stat (clock ticks since boot); "" when there is no such
// process, and "?" when /proc does not say (then nobody can tell whether it is gone). The
// name in parentheses may hold anything, so fields count from the last ')'.
std::string StartOf(pid_t Pid) {
  const int Fd = open(("/proc/" + std::to_string(Pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return errno == ENOENT || errno == ESRCH ? "" : "?";
  }
  char Buffer[1024];
  const ssize_t Size = read(Fd, Buffer, sizeof(Buffer));
  close(Fd);
  const std::string Stat(Buffer, Size > 0 ? static_cast<size_t>(Size) : 0);
  const size_t Close = Stat.rfind(')');
  if (Close == std::string::npos) {
    return "?";
  }
  std::istringstream Fields(Stat.substr(Close + 1));
  std::string Field;
  for (int I = 3; I <= 22 && Fields >> Field; I++) {
    if (I == 22) {
      return Field;
    }
  }
  return "?";
}

std::string PidNamespace() {
  char Link[64] = {};
  const ssize_t Size = readlink("/proc/self/ns/pid", Link, sizeof(Link) - 1);
  return Size > 0 ? std::string(Link, static_cast<size_t>(Size)) : "unknown";
}

// The owner a record names, and whether this process can judge that it is gone.
bool OwnerIsGone(const std::string &Record) {
  std::istringstream In(Record);
  std::string Title, Key, Pid, Start, Boot, Namespace;
  std::getline(In, Title);
  if (Title != RECORD_TITLE || !(In >> Key >> Pid) || Key != "pid" || !(In >> Key >> Start) ||
      Key != "start" || !(In >> Key >> Boot) || Key != "boot" || !(In >> Key >> Namespace) ||
      Key != "pidns") {
    return false;
  }
  if (Boot != FirstLineOf("/proc/sys/kernel/random/boot_id") || Namespace != PidNamespace() ||
      Pid.find_first_not_of("0123456789") != std::string::npos || Pid.size() > 9) {
    return false;
  }
  // A sweeper that cannot read its own start (no /proc) judges nobody.
  const std::string Now = StartOf(static_cast<pid_t>(std::stoul(Pid)));
  return Now != "?" && Now != Start && StartOf(getpid()) != "?";
}

// The temporary folders this process has swept: one sweep each is enough.
std::mutex gSweptLock;
std::set<std::string> gSwept;

void SweepOnce(const fs::path &Temporary, bool Always) {
  {
    std::lock_guard<std::mutex> Hold(gSweptLock);
    if (!gSwept.insert(Temporary.string()).second && !Always) {
      return;
    }
  }
  std::error_code Error;
  for (fs::directory_iterator It(Temporary, Error), End; !Error && It != End; It.increment(Error)) {
    const std::string Name = It->path().filename().string();
    struct stat Info;
    if (Name.rfind("df", 0) != 0 || Name.find('-') == std::string::npos ||
        lstat(It->path().c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode) || Info.st_uid != getuid()) {
      continue;
    }
    const int Fd = open((It->path() / OWNER_RECORD).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0) {
      continue; // not this tool's, or being made
    }
    char Buffer[512];
    const ssize_t Size = read(Fd, Buffer, sizeof(Buffer));
    close(Fd);
    if (Size > 0 && OwnerIsGone(std::string(Buffer, static_cast<size_t>(Size)))) {
      std::error_code Ignored;
      fs::remove_all(It->path(), Ignored);
    }
  }
}

} // namespace

std::string TemporaryFolderProblem() {
  // The variables std::filesystem::temp_directory_path reads, in its order.
  const char *Name = nullptr;
  std::string Value = "/tmp";
  for (const char *Variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char *Set = std::getenv(Variable)) {
      Name = Variable;
      Value = Set;
      break;
    }
  }
  std::error_code Error;
  const fs::path Folder = fs::temp_directory_path(Error);
  std::string Why;
  if (Error) {
    Why = Value.empty() ? "it is empty" : Error.message();
  } else {
    // Permissions do not tell everything (a read-only mount): a folder made and removed does.
    std::string Probe = (Folder / "df-probe-XXXXXX").string();
    if (mkdtemp(Probe.data()) == nullptr) {
      Why = "no folder can be made in it: " + std::string(std::strerror(errno));
    } else {
      rmdir(Probe.c_str());
    }
  }
  if (Why.empty()) {
    return "";
  }
  const std::string Variable = Name == nullptr ? "TMPDIR" : Name;
  return (Name == nullptr ? "the temporary folder /tmp (TMPDIR is not set)" : Variable + "=" + Value) + ": " +
         Why + "; set " + Variable + " to a folder that takes files" +
         (Name == nullptr ? "" : ", or unset it for /tmp");
}

std::string OwnerRecordOf(pid_t Pid) {
  const std::string Start = StartOf(Pid);
  if (Start.empty() || Start == "?") {
    return "";
  }
  return std::string(RECORD_TITLE) + "\npid " + std::to_string(Pid) + "\nstart " + Start + "\nboot " +
         FirstLineOf("/proc/sys/kernel/random/boot_id") + "\npidns " + PidNamespace() + "\n";
}

std::string MakeRunFolder(const std::string &Prefix) {
  std::error_code Error;
  const fs::path Temporary = fs::temp_directory_path(Error);
  if (Error) {
    errno = Error.value();
    return "";
  }
  SweepOnce(Temporary, false);
  std::string Folder = (Temporary / (Prefix + "-XXXXXX")).string();
  if (mkdtemp(Folder.data()) == nullptr) {
    return "";
  }
  // Written under another name and renamed into place, so a sweep never reads half a record.
  const std::string Record = OwnerRecordOf(getpid());
  const std::string Making = Folder + "/.df-owner-making";
  const int Fd = Record.empty() ? -1 : open(Making.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Fd >= 0) {
    const bool Whole = write(Fd, Record.data(), Record.size()) == static_cast<ssize_t>(Record.size());
    close(Fd);
    if (!Whole || rename(Making.c_str(), (Folder + "/" + OWNER_RECORD).c_str()) != 0) {
      unlink(Making.c_str());
    }
  }
  return Folder;
}

void SweepEndedRunFolders() {
  std::error_code Error;
  const fs::path Temporary = fs::temp_directory_path(Error);
  if (!Error) {
    SweepOnce(Temporary, true);
  }
}

RunFolder::RunFolder(const std::string &Prefix) {
  const std::string Problem = TemporaryFolderProblem();
  if (!Problem.empty()) {
    throw std::runtime_error(Problem);
  }
  Folder = MakeRunFolder(Prefix);
  if (Folder.empty()) {
    throw std::runtime_error("no folder can be made in " + fs::temp_directory_path().string() + ": " +
                             std::strerror(errno));
  }
}

RunFolder::~RunFolder() {
  std::error_code Ignored;
  fs::remove_all(Folder, Ignored);
}

} // namespace df
