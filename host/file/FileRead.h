// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading an input file whole, within a size bound: a file error names the path and the
// system's reason, and nothing that is not a regular file (a directory, a device, a pipe)
// is read, since /dev/zero or a FIFO would never end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace df {

// Reads Path into Bytes when it is a regular file of 1 (0 with AllowEmpty) to MaxBytes bytes. Returns "" on
// success, otherwise the reason, for the caller to put after the path: "No such file or
// directory", "Is a directory", "9437184 bytes, over the 8 MiB bound of a board file
// (...)". What names the kind of file, and why it is bounded so, for that last message.
std::string ReadBoundedFile(const std::string &Path, size_t MaxBytes, const std::string &What,
                            std::vector<uint8_t> *Bytes, bool AllowEmpty = false);

// "8 MiB", "16 MiB", "512 KiB", "300 bytes".
std::string SizeText(size_t Bytes);

// Text with each byte that is not part of well-formed UTF-8 written as \xFF, so that a
// file name in another encoding can be shown and put into JSON.
std::string EscapeInvalidUtf8(const std::string &Text);

} // namespace df
