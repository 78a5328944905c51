// SPDX-License-Identifier: BSD-2-Clause-Patent
// Board files: one platform described in JSON (the schema is in README.md, "Board
// files"), read into a BoardBuilder. Every problem is refused before anything boots,
// with the file, the JSON path and what was expected.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "AcpiTables.h"
#include "BoardBuilder.h"
#include "BoardSchema.h"

namespace df {

class BoardFileError : public std::runtime_error {
public:
  BoardFileError(const std::string &File, const std::string &Path, const std::string &Problem);
  const std::string File;    // the board file, as named
  const std::string Path;    // JSON path of the offending value ("$.functions[2].bus"), or ""
  const std::string Problem; // what was expected, and what was found
};

// What a board file may do but a reader should hear of: usable, named with its JSON path.
struct BoardFileWarning {
  std::string Code;    // "rom-outside-board"
  std::string Path;    // "$.functions[1].rom.file"
  std::string Message; // what was found, with the resolved path
  std::string Fix;
};

struct BoardFile {
  std::string File;        // as named
  std::string Name;        // the file's stem: "default"
  std::string Description; // "description", or ""
  BoardBuilder Builder;
  // QEMU arguments that put the board's real devices in the firmware boot ("qemu").
  std::vector<std::string> QemuArguments;
  std::vector<BoardFileWarning> Warnings;
  // The platform's own ACPI tables ("acpiTables"): the namespace the driver's SSDTs load into.
  std::vector<AcpiTable> AcpiTables;
  std::vector<uint8_t> Image() const { return Builder.Build(); }
};

// How deep objects and arrays may nest in a board file: well above the deepest value the
// reader reads (an array of bytes under a key of a map in an element of a list: level 5),
// and low enough that the reader's memory stays in proportion to the file.
constexpr size_t BOARD_FILE_MAX_DEPTH = 32;

// Reads and checks a board file; throws BoardFileError.
BoardFile LoadBoardFile(const std::string &File);
// The same from text; BaseDirectory resolves option-ROM files; File names the origin in errors.
BoardFile ParseBoardText(const std::string &Text, const std::string &File, const std::string &BaseDirectory);

// Text as it can be shown: valid UTF-8 is kept, every byte that is not part of a valid
// sequence becomes "\xFF" (a file name is bytes, and a report or a message is UTF-8).
std::string ShownText(const std::string &Bytes);

// The board used when none is named.
std::string DefaultBoardFile();

} // namespace df
