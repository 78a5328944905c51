// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FileRead.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace df {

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

std::string EscapeInvalidUtf8(const std::string &Text) {
  std::string Out;
  const auto *Bytes = reinterpret_cast<const unsigned char *>(Text.data());
  const size_t Size = Text.size();
  for (size_t I = 0; I < Size;) {
    const unsigned char Lead = Bytes[I];
    // The sequence length a lead byte starts and the range its second byte must lie in
    // (which rules out overlong forms, surrogates and code points above U+10FFFF).
    size_t Length = 0;
    unsigned char Low = 0x80, High = 0xBF;
    if (Lead < 0x80) {
      Length = 1;
    } else if (Lead >= 0xC2 && Lead <= 0xDF) {
      Length = 2;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
      Length = 3;
      Low = Lead == 0xE0 ? 0xA0 : 0x80;
      High = Lead == 0xED ? 0x9F : 0xBF;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
      Length = 4;
      Low = Lead == 0xF0 ? 0x90 : 0x80;
      High = Lead == 0xF4 ? 0x8F : 0xBF;
    }
    bool Valid = Length > 0 && Length <= Size - I;
    for (size_t K = 1; Valid && K < Length; K++) {
      const unsigned char C = Bytes[I + K];
      Valid = K == 1 ? (C >= Low && C <= High) : (C >= 0x80 && C <= 0xBF);
    }
    if (Valid) {
      Out.append(Text, I, Length);
      I += Length;
    } else {
      static const char Digits[] = "0123456789ABCDEF";
      Out += "\\x";
      Out += Digits[Lead >> 4];
      Out += Digits[Lead & 0xF];
      I++;
    }
  }
  return Out;
}

std::string ReadBoundedFile(const std::string &Path, size_t MaxBytes, const std::string &What,
                            std::vector<uint8_t> *Bytes, bool AllowEmpty) {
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
  } else if (Info.st_size == 0 && !AllowEmpty) {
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
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      Problem = std::strerror(errno);
      break;
    }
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
