// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FfsWriter.h"

#include "Bounds.h"

#include <cstring>

namespace df::fv {

namespace {

// Copies an object's bytes as they lie in memory. The header structs are packed, so no padding
// gets out, and their integers keep the host's byte order.
void AppendRaw(Bytes &Out, const void *Data, size_t Length) {
  const uint8_t *P = static_cast<const uint8_t *>(Data);
  Out.insert(Out.end(), P, P + Length);
}

// Writes each character as two bytes, low byte first: "UI" with its terminator becomes 55 00 49 00
// 00 00. The range check is what lets the high byte be a constant zero.
Bytes Ucs2(const std::string &Text, bool Terminate) {
  Bytes Out;
  for (unsigned char C : Text) {
    if (C < 0x20 || C > 0x7E) {
      throw FvError("text \"" + Text + "\" holds a character that is not printable ASCII");
    }
    Out.push_back(C);
    Out.push_back(0);
  }
  if (Terminate) {
    Out.push_back(0);
    Out.push_back(0);
  }
  return Out;
}

// The header of a section of Type around BodySize bytes: 4 bytes, or 8 in the
// extended-size form.
Bytes SectionHeader(uint8_t Type, size_t BodySize) {
  Bytes Header;
  // The test is strict because a size of 0xFFFFFF marks the extended form. A body of 0xFFFFFA
  // bytes gives 0xFFFFFE and stays small; one byte more takes the 8-byte header, with an
  // ExtendedSize of 0x1000003.
  if (sizeof(COMMON_SECTION_HEADER) + BodySize < MAX_SMALL_SIZE) {
    COMMON_SECTION_HEADER H{};
    Write24(H.Size, (uint32_t)(sizeof(H) + BodySize));
    H.Type = Type;
    AppendRaw(Header, &H, sizeof(H));
  } else {
    // Both size forms count the header itself, so the bound includes it; past it the cast to 32
    // bits below would drop high bits.
    if (sizeof(COMMON_SECTION_HEADER2) + BodySize > UINT32_MAX) {
      throw FvError("a section of " + std::to_string(BodySize) + " bytes is too large for a section header");
    }
    COMMON_SECTION_HEADER2 H{};
    Write24(H.Header.Size, MAX_SMALL_SIZE);
    H.Header.Type = Type;
    H.ExtendedSize = (uint32_t)(sizeof(H) + BodySize);
    AppendRaw(Header, &H, sizeof(H));
  }
  return Header;
}

} // namespace

Bytes Section(uint8_t Type, const Bytes &Body) {
  Bytes Out = SectionHeader(Type, Body.size());
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

Bytes GuidDefinedSection(const Guid &Definition, uint16_t Attributes, const Bytes &Extra, const Bytes &Data) {
  // The fields and Extra belong to the body as far as the section header is concerned. This size
  // decides between the 4-byte and 8-byte header, and so has to be known before DataOffset.
  const size_t BodySize = sizeof(GUID_DEFINED_SECTION_FIELDS) + Extra.size() + Data.size();
  Bytes Out = SectionHeader(SECTION_GUID_DEFINED, BodySize);
  GUID_DEFINED_SECTION_FIELDS Fields{};
  std::memcpy(Fields.SectionDefinitionGuid, Definition.Bytes.data(), 16);
  // Out holds just the section header at this point. With 5 bytes of Extra the offset is 4 + 20 +
  // 5 = 29, or 33 after an extended header.
  const size_t DataOffset = Out.size() + sizeof(Fields) + Extra.size();
  if (DataOffset > UINT16_MAX) {
    throw FvError("the GUID-defined section's own header is too large");
  }
  Fields.DataOffset = (uint16_t)DataOffset;
  Fields.Attributes = Attributes;
  AppendRaw(Out, &Fields, sizeof(Fields));
  Out.insert(Out.end(), Extra.begin(), Extra.end());
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

Bytes UserInterfaceSection(const std::string &Name) {
  return Section(SECTION_USER_INTERFACE, Ucs2(Name, true));
}

Bytes VersionSection(uint16_t BuildNumber, const std::string &Text) {
  // The build number goes before the text, low byte first: 0x0102 is stored as 02 01.
  Bytes Body{(uint8_t)BuildNumber, (uint8_t)(BuildNumber >> 8)};
  Bytes String = Ucs2(Text, true);
  Body.insert(Body.end(), String.begin(), String.end());
  return Section(SECTION_VERSION, Body);
}

Bytes JoinSections(const std::vector<Bytes> &Sections) {
  Bytes Out;
  for (const Bytes &S : Sections) {
    // Padding is added before a section, not after it, which leaves the end unpadded. Sections of
    // 5 and 8 bytes land at 0 and 8, 16 bytes in total.
    Out.resize(AlignUp(Out.size(), SECTION_ALIGNMENT), 0);
    Out.insert(Out.end(), S.begin(), S.end());
  }
  return Out;
}

// One push takes 17 bytes: the opcode, then the GUID in its stored order.
DepexBuilder &DepexBuilder::Push(const Guid &Protocol) {
  Code.push_back(DEPEX_PUSH);
  Code.insert(Code.end(), Protocol.Bytes.begin(), Protocol.Bytes.end());
  return *this;
}
DepexBuilder &DepexBuilder::And() {
  Code.push_back(DEPEX_AND);
  return *this;
}
DepexBuilder &DepexBuilder::True() {
  Code.push_back(DEPEX_TRUE);
  return *this;
}
DepexBuilder &DepexBuilder::End() {
  Code.push_back(DEPEX_END);
  return *this;
}

// The expression is postfix: for A, B and C it is PUSH A, PUSH B, AND, PUSH C, AND, END. An AND
// after each operand but the first leaves a single result for END.
Bytes DepexAllOf(const std::vector<Guid> &Protocols) {
  DepexBuilder Depex;
  if (Protocols.empty()) {
    Depex.True();
  }
  for (size_t I = 0; I < Protocols.size(); I++) {
    Depex.Push(Protocols[I]);
    if (I > 0) {
      Depex.And();
    }
  }
  return Depex.End().Build();
}

uint8_t Sum8(const uint8_t *Data, size_t Length) {
  uint8_t Sum = 0;
  for (size_t I = 0; I < Length; I++) {
    Sum = (uint8_t)(Sum + Data[I]);
  }
  return Sum;
}

uint8_t FileHeaderChecksum(const uint8_t *Header, size_t HeaderSize) {
  // The two checksum fields and State are subtracted back out, so the result is the same whatever
  // they hold. HeaderSize must be at least 24 for these reads.
  const uint8_t Sum =
      (uint8_t)(Sum8(Header, HeaderSize) - Header[offsetof(FFS_FILE_HEADER, HeaderChecksum)] -
                Header[offsetof(FFS_FILE_HEADER, FileChecksum)] - Header[offsetof(FFS_FILE_HEADER, State)]);
  // A sum of 0x30 gives 0xD0; a sum of 0 gives 0x100, which the cast turns into 0.
  return (uint8_t)(0x100 - Sum);
}

uint8_t FileDataChecksum(uint8_t Attributes, const uint8_t *Data, size_t Length) {
  if (!(Attributes & FFS_ATTRIB_CHECKSUM)) {
    return FFS_FILE_CHECKSUM_UNUSED;
  }
  return (uint8_t)(0x100 - Sum8(Data, Length));
}

Bytes FfsFile(const Guid &Name, uint8_t Type, const Bytes &Data, uint8_t Attributes, bool ErasePolarity) {
  FFS_FILE_HEADER2 H{};
  std::memcpy(H.Header.Name, Name.Bytes.data(), 16);
  H.Header.Type = Type;
  size_t HeaderSize = sizeof(FFS_FILE_HEADER);
  // Unlike a section, a file of exactly 0xFFFFFF bytes still takes the small form. Data of
  // 0xFFFFE7 bytes reaches that; one byte more switches to the 32-byte header, with an
  // ExtendedSize of 0x1000008.
  if (HeaderSize + Data.size() > MAX_SMALL_SIZE) {
    HeaderSize = sizeof(FFS_FILE_HEADER2);
    Attributes |= FFS_ATTRIB_LARGE_FILE;
    Write24(H.Header.Size, 0);
    H.ExtendedSize = HeaderSize + Data.size();
  } else {
    // The caller's large-file bit is dropped here so that the attribute agrees with the header
    // length written.
    Attributes &= (uint8_t)~FFS_ATTRIB_LARGE_FILE;
    Write24(H.Header.Size, (uint32_t)(HeaderSize + Data.size()));
  }
  H.Header.Attributes = Attributes;
  // Name, type, size and attributes must be final before this sum. The file checksum and State may
  // follow, as the sum leaves them out.
  H.Header.HeaderChecksum = FileHeaderChecksum(reinterpret_cast<const uint8_t *>(&H), HeaderSize);
  H.Header.FileChecksum = FileDataChecksum(Attributes, Data.data(), Data.size());
  H.Header.State = StateByte(FILE_STATE_COMPLETE, ErasePolarity);
  Bytes Out;
  // For a small file HeaderSize cuts the struct off before ExtendedSize.
  AppendRaw(Out, &H, HeaderSize);
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

Bytes DriverFile(const Guid &Name, const std::string &UiName, const std::string &Version,
                 const std::vector<Guid> &Depex, const Bytes &Pe32) {
  // The default attributes and polarity apply: the file checksum is the fixed 0xAA and State is
  // 0xF8, the complement of 0x07, which suits a volume with erase polarity 1.
  return FfsFile(Name, FILE_TYPE_DRIVER,
                 JoinSections({Section(SECTION_DXE_DEPEX, DepexAllOf(Depex)), Section(SECTION_PE32, Pe32),
                               UserInterfaceSection(UiName), VersionSection(0, Version)}));
}

Bytes FreeformFile(const Guid &Name, const std::vector<Bytes> &RawBlobs) {
  std::vector<Bytes> Sections;
  for (const Bytes &Blob : RawBlobs) {
    Sections.push_back(Section(SECTION_RAW, Blob));
  }
  return FfsFile(Name, FILE_TYPE_FREEFORM, JoinSections(Sections));
}

Bytes Volume(const Guid &FileSystem, const std::optional<Guid> &Name, size_t Length, bool ErasePolarity,
             const std::vector<Bytes> &Files, uint32_t BlockSize) {
  constexpr uint32_t VOLUME_ATTRIBUTES = 0x0004F6FF; // read/write/lock capabilities and status, no polarity
  constexpr uint8_t VOLUME_REVISION = 2;
  const uint8_t Erase = ErasePolarity ? 0xFF : 0x00;
  // Zero is tested first, as the remainder would divide by it. The block count has to fit the
  // 32-bit NumBlocks.
  if (BlockSize == 0 || Length % BlockSize || Length / BlockSize > UINT32_MAX) {
    throw FvError("a volume of " + std::to_string(Length) + " bytes is not a whole number of blocks");
  }
  FIRMWARE_VOLUME_HEADER H{};
  std::memcpy(H.FileSystemGuid, FileSystem.Bytes.data(), 16);
  H.FvLength = Length;
  H.Signature = FV_SIGNATURE;
  H.Attributes = VOLUME_ATTRIBUTES | (ErasePolarity ? FVB2_ERASE_POLARITY : 0);
  H.HeaderLength = sizeof(H) + 2 * sizeof(FV_BLOCK_MAP_ENTRY);
  H.Revision = VOLUME_REVISION;
  std::vector<Bytes> All;
  // The header is 56 + 16 = 72 bytes, already 8-aligned, so the pad file starts at 72 and its data
  // at 96. That offset holds only while the pad file stays first in All and has the 24-byte
  // header.
  if (Name) {
    // The extended header sits in the data of a pad file, the first file of the volume.
    H.ExtHeaderOffset = (uint16_t)(AlignUp(H.HeaderLength, FILE_ALIGNMENT) + sizeof(FFS_FILE_HEADER));
    FIRMWARE_VOLUME_EXT_HEADER X{};
    std::memcpy(X.FvName, Name->Bytes.data(), 16);
    X.ExtHeaderSize = sizeof(X);
    Bytes Ext;
    AppendRaw(Ext, &X, sizeof(X));
    Guid PadName;
    PadName.Bytes.fill(0xFF);
    All.push_back(FfsFile(PadName, FILE_TYPE_PAD, Ext, 0, ErasePolarity));
  }
  All.insert(All.end(), Files.begin(), Files.end());
  // Filling with the erase byte first means that gaps between files and the free tail need no
  // writing later.
  Bytes Out(Length, Erase);
  // A Length of 0 passes the block test above and is refused here, before the header is copied.
  if (Length < H.HeaderLength) {
    throw FvError("a volume of " + std::to_string(Length) + " bytes cannot hold its header");
  }
  const FV_BLOCK_MAP_ENTRY Map[2] = {{(uint32_t)(Length / BlockSize), BlockSize}, {0, 0}};
  std::memcpy(Out.data(), &H, sizeof(H));
  std::memcpy(Out.data() + sizeof(H), Map, sizeof(Map));
  // The sum is taken over Out, block map included, while Checksum is still zero; storing the
  // negated sum makes the header's 16-bit words add up to zero. A change to a header field after
  // this would break that.
  uint16_t Sum = 0;
  for (size_t I = 0; I < H.HeaderLength; I += 2) {
    Sum = (uint16_t)(Sum + (Out[I] | Out[I + 1] << 8));
  }
  H.Checksum = (uint16_t)(0x10000 - Sum);
  std::memcpy(Out.data() + offsetof(FIRMWARE_VOLUME_HEADER, Checksum), &H.Checksum, sizeof(H.Checksum));
  size_t Off = AlignUp(H.HeaderLength, FILE_ALIGNMENT);
  for (const Bytes &File : All) {
    if (!RangeInside(Off, File.size(), Length)) {
      throw FvError("the files do not fit in a volume of " + std::to_string(Length) + " bytes");
    }
    std::memcpy(Out.data() + Off, File.data(), File.size());
    // With a name given, the pad file is 24 + 20 = 44 bytes and ends at 116, so the next file
    // starts at 120.
    Off = AlignUp(Off + File.size(), FILE_ALIGNMENT);
  }
  return Out;
}

} // namespace df::fv
