// SPDX-License-Identifier: BSD-2-Clause-Patent
// The one writer of firmware files and sections: every header, size field, alignment
// and checksum the tool writes is made here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FfsFormat.h"

namespace df::fv {

using Bytes = std::vector<uint8_t>;

// A section of Type around Body; the extended-size header when it comes to 0xFFFFFF
// bytes or more (the 24-bit field cannot hold it).
Bytes Section(uint8_t Type, const Bytes &Body);
// A GUID-defined section; Extra is the definition's own header data, between the
// standard fields and the data (DataOffset points past it).
Bytes GuidDefinedSection(const Guid &Definition, uint16_t Attributes, const Bytes &Extra, const Bytes &Data);
// UCS-2, NUL-terminated; throws FvError for a character outside 0x20..0x7E.
Bytes UserInterfaceSection(const std::string &Name);
Bytes VersionSection(uint16_t BuildNumber, const std::string &Text);

// Sections laid end to end, each starting 4-aligned from the start of the file data
// (zero bytes between); no padding after the last.
Bytes JoinSections(const std::vector<Bytes> &Sections);

// A dependency expression, built opcode by opcode.
class DepexBuilder {
public:
  DepexBuilder &Push(const Guid &Protocol);
  DepexBuilder &And();
  DepexBuilder &True();
  DepexBuilder &End();
  const Bytes &Build() const { return Code; }

private:
  Bytes Code;
};
// Every protocol pushed and ANDed, then END; TRUE END when there is none.
Bytes DepexAllOf(const std::vector<Guid> &Protocols);

// The 8-bit sum of Length bytes.
uint8_t Sum8(const uint8_t *Data, size_t Length);
// The header checksum of a file header of HeaderSize bytes (24, or 32 for a large
// file): the whole header sums to zero with State and the file checksum taken as zero.
uint8_t FileHeaderChecksum(const uint8_t *Header, size_t HeaderSize);
// The file checksum for a file's data under its attributes.
uint8_t FileDataChecksum(uint8_t Attributes, const uint8_t *Data, size_t Length);

// A complete firmware file: header (the large-file form when the file exceeds the
// 24-bit size, which only an FFSv3 volume takes), checksums and the state of a file
// whose header and data are valid under the erase polarity. No padding after it.
Bytes FfsFile(const Guid &Name, uint8_t Type, const Bytes &Data, uint8_t Attributes = 0,
              bool ErasePolarity = true);

// A DRIVER file: DXE_DEPEX, PE32, USER_INTERFACE, VERSION (build number 0).
Bytes DriverFile(const Guid &Name, const std::string &UiName, const std::string &Version,
                 const std::vector<Guid> &Depex, const Bytes &Pe32);
// A FREEFORM file of one RAW section per blob, in order.
Bytes FreeformFile(const Guid &Name, const std::vector<Bytes> &RawBlobs);

// A firmware volume of Length bytes in blocks of BlockSize: its header (one block-map
// entry, checksum), the name in an extended header carried by a pad file when one is
// given, then the files, each 8-aligned, and erase bytes up to the end. Throws FvError
// when the files do not fit.
Bytes Volume(const Guid &FileSystem, const std::optional<Guid> &Name, size_t Length, bool ErasePolarity,
             const std::vector<Bytes> &Files, uint32_t BlockSize = 0x1000);

} // namespace df::fv
