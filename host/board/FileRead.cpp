/*
 * Reads a whole regular file into memory under a size limit and reports trouble as text, an empty
 * string meaning success. ReadBoundedFile opens first and then checks the open descriptor, so the
 * checks and the reads concern the same file. On failure the output vector is left empty. SizeText
 * words the limit in the message.
 */
#include "FileRead.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace df {

// Only a unit that divides evenly is used, so nothing is rounded: 2048 gives "2 KiB", 1536 stays
// "1536 bytes".
std::string SizeText(size_t Bytes) {
  constexpr size_t KIB = 1024, MIB = 1024 * 1024;
  if (Bytes >= MIB && Bytes % MIB == 0) {
    return std::to_string(Bytes / MIB) + " MiB";
  }
  if (Bytes >= KIB && Bytes % KIB == 0) {
    return std::to_string(Bytes / KIB) + " KiB";
  }
  return std::to_string(Bytes) + (Bytes == 1 ? " byte" : " bytes");
}

std::string ReadBoundedFile(const std::string &Path, size_t MaxBytes, const std::string &What,
                            std::vector<uint8_t> *Bytes) {
  Bytes->clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer before the type check.
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) {
    return std::strerror(errno);
  }
  struct stat Info;
  std::string Problem;
  if (fstat(Fd, &Info) != 0) {
    Problem = std::strerror(errno);
  } else if (S_ISDIR(Info.st_mode)) {
    Problem = std::strerror(EISDIR);
  } else if (!S_ISREG(Info.st_mode)) {
    Problem = "not a regular file (a device, pipe or socket would not end)";
  } else if (Info.st_size == 0) {
    Problem = "the file is empty";
  } else if ((uintmax_t)Info.st_size > MaxBytes) {
    Problem = std::to_string((uintmax_t)Info.st_size) + " bytes, over the " + SizeText(MaxBytes) +
              " bound of " + What;
  }
  if (!Problem.empty()) {
    close(Fd);
    return Problem;
  }
  // One byte past the size tells a file that grew since fstat from one that fits.
  Bytes->resize((size_t)Info.st_size + 1);
  size_t Filled = 0;
  while (Filled < Bytes->size()) {
    ssize_t Got = read(Fd, Bytes->data() + Filled, Bytes->size() - Filled);
    // A signal interrupted the read before any data arrived, so it is simply repeated.
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      Problem = std::strerror(errno);
      break;
    }
    // End of file. A file that shrank since fstat is accepted with the bytes it still has.
    if (Got == 0) {
      break;
    }
    Filled += (size_t)Got;
  }
  close(Fd);
  if (Problem.empty() && Filled > (size_t)Info.st_size) {
    Problem = "the file grew while it was read";
  }
  if (!Problem.empty()) {
    Bytes->clear();
    return Problem;
  }
  Bytes->resize(Filled);
  Bytes->shrink_to_fit();
  return "";
}

} // namespace df
