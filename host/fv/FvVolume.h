// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading firmware volumes: the header (FFSv2 or FFSv3, checksum, extension, block map),
// the files in it, the sections of a file, and the free space after the last file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FfsFormat.h"
#include "FfsWriter.h"

namespace df::fv {

struct FvFile {
  size_t Offset = 0;     // of the header, from the start of the volume
  size_t HeaderSize = 0; // 24, or 32 for the large-file form
  size_t Size = 0;       // header included
  Guid Name;
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  bool Deleted = false; // walked past, not part of the volume's contents
  size_t DataOffset() const { return Offset + HeaderSize; }
  size_t DataSize() const { return Size - HeaderSize; }
  size_t End() const { return Offset + Size; }
};

struct FvSection {
  size_t Offset = 0;     // of the header, from the start of the walked data
  size_t HeaderSize = 0; // 4, or 8 for the extended-size form
  size_t Size = 0;       // header included
  uint8_t Type = 0;
  size_t BodyOffset() const { return Offset + HeaderSize; }
  size_t BodySize() const { return Size - HeaderSize; }
};

struct FvVolume {
  size_t Length = 0;
  bool Ffs3 = false;
  bool ErasePolarity = false;
  size_t HeaderLength = 0;
  std::optional<Guid> Name; // from the extended header
  std::vector<FV_BLOCK_MAP_ENTRY> BlockMap;
  std::vector<FvFile> Files;
  size_t FreeOffset = 0; // first 8-aligned offset after the last file
  uint8_t EraseByte() const { return ErasePolarity ? 0xFF : 0x00; }
  size_t FreeSpace() const { return Length - FreeOffset; }
  const FvFile *Find(const Guid &FileName) const;
};

// Whether Size bytes at Data start with a volume header (signature and a known file
// system are not checked here).
bool LooksLikeVolume(const uint8_t *Data, size_t Size);
// Parses and checks the volume at Data (at most Size bytes); What names it in errors.
// Throws FvError for a volume of an unknown file system, a damaged header or file
// header checksum, a file reaching past the volume, or data in the free space.
FvVolume ParseVolume(const uint8_t *Data, size_t Size, const std::string &What);
// The volume header's 16-bit checksum value, computed over its HeaderLength bytes.
uint16_t VolumeHeaderSum(const uint8_t *Data, size_t HeaderLength);

// The sections in Size bytes (a file's data, or an encapsulation's content).
std::vector<FvSection> ParseSections(const uint8_t *Data, size_t Size, const std::string &What);

// The standard fields of a GUID-defined section and its data's offset in the section.
struct GuidDefinedView {
  Guid Definition;
  uint16_t Attributes = 0;
  size_t DataOffset = 0; // from the start of the section
};
GuidDefinedView ReadGuidDefined(const uint8_t *Section, const FvSection &S, const std::string &What);

// A UI section's name as ASCII (non-ASCII characters as '?').
std::string Ucs2ToAscii(const uint8_t *Data, size_t Size);

// One firmware file read from its own .ffs: header checked, nothing after it but
// padding to 8 bytes.
struct FfsInput {
  Bytes File;
  Guid Name;
  size_t HeaderSize = 0;
};
FfsInput ReadFfs(const Bytes &Contents, const std::string &What);

} // namespace df::fv
