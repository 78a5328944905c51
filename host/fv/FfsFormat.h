// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PI firmware-volume formats the image builder reads and writes: the volume header
// and its extension, firmware file headers (with the large-file form), section headers
// (with the extended-size form), the GUID-defined section and the dependency-expression
// opcodes, as volume 3 of UEFI Platform Initialization lays them out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace df::fv {

// A refusal: bad input, a damaged image or no room. The tool prints it and exits 2.
class FvError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A GUID in its on-disk byte order (the first three fields little-endian).
struct Guid {
  std::array<uint8_t, 16> Bytes{};
  bool operator==(const Guid &Other) const { return Bytes == Other.Bytes; }
  bool operator!=(const Guid &Other) const { return Bytes != Other.Bytes; }
  // "82EC4654-3F5F-4640-BF19-8C453A412331", braces allowed; throws FvError.
  static Guid Parse(const std::string &Text);
  std::string ToString() const;
  bool IsAllOnes() const;
};

#pragma pack(push, 1)

struct FV_BLOCK_MAP_ENTRY {
  uint32_t NumBlocks;
  uint32_t Length;
};
static_assert(sizeof(FV_BLOCK_MAP_ENTRY) == 8);

struct FIRMWARE_VOLUME_HEADER {
  uint8_t ZeroVector[16];
  uint8_t FileSystemGuid[16];
  uint64_t FvLength;
  uint32_t Signature;
  uint32_t Attributes;
  uint16_t HeaderLength;
  uint16_t Checksum;
  uint16_t ExtHeaderOffset;
  uint8_t Reserved;
  uint8_t Revision;
  // FV_BLOCK_MAP_ENTRY BlockMap[], ended by {0, 0}
};
static_assert(sizeof(FIRMWARE_VOLUME_HEADER) == 56);
static_assert(offsetof(FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16);
static_assert(offsetof(FIRMWARE_VOLUME_HEADER, FvLength) == 32);
static_assert(offsetof(FIRMWARE_VOLUME_HEADER, Signature) == 40);
static_assert(offsetof(FIRMWARE_VOLUME_HEADER, Attributes) == 44);
static_assert(offsetof(FIRMWARE_VOLUME_HEADER, HeaderLength) == 48);
static_assert(offsetof(FIRMWARE_VOLUME_HEADER, Checksum) == 50);
static_assert(offsetof(FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52);
static_assert(offsetof(FIRMWARE_VOLUME_HEADER, Reserved) == 54);
static_assert(offsetof(FIRMWARE_VOLUME_HEADER, Revision) == 55);

struct FIRMWARE_VOLUME_EXT_HEADER {
  uint8_t FvName[16];
  uint32_t ExtHeaderSize;
};
static_assert(sizeof(FIRMWARE_VOLUME_EXT_HEADER) == 20);
static_assert(offsetof(FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize) == 16);

struct FFS_FILE_HEADER {
  uint8_t Name[16];
  uint8_t HeaderChecksum; // IntegrityCheck.Checksum.Header
  uint8_t FileChecksum;   // IntegrityCheck.Checksum.File
  uint8_t Type;
  uint8_t Attributes;
  uint8_t Size[3];
  uint8_t State;
};
static_assert(sizeof(FFS_FILE_HEADER) == 24);
static_assert(offsetof(FFS_FILE_HEADER, HeaderChecksum) == 16);
static_assert(offsetof(FFS_FILE_HEADER, FileChecksum) == 17);
static_assert(offsetof(FFS_FILE_HEADER, Type) == 18);
static_assert(offsetof(FFS_FILE_HEADER, Attributes) == 19);
static_assert(offsetof(FFS_FILE_HEADER, Size) == 20);
static_assert(offsetof(FFS_FILE_HEADER, State) == 23);

struct FFS_FILE_HEADER2 {
  FFS_FILE_HEADER Header; // Size is 0; FFS_ATTRIB_LARGE_FILE is set
  uint64_t ExtendedSize;
};
static_assert(sizeof(FFS_FILE_HEADER2) == 32);
static_assert(offsetof(FFS_FILE_HEADER2, ExtendedSize) == 24);

struct COMMON_SECTION_HEADER {
  uint8_t Size[3];
  uint8_t Type;
};
static_assert(sizeof(COMMON_SECTION_HEADER) == 4);
static_assert(offsetof(COMMON_SECTION_HEADER, Type) == 3);

struct COMMON_SECTION_HEADER2 {
  COMMON_SECTION_HEADER Header; // Size is 0xFFFFFF
  uint32_t ExtendedSize;
};
static_assert(sizeof(COMMON_SECTION_HEADER2) == 8);
static_assert(offsetof(COMMON_SECTION_HEADER2, ExtendedSize) == 4);

// Follows the common section header (either form) of a GUID-defined section.
struct GUID_DEFINED_SECTION_FIELDS {
  uint8_t SectionDefinitionGuid[16];
  uint16_t DataOffset; // from the start of the section
  uint16_t Attributes;
};
static_assert(sizeof(GUID_DEFINED_SECTION_FIELDS) == 20);
static_assert(offsetof(GUID_DEFINED_SECTION_FIELDS, DataOffset) == 16);
static_assert(offsetof(GUID_DEFINED_SECTION_FIELDS, Attributes) == 18);

#pragma pack(pop)

constexpr uint32_t FV_SIGNATURE = 0x4856465F; // "_FVH"
constexpr uint32_t FVB2_ERASE_POLARITY = 0x00000800;
constexpr size_t FILE_ALIGNMENT = 8;
constexpr size_t SECTION_ALIGNMENT = 4;
constexpr uint32_t MAX_SMALL_SIZE = 0xFFFFFF; // a 24-bit size field; 0xFFFFFF marks the extended form

// File types.
constexpr uint8_t FILE_TYPE_RAW = 0x01;
constexpr uint8_t FILE_TYPE_FREEFORM = 0x02;
constexpr uint8_t FILE_TYPE_SECURITY_CORE = 0x03;
constexpr uint8_t FILE_TYPE_PEI_CORE = 0x04;
constexpr uint8_t FILE_TYPE_DXE_CORE = 0x05;
constexpr uint8_t FILE_TYPE_PEIM = 0x06;
constexpr uint8_t FILE_TYPE_DRIVER = 0x07;
constexpr uint8_t FILE_TYPE_COMBINED_PEIM_DRIVER = 0x08;
constexpr uint8_t FILE_TYPE_APPLICATION = 0x09;
constexpr uint8_t FILE_TYPE_MM = 0x0A;
constexpr uint8_t FILE_TYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
constexpr uint8_t FILE_TYPE_PAD = 0xF0;

// File attributes.
constexpr uint8_t FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr uint8_t FFS_ATTRIB_CHECKSUM = 0x40;
constexpr uint8_t FFS_FILE_CHECKSUM_UNUSED = 0xAA; // the file checksum when FFS_ATTRIB_CHECKSUM is clear

// File state bits, as set; with erase polarity 1 the byte holds their complement.
constexpr uint8_t FILE_HEADER_CONSTRUCTION = 0x01;
constexpr uint8_t FILE_HEADER_VALID = 0x02;
constexpr uint8_t FILE_DATA_VALID = 0x04;
constexpr uint8_t FILE_STATE_COMPLETE = FILE_HEADER_CONSTRUCTION | FILE_HEADER_VALID | FILE_DATA_VALID;

// Section types.
constexpr uint8_t SECTION_COMPRESSION = 0x01;
constexpr uint8_t SECTION_GUID_DEFINED = 0x02;
constexpr uint8_t SECTION_PE32 = 0x10;
constexpr uint8_t SECTION_PIC = 0x11;
constexpr uint8_t SECTION_TE = 0x12;
constexpr uint8_t SECTION_DXE_DEPEX = 0x13;
constexpr uint8_t SECTION_VERSION = 0x14;
constexpr uint8_t SECTION_USER_INTERFACE = 0x15;
constexpr uint8_t SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
constexpr uint8_t SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
constexpr uint8_t SECTION_RAW = 0x19;
constexpr uint8_t SECTION_PEI_DEPEX = 0x1B;

constexpr uint16_t GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;

// Dependency-expression opcodes.
constexpr uint8_t DEPEX_BEFORE = 0x00;
constexpr uint8_t DEPEX_AFTER = 0x01;
constexpr uint8_t DEPEX_PUSH = 0x02;
constexpr uint8_t DEPEX_AND = 0x03;
constexpr uint8_t DEPEX_OR = 0x04;
constexpr uint8_t DEPEX_NOT = 0x05;
constexpr uint8_t DEPEX_TRUE = 0x06;
constexpr uint8_t DEPEX_FALSE = 0x07;
constexpr uint8_t DEPEX_END = 0x08;
constexpr uint8_t DEPEX_SOR = 0x09;

// File-system GUIDs of the volume header, the LZMA GUID-defined section, and the name of
// the DXE volume in OVMF.
extern const Guid FFS_V2_GUID;
extern const Guid FFS_V3_GUID;
extern const Guid LZMA_SECTION_GUID;
extern const Guid OVMF_DXE_VOLUME_NAME;

inline size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}
inline uint32_t Read24(const uint8_t Size[3]) {
  return Size[0] | (uint32_t)Size[1] << 8 | (uint32_t)Size[2] << 16;
}
inline void Write24(uint8_t Size[3], uint32_t Value) {
  Size[0] = (uint8_t)Value;
  Size[1] = (uint8_t)(Value >> 8);
  Size[2] = (uint8_t)(Value >> 16);
}
// The byte a file's State holds for a state under a volume's erase polarity.
inline uint8_t StateByte(uint8_t StateBits, bool ErasePolarity) {
  return ErasePolarity ? (uint8_t)~StateBits : StateBits;
}

// "0x1F": offsets and sizes in messages and listings.
std::string Hex(uint64_t Value);
const char *FileTypeName(uint8_t Type);
const char *SectionTypeName(uint8_t Type);

} // namespace df::fv
