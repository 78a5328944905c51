// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FvVolume.h"

#include <cstdio>
#include <cstring>

#include "Bounds.h"

namespace df::fv {

namespace {

// Copies instead of casting the pointer, because headers may sit at unaligned addresses. The
// caller must have checked that sizeof(T) bytes are there.
template <typename T> T Load(const uint8_t *Data) {
  T Value;
  std::memcpy(&Value, Data, sizeof(T));
  return Value;
}

// An empty range counts as matching.
bool AllBytes(const uint8_t *Data, size_t Size, uint8_t Value) {
  for (size_t I = 0; I < Size; I++) {
    if (Data[I] != Value) {
      return false;
    }
  }
  return true;
}

// These masks apply to the state after ParseVolume has undone the erase polarity, not to the raw
// byte.
constexpr uint8_t FILE_MARKED_FOR_UPDATE = 0x08;
constexpr uint8_t FILE_DELETED = 0x10;
constexpr uint8_t FILE_HEADER_INVALID = 0x20;

// One file header at Data with Available bytes left in its volume; checks the header
// checksum, the size and the file checksum. State is checked by the caller.
FvFile ParseFileHeader(const uint8_t *Data, size_t Available, bool LargeAllowed, const std::string &Where) {
  // Offset and Deleted keep their defaults here; ParseVolume fills them in once this returns.
  FvFile File;
  if (Available < sizeof(FFS_FILE_HEADER)) {
    throw FvError(Where + ": a file header does not fit");
  }
  FFS_FILE_HEADER H = Load<FFS_FILE_HEADER>(Data);
  std::memcpy(File.Name.Bytes.data(), H.Name, 16);
  File.Type = H.Type;
  File.Attributes = H.Attributes;
  const std::string What = Where + ": file " + File.Name.ToString();
  // The attribute decides which size field counts: the 24-bit one, or ExtendedSize in the longer
  // header. HeaderSize must be settled first, as the checksum runs over that many bytes.
  if (H.Attributes & FFS_ATTRIB_LARGE_FILE) {
    if (!LargeAllowed) {
      throw FvError(What + " has the large-file form, which an FFSv2 volume cannot hold");
    }
    if (Available < sizeof(FFS_FILE_HEADER2)) {
      throw FvError(What + ": its large-file header does not fit");
    }
    File.HeaderSize = sizeof(FFS_FILE_HEADER2);
    File.Size = Load<FFS_FILE_HEADER2>(Data).ExtendedSize;
  } else {
    File.HeaderSize = sizeof(FFS_FILE_HEADER);
    File.Size = Read24(H.Size);
  }
  if (FileHeaderChecksum(Data, File.HeaderSize) != H.HeaderChecksum) {
    throw FvError(What + " has a damaged header checksum (" + Hex(H.HeaderChecksum) + ", expected " +
                  Hex(FileHeaderChecksum(Data, File.HeaderSize)) + ")");
  }
  // A size below the header's would make DataSize() wrap around: 16 - 24 is a huge size_t. This
  // check therefore has to precede the data checksum, which reads DataSize() bytes.
  if (File.Size < File.HeaderSize || !RangeInside(0, File.Size, Available)) {
    throw FvError(What + " has size " + Hex(File.Size) + ", which does not fit (" + Hex(Available) +
                  " bytes left)");
  }
  if (FileDataChecksum(H.Attributes, Data + File.HeaderSize, File.DataSize()) != H.FileChecksum) {
    throw FvError(What + " has a damaged file checksum");
  }
  return File;
}

} // namespace

// The pointer refers into Files, so adding a file may invalidate it. Null means no live file has
// that name.
const FvFile *FvVolume::Find(const Guid &FileName) const {
  for (const FvFile &F : Files) {
    if (!F.Deleted && F.Type != FILE_TYPE_PAD && F.Name == FileName) {
      return &F;
    }
  }
  return nullptr;
}

// The size test comes first, so the signature read stays in bounds. Callers rely on true meaning
// that a whole fixed header can be copied.
bool LooksLikeVolume(const uint8_t *Data, size_t Size) {
  return Size >= sizeof(FIRMWARE_VOLUME_HEADER) &&
         Load<uint32_t>(Data + offsetof(FIRMWARE_VOLUME_HEADER, Signature)) == FV_SIGNATURE;
}

// The sum includes the stored checksum field, so an intact header gives 0: words adding up to
// 0x1234 need a checksum of 0xEDCC, and the total 0x10000 wraps to 0. An odd last byte would be
// left out.
uint16_t VolumeHeaderSum(const uint8_t *Data, size_t HeaderLength) {
  uint16_t Sum = 0;
  for (size_t I = 0; I + 1 < HeaderLength; I += 2) {
    Sum = (uint16_t)(Sum + Load<uint16_t>(Data + I));
  }
  return Sum;
}

// The checks build on each other: the volume length is bounded by Size, the header length by the
// volume length, and later reads by those two. Moving a step up would use a length not yet
// checked.
FvVolume ParseVolume(const uint8_t *Data, size_t Size, const std::string &What) {
  if (!LooksLikeVolume(Data, Size)) {
    throw FvError(What + ": no firmware volume header (signature _FVH)");
  }
  const FIRMWARE_VOLUME_HEADER H = Load<FIRMWARE_VOLUME_HEADER>(Data);
  FvVolume V;
  Guid FileSystem;
  std::memcpy(FileSystem.Bytes.data(), H.FileSystemGuid, 16);
  if (FileSystem == FFS_V3_GUID) {
    V.Ffs3 = true;
  } else if (FileSystem != FFS_V2_GUID) {
    throw FvError(What + ": file system " + FileSystem.ToString() + " is neither FFSv2 nor FFSv3");
  }
  V.ErasePolarity = (H.Attributes & FVB2_ERASE_POLARITY) != 0;
  V.HeaderLength = H.HeaderLength;
  if (!RangeInside(0, H.FvLength, Size) || H.FvLength < sizeof(FIRMWARE_VOLUME_HEADER)) {
    throw FvError(What + ": volume length " + Hex(H.FvLength) + " does not fit in the " + Hex(Size) +
                  " bytes there");
  }
  V.Length = (size_t)H.FvLength;
  // The smallest header has one block map entry, the terminator. An odd length is refused because
  // the 16-bit sum would skip its last byte.
  if (V.HeaderLength < sizeof(FIRMWARE_VOLUME_HEADER) + sizeof(FV_BLOCK_MAP_ENTRY) || V.HeaderLength % 2 ||
      !RangeInside(0, V.HeaderLength, V.Length)) {
    throw FvError(What + ": header length " + Hex(V.HeaderLength) + " is not possible");
  }
  if (VolumeHeaderSum(Data, V.HeaderLength) != 0) {
    throw FvError(What + ": the volume header checksum is damaged");
  }
  uint64_t Covered = 0;
  // The loop has no end condition of its own: it stops at the all-zero entry, when the map
  // outgrows the volume, or by throwing at the end of the header. For example, 64 blocks of 0x1000
  // bytes and a terminator cover 0x40000.
  for (size_t Off = sizeof(FIRMWARE_VOLUME_HEADER);; Off += sizeof(FV_BLOCK_MAP_ENTRY)) {
    if (!RangeInside(Off, sizeof(FV_BLOCK_MAP_ENTRY), V.HeaderLength)) {
      throw FvError(What + ": the block map has no terminating entry");
    }
    FV_BLOCK_MAP_ENTRY E = Load<FV_BLOCK_MAP_ENTRY>(Data + Off);
    if (E.NumBlocks == 0 && E.Length == 0) {
      break;
    }
    V.BlockMap.push_back(E);
    // Each entry is below 2^64 and the sum stops once past the volume, so it cannot wrap.
    Covered += (uint64_t)E.NumBlocks * E.Length;
    // Leaving early keeps Covered above the length, so the comparison after the loop throws.
    if (Covered > V.Length) {
      break;
    }
  }
  if (Covered != V.Length) {
    throw FvError(What + ": the block map covers " + Hex(Covered) + " bytes of a volume of " + Hex(V.Length));
  }
  // Offset 0 means there is no extended header, and Name stays unset.
  if (H.ExtHeaderOffset != 0) {
    if (!RangeInside(H.ExtHeaderOffset, sizeof(FIRMWARE_VOLUME_EXT_HEADER), V.Length)) {
      throw FvError(What + ": the extended header lies outside the volume");
    }
    FIRMWARE_VOLUME_EXT_HEADER X = Load<FIRMWARE_VOLUME_EXT_HEADER>(Data + H.ExtHeaderOffset);
    if (X.ExtHeaderSize < sizeof(X) || !RangeInside(H.ExtHeaderOffset, X.ExtHeaderSize, V.Length)) {
      throw FvError(What + ": the extended header's size " + Hex(X.ExtHeaderSize) + " is not possible");
    }
    Guid Name;
    std::memcpy(Name.Bytes.data(), X.FvName, 16);
    V.Name = Name;
  }

  const uint8_t Erase = V.EraseByte();
  size_t Off = AlignUp(V.HeaderLength, FILE_ALIGNMENT);
  // This stands when the files run to the end of the volume and the loop never meets free space;
  // FreeSpace() is then 0.
  V.FreeOffset = V.Length;
  while (Off < V.Length) {
    const size_t Left = V.Length - Off;
    // Free space begins where less than a file header is left or where a header's worth of bytes
    // is all erased. Everything from there on must be erased too, otherwise a file behind a gap
    // would go unnoticed.
    if (!RangeInside(Off, sizeof(FFS_FILE_HEADER), V.Length) ||
        AllBytes(Data + Off, sizeof(FFS_FILE_HEADER), Erase)) {
      if (!AllBytes(Data + Off, Left, Erase)) {
        throw FvError(What + ": data in the free space after " + Hex(Off));
      }
      V.FreeOffset = Off;
      break;
    }
    FvFile File = ParseFileHeader(Data + Off, Left, V.Ffs3, What + ", offset " + Hex(Off));
    File.Offset = Off;
    const uint8_t State = Data[Off + offsetof(FFS_FILE_HEADER, State)];
    // With erase polarity set, an erased bit is 1 and setting a state bit clears it. Inverting
    // makes a set bit read as 1 in both cases: 0xF8 becomes 0x07.
    const uint8_t Bits = V.ErasePolarity ? (uint8_t)~State : State;
    if (!(Bits & FILE_HEADER_VALID) || (Bits & FILE_HEADER_INVALID)) {
      throw FvError(What + ", offset " + Hex(Off) + ": file " + File.Name.ToString() + " has state " +
                    Hex(State) + ", not a valid header");
    }
    // A file without valid data or marked for update is treated like a deleted one. It stays in
    // Files, since its size is needed to reach the next file, but Find skips it.
    File.Deleted = (Bits & FILE_DELETED) || !(Bits & FILE_DATA_VALID) || (Bits & FILE_MARKED_FOR_UPDATE);
    V.Files.push_back(File);
    // File.Size is at least the header size, so each pass moves forward. Rounding up may go past
    // V.Length, which ends the loop.
    Off = AlignUp(File.End(), FILE_ALIGNMENT);
  }
  return V;
}

std::vector<FvSection> ParseSections(const uint8_t *Data, size_t Size, const std::string &What) {
  std::vector<FvSection> Sections;
  // Offsets are aligned relative to Data. Aligning inside the condition lets padding after the
  // last section end the loop: a section ending at 0x15 puts the next at 0x18, and with Size 0x16
  // the walk is over.
  for (size_t Off = 0; (Off = AlignUp(Off, SECTION_ALIGNMENT)) < Size;) {
    if (!RangeInside(Off, sizeof(COMMON_SECTION_HEADER), Size)) {
      throw FvError(What + ": a section header at " + Hex(Off) + " does not fit");
    }
    FvSection S;
    S.Offset = Off;
    COMMON_SECTION_HEADER H = Load<COMMON_SECTION_HEADER>(Data + Off);
    S.Type = H.Type;
    S.Size = Read24(H.Size);
    S.HeaderSize = sizeof(COMMON_SECTION_HEADER);
    // This value in the 24-bit field is a marker, and the real size follows in the longer header.
    if (S.Size == MAX_SMALL_SIZE) {
      if (!RangeInside(Off, sizeof(COMMON_SECTION_HEADER2), Size)) {
        throw FvError(What + ": an extended section header at " + Hex(Off) + " does not fit");
      }
      S.HeaderSize = sizeof(COMMON_SECTION_HEADER2);
      S.Size = Load<COMMON_SECTION_HEADER2>(Data + Off).ExtendedSize;
    }
    // The lower bound keeps BodySize() from wrapping and guarantees that Off advances.
    if (S.Size < S.HeaderSize || !RangeInside(Off, S.Size, Size)) {
      throw FvError(What + ": the section at " + Hex(Off) + " has size " + Hex(S.Size) +
                    ", which does not fit");
    }
    Sections.push_back(S);
    Off += S.Size;
  }
  return Sections;
}

// Section must point at the section's header, not its body, because DataOffset counts from there.
GuidDefinedView ReadGuidDefined(const uint8_t *Section, const FvSection &S, const std::string &What) {
  if (S.BodySize() < sizeof(GUID_DEFINED_SECTION_FIELDS)) {
    throw FvError(What + ": a GUID-defined section too short for its header");
  }
  GUID_DEFINED_SECTION_FIELDS F = Load<GUID_DEFINED_SECTION_FIELDS>(Section + S.HeaderSize);
  GuidDefinedView View;
  std::memcpy(View.Definition.Bytes.data(), F.SectionDefinitionGuid, 16);
  View.Attributes = F.Attributes;
  View.DataOffset = F.DataOffset;
  // The data must start after the fixed fields and no later than the section's end, so callers can
  // subtract DataOffset from S.Size without wrapping. With a 4-byte header and 20 bytes of fields
  // the smallest offset is 24.
  if (View.DataOffset < S.HeaderSize + sizeof(F) || !RangeInside(0, View.DataOffset, S.Size)) {
    throw FvError(What + ": the GUID-defined section's data offset " + Hex(View.DataOffset) +
                  " is not possible");
  }
  return View;
}

std::string Ucs2ToAscii(const uint8_t *Data, size_t Size) {
  std::string Text;
  // Reading ends at a null character or the last whole pair of bytes, so unterminated text is
  // accepted. Control characters become '?' as well.
  for (size_t I = 0; I + 1 < Size; I += 2) {
    uint16_t C = Load<uint16_t>(Data + I);
    if (C == 0) {
      break;
    }
    Text += C >= 0x20 && C < 0x7F ? (char)C : '?';
  }
  return Text;
}

// The large-file form is accepted because the target volume is unknown here; InsertFiles refuses
// it for an FFSv2 volume. Empty input throws in ParseFileHeader, before the state byte is read.
FfsInput ReadFfs(const Bytes &Contents, const std::string &What) {
  FvFile File = ParseFileHeader(Contents.data(), Contents.size(), true, What);
  const uint8_t State = Contents[offsetof(FFS_FILE_HEADER, State)];
  // A standalone file may be written for either erase polarity. InsertFiles rewrites the byte for
  // its volume.
  if (State != StateByte(FILE_STATE_COMPLETE, true) && State != StateByte(FILE_STATE_COMPLETE, false)) {
    throw FvError(What + ": state " + Hex(State) + " is not that of a complete file");
  }
  // A file of 0x2D bytes may come in 0x30 bytes of input, but not in 0x31.
  if (AlignUp(File.Size, FILE_ALIGNMENT) < Contents.size()) {
    throw FvError(What + ": " + Hex(Contents.size() - File.Size) + " bytes follow the file");
  }
  FfsInput In;
  // Only the file itself is kept, without trailing padding.
  In.File.assign(Contents.begin(), Contents.begin() + File.Size);
  In.Name = File.Name;
  In.HeaderSize = File.HeaderSize;
  return In;
}

} // namespace df::fv
