// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reader of a platform's own tables. Every dump a real machine gives reads: acpidump's
// text of a laptop's tables (tests/fixtures/acpidump/make-dumps.sh: ASF! and the other
// data tables from iasl -T templates, real addresses in the headings, three SSDTs), the
// same with CRLF line ends and trailing blanks, the .dat files acpixtract writes from it
// (acpidump -b's form), several hundred tables. What is not whole is a named error that
// gives the table and its place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "AcpiTables.h"
#include "Aml.h"
#include "BoardFile.h"
#include "CommandSupport.h"

namespace df {
namespace {

namespace fs = std::filesystem;

const std::string BUILT = DF_BINARY_DIR "/namespace/";

using Folder = ScratchFolder;

void Write(const fs::path &Path, const std::string &Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string Bytes(const std::vector<uint8_t> &B) {
  return std::string(B.begin(), B.end());
}

// Reads Text as a file of Folder; the reason, or "" with the tables in *Tables.
std::string ReadText(const std::string &Text, std::vector<AcpiTable> *Tables) {
  Folder Dir;
  Write(Dir.Path / "dump.txt", Text);
  return ReadAcpiTables((Dir.Path / "dump.txt").string(), Tables);
}

std::vector<AcpiTable> Laptop() {
  std::vector<AcpiTable> Tables;
  EXPECT_EQ(ReadAcpiTables(BUILT + "laptop.acpidump", &Tables), "");
  return Tables;
}

// A table's bytes with the checksum made right again.
std::vector<uint8_t> Summed(std::vector<uint8_t> B) {
  B[offsetof(ACPI_TABLE_HEADER, Checksum)] = 0;
  B[offsetof(ACPI_TABLE_HEADER, Checksum)] = (uint8_t)(0x100 - AcpiByteSum(B.data(), B.size()));
  return B;
}

std::string Signatures(const std::vector<AcpiTable> &Tables) {
  std::string Text;
  for (const AcpiTable &T : Tables) {
    Text += (Text.empty() ? "" : " ") + T.Signature + (T.OemTableId().empty() ? "" : "/" + T.OemTableId());
  }
  return Text;
}

const char *LAPTOP = "FACP/DFTABLES APIC/DFTABLES ASF!/DFTABLES MCFG/DFTABLES HPET/DFTABLES DSDT/PLATFORM "
                     "SSDT/CPUPWR SSDT/THERMAL SSDT/PORTS XSDT/DFTABLES FACS";

TEST(AcpiTables, ALaptopDumpReadsInEveryFormItComesIn) {
  std::vector<AcpiTable> Tables = Laptop();
  ASSERT_EQ(Signatures(Tables), LAPTOP);
  EXPECT_NE(Tables[2].Source.find("laptop.acpidump, table 3 (ASF!)"), std::string::npos) << Tables[2].Source;
  std::vector<const AcpiTable *> Ordered;
  ASSERT_EQ(NamespaceTables(Tables, &Ordered), "");
  ASSERT_EQ(Ordered.size(), 4u);

  std::string Text = ReadAll(BUILT + "laptop.acpidump");
  std::string Crlf, Blanks;
  for (char C : Text) {
    Crlf += C == '\n' ? std::string("\r\n") : std::string(1, C);
    Blanks += C == '\n' ? std::string(" \t  \n") : std::string(1, C);
  }
  for (const auto &[What, Variant] :
       {std::make_pair("CRLF line ends", Crlf), std::make_pair("trailing blanks", Blanks),
        std::make_pair("CRLF and blanks, no last line end", Crlf.substr(0, Crlf.size() - 2) + "  ")}) {
    std::vector<AcpiTable> Read;
    ASSERT_EQ(ReadText(Variant, &Read), "") << What;
    ASSERT_EQ(Read.size(), Tables.size()) << What;
    for (size_t I = 0; I < Read.size(); I++) {
      EXPECT_EQ(Read[I].Bytes, Tables[I].Bytes) << What << ": table " << I + 1;
    }
  }

  // acpixtract writes each table of the text as the .dat file acpidump -b would.
  Folder Dat;
  ToolRun Run = RunCommand("cd " + Quote(Dat.Path) + " && acpixtract -a " + Quote(BUILT + "laptop.acpidump"));
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  std::vector<AcpiTable> FromFiles;
  ASSERT_EQ(ReadAcpiTables(Dat.Path.string(), &FromFiles), "");
  ASSERT_EQ(FromFiles.size(), Tables.size());
  std::vector<std::string> Ssdts;
  for (const AcpiTable &T : FromFiles) {
    EXPECT_EQ(T.Source.substr(T.Source.size() - 4), ".dat");
    if (T.Signature == "SSDT") {
      Ssdts.push_back(T.OemTableId());
    }
    EXPECT_TRUE(std::any_of(Tables.begin(), Tables.end(), [&](const AcpiTable &U) {
      return U.Bytes == T.Bytes;
    })) << T.Source;
  }
  EXPECT_EQ(Ssdts, (std::vector<std::string>{"CPUPWR", "THERMAL", "PORTS"}))
      << "the SSDTs out of their order";
}

// acpidump -b numbers the SSDTs it writes: ssdt2.dat loads before ssdt10.dat.
TEST(AcpiTables, AFolderIsReadInTheOrderOfItsNumbers) {
  std::vector<AcpiTable> Tables = Laptop();
  Folder Dir;
  Write(Dir.Path / "dsdt.dat", Bytes(Tables[5].Bytes));
  std::vector<std::string> Want;
  for (int N : {1, 2, 3, 9, 10, 11, 20, 100}) {
    std::vector<uint8_t> B = Tables[6].Bytes;
    std::string Id = "N" + std::to_string(N);
    Id.resize(8, ' ');
    std::copy(Id.begin(), Id.end(), B.begin() + offsetof(ACPI_TABLE_HEADER, OemTableId));
    Write(Dir.Path / ("ssdt" + std::to_string(N) + ".dat"), Bytes(Summed(B)));
    Want.push_back("N" + std::to_string(N));
  }
  std::vector<AcpiTable> Read;
  ASSERT_EQ(ReadAcpiTables(Dir.Path.string(), &Read), "");
  std::vector<const AcpiTable *> Ordered;
  ASSERT_EQ(NamespaceTables(Read, &Ordered), "");
  std::vector<std::string> Got;
  for (size_t I = 1; I < Ordered.size(); I++) {
    Got.push_back(Ordered[I]->OemTableId());
  }
  EXPECT_EQ(Got, Want);
}

// Several hundred tables, many of one signature, read whole and in order; past the bound
// (10^5 tables) the dump is refused, naming the bound.
TEST(AcpiTables, ManyTablesReadAndTooManyAreRefused) {
  std::vector<AcpiTable> Tables = Laptop();
  auto Dump = [&](size_t Ssdts) {
    std::vector<AcpiTable> Many = {Tables[5]};
    for (size_t I = 0; I < Ssdts; I++) {
      std::vector<uint8_t> B = Tables[6].Bytes;
      char Id[16];
      std::snprintf(Id, sizeof(Id), "S%07zu", I);
      std::copy(Id, Id + 8, B.begin() + offsetof(ACPI_TABLE_HEADER, OemTableId));
      Many.push_back({"", "SSDT", Summed(B)});
    }
    return AcpiDumpText(Many);
  };
  std::vector<AcpiTable> Read;
  ASSERT_EQ(ReadText(Dump(600), &Read), "");
  ASSERT_EQ(Read.size(), 601u);
  EXPECT_EQ(Read[600].OemTableId(), "S0000599");
  EXPECT_NE(Read[600].Source.find("table 601 (SSDT)"), std::string::npos);

  Read.clear();
  std::string Why = ReadText(Dump(100000), &Read);
  EXPECT_NE(Why.find("more than " + std::to_string(ACPI_MAX_TABLES) + " tables"), std::string::npos) << Why;
  EXPECT_TRUE(Read.empty());
}

// A dump that lies, is cut short or holds garbage: the reason names the table (its number
// in the dump, signature, OEM table ID and heading's line) or the line; nothing is kept.
TEST(AcpiTables, WhatIsNotWholeIsANamedError) {
  std::vector<AcpiTable> Tables = Laptop();
  auto With = [&](size_t Index, const std::function<void(std::vector<uint8_t> &)> &Change) {
    std::vector<AcpiTable> Copy = Tables;
    Change(Copy[Index].Bytes);
    return AcpiDumpText(Copy);
  };
  auto SetLength = [](std::vector<uint8_t> &B, uint32_t Length) {
    std::memcpy(B.data() + offsetof(ACPI_TABLE_HEADER, Length), &Length, 4);
    B = Summed(B);
  };
  std::string Text = AcpiDumpText(Tables);
  auto LineOf = [&](size_t At) {
    return std::to_string(1 + std::count(Text.begin(), Text.begin() + (long)At, '\n'));
  };
  std::string Thermal =
      "table 8 (SSDT THERMAL, line " + LineOf(Text.find("SSDT @", Text.find("CPUPWR"))) + ")";
  std::string Asf = "table 3 (ASF! DFTABLES, line " + LineOf(Text.find("ASF! @")) + ")";
  std::string CutShort = Text.substr(0, Text.find("    0030:", Text.find("PORTS")));
  std::string OutOfPlace = Text;
  size_t Row = OutOfPlace.find("    0010:", OutOfPlace.find("ASF! @"));
  OutOfPlace.erase(Row, OutOfPlace.find('\n', Row) + 1 - Row);
  std::string Garbage = Text;
  Garbage.insert(Garbage.find("DSDT @"), std::string("\x7F"
                                                     "ELF\x02\x01\x01\0\0\xFF\n",
                                                     11));
  struct Case {
    const char *What;
    std::string Text;
    std::string Error;
  } Cases[] = {
      {"a length past the bytes", With(7, [&](auto &B) { SetLength(B, (uint32_t)B.size() + 16); }),
       Thermal + ": the SSDT header gives a length of 67 bytes, there are 51 (truncated)"},
      {"a length short of the bytes", With(7, [&](auto &B) { SetLength(B, 40); }),
       Thermal + ": the SSDT header gives a length of 40 bytes, there are 51"},
      {"a checksum that does not hold", With(7, [](auto &B) { B[40] ^= 1; }),
       Thermal + ": the SSDT's checksum does not sum to zero"},
      {"a heading unlike its table",
       With(2,
            [](auto &B) {
              B[3] = '?';
              B = Summed(B);
            }),
       Asf + ": the table is headed ASF! but its signature is ASF?"},
      {"a dump cut short", CutShort, "table 9 (SSDT PORTS, line"},
      {"a line left out", OutOfPlace,
       "table 3 (ASF!, line " + LineOf(Text.find("ASF! @")) +
           "): bytes at offset 32 where offset 16 was due"},
      {"binary garbage between tables", Garbage,
       "neither a table's heading nor a line of its bytes: \"\\x7FELF\\x02\\x01\\x01\\x00\\x00\\xFF\""},
      {"bytes before any heading", "    0000: 44 53 44 54\n", "table bytes before any table's heading"},
      {"no table at all", "hello\n", "no table in it"},
      {"a binary file of garbage", std::string("\x01\x02garbage\xFF\xFE", 11) + std::string(40, '\0'),
       "not an ACPI table: it does not start with a four-character signature"},
      {"a binary table cut short", Bytes(Tables[5].Bytes).substr(0, 100),
       "the DSDT header gives a length of 300 bytes, there are 100 (truncated)"},
  };
  for (const Case &C : Cases) {
    std::vector<AcpiTable> Read;
    std::string Why = ReadText(C.Text, &Read);
    EXPECT_NE(Why.find(C.Error), std::string::npos) << C.What << ": " << Why;
    EXPECT_TRUE(Read.empty()) << C.What;
  }

  // A namespace is loaded from one DSDT.
  std::vector<const AcpiTable *> Ordered;
  std::vector<AcpiTable> None = {Tables[6], Tables[7]}, Two = {Tables[5], Tables[6], Tables[5]};
  EXPECT_NE(NamespaceTables(None, &Ordered).find("no DSDT"), std::string::npos);
  EXPECT_NE(NamespaceTables(Two, &Ordered).find("two DSDTs"), std::string::npos);
}

// Every entry of a folder of tables is a table file; anything else is refused with its
// name and why (a FIFO or /dev/zero would never end, a loop never resolves), through the
// board file too; "" is no folder.
TEST(AcpiTables, AFolderHoldsTableFilesOnly) {
  std::vector<AcpiTable> Tables = Laptop();
  struct Case {
    const char *What;
    std::function<void(const fs::path &)> Make;
    const char *Error; // "" when the folder reads
  } Cases[] = {
      {"a symbolic link to a table",
       [&](const fs::path &D) { fs::create_symlink(D / "dsdt.dat", D / "link.dat"); }, "two DSDTs"},
      {"a FIFO", [](const fs::path &D) { ASSERT_EQ(mkfifo((D / "ssdt9.dat").c_str(), 0600), 0); },
       "ssdt9.dat: a FIFO: a folder of tables holds table files only"},
      {"a link to /dev/zero", [](const fs::path &D) { fs::create_symlink("/dev/zero", D / "zero"); },
       "zero: a symbolic link to /dev/zero, a character device"},
      {"a symbolic link loop",
       [](const fs::path &D) {
         fs::create_symlink(D / "b", D / "a");
         fs::create_symlink(D / "a", D / "b");
       },
       "a: a symbolic link to "},
      {"a link to nothing", [](const fs::path &D) { fs::create_symlink(D / "gone", D / "ssdt2.dat"); },
       "which leads nowhere"},
      {"a subfolder", [](const fs::path &D) { fs::create_directory(D / "dynamic"); }, "dynamic: a folder"},
      {"a file that is no table", [](const fs::path &D) { Write(D / "README", "tables of the machine\n"); },
       "README: not an ACPI table"},
      {"an empty file", [](const fs::path &D) { Write(D / "ssdt3.dat", ""); },
       "ssdt3.dat: the file is empty"},
  };
  for (const Case &C : Cases) {
    Folder Dir;
    fs::create_directory(Dir.Path / "tables");
    Write(Dir.Path / "tables/dsdt.dat", Bytes(Tables[5].Bytes));
    Write(Dir.Path / "tables/ssdt1.dat", Bytes(Tables[6].Bytes));
    C.Make(Dir.Path / "tables");
    std::vector<AcpiTable> Read;
    std::string Why = ReadAcpiTables((Dir.Path / "tables").string(), &Read);
    std::string Problem;
    try {
      ParseBoardText(R"({"acpiTables": "tables"})", "board.json", Dir.Path.string());
    } catch (const BoardFileError &Error) {
      Problem = Error.what();
    }
    if (std::string(C.Error) == "two DSDTs") {
      EXPECT_EQ(Why, "") << C.What;
    } else {
      EXPECT_NE(Why.find(C.Error), std::string::npos) << C.What << ": " << Why;
      EXPECT_TRUE(Read.empty()) << C.What;
    }
    EXPECT_NE(Problem.find(C.Error), std::string::npos) << C.What << ": " << Problem;
  }
  for (const char *Empty : {R"({"acpiTables": ""})", R"({"acpiTables": ["dump.txt", ""]})"}) {
    Folder Dir;
    Write(Dir.Path / "dump.txt", ReadAll(BUILT + "laptop.acpidump"));
    try {
      ParseBoardText(Empty, "board.json", Dir.Path.string());
      ADD_FAILURE() << Empty << ": accepted";
    } catch (const BoardFileError &Error) {
      EXPECT_NE(std::string(Error.what()).find("an empty path"), std::string::npos) << Error.what();
    }
  }
}

} // namespace
} // namespace df
