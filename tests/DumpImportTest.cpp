// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot import --lspci --acpidump: a board from a target's dumps. The fixtures are the
// captured q35 tree's own: tests/fixtures/import/q35.lspci is lspci's output over it
// (lspci-dump.sh), and the build prints its DSDT with acpidump -f.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "BoardFile.h"
#include "CommandSupport.h"
#include "DumpImport.h"
#include "HostBoot.h"
#include "Import.h"
#include "Namespace.h"

namespace df {
namespace {

namespace fs = std::filesystem;

const std::string IMPORT = DF_SOURCE_DIR "/tests/fixtures/import/";
const std::string BUILT = DF_BINARY_DIR "/namespace/";

ImportResult FromDumps(const std::string &Lspci, const std::string &AcpiDump,
                       const std::string &Output = "") {
  ImportOptions Options;
  Options.Lspci = Lspci;
  Options.AcpiDump = AcpiDump;
  Options.Output = Output;
  return ImportSystem(Options);
}

// The same machine read two ways gives the same board: functions (with their
// configuration bytes), bridges, the proposed device table and the ACPI names.
TEST(DumpImport, EqualsTheSysfsImportOfTheSameMachine) {
  ImportOptions Tree;
  Tree.Root = IMPORT + "q35";
  ImportResult Sysfs = ImportSystem(Tree);
  ImportResult Dumps = FromDumps(IMPORT + "q35.lspci", BUILT + "q35.acpidump");
  ASSERT_FALSE(Sysfs.Board["functions"].empty());
  for (const char *Key : {"functions", "bridges", "deviceTable", "acpiNames"}) {
    EXPECT_EQ(Dumps.Board[Key], Sysfs.Board[Key]) << Key;
  }
  EXPECT_EQ(Dumps.Functions.size(), Sysfs.Functions.size());
  EXPECT_NO_THROW(WriteImportedBoard(Dumps, ""));
}

// An acpidump alone: the tables and the names (GPP7's _ADR is a method returning a
// constant), no function, and it says so; with -o the tables are kept beside the board,
// which then boots with the namespace check on them.
TEST(DumpImport, AcpidumpAloneGivesTablesAndNames) {
  ImportResult R = FromDumps("", BUILT + "Platform-clean.acpidump");
  EXPECT_TRUE(R.Board["functions"].empty());
  bool Said = false;
  for (const std::string &W : R.Warnings) {
    Said = Said || W.find("no lspci dump") != std::string::npos;
  }
  EXPECT_TRUE(Said);
  std::map<std::string, std::pair<int, int>> Names;
  for (const auto &N : R.Board["acpiNames"]) {
    Names[N["name"].get<std::string>()] = {N["device"].get<int>(), N["function"].get<int>()};
  }
  EXPECT_EQ(Names["GPP0"], std::make_pair(1, 1));
  EXPECT_EQ(Names["GPP7"], std::make_pair(2, 5));
  EXPECT_EQ(Names["GP17"], std::make_pair(8, 1));

  fs::path Dir = fs::temp_directory_path() / ("dfdumpimport-" + std::to_string(getpid()));
  fs::create_directories(Dir);
  ImportResult Kept = FromDumps("", BUILT + "Platform-clean.acpidump", (Dir / "board.json").string());
  WriteImportedBoard(Kept, (Dir / "board.json").string());
  BoardFile Board = LoadBoardFile((Dir / "board.json").string());
  ASSERT_EQ(Board.AcpiTables.size(), 1u);
  EXPECT_EQ(Board.AcpiTables[0].OemTableId(), "PLATFORM");
  BootOutcome Outcome = RunHostBoot(Board.Image());
  NamespaceResult Ns = CheckNamespace(Board, Outcome);
  EXPECT_TRUE(Ns.Ran) << Ns.Failure;
  EXPECT_EQ(Ns.Namespace, "board");
  fs::remove_all(Dir);
}

// A dump that is not whole is a named error, never a board with functions missing.
TEST(DumpImport, BadLspciDumpIsNamed) {
  std::string Good = ReadAll(IMPORT + "q35.lspci");
  size_t Second = Good.find("\n00:01.0 ");
  size_t Third = Good.find("\n00:1c.0 ");
  std::string Vga = Good.substr(Second + 1, Third - Second);
  std::string Duplicate = Good + Vga;
  std::string Function1 = Good;
  Function1.replace(Second + 1, 7, "00:01.1");
  std::string OutOfPlace = Good;
  OutOfPlace.replace(OutOfPlace.find("\n10: ") + 1, 3, "20:");
  std::string HeaderOnly = "00:00.0 Host bridge [0600]: Some bridge [8086:29c0]\n"
                           "00: 86 80 c0 29 07 00 00 00 00 00 00 06 00 00 00 00\n";
  struct Case {
    const char *What;
    std::string Text;
    const char *Error;
  } Cases[] = {
      {"a function given twice", Duplicate, "is given twice"},
      {"a function without its function 0", Function1, "without function 0"},
      {"bytes out of place", OutOfPlace, "where offset 10 was due"},
      {"fewer bytes than the header", HeaderOnly, "less than its 64-byte header"},
      {"bytes before any heading", "00: 86 80\n", "before any function"},
      {"not lspci at all", "hello\n", "neither a function's heading"},
      {"nothing", "", "no PCI function in it"},
  };
  for (const Case &C : Cases) {
    std::vector<ImportGap> Gaps;
    std::vector<std::string> Warnings;
    try {
      ParseLspciDump(C.Text, "dump.txt", &Gaps, &Warnings);
      ADD_FAILURE() << C.What << ": accepted";
    } catch (const ImportError &Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Error), std::string::npos) << C.What << ": " << Error.what();
    }
  }
}

// The BAR's size in -v text becomes a generated ROM of that size, named as a guess.
TEST(DumpImport, RomSizeComesFromTheExpansionRomBar) {
  std::string Text = ReadAll(IMPORT + "q35.lspci");
  size_t Vga = Text.find("\n00:01.0 ");
  size_t Line = Text.find('\n', Vga + 1);
  Text.insert(Line + 1, "\tExpansion ROM at c0000000 [disabled] [size=64K]\n");
  std::vector<ImportGap> Gaps;
  std::vector<std::string> Warnings;
  std::vector<ImportedFunction> F = ParseLspciDump(Text, "dump.txt", &Gaps, &Warnings);
  auto It = std::find_if(F.begin(), F.end(), [](const ImportedFunction &G) { return G.Device == 1; });
  ASSERT_NE(It, F.end());
  EXPECT_EQ(It->RomBarSize, 65536u);
}

} // namespace
} // namespace df
