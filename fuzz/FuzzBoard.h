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
// so that edits cannot move one into another.
struct EditableBoard {
  BOARD_IMAGE Header;
  std::vector<std::vector<uint8_t>> Tables; // by table index
  std::vector<std::vector<uint8_t>> Roms;   // by function index (empty: none)
  uint32_t LastRom = 0;                     // the function whose ROM ends the image

  static EditableBoard FromImage(const std::vector<uint8_t> &Image);
  // Lays the arena out again: tables, then ROMs, the ROM of LastRom last, and the image
  // padded so that its end is that ROM's end (the host world puts a guard page there).
  std::vector<uint8_t> Image() const;
};

// The boards edits start from: the default board, the boards of the test suite's
// fixtures, and every boards/*.json that reads (in name order).
const std::vector<std::vector<uint8_t>> &BaseBoards();
const std::vector<std::string> &BaseBoardNames();

// Applies the edits in Input (after its first byte, the base index) to the base board.
std::vector<uint8_t> BoardFromInput(const uint8_t *Data, size_t Size);

// One boot of Image with every table against a guard page; aborts, naming Target, on a
// misuse of a boot service, a read or write past a fixed-size table, pool the driver is
// not meant to keep, or an image that is not well formed. A read past an unterminated
// port table is the platform's fault: the boot ends with a report and that is accepted.
void BootAndCheck(const std::vector<uint8_t> &Image, const char *Target);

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
  EditKinds
};

} // namespace df::fuzz
