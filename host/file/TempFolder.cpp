// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace df {

namespace fs = std::filesystem;

namespace {

// The file in a run's folder its run holds locked: the lock goes when the process does,
// however it ends, so an unlocked one marks a folder nobody will remove.
constexpr const char *OWNER_FILE = ".owner";

// A lock file is made under another name and renamed into place once locked, so a
// sweeping run never finds an owner file that is not yet locked.
int LockFolder(const std::string &Folder) {
  const std::string Making = Folder + "/.owner-making";
  int Fd = open(Making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Fd < 0) {
    return -1;
  }
  if (flock(Fd, LOCK_EX | LOCK_NB) != 0 || rename(Making.c_str(), (Folder + "/" + OWNER_FILE).c_str()) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

// Removes Prefix- folders of this user whose owner file no process holds. A folder
// without one (being made, or made by an older ./boot) is left alone.
void SweepEnded(const fs::path &Temporary, const std::string &Prefix) {
  std::error_code Error;
  for (fs::directory_iterator It(Temporary, Error), End; !Error && It != End; It.increment(Error)) {
    const std::string Name = It->path().filename().string();
    struct stat Info;
    if (Name.rfind(Prefix + "-", 0) != 0 || lstat(It->path().c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode) ||
        Info.st_uid != getuid()) {
      continue;
    }
    int Fd = open((It->path() / OWNER_FILE).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0) {
      continue;
    }
    if (flock(Fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code Ignored;
      fs::remove_all(It->path(), Ignored);
    }
    close(Fd);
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

RunFolder::RunFolder(const std::string &Prefix) {
  const std::string Problem = TemporaryFolderProblem();
  if (!Problem.empty()) {
    throw std::runtime_error(Problem);
  }
  const fs::path Temporary = fs::temp_directory_path();
  SweepEnded(Temporary, Prefix);
  std::string Template = (Temporary / (Prefix + "-XXXXXX")).string();
  if (mkdtemp(Template.data()) == nullptr) {
    throw std::runtime_error("no folder can be made in " + Temporary.string() + ": " + std::strerror(errno));
  }
  Folder = Template;
  Lock = LockFolder(Folder);
}

RunFolder::~RunFolder() {
  std::error_code Ignored;
  fs::remove_all(Folder, Ignored);
  if (Lock >= 0) {
    close(Lock);
  }
}

} // namespace df
