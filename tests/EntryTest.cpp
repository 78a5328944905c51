// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver entry and its scheduling, run in the emulated core over small boards.
#include <gtest/gtest.h>

#include <cstring>

#include "SpineTestSupport.h"

namespace df {
namespace {

constexpr size_t CONTEXT_SIZE = sizeof(DISPLAY_FEATURE_CONTEXT);

TEST(DriverEntry, PublishesItsContextOnTheImageHandle) {
  BoardBuilder B = SpineBoard();
  HostWorld World(B.Build());
  World.RunStep(BoardStepLoadDriver);
  ASSERT_EQ(World.EntryStatus(), EFI_SUCCESS);
  DISPLAY_FEATURE_CONTEXT *Context = World.Context();
  ASSERT_NE(Context, nullptr);
  void *OnImage = nullptr;
  World.Core().HandleProtocol(World.Core().ImageHandle(), &gDisplayFeatureProtocolGuid, &OnImage);
  EXPECT_EQ(OnImage, Context);
  EXPECT_EQ(Context->Revision, 1u);
  EXPECT_EQ(Context->PlatformTable, &World.Board()->Protocol);
  EXPECT_NE(Context->ConfigTable, nullptr);
  EXPECT_NE(Context->DeviceTable, nullptr);
  EXPECT_EQ(Context->SsidDeviceTable, nullptr) << "a board without $A82 publishes NULL";
  EXPECT_EQ(Context->SsidInheritTable, nullptr);
  EXPECT_EQ(PostCodes(World.Outcome()), (std::vector<uint32_t>{POST_CODE_ENTRY_START, POST_CODE_ENTRY_DONE}));
  // The context is zero-filled apart from its head, whatever the pool held before.
  const uint8_t *Bytes = (const uint8_t *)Context;
  for (size_t I = offsetof(DISPLAY_FEATURE_CONTEXT, ScanFlags); I < CONTEXT_SIZE; I++) {
    ASSERT_EQ(Bytes[I], 0) << "byte " << I;
  }
  // The context is runtime-services pool and stays allocated.
  bool Found = false;
  for (const PoolBlock &Block : World.Core().LivePool()) {
    Found = Found || (Block.MemoryType == EfiRuntimeServicesData && Block.Size == CONTEXT_SIZE);
  }
  EXPECT_TRUE(Found);
}

TEST(DriverEntry, WithoutThePlatformProtocolReturnsItsStatusAndPostsNothing) {
  BoardBuilder B = SpineBoard();
  B.Protocols(BOARD_HAS_ALL & ~BOARD_HAS_PLATFORM_TABLE);
  BootOutcome Out = RunHostBoot(B.Build());
  EXPECT_EQ(Out.EntryStatus, EFI_NOT_FOUND);
  EXPECT_TRUE(PostCodes(Out).empty());
  EXPECT_TRUE(Out.Context.empty());
}

// PCI I/O and trigger both absent at entry: the scan and the snapshot run once each,
// on the first installation of the trigger protocol.
TEST(DriverEntry, NeitherPresentRunsScanOnceOnFirstTrigger) {
  BoardBuilder B = SpineBoard();
  B.Pcd(845, 0x1122334455667788ULL);
  B.Sequence({BoardStepLoadDriver, BoardStepInstallTrigger, BoardStepInstallTrigger});
  BootOutcome Out = RunHostBoot(B.Build());
  std::vector<uint32_t> Codes = PostCodes(Out);
  EXPECT_EQ(Codes, (std::vector<uint32_t>{POST_CODE_ENTRY_START, POST_CODE_ENTRY_DONE, POST_CODE_SCAN_START,
                                          POST_CODE_SCAN_DONE, POST_CODE_SCAN_START, POST_CODE_SCAN_DONE}));
  // The snapshot ran (bytes 526.. hold token 845) and the second trigger changed nothing.
  const uint8_t *Config = TableAfter(Out, DISPLAY_CONFIG_TABLE_SIGNATURE);
  EXPECT_EQ(0, std::memcmp(Config + 526, "\x88\x77\x66\x55", 4));
  EXPECT_EQ(Out.Steps[1].DeviceTable, Out.Steps[2].DeviceTable);
}

// PCI I/O present at entry: nothing is registered on the trigger until a further PCI
// I/O instance appears, and an earlier trigger installation does not count.
TEST(DriverEntry, PciIoPresentWaitsForALaterPciIoThenALaterTrigger) {
  BoardBuilder B = SpineBoard();
  B.Sequence({BoardStepInstallPciIo, BoardStepLoadDriver, BoardStepInstallTrigger, BoardStepInstallPciIo,
              BoardStepInstallPciIo, BoardStepInstallTrigger});
  HostWorld World(B.Build());
  World.RunStep(BoardStepInstallPciIo);
  World.RunStep(BoardStepLoadDriver);
  EXPECT_EQ(World.Core().RegistrationCount(gEfiPciIoProtocolGuid), 1u);
  World.RunStep(BoardStepInstallTrigger);
  EXPECT_EQ(CountOf(PostCodes(World.Outcome()), POST_CODE_SCAN_START), 0u);
  EXPECT_EQ(World.Core().RegistrationCount(gDisplayScanTriggerProtocolGuid), 0u);
  World.RunStep(BoardStepInstallPciIo);
  EXPECT_EQ(World.Core().RegistrationCount(gDisplayScanTriggerProtocolGuid), 2u);
  size_t Events = World.Core().EventCount();
  World.RunStep(BoardStepInstallPciIo); // already registered: no new events
  EXPECT_EQ(World.Core().EventCount(), Events);
  EXPECT_EQ(World.Core().RegistrationCount(gDisplayScanTriggerProtocolGuid), 2u);
  World.RunStep(BoardStepInstallTrigger);
  EXPECT_EQ(CountOf(PostCodes(World.Outcome()), POST_CODE_SCAN_START), 1u);
}

// PCI I/O absent, trigger present: the scan runs inside the entry, after the protocol
// installation and before the ready-to-boot event; the snapshot never runs.
TEST(DriverEntry, TriggerPresentScansInsideTheEntry) {
  BoardBuilder B = SpineBoard();
  B.Pcd(845, 0x1122334455667788ULL);
  B.Sequence({BoardStepInstallTrigger, BoardStepLoadDriver, BoardStepInstallTrigger});
  BootOutcome Out = RunHostBoot(B.Build());
  EXPECT_EQ(PostCodes(Out), (std::vector<uint32_t>{POST_CODE_ENTRY_START, POST_CODE_SCAN_START,
                                                   POST_CODE_SCAN_DONE, POST_CODE_ENTRY_DONE}));
  std::vector<std::string> Names = ServiceNames(Out);
  auto Install = std::find(Names.begin(), Names.end(), "InstallProtocolInterface");
  auto ReadyToBoot = std::find(Names.begin(), Names.end(), "CreateEventEx");
  ASSERT_NE(Install, Names.end());
  ASSERT_NE(ReadyToBoot, Names.end());
  EXPECT_LT(Install, ReadyToBoot);
  EXPECT_EQ(std::count(Names.begin(), Names.end(), "RegisterProtocolNotify"), 0);
  const uint8_t *Config = TableAfter(Out, DISPLAY_CONFIG_TABLE_SIGNATURE);
  EXPECT_EQ(0, std::memcmp(Config + 526, "\0\0\0\0", 4)) << "the snapshot must not run in this branch";
}

TEST(DriverEntry, ReadyToBootTwicePublishesOnce) {
  BoardBuilder B = SpineBoard();
  B.Sequence({BoardStepLoadDriver, BoardStepInstallTrigger, BoardStepReadyToBoot, BoardStepReadyToBoot});
  BootOutcome Out = RunHostBoot(B.Build());
  EXPECT_EQ(CountOf(PostCodes(Out), POST_CODE_PUBLISH_START), 1u);
}

// Each failing service: what the entry returns and what stays behind.
struct EntryFailure {
  const char *Service;
  unsigned Nth;
  std::vector<BOARD_STEP> Sequence;
  EFI_STATUS Returned;   // by the entry
  bool ContextAllocated; // the 360-byte block is in the ledger
  bool ContextInstalled; // gDisplayFeatureProtocolGuid is on the image handle
  size_t Publications;   // 0xC28 count after ready-to-boot
  std::vector<uint32_t> EntryCodes;
  UINT16 StoppedStep; // DecisionEntryStopped's step; 0: the entry went on
};

class DriverEntryFailure : public ::testing::TestWithParam<EntryFailure> {};

TEST_P(DriverEntryFailure, ReturnsTheFailingStatusAndUndoesNothing) {
  const EntryFailure &Case = GetParam();
  BoardBuilder B = SpineBoard();
  B.Sequence(Case.Sequence);
  HostOptions Options;
  Options.Faults.push_back(Fault{Case.Service, Case.Nth, EFI_OUT_OF_RESOURCES});
  HostWorld World(B.Build(), Options);
  World.RunSequence();
  BootOutcome Out = World.Outcome();
  EXPECT_EQ(Out.EntryStatus, Case.Returned);
  bool Allocated = false;
  for (const PoolBlock &Block : Out.PoolLive) {
    Allocated = Allocated || (Block.MemoryType == EfiRuntimeServicesData && Block.Size == CONTEXT_SIZE);
  }
  EXPECT_EQ(Allocated, Case.ContextAllocated);
  EXPECT_EQ(World.Context() != nullptr, Case.ContextInstalled);
  std::vector<uint32_t> Codes = PostCodes(Out);
  EXPECT_EQ(CountOf(Codes, POST_CODE_PUBLISH_START), Case.Publications);
  std::vector<uint32_t> EntryCodes;
  for (uint32_t Code : Codes) {
    if (Code == POST_CODE_ENTRY_START || Code == POST_CODE_ENTRY_DONE) {
      EntryCodes.push_back(Code);
    }
  }
  EXPECT_EQ(EntryCodes, Case.EntryCodes);
  EXPECT_TRUE(World.Core().Misuse().empty()) << World.Core().Misuse().front();
  // The decision events say where the entry stopped and with which status.
  ASSERT_FALSE(Out.DecisionEvents.empty());
  EXPECT_EQ(Out.DecisionEvents.front().Event, DecisionDriverEntry);
  EXPECT_EQ(Out.DecisionEvents.front().A, DRIVER_VERSION);
  std::vector<DECISION_RECORD> Stopped;
  for (const DECISION_RECORD &E : Out.DecisionEvents) {
    if (E.Event == DecisionEntryStopped) {
      Stopped.push_back(E);
    }
  }
  ASSERT_EQ(Stopped.size(), Case.StoppedStep != 0 ? 1u : 0u);
  if (Case.StoppedStep != 0) {
    EXPECT_EQ(Stopped[0].Index, Case.StoppedStep);
    EXPECT_EQ(Stopped[0].A, (UINT32)Case.Returned);
    EXPECT_EQ(Stopped[0].B, (UINT32)((UINT64)Case.Returned >> 32));
  }
}

const std::vector<BOARD_STEP> Plain = {BoardStepLoadDriver, BoardStepInstallTrigger, BoardStepReadyToBoot};
const std::vector<BOARD_STEP> PciFirst = {BoardStepInstallPciIo, BoardStepLoadDriver, BoardStepInstallPciIo,
                                          BoardStepInstallTrigger, BoardStepReadyToBoot};
const std::vector<uint32_t> Both = {POST_CODE_ENTRY_START, POST_CODE_ENTRY_DONE};
const std::vector<uint32_t> StartOnly = {POST_CODE_ENTRY_START};

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverEntryFailure,
    ::testing::Values(
        EntryFailure{
            "LocateProtocol", 3, Plain, EFI_OUT_OF_RESOURCES, false, false, 0, {}, EntryStepPlatformTable},
        EntryFailure{"AllocatePool", 1, Plain, EFI_OUT_OF_RESOURCES, false, false, 0, StartOnly,
                     EntryStepContext},
        EntryFailure{"InstallProtocolInterface", 1, Plain, EFI_OUT_OF_RESOURCES, true, false, 0, StartOnly,
                     EntryStepInstall},
        EntryFailure{"CreateEvent", 1, PciFirst, EFI_OUT_OF_RESOURCES, true, true, 0, StartOnly,
                     EntryStepPciIoEvent},
        EntryFailure{"RegisterProtocolNotify", 1, PciFirst, EFI_OUT_OF_RESOURCES, true, true, 0, StartOnly,
                     EntryStepPciIoNotify},
        // The ready-to-boot event is not checked: the entry succeeds, nothing is published.
        EntryFailure{"CreateEventEx", 1, Plain, EFI_SUCCESS, true, true, 0, Both, 0}));

// Which way the entry starts the scan is its decision event, recorded right after the
// entry's own.
TEST(DriverEntry, ItsEventsSayHowTheScanStarts) {
  struct Case {
    std::vector<BOARD_STEP> Sequence;
    DECISION_SCAN_START Start;
  };
  const Case Cases[] = {
      {{BoardStepLoadDriver, BoardStepInstallTrigger}, ScanStartAwaitsTrigger},
      {{BoardStepInstallPciIo, BoardStepLoadDriver, BoardStepInstallPciIo, BoardStepInstallTrigger},
       ScanStartAfterPciIo},
      {{BoardStepInstallTrigger, BoardStepLoadDriver}, ScanStartTriggerPresent},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Start);
    BoardBuilder B = SpineBoard();
    B.Sequence(C.Sequence);
    BootOutcome Out = RunHostBoot(B.Build());
    ASSERT_GE(Out.DecisionEvents.size(), 2u);
    EXPECT_EQ(Out.DecisionEvents[0].Event, DecisionDriverEntry);
    EXPECT_EQ(Out.DecisionEvents[1].Event, DecisionScanScheduled);
    EXPECT_EQ(Out.DecisionEvents[1].A, (UINT32)C.Start);
  }
}

// A failed step of RegisterScanNotifications leaves it unregistered; the next PCI I/O
// installation starts again from the first registration, and the scan's once-flag
// absorbs the double registration.
TEST(DriverEntry, RegistrationRetriesAfterAFailedStep) {
  BoardBuilder B = SpineBoard();
  B.Sequence({BoardStepInstallPciIo, BoardStepLoadDriver, BoardStepInstallPciIo, BoardStepInstallPciIo,
              BoardStepInstallTrigger});
  HostOptions Options;
  // Call 1 is the entry's own PCI I/O registration; call 3 is the snapshot's, in the first attempt.
  Options.Faults.push_back(Fault{"RegisterProtocolNotify", 3, EFI_OUT_OF_RESOURCES});
  HostWorld World(B.Build(), Options);
  World.RunSequence();
  EXPECT_EQ(World.Core().RegistrationCount(gDisplayScanTriggerProtocolGuid), 3u);
  std::vector<uint32_t> Codes = PostCodes(World.Outcome());
  EXPECT_EQ(CountOf(Codes, POST_CODE_SCAN_START), 2u) << "registered twice, scanned once";
  EXPECT_EQ(CountOf(Codes, POST_CODE_SCAN_DONE), 2u);
}

// Without PCI I/O and trigger, a failed direct registration is not retried.
TEST(DriverEntry, DirectRegistrationFailureLeavesTheScanUnscheduled) {
  BoardBuilder B = SpineBoard();
  B.Sequence({BoardStepLoadDriver, BoardStepInstallTrigger});
  HostOptions Options;
  Options.Faults.push_back(Fault{"CreateEvent", 1, EFI_OUT_OF_RESOURCES});
  BootOutcome Out = RunHostBoot(B.Build(), Options);
  EXPECT_EQ(Out.EntryStatus, EFI_SUCCESS);
  EXPECT_EQ(CountOf(PostCodes(Out), POST_CODE_SCAN_START), 0u);
}

// A failing constructor never stops the entry.
TEST(DriverEntry, ConstructorMessagesNameTheMissingPcdProtocol) {
  struct Case {
    uint32_t Protocols;
    std::vector<std::string> Messages;
  };
  const Case Cases[] = {
      {BOARD_HAS_ALL, {}},
      {BOARD_HAS_ALL & ~BOARD_HAS_PCD,
       {"[ZelCfgPcdBufLibDxeConstructor] LocateProtocol: gPcdProtocolGuid, Status: Not Found\n"}},
      {BOARD_HAS_ALL & ~BOARD_HAS_EFI_PCD,
       {"[ZelCfgPcdBufLibDxeConstructor] LocateProtocol: gEfiPcdProtocolGuid, Status: Not Found\n"}},
      {BOARD_HAS_ALL & ~BOARD_HAS_PCD & ~BOARD_HAS_DEBUG_PRINT, {}},
  };
  for (const Case &C : Cases) {
    BoardBuilder B = SpineBoard();
    B.Protocols(C.Protocols | BOARD_HAS_TSC_TABLE);
    B.Sequence({BoardStepLoadDriver});
    BootOutcome Out = RunHostBoot(B.Build());
    EXPECT_EQ(Out.DebugMessages, C.Messages) << std::hex << C.Protocols;
    EXPECT_EQ(Out.EntryStatus, EFI_SUCCESS);
    EXPECT_EQ(PostCodes(Out).back(), POST_CODE_ENTRY_DONE);
  }
}

} // namespace
} // namespace df
