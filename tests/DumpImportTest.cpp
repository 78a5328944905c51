// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot import --lspci --acpidump: a board from a target's dumps. The fixtures are the
// captured q35 tree's own: tests/fixtures/import/q35.lspci is lspci's output over it
// (lspci-dump.sh), and the build prints its DSDT with acpidump -f.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "BoardFile.h"
#include "CommandSupport.h"
#include "DumpImport.h"
#include "HostBoot.h"
#include "Import.h"
#include "Namespace.h"
#include "OsCheck.h"
#include "Report.h"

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

// An acpidump alone: the tables and no function, so no display entry and no name; each
// device the host bridge holds is listed as seen (GPP7's _ADR is a method returning a
// constant), and it says so; with -o the tables are kept beside the board, which then
// boots with the namespace check on them.
TEST(DumpImport, AcpidumpAloneGivesTablesAndListsTheDevicesSeen) {
  ImportResult R = FromDumps("", BUILT + "Platform-clean.acpidump");
  EXPECT_TRUE(R.Board["functions"].empty());
  EXPECT_TRUE(R.Board["acpiNames"].empty());
  bool Said = false;
  for (const std::string &W : R.Warnings) {
    Said = Said || W.find("no lspci dump") != std::string::npos;
  }
  EXPECT_TRUE(Said);
  std::string Summary = ImportSummary(R);
  for (const char *Seen : {"seen \\_SB_.PCI0.GPP0 at 01.1\n", "seen \\_SB_.PCI0.GPP7 at 02.5\n",
                           "seen \\_SB_.PCI0.GP17 at 08.1\n"}) {
    EXPECT_NE(Summary.find(Seen), std::string::npos) << Seen << Summary;
  }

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

// ./boot import as the command line runs it: its exit status and standard error.
std::pair<int, std::string> Import(const std::vector<std::string> &Arguments) {
  std::vector<char *> Argv = {const_cast<char *>("import")};
  for (const std::string &A : Arguments) {
    Argv.push_back(const_cast<char *>(A.c_str()));
  }
  testing::internal::CaptureStderr();
  int Status = ImportCommand((int)Argv.size(), Argv.data());
  return {Status, testing::internal::GetCapturedStderr()};
}

// A laptop's dump in both forms a real machine gives it (acpidump's text with ASF! and
// real addresses; acpidump -b's .dat files, as acpixtract writes them from that text)
// imports, keeps its DSDT and SSDTs and is checked on them.
TEST(DumpImport, EveryFormOfALaptopsDumpImportsAndIsChecked) {
  ScratchFolder S;
  ToolRun Dat = RunCommand("mkdir " + Quote(S.Path / "dat") + " && cd " + Quote(S.Path / "dat") +
                           " && acpixtract -a " + Quote(BUILT + "laptop.acpidump"));
  ASSERT_EQ(Dat.Status, 0) << Dat.Output;
  for (const fs::path &Dump : {fs::path(BUILT + "laptop.acpidump"), S.Path / "dat"}) {
    SCOPED_TRACE(Dump.string());
    fs::path Board = S.Path / (Dump.filename().string() + ".json");
    auto [Status, Err] = Import({"--acpidump", Dump.string(), "-o", Board.string()});
    ASSERT_EQ(Status, 0) << Err;
    BoardFile Loaded = LoadBoardFile(Board.string());
    std::vector<std::string> Ids;
    for (const AcpiTable &T : Loaded.AcpiTables) {
      Ids.push_back(T.OemTableId());
    }
    EXPECT_EQ(Ids, (std::vector<std::string>{"PLATFORM", "CPUPWR", "THERMAL", "PORTS"}));
    EXPECT_NE(Err.find("the DSDT and 3 SSDTs of " + Dump.string()), std::string::npos) << Err;
    NamespaceResult Ns = CheckNamespace(Loaded, RunHostBoot(Loaded.Image()));
    EXPECT_TRUE(Ns.Ran) << Ns.Failure;
    EXPECT_EQ(Ns.Namespace, "board");
  }
}

// A dump that cannot be the machine's tables is refused, exit 2, and nothing is written.
TEST(DumpImport, ADumpThatIsNotWholeIsRefusedAndNothingIsWritten) {
  ScratchFolder S;
  std::string Laptop = ReadAll(BUILT + "laptop.acpidump");
  std::string NoDsdt = Laptop.substr(0, Laptop.find("DSDT @")) + Laptop.substr(Laptop.find("SSDT @"));
  std::string Dsdt = Laptop.substr(Laptop.find("DSDT @"), Laptop.find("SSDT @") - Laptop.find("DSDT @"));
  std::string Many;
  for (size_t I = 0; I <= ACPI_MAX_TABLES; I++) {
    Many += Laptop.substr(Laptop.rfind("SSDT @"), Laptop.find("XSDT @") - Laptop.rfind("SSDT @"));
  }
  struct Case {
    const char *What;
    std::string Text;
    std::string Error;
  } Cases[] = {
      {"no DSDT", NoDsdt, "no DSDT among the tables"},
      {"two DSDTs", Laptop + Dsdt, "two DSDTs"},
      {"cut short", Laptop.substr(0, Laptop.find("    0030:", Laptop.find("PORTS"))),
       "table 9 (SSDT PORTS, line"},
      {"too many tables", Dsdt + Many, "more than " + std::to_string(ACPI_MAX_TABLES) + " tables"},
      {"binary garbage", std::string("\x7F\x01\x02\x03garbage", 11) + std::string(64, '\xFF'),
       "not an ACPI table"},
  };
  for (const Case &C : Cases) {
    fs::path Dump = S.Path / "dump.txt";
    std::ofstream(Dump, std::ios::binary) << C.Text;
    auto [Status, Err] = Import({"--acpidump", Dump.string(), "-o", (S.Path / "out.json").string()});
    EXPECT_EQ(Status, 2) << C.What;
    EXPECT_NE(Err.find("import: " + Dump.string() + ": "), std::string::npos) << C.What << ": " << Err;
    EXPECT_NE(Err.find(C.Error), std::string::npos) << C.What << ": " << Err;
    fs::remove(Dump);
    EXPECT_TRUE(fs::is_empty(S.Path)) << C.What << ": something was written";
  }
}

// The tables go beside the board as STEM.acpidump: a board named after its dump would
// replace the dump it reads, which is refused, the dump left as it was.
TEST(DumpImport, TheDumpReadIsNeverReplaced) {
  ScratchFolder S;
  fs::path Dump = S.Path / "machine.acpidump";
  fs::copy_file(BUILT + "laptop.acpidump", Dump);
  auto [Status, Err] = Import({"--acpidump", Dump.string(), "-o", (S.Path / "machine.json").string()});
  EXPECT_EQ(Status, 2);
  EXPECT_NE(Err.find("which is the dump being read"), std::string::npos) << Err;
  EXPECT_EQ(ReadAll(Dump), ReadAll(BUILT + "laptop.acpidump"));
  EXPECT_FALSE(fs::exists(S.Path / "machine.json"));
}

// A dump of a machine that already runs the driver holds the tables it published on that
// boot: the platform's DSDT (Platform-clean) with the SSDTs a host boot of
// platform-board.json publishes, each printed by acpidump -f. The import leaves the
// driver's out and names each; --keep-driver-tables keeps them, and the board then warns.
TEST(DumpImport, TheDriversOwnTablesInADumpAreLeftOutAndNamed) {
  ScratchFolder S;
  nlohmann::json Json =
      nlohmann::json::parse(ReadAll(DF_SOURCE_DIR "/tests/fixtures/namespace/platform-board.json"));
  Json["acpiTables"] = BUILT + "Platform-clean.aml";
  BoardFile Platform = ParseBoardText(Json.dump(), "platform-board.json", BUILT);
  BootOutcome Outcome = RunHostBoot(Platform.Image());
  ASSERT_TRUE(Outcome.Ran) << Outcome.Failure;
  std::vector<std::string> Published = WriteSsdtFiles(Outcome, (S.Path / "ssdt").string());
  ASSERT_GE(Published.size(), 4u);
  std::string Command = "acpidump -f " + Quote(BUILT + "Platform-clean.aml");
  for (const std::string &File : Published) {
    Command += " && acpidump -f " + Quote(File);
  }
  ToolRun Dump = RunCommand("(" + Command + ") > " + Quote(S.Path / "running.acpidump"));
  ASSERT_EQ(Dump.Status, 0) << Dump.Output;

  std::vector<std::string> Ids;
  for (const PublishedSsdt &T : Outcome.Ssdts) {
    if (!T.Table.empty()) {
      Ids.push_back(T.OemTableId);
    }
  }
  for (bool Keep : {false, true}) {
    SCOPED_TRACE(Keep ? "--keep-driver-tables" : "by default");
    fs::path Board = S.Path / (Keep ? "kept.json" : "board.json");
    std::vector<std::string> Arguments = {"--acpidump", (S.Path / "running.acpidump").string(), "-o",
                                          Board.string()};
    if (Keep) {
      Arguments.push_back("--keep-driver-tables");
    }
    auto [Status, Err] = Import(Arguments);
    ASSERT_EQ(Status, 0) << Err;
    BoardFile Loaded = LoadBoardFile(Board.string());
    std::string Warning;
    for (const BoardFileWarning &W : Loaded.Warnings) {
      Warning += W.Code == "acpi-tables-hold-driver-tables" ? W.Message : "";
    }
    EXPECT_EQ(Loaded.AcpiTables.size(), Keep ? 1 + Ids.size() : 1u);
    for (size_t I = 0; I < Ids.size(); I++) {
      std::string Named = "SSDT " + Ids[I] + " (" + (S.Path / "running.acpidump").string() + ", table " +
                          std::to_string(I + 2) + " (SSDT)): the driver's own table";
      EXPECT_EQ(Err.find(Named) != std::string::npos, !Keep) << Named << "\n" << Err;
      EXPECT_EQ(Warning.find("SSDT " + Ids[I]) != std::string::npos, Keep) << Ids[I] << ": " << Warning;
    }
  }
}

// Two devices at one _ADR (GPP0 and PEGP in the DSDT, GPPA in an SSDT), from an acpidump
// alone: nothing is named, each is seen, the later ones as after the first declaration.
TEST(DumpImport, DevicesAtOneAddressAreSeenAfterTheFirst) {
  ScratchFolder S;
  auto [Status, Err] =
      Import({"--acpidump", BUILT + "two-names.acpidump", "-o", (S.Path / "two.json").string()});
  ASSERT_EQ(Status, 0) << Err;
  EXPECT_NE(Err.find("seen \\_SB_.PCI0.GPP0 at 01.1\n"), std::string::npos) << Err;
  EXPECT_NE(Err.find("seen \\_SB_.PCI0.PEGP at 01.1 (after \\_SB_.PCI0.GPP0, declared first at 01.1"),
            std::string::npos)
      << Err;
  EXPECT_NE(Err.find("seen \\_SB_.PCI0.GPPA at 01.1 (after \\_SB_.PCI0.GPP0"), std::string::npos) << Err;
  EXPECT_TRUE(LoadBoardFile((S.Path / "two.json").string()).Warnings.empty());
}

// Many tables go to iasl together; each is read as it is alone, a table that declares
// what an earlier one of the batch declares included.
TEST(DumpImport, TablesDisassembledTogetherReadAsAlone) {
  std::vector<AcpiTable> Tables;
  ASSERT_EQ(ReadAcpiTables(BUILT + "laptop.acpidump", &Tables), "");
  ASSERT_EQ(ReadAcpiTables(BUILT + "two-names.acpidump", &Tables), "");
  std::vector<std::vector<uint8_t>> Bytes;
  for (const AcpiTable &T : Tables) {
    if (T.Signature == "DSDT" || T.Signature == "SSDT") {
      Bytes.push_back(T.Bytes);
    }
  }
  Bytes.push_back(Bytes[0]); // the laptop's DSDT again: every name of it declared twice
  std::vector<TableNamespace> Together = DisassembleNamespaces(Bytes);
  ASSERT_EQ(Together.size(), Bytes.size());
  for (size_t I = 0; I < Bytes.size(); I++) {
    TableNamespace Alone = DisassembleNamespace(Bytes[I]);
    EXPECT_EQ(Together[I].Error, Alone.Error) << I;
    EXPECT_EQ(Together[I].Devices, Alone.Devices) << I;
    EXPECT_EQ(Together[I].Hids, Alone.Hids) << I;
    EXPECT_EQ(Together[I].Integers, Alone.Integers) << I;
  }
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
