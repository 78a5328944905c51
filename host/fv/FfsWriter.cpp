#include "FfsWriter.h"

#include <cstring>

namespace df::fv {

namespace {

void AppendRaw(Bytes &Out, const void *Data, size_t Length) {
  const uint8_t *P = static_cast<const uint8_t *>(Data);
  Out.insert(Out.end(), P, P + Length);
}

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

// The header of a section of Type whose header and body come to Total bytes with the
// small header; returns the header bytes (4 or 8).
Bytes SectionHeader(uint8_t Type, size_t BodySize) {
  Bytes Header;
  if (sizeof(COMMON_SECTION_HEADER) + BodySize < MAX_SMALL_SIZE) {
    COMMON_SECTION_HEADER H{};
    Write24(H.Size, (uint32_t)(sizeof(H) + BodySize));
    H.Type = Type;
    AppendRaw(Header, &H, sizeof(H));
  } else {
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
  const size_t BodySize = sizeof(GUID_DEFINED_SECTION_FIELDS) + Extra.size() + Data.size();
  Bytes Out = SectionHeader(SECTION_GUID_DEFINED, BodySize);
  GUID_DEFINED_SECTION_FIELDS Fields{};
  std::memcpy(Fields.SectionDefinitionGuid, Definition.Bytes.data(), 16);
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
  Bytes Body{(uint8_t)BuildNumber, (uint8_t)(BuildNumber >> 8)};
  Bytes String = Ucs2(Text, true);
  Body.insert(Body.end(), String.begin(), String.end());
  return Section(SECTION_VERSION, Body);
}

Bytes JoinSections(const std::vector<Bytes> &Sections) {
  Bytes Out;
  for (const Bytes &S : Sections) {
    Out.resize(AlignUp(Out.size(), SECTION_ALIGNMENT), 0);
    Out.insert(Out.end(), S.begin(), S.end());
  }
  return Out;
}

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
  const uint8_t Sum =
      (uint8_t)(Sum8(Header, HeaderSize) - Header[offsetof(FFS_FILE_HEADER, HeaderChecksum)] -
                Header[offsetof(FFS_FILE_HEADER, FileChecksum)] - Header[offsetof(FFS_FILE_HEADER, State)]);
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
  if (HeaderSize + Data.size() > MAX_SMALL_SIZE) {
    HeaderSize = sizeof(FFS_FILE_HEADER2);
    Attributes |= FFS_ATTRIB_LARGE_FILE;
    Write24(H.Header.Size, 0);
    H.ExtendedSize = HeaderSize + Data.size();
  } else {
    Attributes &= (uint8_t)~FFS_ATTRIB_LARGE_FILE;
    Write24(H.Header.Size, (uint32_t)(HeaderSize + Data.size()));
  }
  H.Header.Attributes = Attributes;
  H.Header.HeaderChecksum = FileHeaderChecksum(reinterpret_cast<const uint8_t *>(&H), HeaderSize);
  H.Header.FileChecksum = FileDataChecksum(Attributes, Data.data(), Data.size());
  H.Header.State = StateByte(FILE_STATE_COMPLETE, ErasePolarity);
  Bytes Out;
  AppendRaw(Out, &H, HeaderSize);
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

Bytes DriverFile(const Guid &Name, const std::string &UiName, const std::string &Version,
                 const std::vector<Guid> &Depex, const Bytes &Pe32) {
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

} // namespace df::fv
