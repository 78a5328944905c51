// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FfsFormat.h"

#include <cctype>
#include <cstdio>

namespace df::fv {

namespace {

// Gives 0 to 15 for a hex digit in either case and -1 for any other character; Guid::Parse refuses
// a character on the negative value.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  // The cast keeps toupper within its domain, since a plain char above 0x7F may be negative.
  C = (char)std::toupper((unsigned char)C);
  return C >= 'A' && C <= 'F' ? C - 'A' + 10 : -1;
}

} // namespace

Guid Guid::Parse(const std::string &Text) {
  std::string T = Text;
  // Braces come off only as a pair. A lone opening brace then fails as a digit, and a lone closing
  // one as trailing text.
  if (T.size() >= 2 && T.front() == '{' && T.back() == '}') {
    T = T.substr(1, T.size() - 2);
  }
  // 8-4-4-4-12 hex digits; the first three groups are stored little-endian.
  static const size_t GroupLengths[] = {8, 4, 4, 4, 12};
  std::string Digits;
  size_t Pos = 0;
  for (size_t G = 0; G < 5; G++) {
    if (G > 0) {
      if (Pos >= T.size() || T[Pos] != '-') {
        throw FvError("\"" + Text + "\" is not a GUID (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
      }
      Pos++;
    }
    // Each pass takes one digit or throws, so after five groups Digits holds exactly 32 characters
    // and the pairing below stays in range.
    for (size_t I = 0; I < GroupLengths[G]; I++, Pos++) {
      if (Pos >= T.size() || HexDigit(T[Pos]) < 0) {
        throw FvError("\"" + Text + "\" is not a GUID (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
      }
      Digits += T[Pos];
    }
  }
  if (Pos != T.size()) {
    throw FvError("\"" + Text + "\" is not a GUID (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  }
  uint8_t Big[16];
  for (size_t I = 0; I < 16; I++) {
    Big[I] = (uint8_t)(HexDigit(Digits[2 * I]) << 4 | HexDigit(Digits[2 * I + 1]));
  }
  // Order[I] is the place in the text of stored byte I. Text starting 8C8CE578-8A3D is stored as
  // 78 E5 8C 8C 3D 8A; the last eight bytes keep their order.
  static const uint8_t Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  Guid G;
  for (size_t I = 0; I < 16; I++) {
    G.Bytes[I] = Big[Order[I]];
  }
  return G;
}

std::string Guid::ToString() const {
  const auto &B = Bytes;
  // 32 digits, 4 hyphens and the NUL make 37. The indexes below undo the order Parse applies, so a
  // parsed GUID prints in upper case and without braces.
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                B[3], B[2], B[1], B[0], B[5], B[4], B[7], B[6], B[8], B[9], B[10], B[11], B[12], B[13], B[14],
                B[15]);
  return Text;
}

bool Guid::IsAllOnes() const {
  for (uint8_t B : Bytes) {
    if (B != 0xFF) {
      return false;
    }
  }
  return true;
}

// These constants are filled by running Parse during static initialization. A malformed literal
// would throw where nothing can catch it, and a static initializer in another source file cannot
// count on them being set yet.
const Guid FFS_V2_GUID = Guid::Parse("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
const Guid FFS_V3_GUID = Guid::Parse("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");
const Guid LZMA_SECTION_GUID = Guid::Parse("EE4E5898-3914-4259-9D6E-DC7BD79403CF");
const Guid OVMF_DXE_VOLUME_NAME = Guid::Parse("7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1");

std::string Hex(uint64_t Value) {
  // The longest result is "0x", 16 digits and the NUL, 19 bytes.
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Value);
  return Text;
}

const char *FileTypeName(uint8_t Type) {
  switch (Type) {
  case FILE_TYPE_RAW:
    return "raw";
  case FILE_TYPE_FREEFORM:
    return "freeform";
  case FILE_TYPE_SECURITY_CORE:
    return "security core";
  case FILE_TYPE_PEI_CORE:
    return "PEI core";
  case FILE_TYPE_DXE_CORE:
    return "DXE core";
  case FILE_TYPE_PEIM:
    return "PEI module";
  case FILE_TYPE_DRIVER:
    return "DXE driver";
  case FILE_TYPE_COMBINED_PEIM_DRIVER:
    return "combined PEI module/DXE driver";
  case FILE_TYPE_APPLICATION:
    return "application";
  case FILE_TYPE_MM:
    return "MM module";
  case FILE_TYPE_FIRMWARE_VOLUME_IMAGE:
    return "volume image";
  case FILE_TYPE_PAD:
    return "pad";
  // A value without a case still gets a printable string, so callers need no null check.
  default:
    return "other";
  }
}

const char *SectionTypeName(uint8_t Type) {
  switch (Type) {
  case SECTION_COMPRESSION:
    return "compression";
  case SECTION_GUID_DEFINED:
    return "GUID defined";
  case SECTION_PE32:
    return "PE32";
  case SECTION_PIC:
    return "PIC";
  case SECTION_TE:
    return "TE";
  case SECTION_DXE_DEPEX:
    return "DXE dependency";
  case SECTION_VERSION:
    return "version";
  case SECTION_USER_INTERFACE:
    return "UI";
  case SECTION_FIRMWARE_VOLUME_IMAGE:
    return "volume image";
  case SECTION_FREEFORM_SUBTYPE_GUID:
    return "freeform subtype GUID";
  case SECTION_RAW:
    return "raw";
  case SECTION_PEI_DEPEX:
    return "PEI dependency";
  default:
    return "other";
  }
}

} // namespace df::fv
