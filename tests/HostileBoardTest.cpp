// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the fuzz targets rely on and what they found: tables and images that end
// against inaccessible memory, and board files the reader must refuse rather than throw
// through.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "BoardFile.h"
#include "BootCommand.h"
#include "Firmware.h"
#include "Report.h"
#include "SpineTestSupport.h"

namespace df {
namespace {

// A number no double holds is a refusal with the file named, like any other error
// (it used to escape as the JSON library's own out_of_range exception).
TEST(HostileBoardFile, NumberOutOfRangeIsRefused) {
  for (const char *Text :
       {"1e999", "-5e6388", R"({"platformFlags": 1e400})", R"({"pcds": [{"token": 3, "value": 9e9999}]})"}) {
    try {
      ParseBoardText(Text, "hostile.json", ".");
      ADD_FAILURE() << Text << " was accepted";
    } catch (const BoardFileError &Error) {
      EXPECT_EQ(Error.File, "hostile.json") << Text;
      EXPECT_NE(Error.Problem.find("out of range"), std::string::npos) << Text << ": " << Error.Problem;
    } catch (const std::exception &Other) {
      ADD_FAILURE() << Text << " threw " << Other.what();
    }
  }
}

// Boards an attacker would write, each read by the reader without complaint, that make
// the driver reach past what the platform gave. Each must stop the boot with a named
// failure (exit 1): never a signal, never a sound boot.
struct ContractBoard {
  const char *File;
  const char *Region;
  const char *Access;
  uint64_t Size;
  uint64_t FirstOffset; // the first byte reached lies in [FirstOffset, LastOffset]
  uint64_t LastOffset;
  std::vector<std::string> Functions; // one of them, as the build inlined
};

const ContractBoard CONTRACT_BOARDS[] = {
    {"config-table-1-byte.json", "table $A80", "write", 1, 526, 526, {"SnapshotDisplayPcds"}},
    {"config-table-550.json", "table $A80", "write", 550, 550, 550, {"SnapshotDisplayPcds"}},
    {"device-table-17.json", "table $A81", "read", 17, 17, 19, {"DisplayDeviceScan", "WalkEntries"}},
    {"device-table-20.json",
     "table $A81",
     "read",
     20,
     20,
     25,
     {"DisplayDeviceScan", "WalkEntries", "ProbeEntry"}},
    {"power-steps-unterminated.json",
     "table $A13",
     "read",
     32,
     32,
     39,
     {"DisplayDeviceScan", "RunPowerSteps"}},
    {"ssid-tables-unterminated.json",
     "table $A82",
     "read",
     20,
     20,
     23,
     {"ProgramSubsystemIds", "VendorPass"}},
    {"ssid-inherit-unterminated.json",
     "table $A83",
     "read",
     21,
     21,
     25,
     {"ProgramSubsystemIds", "FindDeviceEntry", "InheritancePass"}},
};

std::string ContractBoardPath(const char *File) {
  return std::string(DF_SOURCE_DIR) + "/tests/fixtures/contract/" + File;
}

int BootCommandStatus(const std::vector<std::string> &Arguments, std::string *Output) {
  std::vector<std::string> Args = {"boot"};
  Args.insert(Args.end(), Arguments.begin(), Arguments.end());
  std::vector<char *> Argv;
  for (std::string &A : Args) {
    Argv.push_back(A.data());
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int Status = BootCommand((int)Argv.size(), Argv.data());
  *Output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  return Status;
}

TEST(HostileBoard, ReachPastATableIsANamedFailure) {
  for (const ContractBoard &Case : CONTRACT_BOARDS) {
    SCOPED_TRACE(Case.File);
    BootOutcome Outcome = RunHostBoot(LoadBoardFile(ContractBoardPath(Case.File)).Image());
    EXPECT_FALSE(Outcome.Ran);
    nlohmann::ordered_json Report = JsonReport(Outcome, Case.File);
    const nlohmann::ordered_json &Fault = Report["boundaryFault"];
    ASSERT_TRUE(Fault.is_object()) << Report["failure"];
    EXPECT_EQ(Fault["region"], Case.Region);
    EXPECT_EQ(Fault["access"], Case.Access);
    EXPECT_EQ(Fault["size"], Case.Size);
    EXPECT_GE(Fault["offset"].get<uint64_t>(), Case.FirstOffset);
    EXPECT_LE(Fault["offset"].get<uint64_t>(), Case.LastOffset);
    ASSERT_TRUE(Fault["function"].is_string());
    std::string Function = Fault["function"];
    EXPECT_NE(std::find(Case.Functions.begin(), Case.Functions.end(), Function), Case.Functions.end())
        << Function;
    std::string Failure = Report["failure"];
    EXPECT_EQ(Failure.find(std::string(Case.Access) + " past the end of " + Case.Region), 0u) << Failure;
    EXPECT_NE(Failure.find(", in " + Function), std::string::npos) << Failure;

    std::string Output;
    EXPECT_EQ(BootCommandStatus({ContractBoardPath(Case.File), "--host"}, &Output), 1) << Output;
    EXPECT_NE(Output.find("FAILURE: " + Failure), std::string::npos) << Output;
  }
}

// A ROM larger than the image it is said to hold describes no platform: PCI I/O's
// RomImage holds RomSize bytes. The reader refuses it, naming the key.
TEST(HostileBoard, RomReportedBeyondItsImageIsRefused) {
  try {
    LoadBoardFile(ContractBoardPath("rom-reported-beyond-image.json"));
    ADD_FAILURE() << "accepted";
  } catch (const BoardFileError &Error) {
    EXPECT_EQ(Error.Path, "$.functions[1].rom.reportedSize");
    EXPECT_NE(Error.Problem.find("at most the image's 1024 bytes"), std::string::npos) << Error.Problem;
  }
  std::string Output;
  EXPECT_EQ(BootCommandStatus({ContractBoardPath("rom-reported-beyond-image.json"), "--host"}, &Output), 2);
  // Within the image, any reported size is the platform's to give.
  for (const char *Reported : {"0", "512", "1024"}) {
    std::string Text = R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002",
                         "class": "0x0300", "rom": {"units": 2, "reportedSize": )" +
                       std::string(Reported) + "}}]}";
    EXPECT_NO_THROW(ParseBoardText(Text, "rom.json", ".")) << Reported;
  }
}

// A ROM whose PCI I/O instance reports more than its image holds (the builder, unlike the
// reader, can give one): the data-area copy of the ROM reads past the image, and the boot
// stops naming the ROM.
TEST(HostileBoard, ReachPastAnOptionRomIsNamed) {
  BoardBuilder B = SmallTwoDeviceBoard();
  B.Rom(2, 0, 0, BoardBuilder::MakeRom(0x1002, 0x73FF, 0x80, 1024), 0xFFFF);
  BootOutcome Outcome = RunHostBoot(B.Build());
  EXPECT_FALSE(Outcome.Ran);
  nlohmann::ordered_json Fault = JsonReport(Outcome, "short-rom")["boundaryFault"];
  ASSERT_TRUE(Fault.is_object());
  EXPECT_EQ(Fault["region"], "option ROM of 02:00.0");
  EXPECT_EQ(Fault["access"], "read");
  EXPECT_EQ(Fault["size"], 1024u);
  EXPECT_GE(Fault["offset"].get<uint64_t>(), 1024u);
  EXPECT_LT(Fault["offset"].get<uint64_t>(), 0xFFFFu);
  std::vector<std::string> Functions = {"FillDisplayDataArea", "FillOptionRom"};
  EXPECT_NE(std::find(Functions.begin(), Functions.end(), Fault["function"]), Functions.end()) << Fault;
}

// In the firmware world the driver reads and writes whatever memory follows such a
// table; the report carries the host world's finding and is a failure.
TEST(HostileBoard, FirmwareReportCarriesTheHostWorldsReach) {
  if (!FirmwareBootAvailable()) {
    GTEST_SKIP() << "QEMU, OVMF or the firmware image is missing";
  }
  BootOutcome Outcome = RunFirmwareBoot(LoadBoardFile(ContractBoardPath("config-table-550.json")).Image());
  EXPECT_FALSE(Outcome.Ran);
  EXPECT_TRUE(Outcome.Boundary.Happened);
  EXPECT_EQ(Outcome.Boundary.Region, "table $A80");
  EXPECT_TRUE(Outcome.Boundary.Write);
  nlohmann::ordered_json Report = JsonReport(Outcome, "config-table-550");
  EXPECT_EQ(Report["world"], "firmware");
  EXPECT_EQ(Report["boundaryFault"]["function"], "SnapshotDisplayPcds");
  std::string Failure = Report["failure"];
  EXPECT_NE(Failure.find("write past the end of table $A80 (byte 550 of 550), in SnapshotDisplayPcds"),
            std::string::npos)
      << Failure;
}

// Every table is guarded: a device table shorter than the eight entries the scan may
// visit stops the boot with a report naming it instead of reading what follows it.
TEST(HostileBoard, EveryTableGuardedReportsShortTable) {
  BoardBuilder B = SpineBoard();
  std::vector<uint8_t> &Devices = B.Table(DISPLAY_DEVICE_TABLE_SIGNATURE);
  for (unsigned I = 1; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
    B.Entry(
        I, MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_DISCRETE, TableDevFn(8, 1), TableDevFn(0, 0)));
  }
  Devices.resize(offsetof(DISPLAY_DEVICE_TABLE, Entry) + 2 * sizeof(DISPLAY_DEVICE_ENTRY));
  HostWorld World(B.Build());
  World.RunSequence();
  EXPECT_EQ(World.Failure(), "read past the end of table $A81 (byte 36 of 36)");
  EXPECT_TRUE(World.Core().Misuse().empty());
}

// A platform protocol whose MainTable is NULL: every step reads PlatformFlags as 0 and
// writes nothing through it, the scan and the worker alike, and the boot goes on. The
// same board with the flags it would then read (none) does the same, so the flags in the
// image (the default board asks for a hybrid mode) are never seen.
TEST(HostileBoard, NoMainTableReadsAsNoFlags) {
  std::ifstream In(DefaultBoardFile());
  nlohmann::json Board = nlohmann::json::parse(In);
  Board["protocols"]["mainTable"] = false;
  BoardFile Without = ParseBoardText(Board.dump(), "no-main-table.json", DF_SOURCE_DIR "/boards");
  ASSERT_NE(Without.Builder.PlatformFlags(), 0u);
  EXPECT_NE(Without.Builder.Header().Protocols & BOARD_NO_MAIN_TABLE, 0u);
  BootOutcome Outcome = RunHostBoot(Without.Image());
  ASSERT_TRUE(Outcome.Ran) << Outcome.Failure;
  EXPECT_FALSE(Outcome.Boundary.Happened);
  // Nothing written through it: the main table's bytes are as the board gave them.
  ASSERT_EQ(Outcome.BoardAfter.size(), Outcome.BoardBefore.size());
  EXPECT_TRUE(
      std::equal(Outcome.BoardBefore.begin() + offsetof(BOARD_IMAGE, MainTable),
                 Outcome.BoardBefore.begin() + offsetof(BOARD_IMAGE, MainTable) + BOARD_MAIN_TABLE_SIZE,
                 Outcome.BoardAfter.begin() + offsetof(BOARD_IMAGE, MainTable)));
  ASSERT_EQ(Outcome.DataArea.size(), sizeof(DISPLAY_DATA_AREA));
  uint32_t Copy;
  std::memcpy(&Copy, Outcome.DataArea.data() + offsetof(DISPLAY_DATA_AREA, PlatformFlagsCopy), sizeof(Copy));
  EXPECT_EQ(Copy, 0u);
  // The boot is the one of a board whose flags are all clear, but for the worker's own
  // write of DISCRETE_AUX_TABLES, which a main table would have kept (and CDFAADG2 with it).
  Board.erase("protocols");
  Board["platformFlags"] = nlohmann::json::array();
  BootOutcome Clear =
      RunHostBoot(ParseBoardText(Board.dump(), "no-flags.json", DF_SOURCE_DIR "/boards").Image());
  ASSERT_TRUE(Clear.Ran) << Clear.Failure;
  std::vector<std::string> A, B;
  for (const PublishedSsdt &S : Outcome.Ssdts) {
    A.push_back(S.OemTableId);
  }
  for (const PublishedSsdt &S : Clear.Ssdts) {
    B.push_back(S.OemTableId);
  }
  auto Aux = std::find(B.begin(), B.end(), "CDFAADG2");
  ASSERT_NE(Aux, B.end());
  B.erase(Aux);
  EXPECT_EQ(A, B);
  nlohmann::ordered_json Report = JsonReport(Outcome, "no-main-table");
  EXPECT_TRUE(Report["decisions"]["check"]["agrees"].get<bool>()) << Report["decisions"]["check"].dump();
}

// The image the host world boots ends against an inaccessible page, 16-byte aligned and
// below 4 GiB, so a read past its last option ROM faults at once.
TEST(HostileBoard, LowBytesEndAgainstAGuardPage) {
  LowBytes Low(100, 0x5A);
  ASSERT_EQ((uintptr_t)Low.data() % 16, 0u);
  ASSERT_LT((uintptr_t)Low.data() + Low.size(), (uintptr_t)1 << 32);
  EXPECT_EQ(Low.back(), 0x5A);
  const volatile uint8_t *End = Low.data() + 112; // 100 rounded up to 16
  EXPECT_DEATH((void)End[0], "");
}

} // namespace
} // namespace df
