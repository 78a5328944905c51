// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot import: a tree captured from Linux under QEMU (tests/fixtures/import/q35, see
// capture.sh there), this machine's own /sys, and small trees with the faults a real
// tree can have. Every board the importer writes must load and boot as it is.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "BoardFile.h"
#include "Firmware.h"
#include "HostBoot.h"
#include "Import.h"
#include "Namespace.h"
#include "Report.h"

namespace df {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

const fs::path Q35 = fs::path(DF_SOURCE_DIR) / "tests/fixtures/import/q35";

class TempDir {
public:
  TempDir() {
    std::string Template = (fs::temp_directory_path() / "dfimport-XXXXXX").string();
    Path = mkdtemp(Template.data());
  }
  ~TempDir() {
    std::error_code Ignored;
    fs::remove_all(Path, Ignored);
  }
  fs::path Path;
};

void WriteFile(const fs::path &Path, const std::string &Bytes) {
  fs::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// A synthetic function folder: sysfs attributes and a configuration space of Size bytes.
void AddFunction(const fs::path &Root, const std::string &Name, uint16_t Vendor, uint16_t Device,
                 uint32_t Class, size_t Size = 256, int Secondary = -1) {
  fs::path Dir = Root / "sys/bus/pci/devices" / Name;
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%04x\n", Vendor);
  WriteFile(Dir / "vendor", Text);
  std::snprintf(Text, sizeof(Text), "0x%04x\n", Device);
  WriteFile(Dir / "device", Text);
  std::snprintf(Text, sizeof(Text), "0x%06x\n", Class);
  WriteFile(Dir / "class", Text);
  WriteFile(Dir / "revision", "0x01\n");
  std::string Config(Size, '\0');
  Config[0] = (char)(Vendor & 0xFF), Config[1] = (char)(Vendor >> 8);
  Config[2] = (char)(Device & 0xFF), Config[3] = (char)(Device >> 8);
  Config[8] = 0x01;
  Config[9] = (char)(Class & 0xFF), Config[10] = (char)((Class >> 8) & 0xFF),
  Config[11] = (char)(Class >> 16);
  if (Secondary >= 0) {
    Config[0x0E] = 0x01;
    Config[0x18] = (char)std::stoi(Name.substr(5, 2), nullptr, 16);
    Config[0x19] = (char)Secondary;
    Config[0x1A] = (char)Secondary;
  }
  WriteFile(Dir / "config", Config);
}

// Imports Root into Dir/board.json and loads the board that was written.
struct Imported {
  ImportResult Result;
  BoardFile Board;
};
Imported ImportInto(const fs::path &Root, const fs::path &Dir) {
  ImportOptions Options;
  Options.Root = Root.string();
  Options.Output = (Dir / "board.json").string();
  Imported Out;
  Out.Result = ImportSystem(Options);
  WriteImportedBoard(Out.Result, Options.Output);
  Out.Board = LoadBoardFile(Options.Output);
  return Out;
}

ojson Boot(const BoardFile &Board) {
  BootOutcome Outcome = RunHostBoot(Board.Image());
  EXPECT_TRUE(Outcome.Ran) << Outcome.Failure;
  return JsonReport(Outcome, Board.Name);
}

bool Mentions(const std::vector<std::string> &Lines, const std::string &Text) {
  for (const std::string &Line : Lines) {
    if (Line.find(Text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

const ImportGap *GapFor(const ImportResult &R, const std::string &PathEnd) {
  for (const ImportGap &Gap : R.Gaps) {
    if (Gap.Path.size() >= PathEnd.size() &&
        Gap.Path.compare(Gap.Path.size() - PathEnd.size(), PathEnd.size(), PathEnd) == 0) {
      return &Gap;
    }
  }
  return nullptr;
}

// Every file of a tree with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path &Root) {
  std::map<std::string, std::string> Files;
  for (const auto &Entry : fs::recursive_directory_iterator(Root)) {
    if (Entry.is_regular_file()) {
      Files[Entry.path().string()] = ReadFile(Entry.path());
    }
  }
  return Files;
}

TEST(ImportQ35, ProposesBothDisplayDevicesWithTheRootPortAndItsAcpiName) {
  TempDir Dir;
  auto Before = Snapshot(Q35);
  Imported I = ImportInto(Q35, Dir.Path);
  EXPECT_EQ(Snapshot(Q35), Before) << "the importer wrote into its ROOT";
  const ojson &B = I.Result.Board;

  EXPECT_EQ(I.Result.DisplayDevices, 2u);
  ASSERT_EQ(B["deviceTable"].size(), 2u);
  EXPECT_EQ(B["deviceTable"][0].dump(), R"({"kind":"integrated","device":{"device":1,"function":0}})");
  EXPECT_EQ(
      B["deviceTable"][1].dump(),
      R"({"kind":"discrete","rootPort":{"device":28,"function":0},"device":{"device":0,"function":0}})");
  EXPECT_EQ(B["acpiNames"].dump(), R"([{"device":28,"function":0,"name":"SE0_"}])");
  EXPECT_TRUE(Mentions(I.Result.Seen, "\\_SB_.PCI0.S00_ at 00:00.0: not named; the mux table asks it"));
  ASSERT_EQ(B["bridges"].size(), 1u);
  EXPECT_EQ(B["bridges"][0]["secondary"], 1);
  EXPECT_EQ(B["bridges"][0]["vendor"], "0x1B36");
  EXPECT_EQ(B["functions"].size(), 6u);
  EXPECT_TRUE(I.Result.Gaps.empty()) << I.Result.Gaps.front().Path << ": " << I.Result.Gaps.front().Reason;

  // Each guess is named in the description as well as in the summary.
  ASSERT_EQ(I.Result.Guesses.size(), 2u);
  std::string Description = B["description"];
  for (const std::string &Guess : I.Result.Guesses) {
    EXPECT_NE(Description.find(Guess), std::string::npos) << Guess;
    EXPECT_NE(ImportSummary(I.Result).find(Guess), std::string::npos) << Guess;
  }
  EXPECT_TRUE(Mentions(I.Result.Guesses, "behind root port 00:1C.0 (\\_SB_.PCI0.SE0_)"));

  // The option ROM was read from the tree and written beside the board, and so were the
  // machine's tables, which its boots are checked on.
  ASSERT_EQ(I.Result.RomFiles.size(), 2u);
  std::string Rom = ReadFile(Dir.Path / I.Result.RomFiles[0].first);
  EXPECT_EQ(Rom, ReadFile(Q35 / "sys/bus/pci/devices/0000:01:00.0/rom"));
  ASSERT_GE(Rom.size(), 2u);
  EXPECT_EQ((uint8_t)Rom[0], 0x55);
  EXPECT_EQ((uint8_t)Rom[1], 0xAA);
  EXPECT_EQ(B["acpiTables"], "board.acpidump");
  ASSERT_EQ(I.Board.AcpiTables.size(), 1u);
  const std::vector<uint8_t> &Dsdt = I.Board.AcpiTables[0].Bytes;
  EXPECT_EQ(std::string(Dsdt.begin(), Dsdt.end()), ReadFile(Q35 / "sys/firmware/acpi/tables/DSDT"));
  BootOutcome Outcome = RunHostBoot(I.Board.Image());
  NamespaceResult Ns = CheckNamespace(I.Board, Outcome);
  EXPECT_TRUE(Ns.Ran) << Ns.Failure;
  EXPECT_EQ(Ns.Namespace, "board");
}

// QEMU's root port carries its own vendor ID, which the scan does not follow: the board as
// imported finds the integrated device and says why the discrete one is absent; with the
// root port given the graphics vendor's ID (the one edit real-vga-rom makes by hand) the
// same board finds both, below the right root port, and the tables scope into its name.
TEST(ImportQ35, BootsAsImportedAndFindsBothWithAGraphicsRootPort) {
  TempDir Dir;
  Imported I = ImportInto(Q35, Dir.Path);
  EXPECT_TRUE(Mentions(I.Result.Warnings, "root port 00:1C.0 has 0x1B36, so the entry will read absent"));
  ojson Report = Boot(I.Board);
  ASSERT_EQ(Report["devices"].size(), 2u);
  EXPECT_EQ(Report["devices"][0]["location"], "00:01.0");
  EXPECT_TRUE(Report["devices"][0]["present"].get<bool>());
  EXPECT_TRUE(Report["devices"][0]["otherVendor"].get<bool>());
  EXPECT_EQ(Report["devices"][1]["rootPort"], "00:1C.0");
  EXPECT_FALSE(Report["devices"][1]["present"].get<bool>());

  ojson Edited = nlohmann::ordered_json::parse(ReadFile(Dir.Path / "board.json"));
  Edited["bridges"][0]["vendor"] = "0x1022";
  Edited["bridges"][0]["config"]["0x00"][0] = "0x22";
  Edited["bridges"][0]["config"]["0x00"][1] = "0x10";
  BoardFile Board = ParseBoardText(Edited.dump(), (Dir.Path / "edited.json").string(), Dir.Path.string());
  Report = Boot(Board);
  ASSERT_EQ(Report["devices"].size(), 2u);
  EXPECT_TRUE(Report["devices"][0]["present"].get<bool>());
  EXPECT_TRUE(Report["devices"][1]["present"].get<bool>());
  EXPECT_EQ(Report["devices"][1]["location"], "01:00.0");
  EXPECT_EQ(Report["devices"][1]["rootPort"], "00:1C.0");
  bool Patched = false;
  for (const auto &Ssdt : Report["ssdts"]) {
    for (const auto &Patch : Ssdt["patches"]) {
      Patched = Patched || Patch["new"] == "SE0_";
    }
  }
  EXPECT_TRUE(Patched) << "no table was patched with the root port's ACPI name";
}

// The importer run inside Linux on the machine the fixture comes from, on its live sysfs
// (tests/fixtures/import/live-import.sh): with --read-roms it reads the ROM through the
// enable write and disables the attribute again; without, it says why it skipped it; and
// what it imports is what it imports from the captured tree.
TEST(ImportLive, LinuxSysfsGivesTheBoardOfTheCapturedTree) {
  // The guest needs no firmware image of ours: QEMU, OVMF, the kernel and dfboot.
  fs::path Dfboot = fs::path(DF_BINARY_DIR) / "dfboot";
  FirmwareOptions Paths;
  if (std::system(("command -v " + Paths.Qemu + " >/dev/null 2>&1").c_str()) != 0 ||
      !fs::exists(Paths.OvmfCode) || !fs::exists(Paths.OvmfVars) ||
      !fs::exists(fs::path(Paths.OsDirectory) / "vmlinuz") || !fs::exists(Dfboot)) {
    GTEST_SKIP() << "no QEMU, OVMF, kernel or dfboot here";
  }
  TempDir Out, Dir;
  auto Quoted = [](const fs::path &P) { return "'" + P.string() + "'"; };
  std::string Command = Quoted(fs::path(DF_SOURCE_DIR) / "tests/fixtures/import/live-import.sh") + " " +
                        Quoted(Dfboot) + " " + Quoted(Out.Path) + " > " + Quoted(Out.Path / "run.log") +
                        " 2>&1";
  ASSERT_EQ(std::system(Command.c_str()), 0) << ReadFile(Out.Path / "run.log");
  EXPECT_EQ(ReadFile(Out.Path / "plain.status"), "0\n");
  EXPECT_EQ(ReadFile(Out.Path / "roms.status"), "0\n");
  EXPECT_NE(
      ReadFile(Out.Path / "plain.log")
          .find("0000:01:00.0/rom: reading the ROM needs an enable write to this attribute: rerun as root "
                "with --read-roms"),
      std::string::npos)
      << ReadFile(Out.Path / "plain.log");
  EXPECT_FALSE(fs::exists(Out.Path / "still-enabled")) << ReadFile(Out.Path / "still-enabled");
  EXPECT_EQ(ReadFile(Out.Path / "roms.01-00.0.rom"), ReadFile(Q35 / "sys/bus/pci/devices/0000:01:00.0/rom"));

  ImportOptions Options;
  Options.Root = Q35.string();
  Options.Output = (Dir.Path / "roms.json").string();
  ojson Captured = ImportSystem(Options).Board;
  ojson Live = ojson::parse(ReadFile(Out.Path / "roms.json"));
  for (const char *Key : {"functions", "bridges", "deviceTable", "acpiNames"}) {
    EXPECT_EQ(Live[Key], Captured[Key]) << Key;
  }
  BoardFile Board = LoadBoardFile((Out.Path / "roms.json").string());
  EXPECT_EQ(Boot(Board)["devices"].size(), 2u);
}

// Compiles Asl with iasl into Root's ACPI tables as Name.
void AddTable(const fs::path &Root, const std::string &Name, const std::string &Asl) {
  TempDir Build;
  WriteFile(Build.Path / "table.asl", Asl);
  std::string Command = "cd '" + Build.Path.string() + "' && iasl -p table table.asl > iasl.log 2>&1";
  ASSERT_EQ(std::system(Command.c_str()), 0) << ReadFile(Build.Path / "iasl.log");
  fs::create_directories(Root / "sys/firmware/acpi/tables");
  fs::copy_file(Build.Path / "table.aml", Root / "sys/firmware/acpi/tables" / Name);
}

// Names come from _ADR below the host bridge of bus 0 (not another root bus), through the
// tables together (a root port an SSDT declares), and down each bridge to its secondary
// bus; a bridge two levels down is followed by the scan when it sits at device 0.
TEST(ImportAcpiNames, FollowTheBridgesAcrossTables) {
  TempDir Root, Out;
  AddFunction(Root.Path, "0000:00:00.0", 0x1022, 0x1630, 0x060000);
  AddFunction(Root.Path, "0000:00:01.1", 0x1022, 0x1633, 0x060400, 256, 1);
  AddFunction(Root.Path, "0000:01:00.0", 0x1002, 0x1478, 0x060400, 256, 2);
  AddFunction(Root.Path, "0000:02:00.0", 0x1002, 0x73FF, 0x030000);
  AddFunction(Root.Path, "0000:00:08.1", 0x1022, 0x1635, 0x060400, 256, 4);
  AddFunction(Root.Path, "0000:04:00.0", 0x1002, 0x1636, 0x030000);
  AddTable(Root.Path, "DSDT", R"(DefinitionBlock ("", "DSDT", 2, "DFTEST", "IMPORT", 1) {
    Scope (\_SB) {
      Device (PCI0) {
        Name (_HID, EisaId ("PNP0A08"))
        Name (_BBN, Zero)
        Device (GP17) { Name (_ADR, 0x00080001) }
      }
      Device (PCI1) {
        Name (_HID, EisaId ("PNP0A08"))
        Name (_BBN, 0x80)
        Device (GPPX) { Name (_ADR, 0x00010001) }
      }
    }
  })");
  AddTable(Root.Path, "SSDT1", R"(DefinitionBlock ("", "SSDT", 2, "DFTEST", "PORTS", 1) {
    External (\_SB.PCI0, DeviceObj)
    Scope (\_SB.PCI0) {
      Device (GPP0) {
        Name (_ADR, 0x00010001)
        Device (UPSB) { Name (_ADR, Zero) }
      }
      Device (GPPB) { Name (_ADR, 0x0001FFFF) }
    }
  })");
  Imported I = ImportInto(Root.Path, Out.Path);
  EXPECT_EQ(I.Result.Board["acpiNames"].dump(),
            R"([{"device":1,"function":1,"name":"GPP0"},{"device":8,"function":1,"name":"GP17"}])");
  EXPECT_TRUE(Mentions(I.Result.Warnings, "took \\_SB_.PCI0.GPP0, not \\_SB_.PCI0.GPPB"))
      << ImportSummary(I.Result);
  EXPECT_TRUE(Mentions(I.Result.Read, "bridge 01:00.0 is \\_SB_.PCI0.GPP0.UPSB"));
  EXPECT_TRUE(
      Mentions(I.Result.Guesses, "behind root port 00:01.1 (\\_SB_.PCI0.GPP0), through bridge 01:00.0"));
  EXPECT_FALSE(Mentions(I.Result.Warnings, "the scan looks for the device on bus"));
  ojson Report = Boot(I.Board);
  ASSERT_EQ(Report["devices"].size(), 2u);
  EXPECT_EQ(Report["devices"][0]["location"], "02:00.0");
  EXPECT_TRUE(Report["devices"][0]["present"].get<bool>());
  EXPECT_EQ(Report["devices"][0]["bridgesBelowRootPort"], 1);
  EXPECT_EQ(Report["devices"][1]["location"], "04:00.0");
  EXPECT_TRUE(Report["devices"][1]["present"].get<bool>());
}

const fs::path DUMP_ASL = fs::path(DF_SOURCE_DIR) / "tests/fixtures/acpidump";

// A root port declared twice (GPP0 and PEGP in the DSDT) and again by an SSDT (GPPA): the
// board names the function once, by the first declaration, says the others, and loads;
// a bridge no display entry uses is seen, not named (a name no table asks for is a
// warning of every boot).
TEST(ImportAcpiNames, OneNamePerFunctionTheFirstDeclared) {
  TempDir Root, Out;
  AddFunction(Root.Path, "0000:00:00.0", 0x1022, 0x1630, 0x060000);
  AddFunction(Root.Path, "0000:00:01.1", 0x1022, 0x1633, 0x060400, 256, 1);
  AddFunction(Root.Path, "0000:01:00.0", 0x1002, 0x73FF, 0x030000);
  AddFunction(Root.Path, "0000:00:08.1", 0x1022, 0x1635, 0x060400, 256, 4);
  AddTable(Root.Path, "DSDT", ReadFile(DUMP_ASL / "TwoNames.asl"));
  AddTable(Root.Path, "SSDT1", ReadFile(DUMP_ASL / "Ports.asl"));
  Imported I = ImportInto(Root.Path, Out.Path);
  EXPECT_EQ(I.Result.Board["acpiNames"].dump(), R"([{"device":1,"function":1,"name":"GPP0"}])");
  EXPECT_TRUE(Mentions(I.Result.Warnings, "took \\_SB_.PCI0.GPP0, not \\_SB_.PCI0.PEGP, \\_SB_.PCI0.GPPA"))
      << ImportSummary(I.Result);
  EXPECT_TRUE(Mentions(I.Result.Seen, "\\_SB_.PCI0.GP17 at 00:08.1: not named")) << ImportSummary(I.Result);
  EXPECT_NE(ImportSummary(I.Result).find("import: seen \\_SB_.PCI0.GP17"), std::string::npos);
  ASSERT_EQ(I.Board.AcpiTables.size(), 2u);
  ojson Report = Boot(I.Board);
  for (const ojson &W : Report["warnings"]) {
    EXPECT_NE(W["code"], "unused-acpi-name") << W.dump();
  }
}

// The tables a machine's firmware gave are kept as the board's acpiTables, so its boots
// are checked on the machine's own namespace; the driver's own tables of the machine's
// boot are left out and named (or kept, with --keep-driver-tables, and then warned of);
// what the platform's methods loaded later (dynamic/) names devices but is not kept.
TEST(ImportTables, TheMachinesTablesAreKeptWithoutTheDriversOwn) {
  TempDir Root;
  AddFunction(Root.Path, "0000:00:00.0", 0x1022, 0x1630, 0x060000);
  AddFunction(Root.Path, "0000:00:08.1", 0x1022, 0x1635, 0x060400, 256, 4);
  AddFunction(Root.Path, "0000:04:00.0", 0x1002, 0x1636, 0x030000);
  AddTable(Root.Path, "DSDT", ReadFile(DUMP_ASL / "TwoNames.asl"));
  AddTable(Root.Path, "SSDT1", R"(DefinitionBlock ("", "SSDT", 2, "DFEATR", "KTBDFIG1", 1) {
    External (\_SB.PCI0.GP17, DeviceObj)
    Scope (\_SB.PCI0.GP17) { Name (XTST, One) }
  })");
  AddTable(Root.Path, "SSDT2", ReadFile(DUMP_ASL / "CpuPower.asl"));
  AddTable(Root.Path, "SSDT10", ReadFile(DUMP_ASL / "Thermal.asl"));
  fs::create_directories(Root.Path / "sys/firmware/acpi/tables/dynamic");
  fs::rename(Root.Path / "sys/firmware/acpi/tables/SSDT10",
             Root.Path / "sys/firmware/acpi/tables/dynamic/SSDT10");
  AddTable(Root.Path, "SSDT3", ReadFile(DUMP_ASL / "Ports.asl"));
  for (bool Keep : {false, true}) {
    SCOPED_TRACE(Keep ? "--keep-driver-tables" : "by default");
    TempDir Out;
    ImportOptions Options;
    Options.Root = Root.Path.string();
    Options.Output = (Out.Path / "board.json").string();
    Options.KeepDriverTables = Keep;
    ImportResult R = ImportSystem(Options);
    WriteImportedBoard(R, Options.Output);
    BoardFile Board = LoadBoardFile(Options.Output);
    std::vector<std::string> Ids;
    for (const AcpiTable &T : Board.AcpiTables) {
      Ids.push_back(T.OemTableId());
    }
    const ImportGap *Left = GapFor(R, "tables/SSDT1)");
    const BoardFileWarning *Warned = nullptr;
    for (const BoardFileWarning &W : Board.Warnings) {
      Warned = W.Code == "acpi-tables-hold-driver-tables" ? &W : Warned;
    }
    if (Keep) {
      EXPECT_EQ(Ids, (std::vector<std::string>{"TWONAMES", "KTBDFIG1", "CPUPWR", "PORTS"}));
      EXPECT_EQ(Left, nullptr);
      ASSERT_NE(Warned, nullptr);
      EXPECT_NE(Warned->Message.find("SSDT KTBDFIG1 (board.acpidump, table 2 (SSDT))"), std::string::npos)
          << Warned->Message;
    } else {
      EXPECT_EQ(Ids, (std::vector<std::string>{"TWONAMES", "CPUPWR", "PORTS"}));
      ASSERT_NE(Left, nullptr) << ImportSummary(R);
      EXPECT_NE(Left->Path.find("SSDT KTBDFIG1"), std::string::npos) << Left->Path;
      EXPECT_NE(ImportSummary(R).find("--keep-driver-tables keeps it"), std::string::npos);
      EXPECT_EQ(Warned, nullptr);
    }
    EXPECT_TRUE(Mentions(R.Read, "dynamic/SSDT10 (51 bytes, 0 devices)")) << ImportSummary(R);
    BootOutcome Outcome = RunHostBoot(Board.Image());
    EXPECT_EQ(CheckNamespace(Board, Outcome).Namespace, "board");
  }
}

int DisplayFunctionsIn(const fs::path &Devices) {
  int Count = 0;
  for (const auto &Entry : fs::directory_iterator(Devices)) {
    std::string Class = ReadFile(Entry.path() / "class");
    Count += Class.compare(0, 4, "0x03") == 0 ? 1 : 0;
  }
  return Count;
}

// This machine's own tree: whatever it holds, the board loads and boots, and it lists the
// display functions sysfs shows. On a machine without one (this project's virtual
// machines) the import is clean and the board's report has no display device.
TEST(ImportThisMachine, ImportsItsOwnSysfs) {
  if (!fs::is_directory("/sys/bus/pci/devices")) {
    GTEST_SKIP() << "no PCI bus in /sys";
  }
  TempDir Dir;
  Imported I = ImportInto("/", Dir.Path);
  int Display = DisplayFunctionsIn("/sys/bus/pci/devices");
  EXPECT_EQ(I.Result.DisplayDevices, (size_t)Display);
  ojson Report = Boot(I.Board);
  if (Display == 0) {
    EXPECT_TRUE(Mentions(I.Result.Warnings, "no display device found"));
    EXPECT_TRUE(Report["devices"].empty());
    EXPECT_TRUE(Report["deviceTable"]["after"].empty() ||
                (Report["deviceTable"]["after"][0]["flags"]["bits"].empty()));
    for (const ImportGap &Gap : I.Result.Gaps) {
      EXPECT_TRUE(geteuid() != 0 && Gap.Reason.find("needs root") != std::string::npos)
          << Gap.Path << ": " << Gap.Reason;
    }
  }
}

// Bad input: each fault is a gap with its path and reason, and the rest is still a board
// that loads and boots.
// A ROOT that is no system tree is refused: it would import a board of nothing.
TEST(ImportBadInput, RootThatIsNoSystemTreeIsRefused) {
  TempDir NotATree;
  fs::create_directories(NotATree.Path / "etc");
  const struct {
    std::string Root;
    const char *Reason;
  } Cases[] = {
      {"/nonexistent/root", "not a directory"},
      {NotATree.Path.string(), "is not a Linux system tree (or sysfs is not mounted there)"},
  };
  for (const auto &Case : Cases) {
    ImportOptions Options;
    Options.Root = Case.Root;
    try {
      ImportSystem(Options);
      ADD_FAILURE() << Case.Root << " was imported";
    } catch (const ImportError &Error) {
      EXPECT_NE(std::string(Error.what()).find(Case.Reason), std::string::npos) << Error.what();
    }
  }
}

TEST(ImportBadInput, EachFaultIsAGapAndTheRestIsWritten) {
  struct Case {
    const char *Name;
    std::function<void(const fs::path &)> Make;
    const char *GapPath; // the end of the gap's path
    const char *Reason;  // part of its reason
    size_t Functions;    // functions and bridges in the board
  };
  auto Base = [](const fs::path &Root) {
    AddFunction(Root, "0000:00:00.0", 0x1022, 0x1630, 0x060000);
    AddFunction(Root, "0000:00:01.0", 0x1002, 0x1636, 0x030000);
  };
  const Case Cases[] = {
      {"config is a folder",
       [&](const fs::path &Root) {
         Base(Root);
         fs::remove(Root / "sys/bus/pci/devices/0000:00:01.0/config");
         fs::create_directories(Root / "sys/bus/pci/devices/0000:00:01.0/config");
       },
       "0000:00:01.0/config", "directory", 2},
      {"vendor is not a number, config has it",
       [&](const fs::path &Root) {
         Base(Root);
         WriteFile(Root / "sys/bus/pci/devices/0000:00:01.0/vendor", "garbage\n");
       },
       "0000:00:01.0/vendor", "taken from configuration space", 2},
      {"nothing says what the function is",
       [&](const fs::path &Root) {
         Base(Root);
         WriteFile(Root / "sys/bus/pci/devices/0000:00:01.0/vendor", "");
         fs::remove(Root / "sys/bus/pci/devices/0000:00:01.0/config");
       },
       "0000:00:01.0", "is left out", 1},
      {"header only, as without root",
       [&](const fs::path &Root) {
         Base(Root);
         AddFunction(Root, "0000:00:02.0", 0x1022, 0x1634, 0x060400, 64, 1);
       },
       "0000:00:02.0/config", "needs root", 3},
      {"a bridge with no bus numbers and what is behind it",
       [&](const fs::path &Root) {
         Base(Root);
         AddFunction(Root, "0000:00:08.1", 0x1022, 0x1634, 0x060400, 256, 0);
         AddFunction(Root, "0000:01:00.0", 0x1002, 0x73FF, 0x030000);
       },
       "0000:01:00.0", "secondary bus of no imported bridge", 2},
      {"another PCI segment",
       [&](const fs::path &Root) {
         Base(Root);
         AddFunction(Root, "0001:00:00.0", 0x1022, 0x1630, 0x060000);
       },
       "0001:00:00.0", "segment 0 only", 2},
      {"a name that is no function",
       [&](const fs::path &Root) {
         Base(Root);
         fs::create_directories(Root / "sys/bus/pci/devices/stray");
       },
       "devices/stray", "not a PCI function", 2},
      {"a DSDT whose length is not the file's",
       [&](const fs::path &Root) {
         Base(Root);
         std::string Table = "DSDT" + std::string("\x40\0\0\0", 4) + std::string(28, 'x');
         WriteFile(Root / "sys/firmware/acpi/tables/DSDT", Table);
       },
       "tables/DSDT", "gives a length of 64 bytes, there are 36", 2},
      {"a function of the bridge class with a type-0 header",
       [&](const fs::path &Root) {
         Base(Root);
         AddFunction(Root, "0000:00:02.0", 0x1022, 0x1634, 0x060400);
       },
       "0000:00:02.0", "its header type is 0x00, not a bridge's 0x01", 2},
      {"a type-0 header whose configuration bytes say the bridge class",
       [&](const fs::path &Root) {
         Base(Root);
         AddFunction(Root, "0000:00:03.0", 0x1022, 0x1634, 0x088000);
         std::string Config = ReadFile(Root / "sys/bus/pci/devices/0000:00:03.0/config");
         Config[0x0A] = 0x04, Config[0x0B] = 0x06, Config[0x19] = 108, Config[0x1A] = 98;
         WriteFile(Root / "sys/bus/pci/devices/0000:00:03.0/config", Config);
       },
       "0000:00:03.0", "its class is a PCI-to-PCI bridge's (0x0604)", 2},
      {"a ROM that reads empty",
       [&](const fs::path &Root) {
         Base(Root);
         WriteFile(Root / "sys/bus/pci/devices/0000:00:01.0/rom", "");
       },
       "0000:00:01.0/rom", "reads empty", 2},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Root, Out;
    C.Make(Root.Path);
    Imported I = ImportInto(Root.Path, Out.Path);
    const ImportGap *Gap = GapFor(I.Result, C.GapPath);
    ASSERT_NE(Gap, nullptr) << ImportSummary(I.Result);
    EXPECT_NE(Gap->Reason.find(C.Reason), std::string::npos) << Gap->Reason;
    EXPECT_NE(ImportSummary(I.Result).find(Gap->Path + ": " + Gap->Reason), std::string::npos);
    EXPECT_NE(I.Result.Board["description"].get<std::string>().find(Gap->Reason), std::string::npos);
    EXPECT_EQ(I.Result.Board["functions"].size() + I.Result.Board["bridges"].size(), C.Functions);
    Boot(I.Board);
  }
}

// A table iasl cannot read is a gap; here iasl itself is missing from PATH.
TEST(ImportBadInput, TableTheDisassemblerRefusesIsAGap) {
  TempDir Root, Out, Empty;
  AddFunction(Root.Path, "0000:00:01.0", 0x1002, 0x1636, 0x030000);
  fs::create_directories(Root.Path / "sys/firmware/acpi/tables");
  fs::copy_file(Q35 / "sys/firmware/acpi/tables/DSDT", Root.Path / "sys/firmware/acpi/tables/DSDT",
                fs::copy_options::none);
  std::string Path = std::getenv("PATH");
  setenv("PATH", Empty.Path.c_str(), 1);
  Imported I = ImportInto(Root.Path, Out.Path);
  setenv("PATH", Path.c_str(), 1);
  const ImportGap *Gap = GapFor(I.Result, "tables/DSDT");
  ASSERT_NE(Gap, nullptr);
  EXPECT_NE(Gap->Reason.find("iasl cannot disassemble it"), std::string::npos) << Gap->Reason;
  EXPECT_EQ(I.Result.Board["functions"].size(), 1u);
  EXPECT_TRUE(I.Result.Board["acpiNames"].empty());
}

// More functions than a board holds: the display function and its bridges stay, the rest
// fill the board in bus order and the others are gaps.
TEST(ImportBadInput, FunctionsBeyondTheBoardsLimitAreGaps) {
  TempDir Root, Out;
  for (int Device = 1; Device < 32; Device++) {
    for (int Function = 0; Function < 2; Function++) {
      char Name[16];
      std::snprintf(Name, sizeof(Name), "0000:00:%02x.%d", Device, Function);
      AddFunction(Root.Path, Name, 0x1022, 0x1000, 0x088000);
    }
  }
  AddFunction(Root.Path, "0000:00:00.0", 0x1022, 0x1634, 0x060400, 256, 1);
  AddFunction(Root.Path, "0000:01:00.0", 0x1002, 0x73FF, 0x030000);
  Imported I = ImportInto(Root.Path, Out.Path);
  EXPECT_EQ(I.Result.Board["functions"].size() + I.Result.Board["bridges"].size(), 48u);
  EXPECT_EQ(I.Result.DisplayDevices, 1u);
  size_t Left = 0;
  for (const ImportGap &Gap : I.Result.Gaps) {
    Left += Gap.Reason.find("at most 48") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(Left, 64u - 48u);
  EXPECT_TRUE(Mentions(I.Result.Warnings, "a root port at device 0 for none"));
  Boot(I.Board);
}

// A board that cannot be written leaves nothing behind: no board, no ROM.
TEST(ImportOutput, NothingIsLeftWhenTheBoardCannotBeWritten) {
  TempDir Dir;
  ImportOptions Options;
  Options.Root = Q35.string();
  Options.Output = (Dir.Path / "missing/board.json").string();
  ImportResult R = ImportSystem(Options);
  EXPECT_THROW(WriteImportedBoard(R, Options.Output), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(Dir.Path));
}

// A board the reader refuses changes nothing beside it: the ROM file there (the user's,
// about to be replaced under --force) stays as it was, and nothing else is left.
TEST(ImportOutput, ARefusedBoardLeavesTheFilesBesideItAlone) {
  TempDir Dir;
  ImportOptions Options;
  Options.Root = Q35.string();
  Options.Output = (Dir.Path / "board.json").string();
  ImportResult R = ImportSystem(Options);
  ASSERT_FALSE(R.RomFiles.empty());
  const fs::path Mine = Dir.Path / R.RomFiles.front().first;
  WriteFile(Mine, "mine");
  R.Board["functions"][0]["bus"] = 256; // a board the reader refuses
  EXPECT_THROW(WriteImportedBoard(R, Options.Output), BoardFileError);
  EXPECT_EQ(ReadFile(Mine), "mine");
  size_t Entries = 0;
  for (const auto &E : fs::directory_iterator(Dir.Path)) {
    Entries++;
    EXPECT_EQ(E.path(), Mine) << E.path() << " left";
  }
  EXPECT_EQ(Entries, 1u);
}

TEST(ImportOutput, RefusesToWriteIntoTheSystemTree) {
  TempDir Root;
  fs::create_directories(Root.Path / "sys");
  std::string Output = (Root.Path / "sys/board.json").string();
  std::string RootText = Root.Path.string();
  const char *Argv[] = {"import", RootText.c_str(), "-o", Output.c_str()};
  EXPECT_EQ(ImportCommand(4, (char **)Argv), 2);
  EXPECT_FALSE(fs::exists(Output));
}

} // namespace
} // namespace df
