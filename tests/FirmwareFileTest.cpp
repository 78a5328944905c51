// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware files and the image builder: the bytes the writer makes, checked against
// values worked out by hand; the built OVMF image read by UEFIExtract, an independent
// reader; and every refusal of `dffv insert` on small images made with the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "CommandSupport.h"
#include "FfsWriter.h"
#include "FvVolume.h"
#include "ImageBuilder.h"
#include "Lzma.h"

namespace df::fv {
namespace {

namespace fs = std::filesystem;

// Joins the parts in the order given with nothing between them, so that a volume following another
// starts exactly at the first one's length.
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) {
    Out.insert(Out.end(), P.begin(), P.end());
  }
  return Out;
}

// Each byte becomes two uppercase digits and a space, so every expected string ends in a space.
// Byte needs four characters: two digits, the space and the NUL.
std::string HexOf(const Bytes &B) {
  std::string Text;
  char Byte[4];
  for (uint8_t V : B) {
    std::snprintf(Byte, sizeof(Byte), "%02X ", V);
    Text += Byte;
  }
  return Text;
}

// In storage order this GUID is one 0x01 byte and fifteen zeros, so a file of this name adds just
// 1 to the header sums worked out below.
const Guid ONE = Guid::Parse("00000001-0000-0000-0000-000000000000");
const Guid PLATFORM_TABLE = Guid::Parse("3724CF01-00C2-9762-11B3-0EA8AA897200");
const Guid DRIVER_GUID = Guid::Parse("82EC4654-3F5F-4640-BF19-8C453A412331");
const Guid SSDT_FILE_GUID = Guid::Parse("5B2A9E41-7C3D-4E8F-9A61-3D52C81E07B4");

// ---- Bytes worked out by hand ------------------------------------------------------------

TEST(FirmwareFileBytes, GuidTextAndStorageOrder) {
  // The first three fields are stored little-endian and the last eight bytes in text order:
  // 3724CF01 becomes 01 CF 24 37 and 00C2 becomes C2 00, while 11B3 stays 11 B3.
  EXPECT_EQ(HexOf(Bytes(PLATFORM_TABLE.Bytes.begin(), PLATFORM_TABLE.Bytes.end())),
            "01 CF 24 37 C2 00 62 97 11 B3 0E A8 AA 89 72 00 ");
  // Braces and lowercase digits are accepted on input, but ToString gives the plain uppercase
  // form.
  EXPECT_EQ(Guid::Parse("{3724cf01-00c2-9762-11b3-0ea8aa897200}"), PLATFORM_TABLE);
  EXPECT_EQ(PLATFORM_TABLE.ToString(), "3724CF01-00C2-9762-11B3-0EA8AA897200");
  // In order: nothing at all, one digit too few, one too many, a wrong separator, and a letter
  // that is not a hex digit.
  for (const char *Bad : {"", "3724CF01-00C2-9762-11B3-0EA8AA89720", "3724CF01-00C2-9762-11B3-0EA8AA8972000",
                          "3724CF01+00C2-9762-11B3-0EA8AA897200", "3724CF0G-00C2-9762-11B3-0EA8AA897200"}) {
    EXPECT_THROW(Guid::Parse(Bad), FvError) << Bad;
  }
}

TEST(FirmwareFileBytes, SmallSections) {
  // A section starts with a 24-bit little-endian size that counts its own 4-byte header, then the
  // type. Three raw bytes give 4 + 3 = 7; "Ab" gives 4 + 2 * 2 + 2 for the NUL = 0x0A; the version
  // adds two bytes of build number, 4 + 2 + 8 = 0x0E. No padding is counted, so a size need not be
  // a multiple of four.
  struct Case {
    const char *What;
    Bytes Made;
    const char *Expected;
  } Cases[] = {
      {"raw", Section(SECTION_RAW, {1, 2, 3}), "07 00 00 19 01 02 03 "},
      {"PE32", Section(SECTION_PE32, {'M', 'Z'}), "06 00 00 10 4D 5A "},
      {"UI, UCS-2 and NUL", UserInterfaceSection("Ab"), "0A 00 00 15 41 00 62 00 00 00 "},
      {"version: build number, then UCS-2 and NUL", VersionSection(0x0102, "1.0"),
       "0E 00 00 14 02 01 31 00 2E 00 30 00 00 00 "},
      {"empty raw", Section(SECTION_RAW, {}), "04 00 00 19 "},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(HexOf(C.Made), C.Expected) << C.What;
  }
  // A control character is refused just as a non-ASCII one is, instead of being stored in the
  // name.
  EXPECT_THROW(UserInterfaceSection("tab\there"), FvError);
}

TEST(FirmwareFileBytes, DependencyExpressions) {
  const std::string G = HexOf(Bytes(PLATFORM_TABLE.Bytes.begin(), PLATFORM_TABLE.Bytes.end()));
  const std::string One = HexOf(Bytes(ONE.Bytes.begin(), ONE.Bytes.end()));
  // The expression is postfix: every GUID after the first is pushed and at once joined to the
  // result so far by AND. N protocols thus take N - 1 ANDs and leave one value for END, and an
  // empty list needs an explicit TRUE to leave one at all.
  struct Case {
    std::vector<Guid> Protocols;
    std::string Expected;
  } Cases[] = {
      {{}, "06 08 "},                                              // TRUE END
      {{PLATFORM_TABLE}, "02 " + G + "08 "},                       // PUSH END
      {{PLATFORM_TABLE, ONE}, "02 " + G + "02 " + One + "03 08 "}, // PUSH PUSH AND END
      {{PLATFORM_TABLE, ONE, ONE}, "02 " + G + "02 " + One + "03 02 " + One + "03 08 "},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(HexOf(DepexAllOf(C.Protocols)), C.Expected) << C.Protocols.size() << " protocols";
  }
  EXPECT_EQ(HexOf(DepexBuilder().True().End().Build()), "06 08 ");
}

// Header checksum by hand: name 0x01 + type + attributes + size; the checksum makes the
// header sum to zero with the state and file checksum taken as zero.
TEST(FirmwareFileBytes, SmallFileHeader) {
  // The 16 name bytes open the header. After them come the header checksum at 16, the file
  // checksum at 17, type at 18, attributes at 19, the 24-bit size at 20 and the state at 23; the
  // expected strings follow that order.
  const std::string Name = "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
  struct Case {
    const char *What;
    Bytes Made;
    std::string Expected;
  } Cases[] = {
      // 0x01 + 0x02 + 0x1B = 0x1E -> 0xE2; no checksum attribute -> 0xAA; polarity 1 -> 0xF8
      {"freeform, polarity 1", FfsFile(ONE, FILE_TYPE_FREEFORM, {0xAB, 0xCD, 0xEF}),
       Name + "E2 AA 02 00 1B 00 00 F8 AB CD EF "},
      {"polarity 0 stores the state bits as set",
       FfsFile(ONE, FILE_TYPE_FREEFORM, {0xAB, 0xCD, 0xEF}, 0, false),
       Name + "E2 AA 02 00 1B 00 00 07 AB CD EF "},
      // 0x01 + 0x02 + 0x40 + 0x1B = 0x5E -> 0xA2; data 0xAB + 0xCD + 0xEF = 0x267 -> 0x99
      {"checksum attribute", FfsFile(ONE, FILE_TYPE_FREEFORM, {0xAB, 0xCD, 0xEF}, FFS_ATTRIB_CHECKSUM),
       Name + "A2 99 02 40 1B 00 00 F8 AB CD EF "},
      // 0x01 + 0x07 + 0x18 = 0x20 -> 0xE0
      {"empty driver", FfsFile(ONE, FILE_TYPE_DRIVER, {}), Name + "E0 AA 07 00 18 00 00 F8 "},
  };
  // The first two cases differ in the state byte alone, 0xF8 being the complement of 0x07. Their
  // header checksum is the same 0xE2, since the state is left out of that sum.
  for (const Case &C : Cases) {
    EXPECT_EQ(HexOf(C.Made), C.Expected) << C.What;
  }
}

TEST(FirmwareFileBytes, SectionsAreFourAlignedInTheFile) {
  // A 5-byte raw section, three zero bytes, a 6-byte raw section; nothing after the last.
  const Bytes File = FreeformFile(ONE, {{0x11}, {0x22, 0x33}});
  ASSERT_EQ(File.size(), 24u + 14u);
  // The size field counts the 24-byte header as well as the data: 24 + 14 = 38 = 0x26.
  EXPECT_EQ(HexOf(Bytes(File.begin() + 20, File.begin() + 23)), "26 00 00 ");
  EXPECT_EQ(HexOf(Bytes(File.begin() + 24, File.end())), "05 00 00 19 11 00 00 00 06 00 00 19 22 33 ");
  const std::vector<FvSection> Sections = ParseSections(File.data() + 24, File.size() - 24, "file");
  ASSERT_EQ(Sections.size(), 2u);
  // Section offsets count from the start of the file's data, not of the file. The first section
  // ends at 5 and the next begins at the following multiple of four, 8.
  EXPECT_EQ(Sections[1].Offset, 8u);
}

TEST(FirmwareFileBytes, DriverFileSectionOrder) {
  const Bytes File = DriverFile(ONE, "D", "1.0", {PLATFORM_TABLE}, {'M', 'Z', 0});
  const std::vector<FvSection> Sections = ParseSections(File.data() + 24, File.size() - 24, "driver");
  // Types are gathered into a vector so that one comparison checks both the order and the number
  // of sections, before the lines below index into them.
  std::vector<uint8_t> Types;
  for (const FvSection &S : Sections) {
    Types.push_back(S.Type);
  }
  EXPECT_EQ(Types,
            (std::vector<uint8_t>{SECTION_DXE_DEPEX, SECTION_PE32, SECTION_USER_INTERFACE, SECTION_VERSION}));
  EXPECT_EQ(Sections[0].Size, 4u + 18u); // PUSH GUID END
  EXPECT_EQ(Sections[1].Offset, 24u);    // 22 rounded up to 4
  EXPECT_EQ(Sections[2].Offset, 32u);    // PE32 of 7 bytes at 24 ends at 31
}

TEST(FirmwareFileBytes, FilesAreEightAlignedInTheVolumeWithErasePadding) {
  const Bytes A = FfsFile(ONE, FILE_TYPE_FREEFORM, {0xAB, 0xCD, 0xEF}); // 0x1B bytes
  const Bytes B = FfsFile(PLATFORM_TABLE, FILE_TYPE_FREEFORM, {0x01});
  // Without a volume name no extended header is written, so the first file directly follows the
  // 0x48-byte volume header.
  const Bytes V = Volume(FFS_V2_GUID, std::nullopt, 0x1000, true, {A, B});
  // The volume header carries a 16-bit checksum chosen so that the sum over the whole header is
  // zero.
  EXPECT_EQ(VolumeHeaderSum(V.data(), 0x48), 0);
  EXPECT_EQ(HexOf(Bytes(V.begin() + 0x48, V.begin() + 0x48 + A.size())), HexOf(A));
  // The first file ends at 0x48 + 0x1B = 0x63 and the next may start only at a multiple of eight,
  // 0x68. The five bytes between hold the erase value, 0xFF for polarity 1.
  EXPECT_EQ(HexOf(Bytes(V.begin() + 0x63, V.begin() + 0x68)), "FF FF FF FF FF ");
  const FvVolume Parsed = ParseVolume(V.data(), V.size(), "volume");
  ASSERT_EQ(Parsed.Files.size(), 2u);
  EXPECT_EQ(Parsed.Files[0].Offset, 0x48u);
  EXPECT_EQ(Parsed.Files[1].Offset, 0x68u);
  EXPECT_EQ(Parsed.FreeOffset, 0x88u); // 0x68 + 0x19 = 0x81, rounded up
  EXPECT_FALSE(Parsed.Name.has_value());

  // The file must be made with the same polarity as the volume that takes it, hence the false in
  // both calls: the state byte is stored inverted or not according to it.
  const Bytes Named = Volume(FFS_V2_GUID, OVMF_DXE_VOLUME_NAME, 0x1000, false,
                             {FfsFile(ONE, FILE_TYPE_FREEFORM, {1}, 0, false)});
  const FvVolume P2 = ParseVolume(Named.data(), Named.size(), "named volume");
  ASSERT_TRUE(P2.Name.has_value());
  EXPECT_EQ(*P2.Name, OVMF_DXE_VOLUME_NAME);
  EXPECT_FALSE(P2.ErasePolarity);
  ASSERT_EQ(P2.Files.size(), 2u); // the pad file that carries the extended header, then A
  EXPECT_EQ(P2.Files[0].Type, FILE_TYPE_PAD);
  // The 0x2C bytes are the pad file's 24-byte header and a 20-byte extended header, which is the
  // name GUID and a 4-byte size.
  EXPECT_EQ(P2.Files[1].Offset, 0x78u); // pad file 0x48 + 0x2C = 0x74, rounded up
  EXPECT_EQ(Named[0x78 + 23], 0x07);    // polarity 0 state
}

// The 24-bit size field holds at most 0xFFFFFF; beyond, the large-file form (32-byte
// header, attribute 0x01, size field 0, ExtendedSize), and for sections the
// extended-size header (size field 0xFFFFFF, ExtendedSize).
TEST(FirmwareFileBytes, LargeFileAndExtendedSectionForms) {
  // With the 24-byte header this comes to exactly 0xFFFFFF, the last size the short form can
  // express. The bytes shown are attributes, the three size bytes and the state.
  const Bytes Largest = FfsFile(ONE, FILE_TYPE_FREEFORM, Bytes(0xFFFFFF - 24, 0x5A));
  EXPECT_EQ(HexOf(Bytes(Largest.begin() + 19, Largest.begin() + 24)), "00 FF FF FF F8 ");
  EXPECT_EQ(ReadFfs(Largest, "largest").HeaderSize, 24u);

  // One more data byte forces the 32-byte header, so the total jumps from 0xFFFFFF to 0xFFFFE8 +
  // 0x20 = 0x1000008 and no file has a size in between.
  const Bytes Large = FfsFile(ONE, FILE_TYPE_FREEFORM, Bytes(0xFFFFFF - 24 + 1, 0x5A));
  ASSERT_EQ(Large.size(), 0xFFFFFFu - 24 + 1 + 32);
  EXPECT_EQ(HexOf(Bytes(Large.begin() + 18, Large.begin() + 32)),
            "02 01 00 00 00 F8 08 00 00 01 00 00 00 00 "); // ExtendedSize 0x1000008
  // The checksum rule holds for the longer header too, over all 32 bytes. The file checksum at 17
  // and the state at 23 count as zero, so they are taken out again, and the cast brings the
  // difference back to eight bits.
  EXPECT_EQ((uint8_t)(Sum8(Large.data(), 32) - Large[17] - Large[23]), 0);
  const FfsInput In = ReadFfs(Large, "large");
  EXPECT_EQ(In.HeaderSize, 32u);
  EXPECT_EQ(In.File.size(), Large.size());

  // Only an FFSv3 volume holds the large form.
  const size_t Length = 0x1001000;
  // The length of 0x1001000 leaves room for the 0x48-byte volume header and the file of 0x1000008
  // bytes. The temporary volume lives until the end of the whole expression, so the parser can
  // read it through data().
  EXPECT_EQ(ParseVolume(Volume(FFS_V3_GUID, std::nullopt, Length, true, {Large}).data(), Length, "v3")
                .Files.at(0)
                .Size,
            Large.size());
  // The message is checked and not just the exception, since a volume refused for some other
  // reason would throw the same type.
  try {
    ParseVolume(Volume(FFS_V2_GUID, std::nullopt, Length, true, {Large}).data(), Length, "v2");
    ADD_FAILURE() << "an FFSv2 volume took a large file";
  } catch (const FvError &E) {
    EXPECT_NE(std::string(E.what()).find("large-file form"), std::string::npos) << E.what();
  }

  // With a 4-byte header the size would be 0xFFFFFF, the very value that marks the extended form,
  // so this section already needs the 8-byte header: 0xFFFFFB + 8 = 0x1000003.
  const Bytes SmallestExtended = Section(SECTION_RAW, Bytes(0xFFFFFF - 4, 0));
  EXPECT_EQ(HexOf(Bytes(SmallestExtended.begin(), SmallestExtended.begin() + 8)), "FF FF FF 19 03 00 00 01 ");
  // One byte less gives 0xFFFFFE, the largest size that still fits the short header. The fifth
  // byte is therefore already data.
  const Bytes LargestSmall = Section(SECTION_RAW, Bytes(0xFFFFFF - 5, 0));
  EXPECT_EQ(HexOf(Bytes(LargestSmall.begin(), LargestSmall.begin() + 5)), "FE FF FF 19 00 ");
  const Bytes SixteenMiB = Section(SECTION_RAW, Bytes(16 << 20, 0x11));
  EXPECT_EQ(HexOf(Bytes(SixteenMiB.begin(), SixteenMiB.begin() + 9)), "FF FF FF 19 08 00 00 01 11 ");
  const std::vector<FvSection> S = ParseSections(SixteenMiB.data(), SixteenMiB.size(), "extended");
  ASSERT_EQ(S.size(), 1u);
  EXPECT_EQ(S[0].HeaderSize, 8u);
  EXPECT_EQ(S[0].Size, SixteenMiB.size());

  // A GUID-defined section's data offset follows the header form.
  const Bytes Guided = GuidDefinedSection(LZMA_SECTION_GUID, GUIDED_SECTION_PROCESSING_REQUIRED, {}, {1, 2});
  // The whole section is 4 bytes of common header, 16 of GUID, 2 of data offset, 2 of attributes
  // and 2 of data, 26 = 0x1A. The data offset of 0x18 counts from the start of the section, common
  // header included.
  EXPECT_EQ(HexOf(Bytes(Guided.begin(), Guided.begin() + 4)), "1A 00 00 02 ");
  EXPECT_EQ(HexOf(Bytes(Guided.begin() + 20, Guided.end())), "18 00 01 00 01 02 ");
}

TEST(FirmwareFileBytes, DamagedHeadersAreRefusedByTheReader) {
  // The checksum attribute is needed for the data case below: without it the file checksum is the
  // constant 0xAA and says nothing about the data.
  Bytes File = FfsFile(ONE, FILE_TYPE_FREEFORM, {1, 2, 3}, FFS_ATTRIB_CHECKSUM);
  EXPECT_NO_THROW(ReadFfs(File, "good"));
  // Flipping one bit changes an 8-bit sum for certain. Offset 25 is the second data byte after the
  // 24-byte header. The state is outside both checksums, so its damage has to be caught by a check
  // of its own.
  struct Case {
    const char *What;
    size_t Offset;
    const char *Message;
  } Cases[] = {
      {"header checksum", 16, "damaged header checksum"},
      {"name (covered by the header checksum)", 3, "damaged header checksum"},
      {"data (covered by the file checksum)", 25, "damaged file checksum"},
      {"state", 23, "not that of a complete file"},
  };
  for (const Case &C : Cases) {
    Bytes Damaged = File;
    Damaged[C.Offset] ^= 0x01;
    try {
      ReadFfs(Damaged, "damaged");
      ADD_FAILURE() << C.What << " damaged, yet read";
    } catch (const FvError &E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << C.What << ": " << E.what();
    }
  }
  Bytes V = Volume(FFS_V2_GUID, std::nullopt, 0x1000, true, {File});
  V[0x30] ^= 0x01; // header length: covered by the volume header checksum
  EXPECT_THROW(ParseVolume(V.data(), V.size(), "volume"), FvError);
}

TEST(FirmwareFileBytes, LzmaRoundTripWritesTheRealSize) {
  // A repeatable pattern that compresses, long enough for its size to fill three bytes of the size
  // field.
  Bytes Data(100000);
  for (size_t I = 0; I < Data.size(); I++) {
    Data[I] = (uint8_t)(I * 7 / 13);
  }
  const Bytes Packed = LzmaCompress(Data);
  ASSERT_GT(Packed.size(), LZMA_HEADER_SIZE);
  // The three parameters share one byte as (pb * 5 + lp) * 9 + lc: (2 * 5 + 0) * 9 + 3 = 93 =
  // 0x5D.
  EXPECT_EQ(Packed[0], 0x5D); // lc 3, lp 0, pb 2
  // Both fields are little-endian: a 4-byte dictionary size of 0x800000, 8 MiB, then the 8-byte
  // uncompressed size, 100000 = 0x186A0. A writer that streams may put all ones there for an
  // unknown size; this one must give the real one.
  EXPECT_EQ(HexOf(Bytes(Packed.begin() + 1, Packed.begin() + 13)), "00 00 80 00 A0 86 01 00 00 00 00 00 ");
  EXPECT_EQ(LzmaDecompress(Packed.data(), Packed.size()), Data);
  // The header survives the cut and still promises 100000 bytes, so the decoder must notice that
  // its input runs out and not return a short result.
  Bytes Truncated(Packed.begin(), Packed.end() - 40);
  EXPECT_THROW(LzmaDecompress(Truncated.data(), Truncated.size()), FvError);
}

// ---- Running the tool -------------------------------------------------------------------

ToolRun RunTool(const std::string &Arguments) {
  return RunCommand(Quote(DF_FV_TOOL) + " " + Arguments);
}

// Owns one directory for as long as the object lives. Anything read from it must be read before
// the object goes out of scope.
class TempDir {
public:
  TempDir() {
    // The process ID keeps test processes running side by side apart, and the counter keeps apart
    // the directories made within one process.
    static int Counter = 0;
    Path = fs::temp_directory_path() /
           ("dffv-test-" + std::to_string(getpid()) + "-" + std::to_string(Counter++));
    fs::create_directories(Path);
  }
  ~TempDir() { fs::remove_all(Path); }
  // Returns the full path, so that a call can stand directly inside Quote while a command line is
  // being put together.
  fs::path Write(const std::string &Name, const Bytes &Data) const {
    WriteFileAtomically((Path / Name).string(), Data);
    return Path / Name;
  }
  // Directory iteration has no defined order, so the names are sorted to let lists taken at two
  // moments be compared.
  std::vector<std::string> Names() const {
    std::vector<std::string> Out;
    for (const auto &E : fs::directory_iterator(Path)) {
      Out.push_back(E.path().filename().string());
    }
    std::sort(Out.begin(), Out.end());
    return Out;
  }
  fs::path Path;
};

// ---- UEFIExtract, the independent reader -----------------------------------------------------

bool UefiExtractAvailable() {
  return RunCommand("command -v UEFIExtract").Status == 0;
}

// UEFIExtract's report of an image (IMAGE.report.txt) and what it printed while
// parsing (its complaints: checksums, sizes, decompression).
struct UefiReport {
  std::vector<std::string> Lines;
  std::string Complaints;
};

// The report is written beside the image, inside Dir, and read into memory here, so the result
// outlives the directory. If no report appears, Lines stays empty.
UefiReport ExtractReport(const TempDir &Dir, const Bytes &Image) {
  const fs::path Path = Dir.Write("image.fd", Image);
  UefiReport Report;
  const ToolRun Run = RunCommand("UEFIExtract " + Quote(Path) + " report");
  Report.Complaints = Run.Output;
  std::ifstream In(Path.string() + ".report.txt");
  for (std::string Line; std::getline(In, Line);) {
    Report.Lines.push_back(Line);
  }
  return Report;
}

// The report's rows from the file named Guid up to the next file: "Type | Subtype".
std::vector<std::string> FileRows(const UefiReport &Report, const Guid &Name) {
  std::vector<std::string> Rows;
  bool In = false;
  for (const std::string &Line : Report.Lines) {
    const bool IsFile =
        Line.rfind(" File ", 0) == 0 || Line.rfind(" Free space", 0) == 0 || Line.rfind(" Volume ", 0) == 0;
    // This test comes before the one that sets In, so the row of the wanted file starts the range
    // instead of ending it. Only the next file, free space or volume row stops the loop.
    if (IsFile && In) {
      break;
    }
    if (IsFile && Line.find(Name.ToString()) != std::string::npos) {
      In = true;
    }
    if (In) {
      Rows.push_back(Line);
    }
  }
  return Rows;
}

// The trimmed cells of one report row.
std::vector<std::string> Cells(const std::string &Row) {
  std::vector<std::string> Out;
  std::stringstream S(Row);
  for (std::string Cell; std::getline(S, Cell, '|');) {
    const size_t B = Cell.find_first_not_of(" -");
    const size_t E = Cell.find_last_not_of(' ');
    Out.push_back(B == std::string::npos ? "" : Cell.substr(B, E - B + 1));
  }
  return Out;
}

// ---- Small images made with the writer ----------------------------------------------------

const Guid EXISTING_DRIVER = Guid::Parse("11111111-2222-3333-4444-555555555555");
const Guid VOLUME_IMAGE_FILE = Guid::Parse("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792");
const Guid OTHER_SECTION = Guid::Parse("A31280AD-481E-41B6-95E8-127F4C984779");
const Guid VOLUME_TOP_FILE = Guid::Parse("1BA0062E-C779-4582-8566-336AE8F78F09");

// The smallest PE32+ image a reader takes for one: DOS header, signature, file header
// and an empty optional header.
Bytes TinyPe() {
  // The signature goes at 0x40, the 20-byte file header at 0x44 and the 240-byte optional header
  // at 0x58, 328 bytes in all.
  Bytes Pe(0x40 + 4 + 20 + 240, 0);
  Pe[0] = 'M';
  Pe[1] = 'Z';
  // The DOS header's field at 0x3C tells a reader where the signature is, so it must match the
  // offset used in the next copy.
  Pe[0x3C] = 0x40;
  std::memcpy(Pe.data() + 0x40, "PE\0\0", 4);
  Pe[0x44] = 0x64; // x86-64
  Pe[0x45] = 0x86;
  Pe[0x54] = 240;  // optional header size
  Pe[0x58] = 0x0B; // PE32+
  Pe[0x59] = 0x02;
  return Pe;
}

// OVMF's layout in small: an FFSv2 volume whose volume-image file holds an LZMA
// section of a raw section, a PEI-like volume and the DXE volume, then a second volume.
struct SyntheticImage {
  Guid FileSystem = FFS_V2_GUID; // of both outer volumes
  Guid SectionGuid = LZMA_SECTION_GUID;
  Guid DxeName = OVMF_DXE_VOLUME_NAME;
  size_t DxeLength = 0x10000;
  size_t OuterLength = 0x10000;
  std::vector<Bytes> DxeFiles = {DriverFile(EXISTING_DRIVER, "Existing", "1.0", {}, TinyPe())};
  std::vector<Bytes> OuterFilesAfter; // after the volume-image file

  // The smaller volume comes first and bears another name, so the DXE volume has to be found by
  // its name and not by being the first.
  Bytes Content() const {
    return JoinSections(
        {Section(SECTION_RAW, Bytes(16, 0x5A)),
         Section(SECTION_FIRMWARE_VOLUME_IMAGE, Volume(FFS_V2_GUID, ONE, 0x1000, true, {})),
         Section(SECTION_FIRMWARE_VOLUME_IMAGE, Volume(FFS_V2_GUID, DxeName, DxeLength, true, DxeFiles))});
  }
  Bytes Build() const {
    // With another section GUID the content is stored uncompressed but otherwise unchanged, so the
    // image stays well formed and lacks only its LZMA section.
    const Bytes Data = SectionGuid == LZMA_SECTION_GUID ? LzmaCompress(Content()) : Content();
    const Bytes File = FfsFile(VOLUME_IMAGE_FILE, FILE_TYPE_FIRMWARE_VOLUME_IMAGE,
                               GuidDefinedSection(SectionGuid, GUIDED_SECTION_PROCESSING_REQUIRED, {}, Data));
    // A last volume ending with the file that holds the reset vector, as a flash image does.
    const Bytes Top = FfsFile(VOLUME_TOP_FILE, FILE_TYPE_RAW, Bytes(0x1000 - 0x48 - 24, 0x90));
    std::vector<Bytes> Outer = {File};
    Outer.insert(Outer.end(), OuterFilesAfter.begin(), OuterFilesAfter.end());
    // The first volume has a name, so a pad file of 0x2C bytes comes first and the volume-image
    // file starts at 0x78. The second has none, and its file starts 0x48 after OuterLength. The
    // tests that damage single bytes rely on both offsets.
    return Cat({Volume(FileSystem, PLATFORM_TABLE, OuterLength, true, Outer),
                Volume(FileSystem, std::nullopt, 0x1000, true, {Top})});
  }
};

// The fixed seed gives the same bytes on every run. LZMA can hardly shrink them, so a file made of
// them enlarges the compressed section by about its own size.
Bytes RandomBytes(size_t Size) {
  std::mt19937 Random(12345);
  Bytes Out(Size);
  for (uint8_t &B : Out) {
    B = (uint8_t)Random();
  }
  return Out;
}

TEST(ImageBuilder, AppendsTheFilesInOrderAndKeepsTheRestOfTheImage) {
  TempDir Dir;
  const Bytes Image = SyntheticImage().Build();
  const Bytes A = DriverFile(DRIVER_GUID, "DisplayFeatureDxe", "1.0", {PLATFORM_TABLE}, TinyPe());
  const Bytes B = FreeformFile(SSDT_FILE_GUID, {{1}, {2, 3}, RandomBytes(3000)});
  const ToolRun Run = RunTool("insert --image " + Quote(Dir.Write("in.fd", Image)) + " --ffs " +
                              Quote(Dir.Write("a.ffs", A)) + " --ffs " + Quote(Dir.Write("b.ffs", B)) +
                              " -o " + Quote(Dir.Path / "out.fd"));
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  const Bytes Out = ReadWholeFile((Dir.Path / "out.fd").string());
  // The image keeps its length: growth is taken from the free space of the outer volume, so the
  // volume after it stays at the same offset.
  ASSERT_EQ(Out.size(), Image.size());
  // The second volume is untouched.
  EXPECT_TRUE(std::equal(Out.begin() + 0x10000, Out.end(), Image.begin() + 0x10000));

  const CompressedDxe Before = FindCompressedDxe(Image);
  const CompressedDxe After = FindCompressedDxe(Out);
  ASSERT_EQ(After.Dxe.Files.size(), Before.Dxe.Files.size() + 2);
  const FvFile &FA = After.Dxe.Files[Before.Dxe.Files.size()];
  const FvFile &FB = After.Dxe.Files[Before.Dxe.Files.size() + 1];
  EXPECT_EQ(FA.Name, DRIVER_GUID);
  // The first new file begins exactly where the free space of the old volume began, and the second
  // at the next multiple of eight after it.
  EXPECT_EQ(FA.Offset, Before.Dxe.FreeOffset);
  EXPECT_EQ(FB.Name, SSDT_FILE_GUID);
  EXPECT_EQ(FB.Offset, AlignUp(FA.End(), 8));
  const uint8_t *Dxe = After.Content.data() + After.DxeOffset;
  EXPECT_TRUE(std::equal(A.begin(), A.end(), Dxe + FA.Offset));
  EXPECT_TRUE(std::equal(B.begin(), B.end(), Dxe + FB.Offset));
  for (size_t I = FA.End(); I < FB.Offset; I++) {
    EXPECT_EQ(Dxe[I], 0xFF) << "padding at " << I;
  }
  // Everything else of the decompressed content is as it was.
  Bytes Restored = After.Content;
  // Blanking the range of the two new files with the erase value must give back the old content
  // byte for byte, because free space in a polarity 1 volume is 0xFF.
  std::fill(Restored.begin() + After.DxeOffset + FA.Offset, Restored.begin() + After.DxeOffset + FB.End(),
            0xFF);
  EXPECT_EQ(Restored, Before.Content);
  // The rewritten file and section sizes hold: the file ends where the volume's free
  // space begins, the section ends with the file, the LZMA header gives the real size.
  const FvFile &Outer = After.Volume.Files[After.FileIndex];
  EXPECT_EQ(After.Volume.FreeOffset, AlignUp(Outer.End(), 8));
  EXPECT_EQ(After.Lzma.Offset + After.Lzma.Size, Outer.DataSize());
  uint64_t RealSize;
  // The uncompressed size follows one parameter byte and four bytes of dictionary size, hence the
  // 5. The other terms add up to an offset into the image because the outer volume starts at 0 and
  // the section is the first in its file.
  std::memcpy(&RealSize, Out.data() + Outer.DataOffset() + After.View.DataOffset + 5, 8);
  EXPECT_EQ(RealSize, After.Content.size());

  if (UefiExtractAvailable()) {
    const UefiReport Report = ExtractReport(Dir, Out);
    EXPECT_EQ(Report.Complaints, "");
    const std::vector<std::string> Driver = FileRows(Report, DRIVER_GUID);
    ASSERT_FALSE(Driver.empty());
    EXPECT_EQ(Cells(Driver[0]).at(1), "DXE driver");
    EXPECT_EQ(Cells(Driver[0]).at(6), "DisplayFeatureDxe");
    // One row for the file and one for each of its three raw sections.
    EXPECT_EQ(FileRows(Report, SSDT_FILE_GUID).size(), 1u + 3u);
  }
}

// A file after the volume-image file moves with the change in its size and stays whole.
TEST(ImageBuilder, MovesTheFilesAfterTheRewrittenOne) {
  SyntheticImage S;
  const Bytes After = FreeformFile(ONE, {{7, 7, 7}});
  S.OuterFilesAfter = {After};
  const Bytes Image = S.Build();
  // The random data makes the compressed section grow, which pushes the following file to a higher
  // offset; data that compressed well might leave it where it was.
  const Bytes Out = InsertFiles(Image, {ReadFfs(FreeformFile(SSDT_FILE_GUID, {RandomBytes(3000)}), "new")});
  const CompressedDxe Found = FindCompressedDxe(Out);
  ASSERT_EQ(Found.Volume.Files.size(), 3u); // pad file with the name, volume image, the one after
  const FvFile &Moved = Found.Volume.Files[2];
  EXPECT_EQ(Moved.Offset, AlignUp(Found.Volume.Files[1].End(), 8));
  EXPECT_GT(Moved.Offset, FindCompressedDxe(Image).Volume.Files[2].Offset);
  const uint8_t *Volume = Out.data() + Found.VolumeOffset;
  EXPECT_TRUE(std::equal(After.begin(), After.end(), Volume + Moved.Offset));
  // One that asks for 64 KiB alignment cannot move by a few kilobytes.
  SyntheticImage Aligned;
  Aligned.OuterFilesAfter = {
      FfsFile(ONE, FILE_TYPE_FREEFORM, Section(SECTION_RAW, {7}), /*64 KiB data alignment*/ 0x38)};
  try {
    InsertFiles(Aligned.Build(), {ReadFfs(FreeformFile(SSDT_FILE_GUID, {RandomBytes(3000)}), "new")});
    ADD_FAILURE() << "an aligned file was moved";
  } catch (const FvError &E) {
    EXPECT_NE(std::string(E.what()).find("65536-byte alignment"), std::string::npos) << E.what();
  }
}

TEST(ImageBuilder, RefusesWithAMessageAndWritesNothing) {
  const Bytes NewFile = FreeformFile(SSDT_FILE_GUID, {{1, 2, 3}});
  // 8192 random bytes stay near 0x2000 when compressed, so they overfill the small DXE volume of
  // 0x1000 bytes and also the small outer volume of 0x2000, whose inner volume would have had
  // room.
  const Bytes Incompressible = FreeformFile(SSDT_FILE_GUID, {RandomBytes(8192)});
  SyntheticImage NoFfs2;
  NoFfs2.FileSystem = FFS_V3_GUID;
  SyntheticImage NoLzma;
  NoLzma.SectionGuid = OTHER_SECTION;
  NoLzma.OuterLength = 0x20000; // the volumes uncompressed
  SyntheticImage NoDxe;
  NoDxe.DxeName = ONE;
  SyntheticImage SmallDxe;
  SmallDxe.DxeLength = 0x1000;
  SyntheticImage SmallOuter;
  SmallOuter.OuterLength = 0x2000;
  SyntheticImage DamagedInside;
  // Offset 16 of a file is its header checksum. The file is damaged before Build compresses it, so
  // the outer layers are intact and the fault shows only after decompression.
  DamagedInside.DxeFiles[0][16] ^= 0x01;
  Bytes DamagedOuterFile = SyntheticImage().Build();
  DamagedOuterFile[0x78 + 16] ^= 0x01; // the volume-image file after the pad file with the name
  Bytes DamagedVolumeHeader = SyntheticImage().Build();
  // Offset 50 is the checksum field of the volume header itself.
  DamagedVolumeHeader[50] ^= 0x01;
  Bytes DamagedSecondVolume = SyntheticImage().Build();
  // The second volume starts at 0x10000. The tool does not need to change it, yet damage there
  // must still stop the insertion.
  DamagedSecondVolume[0x10000 + 0x48 + 16] ^= 0x01;
  Bytes DamagedFfs = NewFile;
  DamagedFfs[16] ^= 0x01;
  // A freeform file that shares only its GUID with the driver already present: the name alone
  // makes it a duplicate, whatever the type.
  const Bytes Existing = FreeformFile(EXISTING_DRIVER, {{1}});
  const Bytes Good = SyntheticImage().Build();

  struct Case {
    const char *What;
    Bytes Image;
    std::vector<Bytes> Files;
    const char *Message;
  } Cases[] = {
      {"no FFSv2 volume", NoFfs2.Build(), {NewFile}, "no FFSv2 firmware volume"},
      {"not a firmware image", Bytes(0x4000, 0xFF), {NewFile}, "no FFSv2 firmware volume"},
      {"no LZMA section", NoLzma.Build(), {NewFile}, "LZMA section"},
      {"no DXE volume", NoDxe.Build(), {NewFile}, "no DXE volume"},
      {"no room in the DXE volume",
       SmallDxe.Build(),
       {Incompressible},
       "not enough free space in the DXE volume"},
      {"no room in the outer volume",
       SmallOuter.Build(),
       {Incompressible},
       "not enough free space in the volume"},
      {"GUID already in the volume", Good, {Existing}, "is already in the DXE volume"},
      {"the same GUID twice", Good, {NewFile, NewFile}, "is already in the DXE volume"},
      {"an alignment its place does not give",
       Good,
       {FfsFile(SSDT_FILE_GUID, FILE_TYPE_FREEFORM, Section(SECTION_RAW, {1}),
                /*64 KiB data alignment*/ 0x38)},
       "65536-byte alignment"},
      {"damaged file header in the DXE volume", DamagedInside.Build(), {NewFile}, "damaged header checksum"},
      {"damaged volume-image file header", DamagedOuterFile, {NewFile}, "damaged header checksum"},
      {"damaged volume header", DamagedVolumeHeader, {NewFile}, "volume header checksum is damaged"},
      {"damaged header in a later volume", DamagedSecondVolume, {NewFile}, "damaged header checksum"},
      {"damaged .ffs", Good, {DamagedFfs}, "damaged header checksum"},
      {"truncated image", Bytes(Good.begin(), Good.begin() + 0x8000), {NewFile}, "does not fit"},
  };
  for (const Case &C : Cases) {
    // A fresh directory for each case keeps one case's leftovers out of the next one's listing.
    TempDir Dir;
    std::string Arguments = "insert --image " + Quote(Dir.Write("in.fd", C.Image));
    for (size_t I = 0; I < C.Files.size(); I++) {
      Arguments += " --ffs " + Quote(Dir.Write("f" + std::to_string(I) + ".ffs", C.Files[I]));
    }
    // Taken after the inputs are written and before the tool runs, so any name added later, output
    // or temporary, makes the final comparison fail.
    const std::vector<std::string> Inputs = Dir.Names();
    const ToolRun Run = RunTool(Arguments + " -o " + Quote(Dir.Path / "out.fd"));
    EXPECT_EQ(Run.Status, 2) << C.What << ": " << Run.Output;
    EXPECT_NE(Run.Output.find(C.Message), std::string::npos) << C.What << ": " << Run.Output;
    EXPECT_EQ(Dir.Names(), Inputs) << C.What << ": an output or temporary file was left";
  }
}

TEST(ImageBuilder, ARefusalLeavesAnExistingOutputAsItWas) {
  TempDir Dir;
  const fs::path Out = Dir.Write("out.fd", {1, 2, 3});
  const ToolRun Run =
      RunTool("insert --image " + Quote(Dir.Write("in.fd", Bytes(0x4000, 0xFF))) + " -o " + Quote(Out));
  EXPECT_EQ(Run.Status, 2) << Run.Output;
  EXPECT_EQ(ReadWholeFile(Out.string()), (Bytes{1, 2, 3}));
}

TEST(FvTool, ListShowsTheFilesThroughTheCompressedVolume) {
  TempDir Dir;
  SyntheticImage S;
  // The driver lies inside the compressed volume, so its line can appear only if the listing
  // decompresses the LZMA section.
  S.DxeFiles.push_back(DriverFile(DRIVER_GUID, "DisplayFeatureDxe", "1.0", {PLATFORM_TABLE}, TinyPe()));
  const ToolRun Run = RunTool("list " + Quote(Dir.Write("image.fd", S.Build())));
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("DXE driver 82EC4654-3F5F-4640-BF19-8C453A412331 size 0x"), std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("\"DisplayFeatureDxe\""), std::string::npos) << Run.Output;
  // The outer volume is named PLATFORM_TABLE, so this GUID is that of the inner DXE volume. Its
  // offset of 0x0 is counted from its own start, not from that of the image.
  EXPECT_NE(Run.Output.find("volume 0x0 FFSv2 7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1"), std::string::npos)
      << Run.Output;
  const ToolRun Garbage = RunTool("list " + Quote(Dir.Write("garbage.fd", Bytes(0x2000, 0))));
  EXPECT_EQ(Garbage.Status, 2) << Garbage.Output;
}

TEST(FvTool, BadCommandLinesAreRefused) {
  TempDir Dir;
  const fs::path Pe = Dir.Write("x.efi", {'M', 'Z', 0, 0});
  const fs::path NotPe = Dir.Write("x.bin", {0, 0});
  const std::string Out = " -o " + Quote(Dir.Path / "out.ffs");
  const std::string G = " --guid 82EC4654-3F5F-4640-BF19-8C453A412331";
  // Every case must end with status 2, so the message is what shows that the command line failed
  // for the intended reason and not for an earlier one.
  struct Case {
    const char *What;
    std::string Arguments;
    const char *Message;
  } Cases[] = {
      {"no subcommand", "", "usage"},
      {"unknown subcommand", "frob", "usage"},
      {"bad GUID", "driver --guid 82EC4654 --name N --version 1 --pe32 " + Quote(Pe) + Out, "is not a GUID"},
      {"bad depex GUID", "driver" + G + " --name N --version 1 --depex x --pe32 " + Quote(Pe) + Out,
       "is not a GUID"},
      {"missing --pe32", "driver" + G + " --name N --version 1" + Out, "needs --pe32"},
      {"missing -o", "driver" + G + " --name N --version 1 --pe32 " + Quote(Pe), "needs -o"},
      {"not a PE image", "driver" + G + " --name N --version 1 --pe32 " + Quote(NotPe) + Out,
       "not a PE image"},
      {"unreadable PE image", "driver" + G + " --name N --version 1 --pe32 /nonexistent/x.efi" + Out,
       "cannot read"},
      {"non-ASCII name", "driver" + G + " --name \xC3\xA9 --version 1 --pe32 " + Quote(Pe) + Out,
       "not printable ASCII"},
      {"unknown option", "freeform" + G + " --pe32 " + Quote(Pe) + Out, "unknown option --pe32"},
      {"option without value", "freeform" + G + Out + " --raw", "--raw needs a value"},
      {"option twice", "freeform" + G + G + Out, "--guid given twice"},
      {"unreadable raw file", "freeform" + G + " --raw /nonexistent/x.aml" + Out, "cannot read"},
      {"unreadable image", "insert --image /nonexistent/x.fd" + Out, "cannot read"},
      {"list without image", "list", "one image"},
  };
  for (const Case &C : Cases) {
    const ToolRun Run = RunTool(C.Arguments);
    EXPECT_EQ(Run.Status, 2) << C.What << ": " << Run.Output;
    EXPECT_NE(Run.Output.find(C.Message), std::string::npos) << C.What << ": " << Run.Output;
    EXPECT_FALSE(fs::exists(Dir.Path / "out.ffs")) << C.What;
  }
}

// ---- The built image ----------------------------------------------------------------------

#ifdef DF_OVMF_IMAGE

class BuiltImage : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests of this fixture can take it
    // that both the program and Image are there.
    if (!UefiExtractAvailable() || !fs::exists(DF_OVMF_IMAGE)) {
      GTEST_SKIP() << "UEFIExtract (uefitool-cli) or the built OVMF image is missing";
    }
    Image = ReadWholeFile(DF_OVMF_IMAGE);
  }
  Bytes Image;
};

TEST_F(BuiltImage, UefiExtractSeesTheDriverAndTheTemplatesWithoutComplaint) {
  TempDir Dir;
  const UefiReport Report = ExtractReport(Dir, Image);
  EXPECT_EQ(Report.Complaints, "");

  const std::vector<std::string> Driver = FileRows(Report, DRIVER_GUID);
  // An assertion that ends the test on failure, since the rows are indexed up to 4 below.
  ASSERT_EQ(Driver.size(), 5u) << "driver file and four sections";
  EXPECT_EQ(Cells(Driver[0]).at(1), "DXE driver");
  EXPECT_EQ(Cells(Driver[0]).at(6), "DisplayFeatureDxe");
  const char *Sections[] = {"DXE dependency", "PE32 image", "UI", "Version"};
  for (size_t I = 0; I < 4; I++) {
    EXPECT_EQ(Cells(Driver[I + 1]).at(1), Sections[I]);
  }
  // Row 2 is the PE32 section, after the file's own row and the dependency. Cell 3 is its size in
  // hex, which is the 4-byte section header plus the driver as built.
  EXPECT_EQ(std::stoul(Cells(Driver[2]).at(3), nullptr, 16),
            4 + fs::file_size(DF_BINARY_DIR "/DisplayFeatureDxe.efi"));

  std::vector<fs::path> Aml;
  for (const auto &E : fs::directory_iterator(DF_BINARY_DIR "/ssdt")) {
    if (E.path().extension() == ".aml") {
      Aml.push_back(E.path());
    }
  }
  // Sorted by path because the directory gives no defined order; the sections of the template file
  // are expected in that same order.
  std::sort(Aml.begin(), Aml.end());
  ASSERT_EQ(Aml.size(), 15u);
  const std::vector<std::string> Templates = FileRows(Report, SSDT_FILE_GUID);
  ASSERT_EQ(Templates.size(), 1 + Aml.size());
  EXPECT_EQ(Cells(Templates[0]).at(1), "Freeform");
  for (size_t I = 0; I < Aml.size(); I++) {
    EXPECT_EQ(Cells(Templates[I + 1]).at(1), "Raw") << I;
    EXPECT_EQ(std::stoul(Cells(Templates[I + 1]).at(3), nullptr, 16), 4 + fs::file_size(Aml[I])) << Aml[I];
  }
}

TEST_F(BuiltImage, TheDriverFileCarriesItsDependencyOnThePlatformTable) {
  const CompressedDxe Found = FindCompressedDxe(Image);
  const FvFile *F = Found.Dxe.Find(DRIVER_GUID);
  ASSERT_NE(F, nullptr);
  // Three offsets nest here: the DXE volume within the decompressed content, the file's data
  // within that volume, and below, the sections within that data.
  const uint8_t *Data = Found.Content.data() + Found.DxeOffset + F->DataOffset();
  const std::vector<FvSection> S = ParseSections(Data, F->DataSize(), "driver");
  ASSERT_FALSE(S.empty());
  EXPECT_EQ(HexOf(Bytes(Data + S[0].BodyOffset(), Data + S[0].Offset + S[0].Size)),
            "02 01 CF 24 37 C2 00 62 97 11 B3 0E A8 AA 89 72 00 08 ");
  // The template file follows the driver's, in the order given.
  size_t Driver = 0, Templates = 0;
  // An index stays 0 if its file is not found. The driver is known to be there, and if the
  // templates were missing, 0 could not equal Driver + 1, so the check would fail as it should.
  for (size_t I = 0; I < Found.Dxe.Files.size(); I++) {
    Driver = Found.Dxe.Files[I].Name == DRIVER_GUID ? I : Driver;
    Templates = Found.Dxe.Files[I].Name == SSDT_FILE_GUID ? I : Templates;
  }
  EXPECT_EQ(Templates, Driver + 1);
}

// UEFIExtract is the judge only if it speaks up: damage is reported, whether in the
// outer volume or inside the compressed one.
TEST_F(BuiltImage, UefiExtractComplainsAboutADamagedImage) {
  struct Case {
    const char *What;
    size_t Offset;
    const char *Complaint;
  } Cases[] = {
      {"volume-image file header", 0x78 + 16, "invalid header checksum"},
      {"volume header", 50, "checksum is invalid"},
  };
  for (const Case &C : Cases) {
    TempDir Dir;
    Bytes Damaged = Image;
    Damaged[C.Offset] ^= 0x01;
    const UefiReport Report = ExtractReport(Dir, Damaged);
    EXPECT_NE(Report.Complaints.find(C.Complaint), std::string::npos) << C.What << ": " << Report.Complaints;
  }
  // The driver's own header checksum, inside the compressed DXE volume.
  CompressedDxe Found = FindCompressedDxe(Image);
  const FvFile *F = Found.Dxe.Find(DRIVER_GUID);
  ASSERT_NE(F, nullptr);
  // Only a content byte changes, so F, which points into the parsed file list, stays valid. The
  // content is then compressed and wrapped anew, which leaves the driver's header as the one thing
  // to complain about.
  Found.Content[Found.DxeOffset + F->Offset + 16] ^= 0x01;
  TempDir Dir;
  const UefiReport Report = ExtractReport(Dir, ReplaceCompressedContent(Image, Found));
  EXPECT_NE(Report.Complaints.find("invalid header checksum"), std::string::npos) << Report.Complaints;
}

#endif

} // namespace
} // namespace df::fv
