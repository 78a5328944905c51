// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every board in boards/ booted on the host emulator and in OVMF under QEMU, in each
// firmware world: OVMF built by EDK2 with the kit (RELEASE, and DEBUG with assertions
// on) and Debian's OVMF with our files inserted. The outcomes must agree, field by
// field, but for the differences Differential.cpp names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "BoardFile.h"
#include "CommandSupport.h"
#include "DecisionLog.h"
#include "Differential.h"
#include "Explain.h"
#include "Firmware.h"
#include "HostBoot.h"
#include "Namespace.h"
#include "Report.h"
#include "SsdtTestSupport.h"

namespace df {
namespace {

#ifdef DF_EFI_IMAGE
// A boot's verdict as ./boot gives it: its exit status, then each warning's code, with
// "!" where it says the boot half-works.
std::vector<std::string> VerdictOf(const BoardFile &Board, BootOutcome Outcome) {
  Outcome.NamespaceChecked = true;
  Outcome.Namespace = CheckNamespace(Board, Outcome);
  nlohmann::ordered_json Report = JsonReport(Outcome, Board.Name);
  std::vector<std::string> Verdict = {"exit " + std::to_string(ReportExitStatus(Report))};
  for (const auto &W : Report["warnings"]) {
    Verdict.push_back(W["code"].get<std::string>() + (W.value("halfWorks", true) ? "!" : ""));
  }
  return Verdict;
}

std::string Joined(const std::vector<std::string> &Items) {
  std::string Out;
  for (const std::string &I : Items) {
    Out += (Out.empty() ? "" : ", ") + I;
  }
  return Out;
}
#endif

std::vector<std::string> BoardNames() {
  std::vector<std::string> Names;
  for (const auto &Entry : std::filesystem::directory_iterator(std::string(DF_SOURCE_DIR) + "/boards")) {
    std::string Name = Entry.path().filename().string();
    if (Entry.path().extension() == ".json" && Name.find(".expected.") == std::string::npos &&
        Name.find(".schema.") == std::string::npos) {
      Names.push_back(Entry.path().stem().string());
    }
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

} // namespace

void PrintTo(const FirmwareWorld &World, std::ostream *Out) {
  *Out << FirmwareWorldName(World);
}

namespace {

using WorldAndBoard = std::tuple<FirmwareWorld, std::string>;
class Differential : public ::testing::TestWithParam<WorldAndBoard> {};

TEST_P(Differential, HostAndFirmwareAgree) {
#ifndef DF_EFI_IMAGE
  GTEST_SKIP() << "this configuration builds no firmware image";
#else
  const std::string &Name = std::get<1>(GetParam());
  BoardFile Board = LoadBoardFile(std::string(DF_SOURCE_DIR) + "/boards/" + Name + ".json");
  std::vector<uint8_t> Image = Board.Image();
  BootOutcome Host = RunHostBoot(Image);
  FirmwareOptions Options;
  Options.World = std::get<0>(GetParam());
  Options.QemuArguments = Board.QemuArguments;
  // A world that could not be built fails here with the step that failed.
  std::string Missing = FirmwareMissing(Options);
  if (!Missing.empty() && IsEdk2World(Options.World) && Edk2SourceUnfetched(Options)) {
    GTEST_SKIP() << Missing;
  }
  ASSERT_TRUE(Missing.empty()) << Missing;
  FirmwareRun Run = RunFirmware(Image, Options);
  ASSERT_TRUE(Run.ReportComplete) << "the firmware boot did not report: " << Run.Outcome.Failure << "\n"
                                  << Run.SerialLog.substr(0, 4000);
  EXPECT_TRUE(Run.Outcome.Ran) << Run.Outcome.Failure;
  if (Options.World == FirmwareWorld::Edk2Debug) {
    // The DEBUG image, which the DEBUG build takes from the kit: its debug directory names
    // it in the DXE core's log of what it loads, and its decision lines are in the serial
    // log (CompareOutcomes holds them to the host world's events, one by one).
    EXPECT_NE(Run.DebugLog.find(" DisplayFeatureDxe.efi"), std::string::npos)
        << "the DEBUG log names no driver";
    EXPECT_EQ(Run.Outcome.DriverImage, "debug");
    EXPECT_EQ(Run.Outcome.DecisionEventsFrom, DecisionEventsFirmware);
    EXPECT_FALSE(Run.Outcome.DecisionEvents.empty()) << "no decision line in the serial log";
    // ./boot explain on that serial log gives the decisions the host world's events give.
    const std::filesystem::path Log =
        std::filesystem::path(::testing::TempDir()) / ("edk2-debug-" + Name + ".log");
    std::ofstream(Log, std::ios::binary) << Run.SerialLog;
    const std::filesystem::path Json = Log.string() + ".json";
    ToolRun Explained =
        RunCommand(Quote(DF_BINARY_DIR "/dfboot") + " explain --json " + Quote(Log) + " >" + Quote(Json));
    ASSERT_EQ(Explained.Status, 0) << Explained.Output;
    EXPECT_EQ(nlohmann::ordered_json::parse(ReadAll(Json)), LoggedDecisions(DecisionSourceOf(Host)));
    std::filesystem::remove(Json);
    std::filesystem::remove(Log);
  }
  // What a boot costs is measured (bench/run), never judged here.
  ::testing::Test::RecordProperty("firmware_boot_ms", (int)(Run.WallSeconds * 1000));
  std::vector<Difference> Found = CompareOutcomes(Host, Run.Outcome);
  EXPECT_TRUE(Found.empty()) << Name << ": host and firmware disagree\n" << DescribeDifferences(Found);
  // The report's explanation holds in the real firmware too.
  std::vector<std::string> Unexplained = Explain(Run.Outcome).Mismatches;
  EXPECT_TRUE(Unexplained.empty()) << Name << ": " << Unexplained.front();
  // What OVMF itself holds: each published SSDT is in its XSDT.
  for (const PublishedSsdt &Ssdt : Run.Outcome.Ssdts) {
    if (!Ssdt.Table.empty()) {
      EXPECT_NE(
          std::find(Run.Outcome.FirmwareAcpiSsdts.begin(), Run.Outcome.FirmwareAcpiSsdts.end(), Ssdt.Table),
          Run.Outcome.FirmwareAcpiSsdts.end())
          << Ssdt.OemTableId << " is not in the firmware's XSDT";
    }
  }
  // And what OVMF holds disassembles cleanly.
  for (const std::vector<uint8_t> &Table : Run.Outcome.FirmwareAcpiSsdts) {
    ssdt::Disassembly Dsl = ssdt::Disassemble(Table, Name + "-xsdt");
    EXPECT_TRUE(Dsl.Ok) << Name << ": a table read back from the XSDT does not disassemble:\n" << Dsl.Log;
  }
  EXPECT_EQ(Host.TscTablePresent, Run.Outcome.TscTablePresent);
  // One verdict in every world: the exit status and the warnings ./boot gives on the host,
  // and for a shipped board a clean one (exit 0, no warning that half-works).
  std::vector<std::string> HostVerdict = VerdictOf(Board, Host),
                           FirmwareVerdict = VerdictOf(Board, Run.Outcome);
  EXPECT_EQ(Joined(FirmwareVerdict), Joined(HostVerdict))
      << Name << ": the firmware world's verdict is not the host's";
  EXPECT_EQ(FirmwareVerdict.front(), "exit 0") << Name << ": " << Joined(FirmwareVerdict);
#endif
}

INSTANTIATE_TEST_SUITE_P(Boards, Differential,
                         ::testing::Combine(::testing::Values(FirmwareWorld::Edk2, FirmwareWorld::Edk2Debug,
                                                              FirmwareWorld::Dispatched),
                                            ::testing::ValuesIn(BoardNames())),
                         [](const ::testing::TestParamInfo<WorldAndBoard> &Info) {
                           std::string Name = std::string(FirmwareWorldName(std::get<0>(Info.param))) + "_" +
                                              std::get<1>(Info.param);
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           return Name;
                         });

} // namespace
} // namespace df
