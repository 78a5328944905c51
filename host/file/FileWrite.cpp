// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FileWrite.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace df {

namespace {

constexpr mode_t NEW_FILE_MODE = 0666; // less the umask, as any program's new file

std::string Folder(const std::string &Path);

// Where a write to Path lands: Path, or the file its symlinks lead to, followed link by
// link so that a dangling one names the file the write makes (its folder must exist, as
// any new file's must). *Link is the last symlink followed ("" when Path is none);
// *Problem is set on a loop.
std::string Target(const std::string &Path, std::string *Link, std::string *Problem) {
  constexpr int MAX_LINKS = 40; // as the kernel follows
  std::string File = Path;
  Link->clear();
  for (int Followed = 0;; Followed++) {
    struct stat Info;
    if (lstat(File.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) {
      return File;
    }
    if (Followed == MAX_LINKS) {
      *Problem = std::strerror(ELOOP);
      return File;
    }
    std::string To(PATH_MAX, '\0');
    const ssize_t Length = readlink(File.c_str(), To.data(), To.size());
    if (Length < 0) {
      *Problem = std::strerror(errno);
      return File;
    }
    To.resize((size_t)Length);
    *Link = File;
    File = (!To.empty() && To[0] == '/') || File.find('/') == std::string::npos ? To : Folder(File) + "/" + To;
  }
}

std::string Folder(const std::string &Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) {
    return ".";
  }
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// A name beside File for the new file that is renamed over it.
std::string TemporaryBeside(const std::string &File) {
  static std::atomic<unsigned> Counter{0};
  const size_t Slash = File.rfind('/');
  return (Slash == std::string::npos ? "" : File.substr(0, Slash + 1)) + "." +
         File.substr(Slash == std::string::npos ? 0 : Slash + 1) + ".tmp." + std::to_string(getpid()) + "." +
         std::to_string(Counter++);
}

// Makes the new file beside File; -1 with *Problem set when the folder takes none.
int CreateBeside(const std::string &File, mode_t Mode, std::string *Temporary, std::string *Problem) {
  *Temporary = TemporaryBeside(File);
  int Fd = open(Temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
  if (Fd < 0) {
    *Problem = "no file can be made in the folder " + Folder(File) + ": " + std::strerror(errno);
  }
  return Fd;
}

// The problem with Target (already resolved) and, when there is none, the mode an
// existing file has (0 for a new one).
std::string TargetProblem(const std::string &File, mode_t *Mode) {
  *Mode = 0;
  if (File.empty() || File.back() == '/') {
    return std::strerror(EISDIR);
  }
  struct stat Info;
  if (stat(File.c_str(), &Info) == 0) {
    if (S_ISDIR(Info.st_mode)) {
      return std::strerror(EISDIR);
    }
    if (!S_ISREG(Info.st_mode)) {
      return "not a regular file (a device, pipe or socket is never written through or replaced)";
    }
    for (int Stream : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat Open;
      if (fstat(Stream, &Open) == 0 && Open.st_dev == Info.st_dev && Open.st_ino == Info.st_ino) {
        // The new file would be renamed over the one the stream still writes to.
        return std::string("it is this command's standard ") +
               (Stream == STDOUT_FILENO ? "output" : "error") + ", which the file would replace";
      }
    }
    *Mode = Info.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::strerror(errno);
  }
  const std::string Dir = Folder(File);
  struct stat DirInfo;
  if (stat(Dir.c_str(), &DirInfo) != 0) {
    return "the folder " + Dir + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(DirInfo.st_mode)) {
    return "the folder " + Dir + ": " + std::strerror(ENOTDIR);
  }
  if (access(Dir.c_str(), W_OK | X_OK) != 0) {
    return "the folder " + Dir + ": " + std::strerror(errno);
  }
  return "";
}

// The file Path's write lands in and what stops it, said of the symlink's target where
// Path is one.
std::string Resolve(const std::string &Path, std::string *File, mode_t *Mode) {
  std::string Link, Problem;
  *File = Target(Path, &Link, &Problem);
  *Mode = 0;
  if (Problem.empty()) {
    Problem = TargetProblem(*File, Mode);
  }
  return Problem.empty() || Link.empty() ? Problem : "it is a symlink to " + *File + ": " + Problem;
}

} // namespace

std::string WriteTarget(const std::string &Path, bool *Link, std::string *Problem) {
  std::string Last;
  Problem->clear();
  std::string File = Target(Path, &Last, Problem);
  *Link = !Last.empty();
  return File;
}

std::string OutputPathProblem(const std::string &Path) {
  std::string File;
  mode_t Mode;
  std::string Problem = Resolve(Path, &File, &Mode);
  if (!Problem.empty()) {
    return Problem;
  }
  // Permissions do not tell everything (root, /proc, a read-only mount): a file made and
  // removed again does.
  std::string Probe;
  int Fd = CreateBeside(File, NEW_FILE_MODE, &Probe, &Problem);
  if (Fd >= 0) {
    close(Fd);
    unlink(Probe.c_str());
  }
  return Problem;
}

std::string WriteOutputFile(const std::string &Path, const void *Data, size_t Size) {
  std::string File;
  mode_t Mode;
  std::string Problem = Resolve(Path, &File, &Mode);
  if (!Problem.empty()) {
    return Problem;
  }
  std::string Temporary;
  int Fd = CreateBeside(File, Mode ? Mode : NEW_FILE_MODE, &Temporary, &Problem);
  if (Fd < 0) {
    return Problem;
  }
  if (Mode != 0 && fchmod(Fd, Mode) != 0) {
    Problem = std::strerror(errno);
  }
  const char *Bytes = static_cast<const char *>(Data);
  for (size_t Done = 0; Problem.empty() && Done < Size;) {
    ssize_t Wrote = write(Fd, Bytes + Done, Size - Done);
    if (Wrote < 0 && errno == EINTR) {
      continue;
    }
    if (Wrote <= 0) {
      Problem = std::strerror(Wrote < 0 ? errno : EIO);
      break;
    }
    Done += (size_t)Wrote;
  }
  if (close(Fd) != 0 && Problem.empty()) {
    Problem = std::strerror(errno);
  }
  if (Problem.empty() && rename(Temporary.c_str(), File.c_str()) != 0) {
    Problem = std::strerror(errno);
  }
  if (!Problem.empty()) {
    unlink(Temporary.c_str());
  }
  return Problem;
}

std::string WriteStandardOutput(const std::string &Text) {
  std::cout.flush();
  if (!std::cout) {
    return std::strerror(errno ? errno : EIO);
  }
  for (size_t Done = 0; Done < Text.size();) {
    ssize_t Wrote = write(STDOUT_FILENO, Text.data() + Done, Text.size() - Done);
    if (Wrote < 0 && errno == EINTR) {
      continue;
    }
    if (Wrote <= 0) {
      return std::strerror(Wrote < 0 ? errno : EIO);
    }
    Done += (size_t)Wrote;
  }
  return "";
}

} // namespace df
