// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's ACPI tables and the namespace check: the tables a board names are read
// and checked, and the driver's published SSDTs are loaded by ACPICA's acpiexec on top
// of them (tests/fixtures/namespace/Platform.asl, compiled three ways at build time).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  nlohmann::ordered_json Report = JsonReport(O, "platform");
  EXPECT_EQ(Report["namespace"]["driver"][0]["object"], "\\_SB.PCI0.GPP0._PR0");
  EXPECT_EQ(Report["namespace"]["driver"][0]["table"], "KTBDFDG1");
  EXPECT_EQ(Report["warnings"].back()["code"], "namespace-exists");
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
