// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's ACPI tables and the namespace check: the tables a board names are read
// and checked, and the driver's published SSDTs are loaded by ACPICA's acpiexec on top
// of them (tests/fixtures/namespace/Platform.asl, compiled three ways at build time).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "AcpiTables.h"
#include "BoardFile.h"
#include "CommandSupport.h"
#include "HostBoot.h"
#include "Namespace.h"
#include "OsCheck.h"
#include "Report.h"

namespace df {
namespace {

namespace fs = std::filesystem;

const std::string FIXTURES = DF_SOURCE_DIR "/tests/fixtures/namespace/";
const std::string BUILT = DF_BINARY_DIR "/namespace/";

std::vector<uint8_t> Bytes(const std::string &Path) {
  std::string Text = ReadAll(Path);
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

void FixChecksum(std::vector<uint8_t> *Table) {
  (*Table)[9] = 0;
  uint8_t Sum = 0;
  for (uint8_t B : *Table) {
    Sum = (uint8_t)(Sum + B);
  }
  (*Table)[9] = (uint8_t)(0x100 - Sum);
}

// A scratch folder of the test's own.
struct Scratch {
  fs::path Dir;
  Scratch() {
    Dir = fs::temp_directory_path() / ("dfnstest-" + std::to_string(getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  ~Scratch() { fs::remove_all(Dir); }
  std::string Write(const std::string &Name, const std::string &Text) const {
    std::ofstream(Dir / Name, std::ios::binary) << Text;
    return (Dir / Name).string();
  }
  std::string Write(const std::string &Name, const std::vector<uint8_t> &B) const {
    return Write(Name, std::string(B.begin(), B.end()));
  }
};

// The fixture board with its acpiTables pointing at Tables (relative to Base).
BoardFile PlatformBoard(const std::string &Tables, const std::string &Base = BUILT) {
  nlohmann::json Board = nlohmann::json::parse(ReadAll(FIXTURES + "platform-board.json"));
  Board["acpiTables"] = Tables;
  return ParseBoardText(Board.dump(), "platform-board.json", Base);
}

BootOutcome Checked(const BoardFile &Board) {
  BootOutcome Outcome = RunHostBoot(Board.Image());
  EXPECT_TRUE(Outcome.Ran) << Outcome.Failure;
  Outcome.NamespaceChecked = true;
  Outcome.Namespace = CheckNamespace(Board, Outcome);
  return Outcome;
}

// ---- Bad input: each refused with the file and its reason, or a check that says it did not run

TEST(AcpiTables, BadInputIsNamed) {
  Scratch S;
  std::vector<uint8_t> Clean = Bytes(BUILT + "Platform-clean.aml");
  ASSERT_GT(Clean.size(), 64u) << BUILT << "Platform-clean.aml is missing or short: the build makes it";
  std::string Dump = ReadAll(BUILT + "Platform-clean.acpidump");
  std::vector<uint8_t> BadSum = Clean;
  BadSum[40] ^= 1;
  std::vector<uint8_t> Ssdt = Clean;
  std::copy_n("SSDT", 4, Ssdt.begin());
  FixChecksum(&Ssdt);
  std::string Truncated = Dump.substr(0, Dump.rfind("    0100:"));
  std::string OutOfOrder = Dump;
  OutOfOrder.replace(OutOfOrder.find("    0020:"), 9, "    0030:");
  std::string TwoDsdts = Dump + "\n" + Dump;
  struct Case {
    const char *What;
    std::string File;
    const char *Error; // a part of the reason
  } Cases[] = {
      {"a truncated acpidump", S.Write("truncated.txt", Truncated), "(truncated)"},
      {"a dump line out of place", S.Write("order.txt", OutOfOrder), "where offset 32 was due"},
      {"a table with a bad checksum", S.Write("sum.aml", BadSum), "checksum does not sum to zero"},
      {"a table shorter than its header says",
       S.Write("short.aml", std::vector<uint8_t>(Clean.begin(), Clean.end() - 9)), "there are"},
      {"a file that is no ACPI", S.Write("text.txt", "hello\nworld\n"), "not acpidump's text"},
      {"binary that is no ACPI", S.Write("bin.dat", std::vector<uint8_t>(64, 0x01)),
       "four-character signature"},
      {"no DSDT among the tables", S.Write("ssdt.aml", Ssdt), "no DSDT"},
      {"two DSDTs", S.Write("two.txt", TwoDsdts), "two DSDTs"},
      {"a file that is not there", (S.Dir / "missing.aml").string(), "No such file"},
  };
  for (const Case &C : Cases) {
    try {
      PlatformBoard(C.File);
      ADD_FAILURE() << C.What << ": accepted";
    } catch (const BoardFileError &Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Error), std::string::npos) << C.What << ": " << Error.what();
      EXPECT_NE(std::string(Error.what()).find("acpiTables"), std::string::npos)
          << C.What << ": " << Error.what();
    }
  }
}

// A DSDT that passes the reader's checks but of which ACPICA makes nothing, and an
// ACPICA that is not installed: the check says it did not run, never that it passed.
TEST(NamespaceCheck, CannotRunIsNamedNotPassed) {
  Scratch S;
  std::vector<uint8_t> Clean = Bytes(BUILT + "Platform-clean.aml");
  ASSERT_GT(Clean.size(), 64u) << BUILT << "Platform-clean.aml is missing or short: the build makes it";
  std::vector<uint8_t> Garbage(Clean.begin(), Clean.begin() + 36);
  for (uint8_t B : {0x14, 0xFF, 0x0F, 0xFF}) {
    Garbage.push_back(B);
  }
  Garbage[4] = (uint8_t)Garbage.size();
  Garbage[5] = 0;
  FixChecksum(&Garbage);
  BootOutcome Bad = Checked(PlatformBoard(S.Write("garbage.aml", Garbage)));
  EXPECT_FALSE(Bad.Namespace.Ran);
  EXPECT_NE(Bad.Namespace.Failure.find("cannot load it at all"), std::string::npos) << Bad.Namespace.Failure;

  setenv("DF_ACPIEXEC", "/nonexistent/acpiexec", 1);
  BootOutcome Missing = Checked(PlatformBoard("Platform-clean.aml"));
  unsetenv("DF_ACPIEXEC");
  EXPECT_FALSE(Missing.Namespace.Ran);
  EXPECT_FALSE(Missing.Namespace.Passed());
  EXPECT_NE(Missing.Namespace.Failure.find("acpica-tools"), std::string::npos) << Missing.Namespace.Failure;
  nlohmann::ordered_json Report = JsonReport(Missing, "platform");
  bool Warned = false;
  for (const auto &W : Report["warnings"]) {
    Warned = Warned || W["code"] == "namespace-not-run";
  }
  EXPECT_TRUE(Warned) << Report["warnings"].dump(2);
  EXPECT_NE(TextReport(Report).find("ACPI namespace: NOT CHECKED"), std::string::npos);
}

// ---- The fixtures

// The clean layout: nothing is charged to the driver, whose tables all loaded.
TEST(NamespaceCheck, CleanPlatformChargesNothingToTheDriver) {
  BootOutcome O = Checked(PlatformBoard("Platform-clean.aml"));
  ASSERT_TRUE(O.Namespace.Ran) << O.Namespace.Failure;
  EXPECT_EQ(O.Namespace.Namespace, "board");
  EXPECT_TRUE(O.Namespace.Driver.empty()) << O.Namespace.Driver.front().Message;
  EXPECT_TRUE(O.Namespace.Passed());
  EXPECT_GE(O.Ssdts.size(), 5u);
}

// GPP0 already declares _PR0, _PR3 and _S0W: each is charged to the template that adds
// it again, with the object and the fix.
TEST(NamespaceCheck, ObjectThePlatformDeclaresIsChargedToItsTemplate) {
  BootOutcome O = Checked(PlatformBoard("Platform-pr0.aml"));
  ASSERT_TRUE(O.Namespace.Ran) << O.Namespace.Failure;
  EXPECT_FALSE(O.Namespace.Passed());
  std::vector<std::string> Objects;
  for (const NamespaceError &E : O.Namespace.Driver) {
    Objects.push_back(E.Object);
    EXPECT_EQ(E.Status, "AE_ALREADY_EXISTS");
    EXPECT_EQ(E.Table, "KTBDFDG1");
    EXPECT_NE(E.Fix.find("template KTBDFDG1"), std::string::npos) << E.Fix;
  }
  EXPECT_EQ(Objects, (std::vector<std::string>{"\\_SB.PCI0.GPP0._PR0", "\\_SB.PCI0.GPP0._PR3",
                                               "\\_SB.PCI0.GPP0._S0W"}));
  EXPECT_NE(O.Namespace.Driver[0].Fix.find("its XPR0, which the driver renames _PR0"), std::string::npos)
      << O.Namespace.Driver[0].Fix;
  // Each names the platform's table that declares the object first, and what follows:
  // the operating system takes the platform's power resources, and the template's own
  // method that returns them reaches the platform's.
  for (const NamespaceError &E : O.Namespace.Driver) {
    EXPECT_NE(E.FirstDeclared.find("DSDT PLATFORM"), std::string::npos) << E.FirstDeclared;
    EXPECT_NE(E.FirstDeclared.find("Platform-pr0.aml"), std::string::npos) << E.FirstDeclared;
    EXPECT_NE(E.Consequence.find("\\_SB.PCI0.GPP0.DGPQ (KTBDFDG1) reaches the platform's"), std::string::npos)
        << E.Consequence;
  }
  EXPECT_NE(
      O.Namespace.Driver[0].Consequence.find("takes the platform's power resources for \\_SB.PCI0.GPP0"),
      std::string::npos)
      << O.Namespace.Driver[0].Consequence;
  nlohmann::ordered_json Report = JsonReport(O, "platform");
  EXPECT_EQ(Report["namespace"]["driver"][0]["object"], "\\_SB.PCI0.GPP0._PR0");
  EXPECT_EQ(Report["namespace"]["driver"][0]["table"], "KTBDFDG1");
  EXPECT_EQ(Report["warnings"].back()["code"], "namespace-exists");
  // The warning itself, all --check prints, names the first declaration too.
  EXPECT_NE(Report["warnings"].back()["message"].get<std::string>().find("; declared first by DSDT PLATFORM"),
            std::string::npos)
      << Report["warnings"].back()["message"];
  EXPECT_EQ(Report["namespace"]["driver"][0]["firstDeclared"], O.Namespace.Driver[0].FirstDeclared);
  EXPECT_NE(TextReport(Report).find("declared first by DSDT PLATFORM"), std::string::npos);
}

// In a dump of several tables, a collision names the platform's SSDT that declares the
// object first and its place in the dump; a device the platform declared first keeps its
// own methods, and the template's method that calls into it reaches the platform's.
TEST(NamespaceCheck, CollisionNamesTheSsdtThatDeclaresItFirst) {
  Scratch S;
  std::vector<AcpiTable> Tables;
  ASSERT_EQ(ParseAcpiDump(ReadAll(BUILT + "Platform-clean.acpidump"), "clean", &Tables), "");
  std::vector<uint8_t> Empty(Tables[0].Bytes.begin(), Tables[0].Bytes.begin() + 36);
  std::copy_n("SSDT", 4, Empty.begin());
  Empty[4] = 36;
  Empty[5] = Empty[6] = Empty[7] = 0;
  FixChecksum(&Empty);
  Tables.push_back({"empty", "SSDT", Empty});
  Tables.push_back({"power", "SSDT", Bytes(BUILT + "PlatformPower.aml")});
  BootOutcome O = Checked(PlatformBoard(S.Write("dump.txt", AcpiDumpText(Tables)), "/"));
  ASSERT_TRUE(O.Namespace.Ran) << O.Namespace.Failure;
  std::map<std::string, const NamespaceError *> ByObject;
  for (const NamespaceError &E : O.Namespace.Driver) {
    ByObject[E.Object] = &E;
  }
  for (const char *Object : {"\\_SB.PCI0.GPP0._PR0", "\\_SB.PCI0.GPP0._PR3", "\\_SB.PCI0.GPP0.DGF2"}) {
    ASSERT_EQ(ByObject.count(Object), 1u) << Object;
    EXPECT_EQ(ByObject[Object]->Status, "AE_ALREADY_EXISTS");
    EXPECT_NE(ByObject[Object]->FirstDeclared.find("SSDT GPPPOWER (" + (S.Dir / "dump.txt").string() +
                                                   ", table 3 (SSDT))"),
              std::string::npos)
        << ByObject[Object]->FirstDeclared;
  }
  EXPECT_NE(ByObject["\\_SB.PCI0.GPP0.DGF2"]->Consequence.find(
                "the driver's method \\_SB.PCI0.GP17.IGF2.HGR2 (KTBDFIG2) reaches the platform's DGF2"),
            std::string::npos)
      << ByObject["\\_SB.PCI0.GPP0.DGF2"]->Consequence;
  EXPECT_NE(ByObject["\\_SB.PCI0.GPP0._PR0"]->Consequence.find("takes the platform's power resources"),
            std::string::npos);
}

// A platform's _REG that recurses runs after the tables loaded (-di leaves _REG to run):
// the check still judges the driver's tables, and the platform's error is one line that
// names the method, however many levels ACPICA unwound.
TEST(NamespaceCheck, PlatformRegThatRecursesIsOneNamedLine) {
  Scratch S;
  S.Write("Rec.asl", std::string(R"(DefinitionBlock ("", "DSDT", 2, "DFTEST", "PLATFORM", 1)
{
    Scope (\_SB)
    {
        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A08"))
            Device (GPP0) { Name (_ADR, 0x00010001) }
            Device (GP17) { Name (_ADR, 0x00080001) }
            Device (EC0)
            {
                Name (_HID, EisaId ("PNP0C09"))
                OperationRegion (ERAM, EmbeddedControl, Zero, 0xFF)
                Method (_REG, 2, NotSerialized) { _REG (Arg0, Arg1) }
            }
        }
    }
})"));
  std::string Command = "cd '" + S.Dir.string() + "' && iasl -vs -p Rec Rec.asl > /dev/null 2>&1";
  ASSERT_EQ(std::system(Command.c_str()), 0);
  BootOutcome O = Checked(PlatformBoard((S.Dir / "Rec.aml").string(), "/"));
  ASSERT_TRUE(O.Namespace.Ran) << O.Namespace.Failure;
  EXPECT_TRUE(O.Namespace.Driver.empty()) << O.Namespace.Driver.front().Message;
  ASSERT_EQ(O.Namespace.Platform.size(), 1u);
  EXPECT_NE(
      O.Namespace.Platform[0].Message.find("the platform's method \\_SB.PCI0.EC0._REG recurses without end"),
      std::string::npos)
      << O.Namespace.Platform[0].Message;
  EXPECT_NE(O.Namespace.Platform[0].Message.find("times in a row"), std::string::npos)
      << O.Namespace.Platform[0].Message;
}

// A dump of a machine that runs the driver holds its tables of that boot. Those the same
// byte for byte as this boot's are refused by ACPICA as already loaded: each is named,
// not judged, and nothing of the check's own tables is charged in their place. One of
// another build collides name by name, and each collision names the driver's table of
// the earlier boot as the first declaration, with the remedy.
TEST(NamespaceCheck, DriversOwnTablesOfAnEarlierBootAreNamed) {
  Scratch S;
  std::vector<AcpiTable> Platform;
  ASSERT_EQ(ParseAcpiDump(ReadAll(BUILT + "Platform-clean.acpidump"), "clean", &Platform), "");
  BootOutcome Earlier = RunHostBoot(PlatformBoard("Platform-clean.aml").Image());
  ASSERT_FALSE(Earlier.Ssdts.empty());
  struct Case {
    const char *Name;
    bool OtherBuild; // the earlier boot's tables differ from this boot's (their OEM revision)
  };
  for (const Case &C : {Case{"same", false}, Case{"other-build", true}}) {
    SCOPED_TRACE(C.Name);
    std::vector<AcpiTable> Tables = Platform;
    std::set<std::string> Published;
    for (const PublishedSsdt &T : Earlier.Ssdts) {
      if (T.Table.empty()) {
        continue;
      }
      std::vector<uint8_t> Bytes = T.Table;
      if (C.OtherBuild) {
        Bytes[24] ^= 0x01;
        FixChecksum(&Bytes);
      }
      Tables.push_back({T.OemTableId, "SSDT", Bytes});
      Published.insert(T.OemTableId);
    }
    BootOutcome O = Checked(PlatformBoard(S.Write(std::string(C.Name) + ".txt", AcpiDumpText(Tables)), "/"));
    ASSERT_TRUE(O.Namespace.Ran) << O.Namespace.Failure;
    EXPECT_FALSE(O.Namespace.Passed());
    std::set<std::string> Named;
    for (const NamespaceError &E : O.Namespace.Driver) {
      EXPECT_EQ(Published.count(E.Table), 1u) << E.Table << ": " << E.Message;
      EXPECT_NE(E.Fix.find("acpi-tables-hold-driver-tables"), std::string::npos) << E.Message << "\n"
                                                                                 << E.Fix;
      if (C.OtherBuild) {
        EXPECT_EQ(E.Status, "AE_ALREADY_EXISTS") << E.Message;
        EXPECT_NE(E.FirstDeclared.find("the driver's own table of an earlier boot"), std::string::npos)
            << E.FirstDeclared;
      } else {
        EXPECT_NE(E.Message.find("the same table byte for byte"), std::string::npos) << E.Message;
      }
      Named.insert(E.Table);
    }
    if (!C.OtherBuild) {
      EXPECT_EQ(Named, Published);
    }
    for (const NamespaceError &E : O.Namespace.Evaluation) {
      EXPECT_EQ(E.Table.find(NAMESPACE_CHECK_TABLE), std::string::npos) << E.Message;
    }
  }
}

// The root port at 00:01.1 is PEG0 in the DSDT, GPP0 in the board: every table that
// scopes into it is charged, with the acpiNames entry to change.
TEST(NamespaceCheck, RootPortNamedOtherwiseIsTheAcpiNamesEntry) {
  BootOutcome O = Checked(PlatformBoard("Platform-renamed.aml"));
  ASSERT_TRUE(O.Namespace.Ran) << O.Namespace.Failure;
  ASSERT_FALSE(O.Namespace.Driver.empty());
  for (const NamespaceError &E : O.Namespace.Driver) {
    EXPECT_EQ(E.Status, "AE_NOT_FOUND") << E.Message;
    EXPECT_EQ(E.Object, "\\_SB.PCI0.GPP0") << E.Message;
    EXPECT_NE(E.Fix.find("acpiNames names 01.1 GPP0"), std::string::npos) << E.Fix;
    EXPECT_NE(E.Fix.find("which names 01.1 \\_SB.PCI0.PEG0: give the entry {\"device\": 1, \"function\": 1, "
                         "\"name\": \"PEG0\"}"),
              std::string::npos)
        << E.Fix;
  }
}

// The platform's own errors are shown apart: a platform SSDT that scopes into a name
// the DSDT lacks is the platform's, in both loads, and not the driver's.
TEST(NamespaceCheck, PlatformErrorsAreKeptApart) {
  Scratch S;
  std::vector<uint8_t> Ssdt = Bytes(DF_BINARY_DIR "/ssdt/KTBDFDG1.aml"); // scopes into PB2_, absent
  std::string Dump = ReadAll(BUILT + "Platform-clean.acpidump");
  std::vector<AcpiTable> Tables;
  ASSERT_EQ(ParseAcpiDump(Dump, "clean", &Tables), "");
  Tables.push_back({"ssdt", "SSDT", Ssdt});
  BootOutcome O = Checked(PlatformBoard(S.Write("both.txt", AcpiDumpText(Tables)), "/"));
  ASSERT_TRUE(O.Namespace.Ran) << O.Namespace.Failure;
  ASSERT_FALSE(O.Namespace.Platform.empty());
  EXPECT_EQ(O.Namespace.Platform[0].Object, "\\_SB.PCI0.PB2");
  EXPECT_EQ(O.Namespace.Platform[0].Table, "KTBDFDG1");
  EXPECT_TRUE(O.Namespace.Driver.empty()) << O.Namespace.Driver.front().Message;
}

// acpiexec's children of this process, by their /proc entries.
std::vector<std::string> OurAcpiexecs() {
  std::vector<std::string> Found;
  for (const auto &Entry : fs::directory_iterator("/proc")) {
    std::ifstream Stat(Entry.path() / "stat");
    std::string Pid, Name, State, Parent;
    if (Stat >> Pid >> Name >> State >> Parent && Parent == std::to_string(getpid()) &&
        Name.find("acpiexec") != std::string::npos) {
      Found.push_back(Pid);
    }
  }
  return Found;
}

// What the platform's code prints while its tables load (an embedded controller's _REG,
// module-level code: notifications and Debug output) is its log, never a failure; a
// platform method that never ends, or recurses without end, is ended by acpiexec's
// bound and named as the platform's.
TEST(NamespaceCheck, PlatformPrintsAreItsLogAndItsHangsAreNamed) {
  BootOutcome Noisy = Checked(PlatformBoard("Platform-noisy.aml"));
  ASSERT_TRUE(Noisy.Namespace.Ran) << Noisy.Namespace.Failure;
  EXPECT_TRUE(Noisy.Namespace.Passed());
  EXPECT_TRUE(Noisy.Namespace.Platform.empty()) << Noisy.Namespace.Platform.front().Message;
  std::string Log;
  for (const std::string &Line : Noisy.Namespace.PlatformLog) {
    Log += Line + "\n";
  }
  EXPECT_NE(Log.find("ACPI Debug:  \"EC0 _REG\""), std::string::npos) << Log;
  EXPECT_NE(Log.find("ACPI Debug:  \"the platform's module-level code\""), std::string::npos) << Log;
  EXPECT_NE(Log.find("Received a Device Notify on [GPP0]"), std::string::npos) << Log;
  nlohmann::ordered_json Report = JsonReport(Noisy, "platform");
  EXPECT_EQ(Report["namespace"]["platformLog"].size(), Noisy.Namespace.PlatformLog.size());
  EXPECT_NE(TextReport(Report).find("log: " + std::to_string(Noisy.Namespace.PlatformLog.size()) + " lines"),
            std::string::npos);

  struct Case {
    const char *Table, *Said;
  } Cases[] = {
      {"Platform-spin.aml",
       "the platform's method \\SPIN does not end: ACPICA aborted its loop at acpiexec's loop "
       "bound of 1 s"},
      {"Platform-recurse.aml", "the platform's method \\RECU recurses without end"},
  };
  for (const Case &C : Cases) {
    BootOutcome O = Checked(PlatformBoard(C.Table));
    EXPECT_FALSE(O.Namespace.Ran) << C.Table;
    EXPECT_NE(O.Namespace.Failure.find(C.Said), std::string::npos) << C.Table << ": " << O.Namespace.Failure;
  }
  // A wait without end while the table loads: the run is ended at the check's bound,
  // which the failure names, and standard error said what it was waiting for.
  testing::internal::CaptureStderr();
  BootOutcome Waits = Checked(PlatformBoard("Platform-wait.aml"));
  std::string Said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Waits.Namespace.Ran);
  EXPECT_NE(
      Waits.Namespace.Failure.find("acpiexec printed nothing for 10 s (the check's bound on a silent run) "
                                   "and was ended"),
      std::string::npos)
      << Waits.Namespace.Failure;
  EXPECT_NE(Said.find("namespace: loading the board's tables (1 table, "), std::string::npos) << Said;
  EXPECT_NE(Said.find("ended by the check's bound"), std::string::npos) << Said;
  EXPECT_TRUE(OurAcpiexecs().empty());
}

// acpiexec's debugger thread and its notify handlers print while the prompt and the echo
// of a command are being printed (seen under load): the log reads the same whatever
// lands where, so the listing never loses a command (the methods, and then every run).
TEST(NamespaceCheck, LogReadsTheSameWhateverAnotherThreadPrintsIntoAPrompt) {
  const std::string Load = "ACPI table initialization:\n"
                           "Table [DSDT: BXPC    ] (id 01) -   16 Objects with   7 Devices,   0 Regions,"
                           "    0 Methods (0/0/0 Serial/Non/Cvt)\n"
                           "ACPI: Enabled 2 GPEs in block 00 to 7F\n";
  const std::string Notify =
      "ACPI Exec: Global:    Received a System Notify on [S41_] 0x5622bfdc4fa0 Value 0x00 (Bus Check)\n";
  const std::string Methods = "Objects of type [Method] defined in the current ACPI Namespace:\n"
                              "              \\_SB.PCI0.S41.DBNT Method       0x5622bfdc4920 004 Args 1 "
                              "Len 0011 Aml 0x560d6740d454\n"
                              "\nFound 2 objects of type [Method] in the current ACPI Namespace\n";
  const std::string Integers = "Objects of type [Integer] defined in the current ACPI Namespace:\n"
                               "         \\_SB.PCI0.S41.DBPW.DBON Integer      0x560d6741fc60 004 = "
                               "0000000000000001\n"
                               "\nFound 2 objects of type [Integer] in the current ACPI Namespace\n";
  struct Case {
    const char *What;
    std::string Log;
    bool Notified;
  } Cases[] = {
      {"each echo after its prompt",
       Load + "- methods\n" + Methods + "- objects INTEGER\n" + Integers + "- quit\n", false},
      {"the empty first command",
       Load + "- \n- methods\n" + Methods + "- objects INTEGER\n" + Integers + "- quit\n", false},
      {"the debugger thread's first newline inside the prompt",
       Load + "- \nmethods\n" + Methods + "- objects INTEGER\n" + Integers + "- quit\n", false},
      {"the debugger thread's first newline after the echo",
       Load + "- methods\n\n" + Methods + "- objects INTEGER\n" + Integers + "- quit\n", false},
      {"a notify handler's line inside the prompt",
       Load + "- methods\n" + Methods + "- \n" + Notify + "objects INTEGER\n" + Integers + "- quit\n", true},
      {"a notify handler's line after the next echo",
       Load + "- methods\n" + Methods + "- objects INTEGER\n" + Notify + Integers + "- quit\n", true},
  };
  for (const Case &C : Cases) {
    AcpiexecLog L = ParseAcpiexecLog(C.Log);
    EXPECT_TRUE(L.Loaded) << C.What;
    std::vector<std::string> Commands;
    for (const AcpiexecCommand &Done : L.Commands) {
      Commands.push_back(Done.Command);
    }
    EXPECT_EQ(Commands, (std::vector<std::string>{"methods", "objects INTEGER", "quit"})) << C.What;
    std::vector<std::string> Objects;
    for (const AcpiexecObject &O : L.Objects) {
      Objects.push_back(O.Path + " " + O.Type + " " + std::to_string(O.Owner) + " " +
                        std::to_string(O.Arguments));
    }
    EXPECT_EQ(Objects, (std::vector<std::string>{"\\_SB.PCI0.S41.DBNT Method 4 1",
                                                 "\\_SB.PCI0.S41.DBPW.DBON Integer 4 -1"}))
        << C.What;
    EXPECT_EQ(L.PlatformLog.size(), C.Notified ? 1u : 0u) << C.What;
  }
}

// Every method and name of a published table runs on the board's namespace: each failure
// is charged to its table and method with ACPICA's status and the name it could not
// resolve, a loop without end is ended by the loop bound, and the ROM copy the method
// reads through \_SB.DFRM is this boot's data area.
TEST(NamespaceCheck, EvaluationRunsEveryMethodOfThePublishedTables) {
  BoardFile Board = PlatformBoard("Platform-clean.aml");
  BootOutcome O = RunHostBoot(Board.Image());
  O.Ssdts = {PublishedSsdt{"EVALUATE", 0, "", Bytes(BUILT + "Evaluation-plain.aml"), {}, {}}};
  O.DataArea.assign(65815, 0);
  const uint8_t Rom[] = {0x55, 0xAA, 0x40, 0xE9, 0x12, 0x34, 0x56, 0x78};
  std::copy(std::begin(Rom), std::end(Rom), O.DataArea.begin() + 94);
  O.NamespaceChecked = true;
  O.Namespace = CheckNamespace(Board, O);
  const NamespaceResult &N = O.Namespace;
  ASSERT_TRUE(N.Ran) << N.Failure;
  ASSERT_TRUE(N.Evaluated);
  EXPECT_TRUE(N.Passed()) << "the table loads whole";
  EXPECT_EQ(N.MethodsRun(), 4u);
  EXPECT_EQ(N.NamesEvaluated(), 2u);
  EXPECT_EQ(N.Supplied, (std::vector<std::string>{"\\_SB.DFRM", "\\_TZ.TZDG"}));
  std::map<std::string, NamespaceEvaluation> Runs;
  for (const NamespaceEvaluation &E : N.Runs) {
    Runs[E.Path + "(" + E.Arguments + ")"] = E;
    EXPECT_EQ(E.Table, "EVALUATE");
  }
  EXPECT_EQ(Runs["\\_SB.PCI0.EVNM()"].Result, "Integer 0x2A");
  EXPECT_EQ(Runs["\\_SB.PCI0.EVOK(0x1)"].Result, "Integer 0x2");
  EXPECT_EQ(Runs["\\_SB.PCI0.EVOK(0x3)"].Result, "Integer 0x4");
  EXPECT_NE(Runs["\\_SB.PCI0.EVRM()"].Result.find("= 55 AA 40 E9 12 34 56 78"), std::string::npos)
      << Runs["\\_SB.PCI0.EVRM()"].Result;
  struct Want {
    const char *Method, *Status, *Object, *Fix;
  } Wants[] = {
      {"\\_SB.PCI0.EVPK", "", "", "declare the name the package refers to"},
      {"\\_SB.PCI0.EVNF", "AE_NOT_FOUND", "\\_SB.PCI0.NONE.GONE",
       "which is not in the platform's DSDT or SSDTs"},
      {"\\_SB.PCI0.EVLP", "AE_AML_LOOP_TIMEOUT", "", "loops past acpiexec's loop bound of 1 s"},
  };
  ASSERT_EQ(N.Evaluation.size(), std::size(Wants));
  for (const Want &W : Wants) {
    auto E = std::find_if(N.Evaluation.begin(), N.Evaluation.end(),
                          [&](const NamespaceError &E) { return E.Method == W.Method; });
    ASSERT_NE(E, N.Evaluation.end()) << W.Method;
    EXPECT_EQ(E->Table, "EVALUATE");
    EXPECT_EQ(E->Status, W.Status) << W.Method;
    EXPECT_EQ(E->Object, W.Object) << W.Method;
    EXPECT_NE(E->Fix.find(W.Fix), std::string::npos) << W.Method << ": " << E->Fix;
  }
  nlohmann::ordered_json Report = JsonReport(O, "platform");
  EXPECT_EQ(Report["namespace"]["evaluation"]["methodsRun"], 4);
  EXPECT_EQ(Report["namespace"]["evaluation"]["failures"].size(), 3u);
  std::multiset<std::string> Codes;
  for (const auto &W : Report["warnings"]) {
    Codes.insert(W["code"].get<std::string>());
  }
  EXPECT_EQ(Codes.count("namespace-method-fails"), 2u);
  EXPECT_EQ(Codes.count("namespace-name-fails"), 1u);
  EXPECT_NE(TextReport(Report).find("FAILS WHEN RUN  EVALUATE \\_SB.PCI0.EVNF"), std::string::npos);
}

// A method that never returns (a wait no one ends) is ended by the check's bound on a
// silent run and named, and nothing is left running.
TEST(NamespaceCheck, MethodThatNeverReturnsIsEndedAndNamed) {
  BoardFile Board = PlatformBoard("Platform-clean.aml");
  BootOutcome O = RunHostBoot(Board.Image());
  O.Ssdts = {PublishedSsdt{"EVALUATE", 0, "", Bytes(BUILT + "Evaluation-hang.aml"), {}, {}}};
  NamespaceResult N = CheckNamespace(Board, O);
  ASSERT_TRUE(N.Ran) << N.Failure;
  auto Hung = std::find_if(N.Evaluation.begin(), N.Evaluation.end(),
                           [](const NamespaceError &E) { return E.Method == "\\_SB.PCI0.EVWT"; });
  ASSERT_NE(Hung, N.Evaluation.end());
  EXPECT_NE(Hung->Message.find("did not return: acpiexec printed nothing for 10 s"), std::string::npos)
      << Hung->Message;
  EXPECT_NE(Hung->Fix.find("never returns"), std::string::npos) << Hung->Fix;
  EXPECT_TRUE(OurAcpiexecs().empty());
}

// The tables go to acpiexec in one file: its command line is the same for one table as
// for two thousand (a real dump of hundreds of thousands of SSDTs overran the kernel's
// limit on arguments). A wrapper counts the arguments it is given.
TEST(NamespaceCheck, CommandLineDoesNotGrowWithTheTables) {
  Scratch S;
  std::string Counts = (S.Dir / "counts").string();
  std::string Wrapper = S.Write("acpiexec", "#!/bin/sh\necho $# >> '" + Counts + "'\nexec acpiexec \"$@\"\n");
  fs::permissions(Wrapper, fs::perms::owner_all);
  std::vector<AcpiTable> Tables;
  ASSERT_EQ(ParseAcpiDump(ReadAll(BUILT + "Platform-clean.acpidump"), "clean", &Tables), "");
  constexpr int SSDTS = 2000;
  const std::vector<uint8_t> Clean = Bytes(BUILT + "Platform-clean.aml");
  for (int I = 0; I < SSDTS; I++) {
    std::vector<uint8_t> Ssdt(Clean.begin(), Clean.begin() + 36); // a header and nothing else
    Ssdt[4] = 36;
    Ssdt[5] = Ssdt[6] = Ssdt[7] = 0;
    std::copy_n("SSDT", 4, Ssdt.begin());
    char Id[9];
    std::snprintf(Id, sizeof(Id), "S%07d", I);
    std::copy_n(Id, 8, Ssdt.begin() + 16);
    FixChecksum(&Ssdt);
    Tables.push_back({"ssdt", "SSDT", Ssdt});
  }
  std::string Many = S.Write("many.txt", AcpiDumpText(Tables));
  setenv("DF_ACPIEXEC", Wrapper.c_str(), 1);
  BootOutcome One = Checked(PlatformBoard("Platform-clean.aml"));
  BootOutcome All = Checked(PlatformBoard(Many, "/"));
  unsetenv("DF_ACPIEXEC");
  ASSERT_TRUE(One.Namespace.Ran) << One.Namespace.Failure;
  ASSERT_TRUE(All.Namespace.Ran) << All.Namespace.Failure;
  EXPECT_EQ(All.Namespace.Tables.size(), SSDTS + 1u);
  EXPECT_TRUE(All.Namespace.Driver.empty()) << All.Namespace.Driver.front().Message;
  std::set<std::string> Distinct;
  std::istringstream In(ReadAll(Counts));
  std::string Count;
  while (std::getline(In, Count)) {
    Distinct.insert(Count);
  }
  EXPECT_EQ(Distinct.size(), 2u) << ReadAll(Counts); // the platform's load; with the driver's and the check's

  // More tables than a board may carry is the board reader's to refuse, with its bound,
  // long before ACPICA's 4095 owner IDs run out.
  for (int I = SSDTS; I < 2 * SSDTS + 100; I++) {
    std::vector<uint8_t> Ssdt = Tables[1].Bytes;
    char Id[9];
    std::snprintf(Id, sizeof(Id), "S%07d", I);
    std::copy_n(Id, 8, Ssdt.begin() + 16);
    FixChecksum(&Ssdt);
    Tables.push_back({"ssdt", "SSDT", Ssdt});
  }
  const std::string TooMany = S.Write("too-many.txt", AcpiDumpText(Tables));
  try {
    PlatformBoard(TooMany, "/");
    ADD_FAILURE() << "a board of " << Tables.size() << " tables was read";
  } catch (const std::exception &E) {
    EXPECT_NE(std::string(E.what()).find("more than " + std::to_string(ACPI_MAX_TABLES) + " tables"),
              std::string::npos)
        << E.what();
  }
}

// On q35's stand-in, a root port q35 lacks is the stand-in's: the fix names the board's
// qemu key or its own tables, never a rename of the acpiNames entry after q35's names.
TEST(NamespaceCheck, StandInsFixNamesTheRealRemedy) {
  nlohmann::json Json = nlohmann::json::parse(ReadAll(FIXTURES + "platform-board.json"));
  Json.erase("acpiTables");
  BoardFile Board = ParseBoardText(Json.dump(), "laptop.json", BUILT);
  BootOutcome O = Checked(Board);
  ASSERT_TRUE(O.Namespace.Ran) << O.Namespace.Failure;
  ASSERT_FALSE(O.Namespace.Driver.empty());
  for (const NamespaceError &E : O.Namespace.Driver) {
    if (E.Status == "AE_NOT_FOUND") {
      EXPECT_NE(E.Fix.find("\"qemu\" key"), std::string::npos) << E.Fix;
      EXPECT_NE(E.Fix.find("./boot import --acpidump"), std::string::npos) << E.Fix;
      EXPECT_EQ(E.Fix.find("give the entry"), std::string::npos) << E.Fix;
    }
  }
}

// Our writer of acpidump's text prints what acpidump itself prints (the build made the
// fixture with acpidump -f), and both read back to the table.
TEST(AcpiTables, DumpTextIsAcpidumpsOwn) {
  std::vector<uint8_t> Clean = Bytes(BUILT + "Platform-clean.aml");
  ASSERT_GT(Clean.size(), 64u) << BUILT << "Platform-clean.aml is missing or short: the build makes it";
  std::vector<AcpiTable> Read;
  ASSERT_EQ(ParseAcpiDump(ReadAll(BUILT + "Platform-clean.acpidump"), "dump", &Read), "");
  ASSERT_EQ(Read.size(), 1u);
  EXPECT_EQ(Read[0].Bytes, Clean);
  EXPECT_EQ(Read[0].OemTableId(), "PLATFORM");
  std::string Ours = AcpiDumpText({{"x", "DSDT", Clean}});
  EXPECT_EQ(Ours, ReadAll(BUILT + "Platform-clean.acpidump"));
}

// q35's namespace as the check builds it names the devices QEMU's own DSDT names, for
// the machine the captured import tree came from (tests/fixtures/import/guest.sh).
TEST(NamespaceCheck, Q35ModelNamesWhatQemusDsdtNames) {
  std::vector<std::string> Guest = {"-nic",    "none",
                                    "-vga",    "none",
                                    "-device", "VGA,addr=0x1,romfile=",
                                    "-device", "pcie-root-port,id=rp1,bus=pcie.0,addr=0x1c,chassis=1",
                                    "-device", "secondary-vga,bus=rp1,addr=0x0,romfile=x.bin"};
  Scratch S;
  S.Write("q35.asl", QemuNamespaceAsl(Guest));
  ASSERT_EQ(std::system(("cd " + S.Dir.string() + " && iasl -vs -p q35 q35.asl > /dev/null 2>&1").c_str()),
            0);
  auto Pci = [](const TableNamespace &Ns) {
    std::map<std::string, uint64_t> Out;
    for (const std::string &D : Ns.Devices) {
      auto Adr = Ns.Integers.find(D + "._ADR");
      if (D.compare(0, 11, "\\_SB_.PCI0.") == 0 && D.size() > 11 && D[11] == 'S' &&
          Adr != Ns.Integers.end()) {
        Out[D] = Adr->second;
      }
    }
    return Out;
  };
  auto Model = Pci(DisassembleNamespace(Bytes((S.Dir / "q35.aml").string())));
  auto Real = Pci(
      DisassembleNamespace(Bytes(DF_SOURCE_DIR "/tests/fixtures/import/q35/sys/firmware/acpi/tables/DSDT")));
  EXPECT_EQ(Model, Real);
  EXPECT_FALSE(Real.empty());
}

} // namespace
} // namespace df
