// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading the platform's ACPI tables: acpidump text, binary table files and folders of them.
#include "AcpiTables.h"

#include "Aml.h"
#include "Bounds.h"
#include "FileRead.h"
#include "SsdtPatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr size_t RSDP_SIGNATURE_SIZE = 8;
constexpr size_t RSDP_V1_SIZE = 20;
// Byte 15 lies inside the 20 bytes both RSDP layouts share, so CheckRsdp can read the revision
// before it knows which layout the rest follows.
constexpr size_t RSDP_REVISION_OFFSET = 15;
constexpr size_t RSDP_LENGTH_OFFSET = 20;
constexpr size_t RSDP_V2_SIZE = 36;
// The FACS has a signature and a length but no checksum.
constexpr size_t FACS_MIN_SIZE = 64;
// Both directions use this row length: DataLine stops after 16 bytes, so the printable column is
// not read as data, and AcpiDumpText writes rows of 16.
constexpr size_t DUMP_BYTES_PER_LINE = 16;
constexpr size_t ADDRESS_DIGITS_MAX = 16; // "SSDT @ 0x00000000BFF7A000"
constexpr size_t SHOWN_LINE_MAX = 60;     // of a line that is neither heading nor bytes
constexpr size_t SHOWN_START = 16;        // of a file that is no table

// Callers have checked that the bytes are there.
uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return AmlRead32(Bytes.data() + Offset);
}

// The sum is kept modulo 256, and a table with a valid checksum byte sums to 0. Length must not
// exceed the size of Bytes; callers compare the two first.
uint8_t Sum(const std::vector<uint8_t> &Bytes, size_t Length) {
  return AcpiByteSum(Bytes.data(), Length);
}

// A signature is four bytes of data ("ASF!", "SSDT"), not an ACPI name: any printable
// ASCII. A binary table's length field holds a byte below 0x20 for any table this
// reader accepts (under 16 MiB), which is what tells it from acpidump's text.
bool SignatureCharacter(uint8_t C) {
  return C >= 0x20 && C < 0x7F;
}

// Makes the first Count bytes fit for a message by writing anything outside printable ASCII as
// \xHH: the bytes 41 00 become "A\x00". Count may be larger than the input, which then ends the
// loop.
std::string Printable(const std::vector<uint8_t> &Bytes, size_t Count) {
  std::string Out;
  for (size_t I = 0; I < Count && I < Bytes.size(); I++) {
    // A byte of 0x80 or more fails the test below whether char is signed (it is negative) or
    // unsigned (it is above 0x7E), so it is escaped either way.
    char C = (char)Bytes[I];
    Out += (C >= 0x20 && C < 0x7F) ? std::string(1, C) : "\\x" + [&] {
      char H[4];
      std::snprintf(H, sizeof(H), "%02X", Bytes[I]);
      return std::string(H);
    }();
  }
  return Out;
}

// The first four characters, "RSD ", would pass as an ordinary table signature. CheckAcpiTable and
// SignatureOf therefore ask this before they treat the bytes as a table with the common header.
bool IsRsdp(const std::vector<uint8_t> &Bytes) {
  return RangeInside(0, RSDP_SIGNATURE_SIZE, Bytes.size()) &&
         std::equal(Bytes.begin(), Bytes.begin() + RSDP_SIGNATURE_SIZE, RSDP_SIGNATURE);
}

// Returns "" for a sound RSDP. Below revision 2 the size must be exactly 20 bytes; from revision 2
// the stored length must equal the size and be at least 36.
std::string CheckRsdp(const std::vector<uint8_t> &Bytes) {
  if (!RangeInside(0, RSDP_V1_SIZE, Bytes.size())) {
    return "an RSDP of " + std::to_string(Bytes.size()) + " bytes, shorter than its 20-byte layout";
  }
  // This sum covers 20 bytes for revision 2 as well; the longer layout is summed a second time,
  // over its whole length, further down.
  if (Sum(Bytes, RSDP_V1_SIZE) != 0) {
    return "the RSDP's checksum over its first 20 bytes does not sum to zero";
  }
  size_t Length = RSDP_V1_SIZE;
  if (Bytes[RSDP_REVISION_OFFSET] >= 2) {
    // A file of 20 to 23 bytes passes the size test above but ends before the four length bytes at
    // 20..23 do, so the read needs its own check.
    if (!RangeInside(RSDP_LENGTH_OFFSET, 4, Bytes.size())) {
      return "a revision-2 RSDP without its length";
    }
    Length = Le32(Bytes, RSDP_LENGTH_OFFSET);
    // Equality with the size is also what keeps the second Sum within the vector, since Length
    // comes from the data.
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

// An RSDP is reported under the four-letter name "RSDP", so a dump must head it that way for
// ParseAcpiDump's comparison to hold. Input shorter than four bytes yields the characters there
// are.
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

// "DSDT @ 0x00000000BFF7A000" (address 0 when the tables came from files): the
// signature, or "". Line has no line end and no trailing blanks.
std::string TableHeading(const std::string &Line) {
  // AT is 4 and DIGITS is 9, so a heading has 10 to 25 characters: "DSDT @ 0x00000000BFF7A000" is
  // 4 + 5 + 16 = 25. The length test runs first, which keeps the later indexing inside the line.
  constexpr size_t AT = SIGNATURE_SIZE, DIGITS = SIGNATURE_SIZE + 5; // " @ 0x"
  if (Line.size() <= DIGITS || Line.size() > DIGITS + ADDRESS_DIGITS_MAX ||
      Line.compare(AT, 5, " @ 0x") != 0) {
    return "";
  }
  for (size_t I = 0; I < SIGNATURE_SIZE; I++) {
    if (!SignatureCharacter((uint8_t)Line[I])) {
      return "";
    }
  }
  for (size_t I = DIGITS; I < Line.size(); I++) {
    if (HexDigit(Line[I]) < 0) {
      return "";
    }
  }
  return Line.substr(0, SIGNATURE_SIZE);
}

// "  0010: 01 02 ... 10  ascii": the offset and bytes; false when the line is no data line.
bool DataLine(const std::string &Line, uint64_t *Offset, std::vector<uint8_t> *Bytes) {
  // Trace of "    0010: 41 42  AB": At is 4, Colon is 8, the offset is 0x10 = 16, and the bytes
  // are 0x41 and 0x42. The offset may have up to eight hex digits. The first colon is the one that
  // counts, so a colon in the printable column does no harm.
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
  // An offset with no bytes after it is no data line; ParseAcpiDump then treats it as stray text.
  return !Bytes->empty();
}

// Why a folder's entry is no table file to read, or "" when it is a regular file (itself
// or through a symbolic link).
std::string NotATableFile(const fs::path &Path) {
  struct stat Link {
  }, Target{};
  // lstat describes the entry itself, so that a link can be named with its target in the message;
  // the stat further down follows the link and judges what it leads to.
  if (lstat(Path.c_str(), &Link) != 0) {
    return std::strerror(errno);
  }
  std::string Through;
  if (S_ISLNK(Link.st_mode)) {
    std::error_code Error;
    fs::path To = fs::read_symlink(Path, Error);
    Through = "a symbolic link to " + EscapeInvalidUtf8(To.string()) + ", ";
  }
  if (stat(Path.c_str(), &Target) != 0) {
    // errno is copied at once because building the strings below may make library calls that
    // change it.
    int Error = errno;
    return Error == ELOOP    ? Through + "which loops"
           : Error == ENOENT ? Through + "which leads nowhere"
                             : Through + std::strerror(Error);
  }
  mode_t Mode = Target.st_mode;
  if (S_ISREG(Mode)) {
    return "";
  }
  return Through + (S_ISDIR(Mode)    ? "a folder (a folder of tables is read one level deep)"
                    : S_ISFIFO(Mode) ? "a FIFO"
                    : S_ISCHR(Mode)  ? "a character device"
                    : S_ISBLK(Mode)  ? "a block device"
                    : S_ISSOCK(Mode) ? "a socket"
                                     : "not a regular file");
}

// Name order with each run of digits taken by its value: "ssdt2.dat" before
// "ssdt10.dat", as acpidump -b numbers the tables it writes.
bool NaturalLess(const std::string &A, const std::string &B) {
  // Walks both names together, comparing runs of digits as numbers and other characters as bytes.
  // For "ssdt2.dat" and "ssdt10.dat" the runs are "2" and "10"; the shorter one is the smaller
  // number, so the first name sorts first.
  size_t I = 0, J = 0;
  auto Digit = [](char C) { return C >= '0' && C <= '9'; };
  while (I < A.size() && J < B.size()) {
    if (Digit(A[I]) && Digit(B[J])) {
      size_t EndA = I, EndB = J;
      while (EndA < A.size() && Digit(A[EndA])) {
        EndA++;
      }
      while (EndB < B.size() && Digit(B[EndB])) {
        EndB++;
      }
      // Leading zeros are skipped, and the search is clamped to the end of the run because it may
      // stop beyond it or find nothing. A run of zeros alone becomes the empty string, the
      // smallest number.
      size_t ZeroA = A.find_first_not_of('0', I), ZeroB = B.find_first_not_of('0', J);
      ZeroA = std::min(ZeroA, EndA), ZeroB = std::min(ZeroB, EndB);
      std::string NumberA = A.substr(ZeroA, EndA - ZeroA), NumberB = B.substr(ZeroB, EndB - ZeroB);
      // Without leading zeros the longer run is the larger number, and equal lengths compare as
      // text. No conversion to an integer takes place, so a run of digits of whatever length
      // cannot overflow.
      if (NumberA.size() != NumberB.size()) {
        return NumberA.size() < NumberB.size();
      }
      if (NumberA != NumberB) {
        return NumberA < NumberB;
      }
      I = EndA, J = EndB;
      continue;
    }
    if (A[I] != B[J]) {
      return (unsigned char)A[I] < (unsigned char)B[J];
    }
    I++, J++;
  }
  // One name ran out first. If it was A, B still has characters and A comes first.
  if ((I < A.size()) != (J < B.size())) {
    return J < B.size();
  }
  return A < B; // "ssdt01" and "ssdt1": the same number, an order all the same
}

std::string TooManyTables() {
  return "more than " + std::to_string(ACPI_MAX_TABLES) +
         " tables (the bound this reader sets: a real machine has a few dozen, the largest a few hundred)";
}

} // namespace

std::string AcpiTable::OemTableId() const {
  // RSDP and FACS do not use the common header, so the bytes at this offset mean something else in
  // them.
  if (Signature == "RSDP" || Signature == "FACS" ||
      !RangeInside(OEM_TABLE_ID_OFFSET, OEM_TABLE_ID_SIZE, Bytes.size())) {
    return "";
  }
  std::string Id(Bytes.begin() + OEM_TABLE_ID_OFFSET,
                 Bytes.begin() + OEM_TABLE_ID_OFFSET + OEM_TABLE_ID_SIZE);
  while (!Id.empty() && (Id.back() == ' ' || Id.back() == '\0')) {
    Id.pop_back();
  }
  return Id;
}

bool IsDriverTable(const AcpiTable &T) {
  if (T.Signature != "SSDT" || !RangeInside(OEM_TABLE_ID_OFFSET, OEM_TABLE_ID_SIZE, T.Bytes.size())) {
    return false;
  }
  // The eight bytes are compared as one number with their padding, not as the trimmed text
  // OemTableId returns, so an ID that differs in its padding does not match a rule.
  uint64_t Id = AmlRead64(T.Bytes.data() + OEM_TABLE_ID_OFFSET);
  return std::any_of(std::begin(SSDT_RULES), std::end(SSDT_RULES),
                     [&](const SSDT_RULE &Rule) { return Rule.OemTableId == Id; });
}

std::string TableName(const AcpiTable &T) {
  std::string Id = T.OemTableId();
  return T.Signature +
         (Id.empty() ? "" : " " + Printable(std::vector<uint8_t>(Id.begin(), Id.end()), Id.size())) + " (" +
         T.Source + ")";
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
  // This minimum also covers the length field, so the read of Length below needs no further check.
  size_t Header = Facs ? FACS_MIN_SIZE : HEADER_SIZE;
  if (!RangeInside(0, Header, Bytes.size())) {
    return "not an ACPI table: " + std::to_string(Bytes.size()) + " bytes, shorter than a " + Signature +
           "'s " + std::to_string(Header) + "-byte header (it starts with \"" +
           Printable(Bytes, SHOWN_START) + "\")";
  }
  uint32_t Length = Le32(Bytes, LENGTH_OFFSET);
  // Worked example: a text file starting "DSDT @ 0x" has " @ 0" where the length belongs, the
  // bytes 20 40 20 30, which read as 0x30204020 = 807419936. That is far past 16 MiB.
  if (Length > ACPI_TABLE_MAX) {
    // Text, most likely: its characters are no length.
    return "not an ACPI table: its header would give a length of " + std::to_string(Length) +
           " bytes, past the " + SizeText(ACPI_TABLE_MAX) + " of any table (it starts with \"" +
           Printable(Bytes, SHOWN_START) + "\")";
  }
  // The size must match exactly, so trailing bytes are refused like missing ones. This also bounds
  // the checksum below.
  if (Length != Bytes.size()) {
    return "the " + Signature + " header gives a length of " + std::to_string(Length) + " bytes, there are " +
           std::to_string(Bytes.size()) + (Length > Bytes.size() ? " (truncated)" : "");
  }
  if (!Facs && Sum(Bytes, Length) != 0) {
    char Text[8];
    std::snprintf(Text, sizeof(Text), "0x%02X", Sum(Bytes, Length));
    return "the " + Signature + "'s checksum does not sum to zero (the bytes sum to " + std::string(Text) +
           ")";
  }
  return "";
}

std::string ParseAcpiDump(const std::string &Text, const std::string &Source,
                          std::vector<AcpiTable> *Tables) {
  // Tables may already hold tables of earlier files. First lets messages number this dump's tables
  // from 1. On an error the tables finished so far stay in the vector; ReadAcpiTables cuts them
  // off again.
  const size_t First = Tables->size();
  size_t Number = 0, HeadingLine = 0;
  // An empty Signature means that no table is open. Signature and Bytes together are the table
  // being collected, from its heading until Finish runs.
  std::string Signature;
  std::vector<uint8_t> Bytes, Row;
  auto Where = [&](size_t At) { return Source + ", line " + std::to_string(At); };
  // "table 7 (SSDT CPUSSDT, line 151)": the table by its place in the dump.
  auto Place = [&]() {
    AcpiTable Partial{"", Signature, Bytes};
    std::string Id = Partial.OemTableId();
    return "table " + std::to_string(Tables->size() - First + 1) + " (" + Signature +
           (Id.empty() ? "" : " " + Printable(std::vector<uint8_t>(Id.begin(), Id.end()), Id.size())) +
           ", line " + std::to_string(HeadingLine) + ")";
  };
  // Closes the open table: checks it whole, compares its own signature with the heading's, and
  // appends it. It runs at the next heading and once more at the end of the text, and does nothing
  // when no table is open.
  auto Finish = [&]() -> std::string {
    if (Signature.empty()) {
      return "";
    }
    std::string Why = CheckAcpiTable(Bytes);
    if (Why.empty() && SignatureOf(Bytes) != Signature) {
      Why = "the table is headed " + Signature + " but its signature is " + SignatureOf(Bytes);
    }
    if (!Why.empty()) {
      return Source + ", " + Place() + ": " + Why;
    }
    Tables->push_back(
        {Source + ", table " + std::to_string(Tables->size() - First + 1) + " (" + Signature + ")", Signature,
         Bytes});
    Signature.clear();
    Bytes.clear();
    return "";
  };
  bool Any = false;
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find('\n', Start);
    End = End == std::string::npos ? Text.size() : End;
    std::string Line = Text.substr(Start, End - Start);
    // For a last line without a line end this steps past the text's size and ends the loop.
    Start = End + 1;
    Number++;
    // CRLF line ends and trailing blanks are how some copies of a dump arrive.
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ' || Line.back() == '\t')) {
      Line.pop_back();
    }
    if (Line.empty()) {
      continue;
    }
    std::string Heading = TableHeading(Line);
    uint64_t Offset = 0;
    if (!Heading.empty()) {
      std::string Why = Finish();
      if (!Why.empty()) {
        return Why;
      }
      // The bound is tested before the new table opens and counts tables from earlier files too,
      // so the 2049th heading is refused before its bytes are collected.
      if (Tables->size() - First >= ACPI_MAX_TABLES || Tables->size() >= ACPI_MAX_TABLES) {
        return Where(Number) + ": " + TooManyTables();
      }
      Signature = Heading;
      HeadingLine = Number;
      Any = true;
    } else if (DataLine(Line, &Offset, &Row)) {
      if (Signature.empty()) {
        return Where(Number) + ": table bytes before any table's heading (\"SIGN @ 0x...\")";
      }
      // Rows must follow without a gap: after two full rows 32 bytes are held and the next offset
      // must be 0x20. A row lost or repeated is thus reported at its own line, not as a bad
      // checksum later.
      if (Offset != Bytes.size()) {
        return Where(Number) + ", " + Place() + ": bytes at offset " + std::to_string(Offset) +
               " where offset " + std::to_string(Bytes.size()) + " was due";
      }
      if (!RangeInside(Bytes.size(), Row.size(), ACPI_TABLE_MAX)) {
        return Where(Number) + ", " + Place() + ": the table runs past " + SizeText(ACPI_TABLE_MAX);
      }
      Bytes.insert(Bytes.end(), Row.begin(), Row.end());
    } else if (!Any) {
      // acpidump may print a banner before the first table.
      continue;
    } else {
      std::vector<uint8_t> Shown(Line.begin(), Line.begin() + std::min(Line.size(), SHOWN_LINE_MAX));
      return Where(Number) + ": neither a table's heading nor a line of its bytes: \"" +
             Printable(Shown, Shown.size()) + "\"";
    }
  }
  // No heading follows the last table, so the end of the text has to close it.
  std::string Why = Finish();
  if (!Why.empty()) {
    return Why;
  }
  if (!Any) {
    return Source + ": no table in it: not acpidump's text (\"SIGN @ 0x...\" then lines of bytes)";
  }
  return "";
}

// Writes what ParseAcpiDump reads back. The address is written as zero, and a blank line separates
// the tables; the reader skips blank lines.
std::string AcpiDumpText(const std::vector<AcpiTable> &Tables) {
  std::string Out;
  for (const AcpiTable &T : Tables) {
    Out += T.Signature + " @ 0x0000000000000000\n";
    for (size_t Row = 0; Row < T.Bytes.size(); Row += DUMP_BYTES_PER_LINE) {
      char Text[16];
      std::snprintf(Text, sizeof(Text), "    %04zX:", Row);
      std::string Line = Text, Ascii;
      for (size_t I = Row; I < Row + DUMP_BYTES_PER_LINE; I++) {
        if (I < T.Bytes.size()) {
          std::snprintf(Text, sizeof(Text), " %02X", T.Bytes[I]);
          Line += Text;
          Ascii += (T.Bytes[I] >= 0x20 && T.Bytes[I] < 0x7F) ? (char)T.Bytes[I] : '.';
        } else {
          // A short last row is padded so that its printable column lines up. DataLine stops at
          // the padding because no hex digit follows the space.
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
  // Remembers how many tables were there before, so that Refuse can drop what this call appended:
  // after a failure the caller's vector is as long as it was.
  const size_t First = Tables->size();
  auto Refuse = [&](const std::string &Why) {
    Tables->resize(First);
    return Why;
  };
  std::error_code Error;
  if (fs::is_directory(Path, Error)) {
    std::vector<std::string> Names;
    for (fs::directory_iterator It(Path, Error), End; !Error && It != End; It.increment(Error)) {
      Names.push_back(It->path().filename().string());
      // Entries are counted before a single file is read. Nothing has been appended at this point,
      // so there is nothing to undo.
      if (Names.size() + First > ACPI_MAX_TABLES) {
        return TooManyTables();
      }
    }
    if (Error) {
      return Error.message();
    }
    if (Names.empty()) {
      return "a folder without a table file in it";
    }
    // A directory iterator gives entries in no particular order. Sorting makes the result
    // repeatable, and NamespaceTables keeps this order for the SSDTs.
    std::sort(Names.begin(), Names.end(), NaturalLess);
    for (const std::string &Name : Names) {
      fs::path File = fs::path(Path) / Name;
      std::string Why = NotATableFile(File);
      std::vector<uint8_t> Bytes;
      if (!Why.empty()) {
        Why += ": a folder of tables holds table files only";
      } else {
        Why = ReadBoundedFile(File.string(), ACPI_TABLE_MAX, "an ACPI table file", &Bytes);
      }
      if (Why.empty()) {
        Why = CheckAcpiTable(Bytes);
      }
      if (!Why.empty()) {
        return Refuse(EscapeInvalidUtf8(Name) + ": " + Why);
      }
      Tables->push_back({File.string(), SignatureOf(Bytes), Bytes});
    }
    return "";
  }
  if (First >= ACPI_MAX_TABLES) {
    return TooManyTables();
  }
  std::vector<uint8_t> Bytes;
  std::string Why = ReadBoundedFile(Path, ACPI_DUMP_TEXT_MAX, "an ACPI table or acpidump file", &Bytes);
  if (!Why.empty()) {
    return Why;
  }
  // A control byte other than tab to carriage return among the first 36 bytes means a binary
  // table. A table of 0x1234 bytes has 00 00 at the top of its length, which decides it. An empty
  // file counts as text, and the parser then reports no table in it.
  bool Binary = std::any_of(Bytes.begin(), Bytes.begin() + std::min<size_t>(Bytes.size(), HEADER_SIZE),
                            [](uint8_t C) { return C < '\t' || (C > '\r' && C < ' '); });
  if (Binary) {
    Why = CheckAcpiTable(Bytes);
    if (!Why.empty()) {
      return Why;
    }
    Tables->push_back({Path, SignatureOf(Bytes), Bytes});
    return "";
  }
  Why = ParseAcpiDump(std::string(Bytes.begin(), Bytes.end()), Path, Tables);
  if (!Why.empty()) {
    // The path leads the caller's message already.
    return Refuse(Why.compare(0, Path.size(), Path) == 0 ? Why.substr(std::min(Why.size(), Path.size() + 2))
                                                         : Why);
  }
  return "";
}

// Ordered receives pointers into Tables, so they hold as long as that vector is neither changed
// nor destroyed. The DSDT goes first wherever it stood; tables that are neither DSDT nor SSDT are
// left out.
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
  for (const AcpiTable &T : Tables) {
    if (T.Signature == "SSDT") {
      Ordered->push_back(&T);
    }
  }
  return "";
}

} // namespace df
