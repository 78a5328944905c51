// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading the platform's ACPI tables: acpidump text, binary table files and folders of them.
#include "AcpiTables.h"

#include "Aml.h"
#include "Bounds.h"
#include "FileRead.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace df {

namespace fs = std::filesystem;

namespace {

// The header's layout is the one the platform's table helpers read.
constexpr size_t HEADER_SIZE = sizeof(ACPI_TABLE_HEADER);
constexpr size_t SIGNATURE_SIZE = sizeof(ACPI_TABLE_HEADER::Signature);
constexpr size_t LENGTH_OFFSET = offsetof(ACPI_TABLE_HEADER, Length);
constexpr size_t OEM_TABLE_ID_OFFSET = offsetof(ACPI_TABLE_HEADER, OemTableId);
constexpr size_t OEM_TABLE_ID_SIZE = sizeof(ACPI_TABLE_HEADER::OemTableId);
// The RSDP has its own layout: "RSD PTR ", a checksum over its first 20 bytes and, from
// revision 2, a length at 20 and an extended checksum over that length.
constexpr const char *RSDP_SIGNATURE = "RSD PTR ";
// The trailing space belongs to the signature, so eight characters are compared, not seven.
constexpr size_t RSDP_SIGNATURE_SIZE = 8;
constexpr size_t RSDP_V1_SIZE = 20;
constexpr size_t RSDP_REVISION_OFFSET = 15;
constexpr size_t RSDP_LENGTH_OFFSET = 20;
constexpr size_t RSDP_V2_SIZE = 36;
// The FACS has a signature and a length but no checksum.
constexpr size_t FACS_MIN_SIZE = 64;
// Shared by DataLine, which stops after this many bytes, and AcpiDumpText, which breaks its rows
// there.
constexpr size_t DUMP_BYTES_PER_LINE = 16;

// Callers have checked that the bytes are there.
uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return AmlRead32(Bytes.data() + Offset);
}

// Adds modulo 256. A table holds a checksum byte chosen to make the whole sum zero, so callers
// compare the result with 0 and need not know where that byte sits.
uint8_t Sum(const std::vector<uint8_t> &Bytes, size_t Length) {
  return AcpiByteSum(Bytes.data(), Length);
}

// Lower case and spaces are refused, so "RSD PTR " fails this test; CheckAcpiTable therefore tries
// IsRsdp first.
bool SignatureCharacter(uint8_t C) {
  return (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}

// Makes arbitrary bytes fit for an error message: 0x41 comes out as A, 0x00 as \x00. A byte from
// 0x80 up is escaped whether char is signed or not.
std::string Printable(const std::vector<uint8_t> &Bytes, size_t Count) {
  std::string Out;
  for (size_t I = 0; I < Count && I < Bytes.size(); I++) {
    char C = (char)Bytes[I];
    Out += (C >= 0x20 && C < 0x7F) ? std::string(1, C) : "\\x" + [&] {
      char H[4];
      std::snprintf(H, sizeof(H), "%02X", Bytes[I]);
      return std::string(H);
    }();
  }
  return Out;
}

bool IsRsdp(const std::vector<uint8_t> &Bytes) {
  return RangeInside(0, RSDP_SIGNATURE_SIZE, Bytes.size()) &&
         std::equal(Bytes.begin(), Bytes.begin() + RSDP_SIGNATURE_SIZE, RSDP_SIGNATURE);
}

// The 20-byte size check comes first because the first checksum and the revision byte at 15 both
// rely on it. An empty string means the RSDP passed.
std::string CheckRsdp(const std::vector<uint8_t> &Bytes) {
  if (!RangeInside(0, RSDP_V1_SIZE, Bytes.size())) {
    return "an RSDP of " + std::to_string(Bytes.size()) + " bytes, shorter than its 20-byte layout";
  }
  if (Sum(Bytes, RSDP_V1_SIZE) != 0) {
    return "the RSDP's checksum over its first 20 bytes does not sum to zero";
  }
  size_t Length = RSDP_V1_SIZE;
  if (Bytes[RSDP_REVISION_OFFSET] >= 2) {
    if (!RangeInside(RSDP_LENGTH_OFFSET, 4, Bytes.size())) {
      return "a revision-2 RSDP without its length";
    }
    Length = Le32(Bytes, RSDP_LENGTH_OFFSET);
    // Equality with the buffer size keeps the second checksum inside the bytes and also refuses
    // trailing padding: a revision-2 RSDP that gives 36 in a 40-byte file fails here.
    if (Length < RSDP_V2_SIZE || Length != Bytes.size()) {
      return "the RSDP gives a length of " + std::to_string(Length) + " bytes, it has " +
             std::to_string(Bytes.size());
    }
    if (Sum(Bytes, Length) != 0) {
      return "the RSDP's extended checksum does not sum to zero";
    }
  } else if (Bytes.size() != RSDP_V1_SIZE) {
    return "a revision-1 RSDP of " + std::to_string(Bytes.size()) + " bytes, not 20";
  }
  return "";
}

// Gives the RSDP a four-letter name like the others, since its first four bytes alone would read
// "RSD ". Input shorter than four bytes yields a shorter string instead of a read past the end.
std::string SignatureOf(const std::vector<uint8_t> &Bytes) {
  if (IsRsdp(Bytes)) {
    return "RSDP";
  }
  return std::string(Bytes.begin(), Bytes.begin() + std::min(Bytes.size(), SIGNATURE_SIZE));
}

// A hex digit's value, or -1.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;
}

// "DSDT @ 0x00000000BFF7A000": the signature, or "".
std::string TableHeading(const std::string &Line) {
  // Four signature characters and the five of " @ 0x" make nine, so this size check also keeps
  // compare's start position valid. The address digits are verified below but not returned.
  if (Line.size() < 9 || Line.compare(4, 5, " @ 0x") != 0) {
    return "";
  }
  for (size_t I = 0; I < SIGNATURE_SIZE; I++) {
    if (!SignatureCharacter((uint8_t)Line[I])) {
      return "";
    }
  }
  for (size_t I = 9; I < Line.size(); I++) {
    if (HexDigit(Line[I]) < 0) {
      return "";
    }
  }
  return Line.size() > 9 ? Line.substr(0, SIGNATURE_SIZE) : "";
}

// "  0010: 01 02 ... 10  ascii": the offset and bytes; false when the line is no data line.
bool DataLine(const std::string &Line, uint64_t *Offset, std::vector<uint8_t> *Bytes) {
  // The first colon ends the offset, so colons in the printable column do no harm. At most eight
  // digits are accepted, which keeps the value within 32 bits.
  size_t At = Line.find_first_not_of(' ');
  size_t Colon = Line.find(':');
  if (At == std::string::npos || Colon == std::string::npos || Colon <= At || Colon - At > 8) {
    return false;
  }
  uint64_t Value = 0;
  for (size_t I = At; I < Colon; I++) {
    int D = HexDigit(Line[I]);
    if (D < 0) {
      return false;
    }
    Value = Value * 16 + (uint64_t)D;
  }
  // ParseAcpiDump passes the same buffer for every line, so the previous row's bytes have to go
  // first.
  Bytes->clear();
  size_t P = Colon + 1;
  // Each byte is " hh"; two spaces end the bytes (the printable column follows).
  while (Bytes->size() < DUMP_BYTES_PER_LINE && RangeInside(P, 3, Line.size()) && Line[P] == ' ' &&
         HexDigit(Line[P + 1]) >= 0 && HexDigit(Line[P + 2]) >= 0 &&
         (P + 3 == Line.size() || Line[P + 3] == ' ')) {
    Bytes->push_back((uint8_t)(HexDigit(Line[P + 1]) * 16 + HexDigit(Line[P + 2])));
    P += 3;
  }
  *Offset = Value;
  // An offset with no byte after it does not count as a data line.
  return !Bytes->empty();
}

// stat follows symbolic links, so a link to a table file counts. Directories, devices and pipes do
// not, nor does a path stat cannot examine.
bool IsRegularFile(const fs::path &Path) {
  struct stat St {};
  return stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

} // namespace

std::string AcpiTable::OemTableId() const {
  // The RSDP and the FACS hold other fields at this offset, so bytes taken from there would not be
  // an ID.
  if (Signature == "RSDP" || Signature == "FACS" ||
      !RangeInside(OEM_TABLE_ID_OFFSET, OEM_TABLE_ID_SIZE, Bytes.size())) {
    return "";
  }
  std::string Id(Bytes.begin() + OEM_TABLE_ID_OFFSET,
                 Bytes.begin() + OEM_TABLE_ID_OFFSET + OEM_TABLE_ID_SIZE);
  // Shorter IDs are padded to eight bytes: "AB" and six spaces become "AB". Spaces inside the ID
  // stay.
  while (!Id.empty() && (Id.back() == ' ' || Id.back() == '\0')) {
    Id.pop_back();
  }
  return Id;
}

std::string CheckAcpiTable(const std::vector<uint8_t> &Bytes) {
  if (IsRsdp(Bytes)) {
    return CheckRsdp(Bytes);
  }
  if (!RangeInside(0, SIGNATURE_SIZE, Bytes.size()) ||
      !std::all_of(Bytes.begin(), Bytes.begin() + SIGNATURE_SIZE, SignatureCharacter)) {
    return "not an ACPI table: it does not start with a four-character signature (it starts with \"" +
           Printable(Bytes, SIGNATURE_SIZE) + "\")";
  }
  std::string Signature = SignatureOf(Bytes);
  bool Facs = Signature == "FACS";
  // The FACS does not use the common header, so its own minimum applies. Either minimum also
  // guarantees that the length field read below is present.
  size_t Header = Facs ? FACS_MIN_SIZE : HEADER_SIZE;
  if (!RangeInside(0, Header, Bytes.size())) {
    return "a " + Signature + " of " + std::to_string(Bytes.size()) + " bytes, shorter than its " +
           std::to_string(Header) + "-byte header";
  }
  uint32_t Length = Le32(Bytes, LENGTH_OFFSET);
  // A table with bytes left over is refused as well as a short one; only the short one is called
  // truncated.
  if (Length != Bytes.size()) {
    return "the " + Signature + " header gives a length of " + std::to_string(Length) + " bytes, there are " +
           std::to_string(Bytes.size()) + (Length > Bytes.size() ? " (truncated)" : "");
  }
  // Length equals the buffer size by now, so the sum stays inside the bytes.
  if (!Facs && Sum(Bytes, Length) != 0) {
    char Text[8];
    std::snprintf(Text, sizeof(Text), "0x%02X", Sum(Bytes, Length));
    return "the " + Signature + "'s checksum does not sum to zero (the bytes sum to " + std::string(Text) +
           ")";
  }
  return "";
}

// Keeps one table open at a time: a heading opens it, data lines extend it, and the next heading
// or the end of the text closes it through Finish. Tables finished before an error stay in
// *Tables, so a caller that wants all or nothing passes a fresh list, as ReadAcpiTables does.
std::string ParseAcpiDump(const std::string &Text, const std::string &Source,
                          std::vector<AcpiTable> *Tables) {
  std::istringstream Lines(Text);
  std::string Line;
  size_t Number = 0, HeadingLine = 0;
  std::string Signature;
  std::vector<uint8_t> Bytes, Row;
  auto Where = [&](size_t At) { return Source + ", line " + std::to_string(At); };
  // Checks and stores the open table, then leaves none open. An empty Signature means there is
  // nothing to close, which is the case at the first heading.
  auto Finish = [&]() -> std::string {
    if (Signature.empty()) {
      return "";
    }
    std::string Why = CheckAcpiTable(Bytes);
    // Catches a block whose bytes belong to a different table than its heading says, even though
    // they are valid by themselves.
    if (Why.empty() && SignatureOf(Bytes) != Signature) {
      Why = "the table is headed " + Signature + " but its signature is " + SignatureOf(Bytes);
    }
    if (!Why.empty()) {
      return Where(HeadingLine) + ": " + Signature + ": " + Why;
    }
    // The number counts what the list already holds, so it is the position in the dump only if the
    // list started empty.
    Tables->push_back({Source + ", table " + std::to_string(Tables->size() + 1) + " (" + Signature + ")",
                       Signature, Bytes});
    Signature.clear();
    Bytes.clear();
    return "";
  };
  bool Any = false;
  while (std::getline(Lines, Line)) {
    Number++;
    // getline removes only the newline, so a dump with CRLF line ends would leave a carriage
    // return that TableHeading takes for a bad address digit.
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    if (Line.find_first_not_of(' ') == std::string::npos) {
      continue;
    }
    std::string Heading = TableHeading(Line);
    uint64_t Offset = 0;
    if (!Heading.empty()) {
      // The previous table has to be closed before Signature and HeadingLine are overwritten,
      // because Finish reports with both.
      std::string Why = Finish();
      if (!Why.empty()) {
        return Why;
      }
      Signature = Heading;
      HeadingLine = Number;
      Any = true;
    } else if (DataLine(Line, &Offset, &Row)) {
      if (Signature.empty()) {
        return Where(Number) + ": table bytes before any table's heading (\"SIGN @ 0x...\")";
      }
      // Rows must follow on without gaps or repeats. After one full row 16 bytes are held, so the
      // next offset has to be 0010; a row marked 0020 is reported as offset 32 where 16 was due.
      if (Offset != Bytes.size()) {
        return Where(Number) + ": " + Signature + " bytes at offset " + std::to_string(Offset) +
               " where offset " + std::to_string(Bytes.size()) + " was due";
      }
      // Tested before the insert, so a table never grows beyond the limit.
      if (!RangeInside(Bytes.size(), Row.size(), ACPI_TABLE_MAX)) {
        return Where(Number) + ": " + Signature + " runs past " + SizeText(ACPI_TABLE_MAX);
      }
      Bytes.insert(Bytes.end(), Row.begin(), Row.end());
    } else if (!Any) {
      // acpidump may print a banner before the first table.
      continue;
    } else {
      return Where(Number) + ": neither a table's heading nor a line of its bytes: \"" + Line.substr(0, 60) +
             "\"";
    }
  }
  // The last table has no heading after it to close it.
  std::string Why = Finish();
  if (!Why.empty()) {
    return Why;
  }
  if (!Any) {
    return Source + ": no table in it: not acpidump's text (\"SIGN @ 0x...\" then lines of bytes)";
  }
  return "";
}

// Writes what ParseAcpiDump reads back. The address is all zeros, which is enough because the
// parser checks its digits and drops the value.
std::string AcpiDumpText(const std::vector<AcpiTable> &Tables) {
  std::string Out;
  for (const AcpiTable &T : Tables) {
    Out += T.Signature + " @ 0x0000000000000000\n";
    for (size_t Row = 0; Row < T.Bytes.size(); Row += DUMP_BYTES_PER_LINE) {
      char Text[16];
      // Four digits are the minimum, not the limit: row 16 prints as 0010, and rows from 65536 on
      // simply get wider.
      std::snprintf(Text, sizeof(Text), "    %04zX:", Row);
      std::string Line = Text, Ascii;
      for (size_t I = Row; I < Row + DUMP_BYTES_PER_LINE; I++) {
        if (I < T.Bytes.size()) {
          std::snprintf(Text, sizeof(Text), " %02X", T.Bytes[I]);
          Line += Text;
          Ascii += (T.Bytes[I] >= 0x20 && T.Bytes[I] < 0x7F) ? (char)T.Bytes[I] : '.';
        } else {
          // Blank cells keep the printable column aligned in a short last row, and the run of
          // spaces is where DataLine stops reading bytes.
          Line += "   ";
        }
      }
      Out += Line + "  " + Ascii + "\n";
    }
    Out += "\n";
  }
  return Out;
}

std::string ReadAcpiTables(const std::string &Path, std::vector<AcpiTable> *Tables) {
  std::error_code Error;
  // A path that cannot be examined counts as no directory here, and the file read further down
  // then deals with it.
  if (fs::is_directory(Path, Error)) {
    std::vector<fs::path> Files;
    for (fs::directory_iterator It(Path, Error), End; !Error && It != End; It.increment(Error)) {
      if (IsRegularFile(It->path())) {
        Files.push_back(It->path());
      }
      // Counting during the listing stops a huge folder early, before any file is read.
      if (Files.size() > ACPI_FOLDER_MAX_TABLES) {
        return "more than " + std::to_string(ACPI_FOLDER_MAX_TABLES) + " files in a folder of tables";
      }
    }
    if (Error) {
      return Error.message();
    }
    if (Files.empty()) {
      return "a folder without a table file in it";
    }
    // Directory order is unspecified. Sorting by name makes the result repeatable, and
    // NamespaceTables later keeps this order for the SSDTs.
    std::sort(Files.begin(), Files.end());
    for (const fs::path &File : Files) {
      std::vector<uint8_t> Bytes;
      // Each file in a folder must be one binary table; acpidump text is not tried here. The first
      // bad file ends the read, with the tables of earlier files already added.
      std::string Why = ReadBoundedFile(File.string(), ACPI_TABLE_MAX, "an ACPI table file", &Bytes);
      if (Why.empty()) {
        Why = CheckAcpiTable(Bytes);
      }
      if (!Why.empty()) {
        return File.filename().string() + ": " + Why;
      }
      Tables->push_back({File.string(), SignatureOf(Bytes), Bytes});
    }
    return "";
  }
  std::vector<uint8_t> Bytes;
  // The format is unknown until the bytes are in, so the larger text limit applies to a single
  // binary table too.
  std::string Why = ReadBoundedFile(Path, ACPI_DUMP_TEXT_MAX, "an ACPI table or acpidump file", &Bytes);
  if (!Why.empty()) {
    return Why;
  }
  // A binary table starts with its signature and gives its own length; anything else is
  // read as acpidump's text.
  bool Control = std::any_of(Bytes.begin(), Bytes.begin() + std::min<size_t>(Bytes.size(), HEADER_SIZE),
                             [](uint8_t C) { return C < '\t' || (C > '\r' && C < ' '); });
  // Control bytes near the start point to a binary table, as the upper bytes of a small length are
  // zero. Failing that, the byte after the signature decides: a heading such as "DSDT @ 0x" has a
  // space there.
  bool Binary = Control || IsRsdp(Bytes) ||
                (RangeInside(0, HEADER_SIZE, Bytes.size()) &&
                 std::all_of(Bytes.begin(), Bytes.begin() + SIGNATURE_SIZE, SignatureCharacter) &&
                 Bytes[SIGNATURE_SIZE] != ' ');
  if (Binary) {
    // Once taken for binary, a table that fails is not retried as text, so the message names the
    // real defect, such as a wrong length.
    Why = CheckAcpiTable(Bytes);
    if (!Why.empty()) {
      return Why;
    }
    Tables->push_back({Path, SignatureOf(Bytes), Bytes});
    return "";
  }
  // A separate list numbers this file's tables from 1 and keeps a dump that fails halfway from
  // adding anything to *Tables.
  std::vector<AcpiTable> Parsed;
  Why = ParseAcpiDump(std::string(Bytes.begin(), Bytes.end()), Path, &Parsed);
  if (!Why.empty()) {
    // The path leads the caller's message already.
    return Why.compare(0, Path.size(), Path) == 0 ? Why.substr(std::min(Why.size(), Path.size() + 2)) : Why;
  }
  Tables->insert(Tables->end(), Parsed.begin(), Parsed.end());
  return "";
}

// Ordered receives pointers into Tables, so Tables must outlive them and must not be resized
// meanwhile. On an error Ordered is left empty.
std::string NamespaceTables(const std::vector<AcpiTable> &Tables, std::vector<const AcpiTable *> *Ordered) {
  Ordered->clear();
  const AcpiTable *Dsdt = nullptr;
  for (const AcpiTable &T : Tables) {
    if (T.Signature == "DSDT") {
      if (Dsdt != nullptr) {
        return "two DSDTs (" + Dsdt->Source + " and " + T.Source + "); a namespace is loaded from one";
      }
      Dsdt = &T;
    }
  }
  if (Dsdt == nullptr) {
    return Tables.empty() ? "no tables"
                          : "no DSDT among the tables; the namespace is loaded from the DSDT first";
  }
  Ordered->push_back(Dsdt);
  // A second pass lets an SSDT listed ahead of the DSDT still load after it. Tables with other
  // signatures are left out.
  for (const AcpiTable &T : Tables) {
    if (T.Signature == "SSDT") {
      Ordered->push_back(&T);
    }
  }
  return "";
}

} // namespace df
