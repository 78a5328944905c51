// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers of the SSDT tests: a small AML assembler for fragments, the compiled templates,
// and the disassembler (iasl -d) run on table bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "Aml.h"

namespace ssdt {

using Bytes = std::vector<uint8_t>;

// Taking A by value lets the appended copy be returned without touching the caller's bytes. Since
// Bytes is only an alias of std::vector, argument lookup doesn't search ssdt, so code outside the
// namespace needs a using directive.
inline Bytes operator+(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Copies exactly four characters, so shorter names must arrive already padded, as in "PB2_".
inline Bytes Seg(const char *Name) {
  Bytes Out(Name, Name + 4);
  return Out;
}

// PkgLength for Content bytes that follow it (the length counts itself).
inline Bytes PkgLength(size_t Content) {
  // The length includes its own byte, so one byte serves up to 62 content bytes (62 + 1 = 0x3F).
  if (Content + 1 <= 0x3F) {
    return {(uint8_t)(Content + 1)};
  }
  size_t Length = Content + 2;
  // The first byte holds the two-byte marker and the low four length bits, the second the next
  // eight. Content 63 gives length 65 = 0x41, encoded as 0x41 0x04. Content must stay at or below
  // 4093, or the high bits are lost.
  return {(uint8_t)(0x40 | (Length & 0x0F)), (uint8_t)(Length >> 4)};
}

inline Bytes Root(const char *Name) {
  return Bytes{0x5C} + Seg(Name);
}
// Always seven bytes: opcode, four name bytes, byte prefix and value. Tests that compute offsets
// into a fragment count on this size.
inline Bytes NameByte(const char *Name, uint8_t Value) {
  return Bytes{0x08} + Seg(Name) + Bytes{0x0A, Value};
}
// Zero and One are opcodes of their own, so the value is written without a prefix; a larger number
// would be read as some other opcode.
inline Bytes NameInt(const char *Name, uint8_t ZeroOrOne) {
  return Bytes{0x08} + Seg(Name) + Bytes{ZeroOrOne};
}
// The string ends at its first zero byte, so Text must not contain one.
inline Bytes NameString(const char *Name, const std::string &Text) {
  return Bytes{0x08} + Seg(Name) + Bytes{0x0D} + Bytes(Text.begin(), Text.end()) + Bytes{0x00};
}
inline Bytes NameBuffer(const char *Name, const Bytes &Data) {
  // The size operand is a single byte, which limits Data to 255 bytes. It belongs to the package:
  // 32 data bytes make a Body of 34 and a PkgLength of 0x23.
  Bytes Body = Bytes{0x0A, (uint8_t)Data.size()} + Data;
  return Bytes{0x08} + Seg(Name) + Bytes{0x11} + PkgLength(Body.size()) + Body;
}
inline Bytes NameBuffer(const char *Name, size_t Size, uint8_t Fill) {
  return NameBuffer(Name, Bytes(Size, Fill));
}
// Args is written as the whole method flags byte, whose low three bits are the argument count.
inline Bytes Method(const char *Name, uint8_t Args, const Bytes &Body) {
  Bytes Inner = Seg(Name) + Bytes{Args} + Body;
  return Bytes{0x14} + PkgLength(Inner.size()) + Inner;
}
// Path is taken as encoded bytes, so it can come from Root or from Seg.
inline Bytes Scope(const Bytes &Path, const Bytes &Body) {
  Bytes Inner = Path + Body;
  return Bytes{0x10} + PkgLength(Inner.size()) + Inner;
}
inline Bytes External(const Bytes &Path, uint8_t Type, uint8_t Args = 0) {
  return Bytes{0x15} + Path + Bytes{Type, Args};
}
inline Bytes Return(const Bytes &What) {
  return Bytes{0xA4} + What;
}
inline Bytes Ref(const char *Name) {
  return Seg(Name);
}
constexpr uint8_t ExternalDevice = 6;

// Little-endian words as buffer bytes.
inline Bytes Words(const std::vector<uint32_t> &Values) {
  Bytes Out;
  for (uint32_t V : Values) {
    for (int I = 0; I < 4; I++) {
      Out.push_back((uint8_t)(V >> (8 * I)));
    }
  }
  return Out;
}

// An SSDT around a term list, with a valid checksum.
inline Bytes Table(const Bytes &TermList, const char *OemTableId = "TESTTABL") {
  Bytes Out(sizeof(ACPI_TABLE_HEADER), 0);
  std::memcpy(Out.data(), "SSDT", 4);
  uint32_t Length = (uint32_t)(Out.size() + TermList.size());
  std::memcpy(Out.data() + 4, &Length, 4);
  Out[8] = 2;
  std::memcpy(Out.data() + 10, "DFTEST", 6);
  std::memcpy(Out.data() + 16, OemTableId, 8);
  Out = Out + TermList;
  // Must come last: the checksum covers the length, the IDs and the terms.
  AcpiFixChecksum(Out.data(), Out.size());
  return Out;
}
constexpr size_t Header = sizeof(ACPI_TABLE_HEADER);

// A file that can't be opened yields an empty vector, not an error, so callers check the size.
inline Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}
inline std::string ReadText(const std::string &Path) {
  std::ifstream In(Path);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// The fifteen OEM table IDs, in the order their templates sit in ssdt/.
inline const std::vector<std::string> &TemplateIds() {
  static const std::vector<std::string> Ids = {"CDFAADG1", "CDFAADG2", "CDFAAIG1", "CDFAAIG2", "DFDGCNEV",
                                               "DFDGOVTP", "KTBD3CLD", "KTBDFDG1", "KTBDFDG2", "KTBDFIG1",
                                               "KTBDFIG2", "KTBDFIG3", "KTBDFIG4", "KTBDFIG5", "KTBSMMUX"};
  return Ids;
}
inline Bytes CompiledTemplate(const std::string &Id) {
  return ReadFile(std::string(DF_BINARY_DIR) + "/ssdt/" + Id + ".aml");
}

struct Disassembly {
  bool Ok = false;
  std::string Log; // what iasl printed
  std::string Dsl; // the disassembled source
};

// Runs iasl -d on Table in a fresh temporary folder.
inline Disassembly Disassemble(const Bytes &Table, const std::string &Stem = "table") {
  Disassembly Out;
  // A writable array, because mkdtemp replaces the X's in place.
  char Dir[] = "/tmp/dfssdt-XXXXXX";
  if (mkdtemp(Dir) == nullptr) {
    Out.Log = "mkdtemp failed";
    return Out;
  }
  std::string Folder = Dir;
  {
    // The inner block closes the stream, so the bytes are on disk before iasl opens the file.
    std::ofstream File(Folder + "/" + Stem + ".aml", std::ios::binary);
    File.write((const char *)Table.data(), (std::streamsize)Table.size());
  }
  // Stem goes into the shell command unquoted and must be a plain word.
  std::string Command = "cd " + Folder + " && iasl -vs -d " + Stem + ".aml > iasl.log 2>&1";
  int Status = std::system(Command.c_str());
  Out.Log = ReadText(Folder + "/iasl.log");
  Out.Dsl = ReadText(Folder + "/" + Stem + ".dsl");
  // A zero exit status alone isn't enough: the source must be non-empty and the log free of
  // "Error", "error" and ACPICA's AE_ codes.
  Out.Ok = Status == 0 && !Out.Dsl.empty() && Out.Log.find("rror") == std::string::npos &&
           Out.Log.find("AE_") == std::string::npos;
  std::system(("rm -rf " + Folder).c_str());
  return Out;
}

// The ACPI name segments in disassembled ASL, in order: comments and strings removed,
// paths split into segments padded with '_' as AML stores them. ASL keywords are mixed
// case and never match.
inline std::vector<std::string> DslNameSegments(std::string Dsl) {
  // Comments go before strings, so that a lone quote inside a comment can't pair with one in the
  // code.
  Dsl = std::regex_replace(Dsl, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  Dsl = std::regex_replace(Dsl, std::regex(R"(//[^\n]*)"), " ");
  Dsl = std::regex_replace(Dsl, std::regex(R"("[^"]*")"), " ");
  std::vector<std::string> Out;
  std::regex Path(
      R"((^|[^A-Za-z0-9_])[\\^]*([A-Z_][A-Z0-9_]{0,3}(\.[A-Z_][A-Z0-9_]{0,3})*)(?![A-Za-z0-9_]))");
  for (auto It = std::sregex_iterator(Dsl.begin(), Dsl.end(), Path); It != std::sregex_iterator(); ++It) {
    std::string Text = (*It)[2];
    size_t Start = 0;
    while (Start <= Text.size()) {
      size_t Dot = Text.find('.', Start);
      std::string One = Text.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start);
      // Restores the stored form: "\_SB.PB2" yields "_SB_" and "PB2_".
      One.resize(4, '_');
      Out.push_back(One);
      if (Dot == std::string::npos) {
        break;
      }
      Start = Dot + 1;
    }
  }
  return Out;
}

struct WalkedName {
  std::string Name;
  uint32_t Offset;
  AML_NAME_ROLE Role;
  uint16_t DeclaringOp;
};

// The segment has no terminator, hence the explicit length of 4. Copying it lets the name outlive
// the table buffer, which WalkNames owns only until it returns.
inline void CollectName(VOID *Context, UINT8 *Segment, const AML_NAME_INFO *Info) {
  auto *Names = (std::vector<WalkedName> *)Context;
  Names->push_back({std::string((const char *)Segment, 4), Info->Offset, Info->Role, Info->DeclaringOp});
}

// Table is a by-value copy, so the walk gets a mutable pointer without exposing the caller's
// bytes. Pass Status to tell a refused table from one without names.
inline std::vector<WalkedName> WalkNames(Bytes Table, AML_STATUS *Status = nullptr) {
  std::vector<WalkedName> Names;
  AML_STATUS S = AmlWalkNames(Table.data(), Table.size(), CollectName, &Names, nullptr);
  if (Status != nullptr) {
    *Status = S;
  }
  return Names;
}

// Reads the ID in memory order, so on a little-endian host the lowest byte is the first character.
inline std::string IdText(uint64_t Id) {
  return std::string((const char *)&Id, 8);
}

} // namespace ssdt
