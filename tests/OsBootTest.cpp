// SPDX-License-Identifier: BSD-2-Clause-Patent
// The operating system as the final client of the driver: boards booted in OVMF, then
// Linux, whose initramfs reports what the kernel made of the display SSDTs. The first
// tests judge the check itself on reports made up from a host boot, so they also run
// where no firmware is built; the boots follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <unistd.h>

#include "Aml.h"
#include "BoardFile.h"
#include "Firmware.h"
#include "FirmwareImageSupport.h"
#include "HostBoot.h"
#include "OsCheck.h"
#include "SsdtPatch.h"
#include "SsdtTestSupport.h"

namespace df {
namespace {

// The tables of an SSDT pack, by OEM table ID.
std::vector<std::pair<std::string, std::vector<uint8_t>>> PackTables(const std::vector<uint8_t> &Pack) {
  // The tables are copied out of the pack, not pointed into it: callers pass a pack that is a
  // temporary and is gone once this returns.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Tables;
  UINTN Length = 0;
  // The loop has no end condition of its own; the null return below is its one exit. AmlPackTable
  // also sets Length to the size of the table it found, so the step lands on the start of the
  // next: tables of 100 and 60 bytes are found at offsets 0 and 100.
  for (UINTN Offset = 0;; Offset += Length) {
    const UINT8 *Table = AmlPackTable(Pack.data(), Pack.size(), Offset, &Length);
    if (Table == nullptr) {
      return Tables;
    }
    // The ID is a fixed field of eight bytes with no terminating NUL when full, as KTBDFDG2 is, so
    // the string is built from the field's bounds and not read as a C string.
    const UINT8 *Id = Table + offsetof(ACPI_TABLE_HEADER, OemTableId);
    Tables.emplace_back(std::string(Id, Id + sizeof(ACPI_TABLE_HEADER::OemTableId)),
                        std::vector<uint8_t>(Table, Table + Length));
  }
}

BoardFile Board(const std::string &Name) {
  return LoadBoardFile(std::string(DF_SOURCE_DIR) + "/boards/" + Name + ".json");
}

// The recorded failure comes first, then a line for each check that did not pass. A result with
// neither gives an empty string, so this can be streamed into any assertion.
std::string FailedChecks(const OsResult &Result) {
  std::string Text = Result.Failure.empty() ? "" : "failure: " + Result.Failure + "\n";
  for (const OsCheck &C : Result.Checks) {
    if (!C.Passed) {
      Text += C.Check + ": " + C.Detail + "\n";
    }
  }
  return Text;
}

// Finds the first check whose text contains Part, whether it passed or not. Null means no such
// check was made, which the tests treat apart from a check that failed. The pointer is into
// Result.Checks, so Result must outlive it.
const OsCheck *FindCheck(const OsResult &Result, const std::string &Part) {
  for (const OsCheck &C : Result.Checks) {
    if (C.Check.find(Part) != std::string::npos) {
      return &C;
    }
  }
  return nullptr;
}

// Looks at every match, not the first as FindCheck does: a part such as "is the table Linux holds"
// fits one check for each table, and the one that failed may come after others that passed.
bool SomeCheckFailed(const OsResult &Result, const std::string &Part) {
  return std::any_of(Result.Checks.begin(), Result.Checks.end(),
                     [&](const OsCheck &C) { return !C.Passed && C.Check.find(Part) != std::string::npos; });
}

// What Linux would report for these tables if it loaded them all as they declare.
OsReport FaithfulReport(const BootOutcome &Outcome, const std::vector<OsProbeName> &Probes = {}) {
  OsReport Os;
  Os.Begun = Os.Ended = true;
  // Counts installed tables only, so the names run SSDT1, SSDT2 and so on without gaps, and the
  // total serves the log line at the end.
  int Index = 0;
  // Finds the device at a path or appends it, so several declarations for one path share one
  // entry. The reference points into Os.Devices and can dangle at the next append; use it before
  // calling AddDevice again.
  auto AddDevice = [&Os](const std::string &Path) -> OsDevice & {
    for (OsDevice &D : Os.Devices) {
      if (D.Path == Path) {
        return D;
      }
    }
    // The fields are name, _HID, status, path and power lists. The name is made from the count so
    // far, which keeps it unique; status "15" stands for a present device, against the "0" a
    // spoilt probe gets below.
    Os.Devices.push_back({"device:" + std::to_string(Os.Devices.size()), "", "15", Path, {}});
    return Os.Devices.back();
  };
  for (const PublishedSsdt &S : Outcome.Ssdts) {
    // An empty table is one the boot did not install, so Linux would have nothing to report for
    // it.
    if (S.Table.empty()) {
      continue;
    }
    Os.Tables.emplace_back("SSDT" + std::to_string(++Index), S.Table);
    TableNamespace Ns = DisassembleNamespace(S.Table);
    for (const std::string &P : Ns.Devices) {
      AddDevice(P).Hid = Ns.Hids.count(P) != 0 ? Ns.Hids.at(P) : "";
    }
    for (const std::string &P : Ns.PowerResources) {
      // LNXPOWER is the hardware ID Linux itself gives to power resources, which have no _HID in
      // the tables.
      AddDevice(P).Hid = "LNXPOWER";
    }
    for (const AmlPowerList &L : Ns.PowerLists) {
      for (const std::string &M : L.Members) {
        // Copied, not held by reference, because the next AddDevice may grow the vector. Power
        // lists hold device names, as the guest's PWR lines do, so the member's path is turned
        // into its name here.
        std::string Member = AddDevice(M).Name;
        AddDevice(L.Device).PowerLists[L.State].push_back(Member);
      }
    }
    for (const AmlPlaceholder &P : Ns.Placeholders) {
      // A placeholder adds its scope as a device but no power list, which is what the check of
      // kept placeholders looks for.
      AddDevice(P.Scope);
    }
    for (const std::string &G : Ns.GpeMethods) {
      // The GPE is keyed by the hex digits of its method name: "_L17" without its first two
      // characters is "17".
      Os.Gpes[G.substr(2)] = "0  EN     enabled      unmasked";
    }
  }
  for (size_t I = 0; I < Probes.size(); I++) {
    // Each probed name has a device of its own, found by its index, and that device's status tells
    // whether the name was there.
    AddDevice(OsProbeDevicePath(I)).Status = "15";
  }
  if (!Probes.empty()) {
    Os.Log.push_back(
        "[    0.1] ACPI: SSDT 0x000000001FE80000 0000B1 (v02 DFPROB NAMES    00000001 INTL 20200925)");
  }
  // One above the number of display SSDTs, since Linux counts the DSDT too: three SSDTs give 4.
  // Keep this line last in the log, as the "a table not loaded" case overwrites Os.Log.back().
  Os.Log.push_back("[    1.0] ACPI: " + std::to_string(Index + 1) +
                   " ACPI AML tables successfully acquired and loaded");
  return Os;
}

TEST(OsCheck, JudgesWhatLinuxReports) {
  BootOutcome Outcome = RunHostBoot(Board("d3-cold").Image());
  ASSERT_TRUE(Outcome.Ran) << Outcome.Failure;
  std::vector<OsProbeName> Probes = OsProbeNames(Outcome);
  OsReport Faithful = FaithfulReport(Outcome, Probes);
  // The unspoilt report has to pass first; otherwise a failure in the cases below would not show
  // that the spoiling caused it.
  OsResult Clean = CheckOperatingSystem(Outcome, Faithful, Probes);
  EXPECT_TRUE(Clean.Passed()) << FailedChecks(Clean);
  // A clean pass says nothing about checks that were not made, so these look for them by name.
  ASSERT_NE(FindCheck(Clean, "in D3hot"), nullptr) << "the D3-cold board's _PR3 is not checked";
  ASSERT_NE(FindCheck(Clean, "has _HID DFMX0001"), nullptr);
  ASSERT_NE(FindCheck(Clean, "_L17 handles GPE 0x17"), nullptr);
  ASSERT_NE(FindCheck(Clean, "KTBDFDG2 patched names are in the namespace"), nullptr);

  struct Case {
    const char *What;
    std::function<void(OsReport &)> Spoil;
    const char *FailedCheck; // part of the check that must fail
  };
  const Case Cases[] = {
      {"a table byte differs", [](OsReport &Os) { Os.Tables[0].second[40] ^= 1; },
       "is the table Linux holds"},
      {"a table is missing", [](OsReport &Os) { Os.Tables.pop_back(); }, "is the table Linux holds"},
      {"an ACPI error",
       [](OsReport &Os) { Os.Log.push_back("ACPI Error: AE_NOT_FOUND, During name lookup"); },
       "no ACPI error or warning"},
      {"a table not loaded",
       [](OsReport &Os) { Os.Log.back() = "ACPI: 2 ACPI AML tables successfully acquired and loaded"; },
       "loaded every AML table"},
      {"a declared device is absent",
       [](OsReport &Os) {
         Os.Devices.erase(std::remove_if(Os.Devices.begin(), Os.Devices.end(),
                                         [](const OsDevice &D) { return D.Path == "\\_SB_.DMUX"; }),
                          Os.Devices.end());
       },
       "objects are in the namespace"},
      {"the mux _HID differs",
       [](OsReport &Os) {
         for (OsDevice &D : Os.Devices) {
           if (D.Path == "\\_SB_.DMUX") {
             D.Hid = "SMUX1234";
           }
         }
       },
       "has _HID DFMX0001"},
      {"a power list is missing",
       [](OsReport &Os) {
         // Taken from every device, so the case need not know which port holds the list; erasing a
         // key that is absent does nothing.
         for (OsDevice &D : Os.Devices) {
           D.PowerLists.erase("D3hot");
         }
       },
       "in D3hot"},
      {"a GPE has no handler", [](OsReport &Os) { Os.Gpes.erase("17"); }, "_L17 handles GPE 0x17"},
      {"the guest stopped early", [](OsReport &Os) { Os.Ended = false; }, nullptr},
      {"a display SSDT the report lacks",
       [](OsReport &Os) {
         std::vector<uint8_t> Extra = Os.Tables[0].second;
         // One changed byte in the OEM table ID makes this a table the boot report has no entry
         // for, while the real tables all stay in place.
         Extra[offsetof(ACPI_TABLE_HEADER, OemTableId)] = 'X';
         Os.Tables.emplace_back("SSDT99", Extra);
       },
       "is in the boot report"},
      {"a probed name is absent",
       [](OsReport &Os) {
         for (OsDevice &D : Os.Devices) {
           if (D.Path == OsProbeDevicePath(0)) {
             D.Status = "0";
           }
         }
       },
       "names are in the namespace"},
  };
  for (const Case &C : Cases) {
    // Each case spoils a fresh copy, so a failure comes from that case's change alone.
    OsReport Spoilt = Faithful;
    C.Spoil(Spoilt);
    OsResult Result = CheckOperatingSystem(Outcome, Spoilt, Probes);
    EXPECT_FALSE(Result.Passed()) << C.What;
    // The early stop names no check: it must fail the result as a whole.
    if (C.FailedCheck != nullptr) {
      EXPECT_TRUE(SomeCheckFailed(Result, C.FailedCheck)) << C.What << "\n" << FailedChecks(Result);
    }
  }
}

TEST(OsCheck, PlaceholdersKeptShowNoPowerList) {
  // The default board leaves XPR0..XPR3 in place: the root port must have no power list.
  BootOutcome Outcome = RunHostBoot(Board("default").Image());
  OsReport Os = FaithfulReport(Outcome);
  OsResult Clean = CheckOperatingSystem(Outcome, Os);
  EXPECT_TRUE(Clean.Passed()) << FailedChecks(Clean);
  const OsCheck *Kept = FindCheck(Clean, "S41_.XPR3 stays a placeholder");
  ASSERT_NE(Kept, nullptr);
  // The port is in the report because FaithfulReport adds the scope of each placeholder. Giving it
  // a power list must turn the same check from passed to failed, not make it vanish.
  for (OsDevice &D : Os.Devices) {
    if (D.Path == "\\_SB_.PCI0.S41_") {
      D.PowerLists["D3hot"].push_back("LNXPOWER:00");
    }
  }
  OsResult Result = CheckOperatingSystem(Outcome, Os);
  ASSERT_NE(FindCheck(Result, "S41_.XPR3 stays a placeholder"), nullptr);
  EXPECT_FALSE(FindCheck(Result, "S41_.XPR3 stays a placeholder")->Passed);
}

TEST(OsCheck, ReadsTheGuestLines) {
  // The lines carry the awkward input: an end marker in noise, CRLF line ends, a device with empty
  // _HID and status, a kernel line without the DFOS prefix, and a log text that itself contains
  // the separator. The table bytes are hex, so 53534454 reads back as "SSDT".
  std::string Serial = "noise DF:END\r\n"
                       "DFOS|BEGIN\r\n"
                       "DFOS|TABLE|SSDT1|53534454\r\n"
                       "DFOS|DEV|LNXPOWER:00|LNXPOWER|1|\\_SB_.PCI0.S41_.DBPW\r\n"
                       "DFOS|DEV|device:04|||\\_SB_.PCI0.S41_\r\n"
                       "DFOS|PWR|device:04|D0|LNXPOWER:00\r\n"
                       "DFOS|GPE|17|       0  EN     enabled      unmasked\r\n"
                       "[    1.2] random kernel line\r\n"
                       "DFOS|LOG|[    1.0] ACPI Error: a|b: c\r\n"
                       "DFOS|END\r\n";
  OsReport Os = ParseOsReport(Serial);
  EXPECT_TRUE(Os.Begun);
  EXPECT_TRUE(Os.Ended);
  ASSERT_EQ(Os.Tables.size(), 1u);
  EXPECT_EQ(Os.Tables[0].second, (std::vector<uint8_t>{'S', 'S', 'D', 'T'}));
  ASSERT_EQ(Os.Devices.size(), 2u);
  EXPECT_EQ(Os.Devices[0].Hid, "LNXPOWER");
  EXPECT_EQ(Os.Devices[1].Path, "\\_SB_.PCI0.S41_");
  EXPECT_EQ(Os.Devices[1].PowerLists["D0"], std::vector<std::string>{"LNXPOWER:00"});
  EXPECT_EQ(Os.Gpes["17"], "0  EN     enabled      unmasked");
  ASSERT_EQ(Os.Log.size(), 1u);
  EXPECT_EQ(Os.Log[0], "[    1.0] ACPI Error: a|b: c");
  EXPECT_TRUE(IsAcpiProblem(Os.Log[0]));
  EXPECT_FALSE(IsAcpiProblem("[    0.1] ACPI: 8 ACPI AML tables successfully acquired and loaded"));
}

// ---- Boots -----------------------------------------------------------------------------------

bool OsAvailable() {
#ifndef DF_EFI_IMAGE
  // Without a driver image built in, the boots skip themselves and the report tests above still
  // run.
  return false;
#else
  return OsBootAvailable();
#endif
}

// Linux boots after the platform a firmware engineer really has: OVMF built by EDK2 with
// the kit.
FirmwareRun BootOs(const BoardFile &File) {
  FirmwareOptions Options;
  Options.World = FirmwareWorld::Edk2;
  Options.QemuArguments = File.QemuArguments;
  Options.BootOs = true;
  // A world that could not be built fails the test with the step that failed.
  if (std::string Missing = FirmwareMissing(Options); !Missing.empty()) {
    FirmwareRun Run;
    Run.Outcome.Failure = Missing;
    return Run;
  }
  FirmwareRun Run = RunFirmware(File.Image(), Options);
  // What a boot costs is measured and shown, never judged.
  ::testing::Test::RecordProperty("os_boot_ms", (int)(Run.WallSeconds * 1000));
  return Run;
}

// The boards booted into Linux; together they install every template.
const std::vector<std::string> OS_BOARDS = {"default",       "d3-cold",         "mux",
                                            "root-ports",    "integrated-only", "integrated-behind-port",
                                            "discrete-only", "root-port-01"};

TEST(OsCheck, TheOsBoardsInstallEveryTemplate) {
  // A set, because boards share templates; what counts is the union over all the boards.
  std::set<std::string> Installed;
  for (const std::string &Name : OS_BOARDS) {
    for (const PublishedSsdt &S : RunHostBoot(Board(Name).Image()).Ssdts) {
      if (!S.Table.empty()) {
        Installed.insert(S.OemTableId);
      }
    }
  }
  std::set<std::string> Templates;
  for (const auto &[Id, Table] : PackTables(ssdt::ReadFile(std::string(DF_BINARY_DIR) + "/ssdt.pack"))) {
    Templates.insert(Id);
  }
  // The set merges equal IDs, so this count also fails if two templates in the pack carry the same
  // one.
  EXPECT_EQ(Templates.size(), SSDT_RULE_COUNT);
  // Equality works both ways: a new template needs a board here that installs it, and a board must
  // not install a table the pack lacks.
  EXPECT_EQ(Installed, Templates);
}

class OsBoot : public ::testing::TestWithParam<std::string> {};

TEST_P(OsBoot, LinuxLoadsTheDisplayTables) {
  if (!OsAvailable()) {
    GTEST_SKIP() << "no firmware image, QEMU, OVMF or kernel here";
  }
  if (Edk2SourceUnfetched()) {
    GTEST_SKIP() << "the EDK2 world's source could not be fetched";
  }
  FirmwareRun Run = BootOs(Board(GetParam()));
  ASSERT_TRUE(Run.Booted) << Run.Outcome.Failure;
  ASSERT_TRUE(Run.Outcome.Ran) << Run.Outcome.Failure;
  const OsResult &Os = Run.Outcome.Os;
  // The start of the serial log goes with the failure; substr copes with a log shorter than the
  // limit.
  EXPECT_TRUE(Os.Passed()) << GetParam() << ":\n" << FailedChecks(Os) << Run.SerialLog.substr(0, 6000);
  // Every installed table was looked for in Linux.
  for (const PublishedSsdt &S : Run.Outcome.Ssdts) {
    if (!S.Table.empty()) {
      EXPECT_NE(FindCheck(Os, S.OemTableId + " is the table Linux holds"), nullptr) << S.OemTableId;
    }
  }
  EXPECT_NE(FindCheck(Os, "objects are in the namespace"), nullptr);
  if (GetParam() == "d3-cold") {
    EXPECT_NE(FindCheck(Os, "in D3hot"), nullptr) << "the renamed _PR3 was not checked";
  }
  if (GetParam() == "mux") {
    // This _HID differs from the DFMX0001 seen on the default and d3-cold boards, so it shows that
    // the board's own value reached Linux.
    EXPECT_NE(FindCheck(Os, "\\_SB_.DMUX has _HID MUXD0042"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, OsBoot, ::testing::ValuesIn(OS_BOARDS),
                         [](const ::testing::TestParamInfo<std::string> &Info) {
                           std::string Name = Info.param;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "d3-cold" becomes "d3_cold".
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           return Name;
                         });

TEST(OsBootBroken, ATableLinuxRejectsFailsTheCheck) {
  if (!OsAvailable()) {
    GTEST_SKIP() << "no firmware image, QEMU, OVMF or kernel here";
  }
  std::vector<uint8_t> Broken = ssdt::ReadFile(DF_BROKEN_SSDT);
  ASSERT_FALSE(Broken.empty());
  // The platform's template file with the broken table in place of the shipped one, in
  // an image of its own.
  std::vector<std::vector<uint8_t>> Tables;
  bool Replaced = false;
  for (const auto &[Id, Template] : PackTables(ssdt::ReadFile(std::string(DF_BINARY_DIR) + "/ssdt.pack"))) {
    // Remembers whether the ID was met at all. Without it, a renamed template would leave the pack
    // unbroken and the test would boot the shipped tables.
    Replaced = Replaced || Id == "KTBDFDG2";
    Tables.push_back(Id == "KTBDFDG2" ? Broken : Template);
  }
  ASSERT_TRUE(Replaced);
  BoardFile File = Board("default");
  FirmwareOptions Options;
  Options.QemuArguments = File.QemuArguments;
  Options.BootOs = true;
  Options.DispatchImage = WriteFirmwareImage({TemplateFile(Tables)}, "broken-templates");
  FirmwareRun Run = RunFirmware(File.Image(), Options);
  // Removed before the assertions, since a failing ASSERT returns at once and would leave the
  // image behind.
  std::filesystem::remove(Options.DispatchImage);
  ASSERT_TRUE(Run.Outcome.Ran) << Run.Outcome.Failure;
  const OsResult &Os = Run.Outcome.Os;
  // Linux must have run and then failed the check; a boot that never reached it would not pass
  // either, but would prove nothing about the table.
  EXPECT_TRUE(Os.Ran) << Os.Failure;
  EXPECT_FALSE(Os.Passed());
  const OsCheck *Log = FindCheck(Os, "no ACPI error or warning");
  ASSERT_NE(Log, nullptr);
  EXPECT_FALSE(Log->Passed);
  // The ACPICA status for creating a name that is already there. Asking for it ties the failure to
  // the broken table and not to some other ACPI complaint.
  EXPECT_NE(Log->Detail.find("AE_ALREADY_EXISTS"), std::string::npos) << Log->Detail;
  // The probe asks for the names the shipped template declares; the refused table
  // gave Linux none of them.
  const OsCheck *Kept = FindCheck(Os, "KTBDFDG2 kept placeholders are in the namespace");
  ASSERT_NE(Kept, nullptr);
  EXPECT_FALSE(Kept->Passed);
  EXPECT_NE(Kept->Detail.find("absent: "), std::string::npos) << Kept->Detail;
  // The rest of the boot is as good as before: only the broken table is refused.
  const OsCheck *Mux = FindCheck(Os, "\\_SB_.DMUX has _HID DFMX0001");
  ASSERT_NE(Mux, nullptr);
  EXPECT_TRUE(Mux->Passed);
}

// A kernel that is no kernel: in the dispatched world QEMU's direct kernel boot refuses
// it before the firmware starts, and the report says so; in the application world the
// driver's boot still reports in full and the operating-system part says why it never
// ran.
TEST(OsBootBroken, AKernelThatCannotStartIsReported) {
  if (!OsAvailable()) {
    GTEST_SKIP() << "no firmware image, QEMU, OVMF or kernel here";
  }
  // The process ID keeps test processes running side by side out of each other's directory.
  std::filesystem::path Dir =
      std::filesystem::temp_directory_path() / ("dfos-nokernel-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  // Each stream is a temporary that closes at the end of its statement, so the file is complete
  // before QEMU is started.
  std::ofstream(Dir / "vmlinuz") << "not a kernel";
  std::ofstream(Dir / "initrd.img") << "";
  BoardFile File = Board("mux");
  struct Case {
    FirmwareWorld World;
    bool DriverBootRuns;
    const char *Why;
  };
  for (const Case &C : {Case{FirmwareWorld::Dispatched, false, "linux kernel too old"},
                        Case{FirmwareWorld::Application, true, "LoadImage refused the kernel"}}) {
    SCOPED_TRACE(FirmwareWorldName(C.World));
    FirmwareOptions Options;
    Options.World = C.World;
    Options.QemuArguments = File.QemuArguments;
    Options.BootOs = true;
    Options.OsDirectory = Dir.string();
    FirmwareRun Run = RunFirmware(File.Image(), Options);
    // The driver's report is complete only where the firmware got to start; in both worlds the
    // operating-system part must be marked as not run and give its reason.
    EXPECT_EQ(Run.ReportComplete, C.DriverBootRuns);
    EXPECT_EQ(Run.Outcome.Ran, C.DriverBootRuns) << Run.Outcome.Failure;
    EXPECT_FALSE(Run.Outcome.Os.Ran);
    EXPECT_FALSE(Run.Outcome.Os.Passed());
    EXPECT_NE(Run.Outcome.Os.Failure.find(C.Why), std::string::npos) << Run.Outcome.Os.Failure;
  }
  // Reached even when a check in the loop fails, because the loop uses EXPECT and not ASSERT; keep
  // it so, or the directory stays behind.
  std::filesystem::remove_all(Dir);
}

} // namespace
} // namespace df
