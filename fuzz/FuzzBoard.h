// SPDX-License-Identifier: BSD-2-Clause-Patent
// Structured fuzzing of boards: the fuzzer's bytes are not a board image (almost all of
// a BOARD_IMAGE is unused slots, and a mutated count or offset only makes the image
// refused); they are a base board's index followed by edits of the parts a platform
// really varies: configuration space, table and option-ROM bytes, flags, MMIO answers,
// PCDs, names, the start-up order. Every edit keeps the image well formed, so each input
// is a boot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Board.h"
#include "HostBoot.h"

namespace df::fuzz {

// Reads the fuzzer's bytes in order; past the end everything reads 0.
class ByteReader {
public:
  ByteReader(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}
  bool Empty() const { return At >= Size; }
  uint8_t U8() { return At < Size ? Data[At++] : 0; }
  uint16_t U16() { return (uint16_t)(U8() | (U8() << 8)); }
  uint32_t U32() { return (uint32_t)U16() | ((uint32_t)U16() << 16); }
  uint64_t U64() { return (uint64_t)U32() | ((uint64_t)U32() << 32); }

private:
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
};

// A board image taken apart: the header, and each table's and ROM's bytes on their own
// so that edits cannot move one into another. Tables keep whatever size the edits give
// them, down to none, and a ROM's reported size is edited apart from its image: the
// fuzzer attacks the platform's side of the contract too.
struct EditableBoard {
  BOARD_IMAGE Header;
  std::vector<std::vector<uint8_t>> Tables; // by table index
  std::vector<std::vector<uint8_t>> Roms;   // by function index (empty: none)
  std::vector<Fault> Faults;                // services that fail, for the boot

  static EditableBoard FromImage(const std::vector<uint8_t> &Image);
  std::vector<uint8_t> Image() const;
};

// The boards edits start from: the default board, the boards of the test suite's
// fixtures, and every boards/*.json that reads (in name order).
const std::vector<std::vector<uint8_t>> &BaseBoards();
const std::vector<std::string> &BaseBoardNames();

// Applies the edits in Input (after its first byte, the base index) to the base board.
EditableBoard BoardFromInput(const uint8_t *Data, size_t Size);

// One boot of Image, with Faults injected; aborts, naming Target, on anything but a
// sound end or a named breach of the platform's contract (a reach past a table shorter
// than its layout or without its end mark, or past a ROM reported larger than its
// image): a signal, a sanitizer report, a misuse of a boot service, a reach past what
// the platform gave in full, pool the driver is not meant to keep.
void BootAndCheck(const std::vector<uint8_t> &Image, const std::vector<Fault> &Faults, const char *Target);

// The edit kinds, for the seed writer.
enum EDIT_KIND : uint8_t {
  EditMainTable,
  EditConfigSpace,
  EditTable,
  EditTableFill,
  EditRom,
  EditRomSize,
  EditMmio,
  EditPcd,
  EditAcpiName,
  EditGpe,
  EditFunction,
  EditWorld, // protocols, revision, data-area fill, start-up order
  EditRomRequest,
  EditCpu,
  EditTableSize, // resize, remove or add a table
  EditFault,     // the Nth call of a service fails
  EditKinds
};

} // namespace df::fuzz
