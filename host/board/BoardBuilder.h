// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builds a board image (BOARD_IMAGE bytes) in C++: what tests use as fixtures and what
// the board-file reader produces.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Board.h"

namespace df {

// The arena of a board image being assembled: each blob starts at a multiple of
// BOARD_ARENA_ALIGN, and the image is the header (with the arena's size) followed by
// the arena. BoardBuilder::Build and the fuzzers' board editor both lay images out so.
constexpr size_t BOARD_ARENA_ALIGN = 16;
class BoardImageWriter {
public:
  BOARD_BLOB Place(const std::vector<uint8_t> &Bytes);
  // Placed so that it ends at an aligned end: the last blob then ends where the image
  // ends. An empty blob is no blob.
  BOARD_BLOB PlaceAtEnd(const std::vector<uint8_t> &Bytes);
  std::vector<uint8_t> Image(BOARD_IMAGE Header);

private:
  std::vector<uint8_t> Arena;
};

class BoardBuilder {
public:
  // An empty board: every protocol present, system-table revision 2.70, data area
  // filled with 0xA5, the sequence entry -> PCI I/O -> trigger -> hook -> ready-to-boot.
  BoardBuilder();

  BOARD_IMAGE &Header() { return Image; }
  BoardBuilder &PlatformFlags(uint32_t Flags);
  uint32_t PlatformFlags() const;
  BoardBuilder &Protocols(uint32_t Mask);
  BoardBuilder &Revision(uint32_t SystemTableRevision);
  BoardBuilder &DataAreaFill(uint8_t Fill);
  BoardBuilder &Sequence(const std::vector<BOARD_STEP> &Steps);

  // PCI functions. Function() creates an all-zero function in segment 0 (with a PCI I/O
  // handle) or returns the existing one.
  BOARD_PCI_FUNCTION &Function(uint8_t Bus, uint8_t Device, uint8_t Function);
  BoardBuilder &Device(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t VendorId, uint16_t DeviceId,
                       uint16_t ClassWord /* base << 8 | sub */);
  // A type-1 header: class 0x0604, secondary and subordinate bus numbers.
  BoardBuilder &Bridge(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t VendorId, uint8_t Secondary,
                       uint8_t Subordinate = 0);
  BoardBuilder &Config8(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register, uint8_t Value);
  BoardBuilder &Config16(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register, uint16_t Value);
  BoardBuilder &Config32(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register, uint32_t Value);
  // ReportedSize is what PCI I/O's RomSize says; by default the image's length.
  BoardBuilder &Rom(uint8_t Bus, uint8_t Device, uint8_t Function, const std::vector<uint8_t> &Image,
                    uint64_t ReportedSize = UINT64_MAX);
  // A further function at a bus, device and function already used, in another segment:
  // its PCI I/O instance reports the segment, while configuration access (which names no
  // segment) keeps answering from the first function at that address.
  BOARD_PCI_FUNCTION &SegmentFunction(uint16_t Segment, uint8_t Bus, uint8_t Device, uint8_t Function);
  BoardBuilder &Rom(BOARD_PCI_FUNCTION &Pci, const std::vector<uint8_t> &Image,
                    uint64_t ReportedSize = UINT64_MAX);
  // A ROM image of Units x 512 bytes with a valid header and PCI data structure.
  static std::vector<uint8_t> MakeRom(uint16_t VendorId, uint16_t DeviceId, uint8_t Units,
                                      size_t TotalSize = 0);

  // Platform tables, created zero-filled at the given size or returned as they are.
  std::vector<uint8_t> &Table(uint32_t Signature, size_t Size = 0);
  bool HasTable(uint32_t Signature) const;
  BoardBuilder &RemoveTable(uint32_t Signature);
  BoardBuilder &ConfigByte(size_t Offset, uint8_t Value); // "$A80", created at 551 bytes
  BoardBuilder &ConfigBytes(size_t Offset, const std::vector<uint8_t> &Bytes);
  BoardBuilder &Entry(unsigned Index, const DISPLAY_DEVICE_ENTRY &Entry); // "$A81", 96 bytes
  DISPLAY_DEVICE_ENTRY EntryAt(unsigned Index) const;

  BoardBuilder &Mmio(uint64_t Address, uint32_t Value);
  BoardBuilder &Mailbox(uint64_t Address, const std::vector<BOARD_MMIO_PHASE> &Phases);
  BoardBuilder &Pcd(uint32_t Token, uint64_t Value);
  BoardBuilder &AcpiName(uint8_t Device, uint8_t Function, const std::string &Name);
  BoardBuilder &Gpe(uint8_t Source, uint8_t Gpe);
  BoardBuilder &Cpuid(uint32_t Leaf, uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx);
  BoardBuilder &Msr(uint32_t Index, uint64_t Value);
  BoardBuilder &RomRequest(uint32_t PciAddress, uint8_t Flags);
  BoardBuilder &TscTable(const TSC_FREQUENCY_RECORD &Record);

  std::vector<uint8_t> Build() const;

  static uint32_t RomRequestAddress(uint8_t Bus, uint8_t Device, uint8_t Function) {
    return ((uint32_t)Bus << 20) | ((uint32_t)Device << 15) | ((uint32_t)Function << 12);
  }

private:
  BOARD_IMAGE Image;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Tables;
  std::map<unsigned, std::vector<uint8_t>> Roms; // by function index
};

// A DISPLAY_DEVICE_ENTRY from its fields (table DevFn bytes: device bits 0..4, function bits 5..7).
DISPLAY_DEVICE_ENTRY MakeEntry(uint32_t Flags, uint8_t Kind, uint8_t RootPortDevFn, uint8_t DeviceDevFn,
                               uint8_t PowerDeviceId = 0, uint8_t PowerMode = 0, uint8_t D3ColdConfig = 0);
constexpr uint8_t TableDevFn(uint8_t Device, uint8_t Function) {
  return (uint8_t)(Device | (Function << 5));
}

// A small board for tests and fuzz seeds: the integrated device at 00:01.0 (entry 0) and a
// discrete one behind root port 00:08.1 and a bridge (entry 1), with an option ROM the
// scan captures (PlatformFlags DISCRETE_ROM); no GPE sources.
BoardBuilder SmallTwoDeviceBoard();

} // namespace df
