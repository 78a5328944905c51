// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every boot-service and protocol call of a full boot made to fail in turn: the boot
// must end without a crash or misuse, and keep no pool the driver is not meant to keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "BoardFile.h"
#include "Report.h"
#include "SpineTestSupport.h"

namespace df {
namespace {

// The blocks the driver keeps for the whole boot: its context, the runtime TSC record
// and the ROM record handed to the trigger's owner.
bool Kept(const PoolBlock &Block) {
  return (Block.MemoryType == EfiRuntimeServicesData &&
          (Block.Size == sizeof(DISPLAY_FEATURE_CONTEXT) || Block.Size == sizeof(TSC_FREQUENCY_RECORD))) ||
         (Block.MemoryType == EfiBootServicesData && Block.Size == sizeof(DISPLAY_ROM_RECORD));
}

struct SweepRun {
  std::vector<Fault> Faults;
  std::vector<ServiceCall> Calls;
};

uint32_t ContextWord(const BootOutcome &Out, size_t Offset) {
  uint32_t Value = 0;
  if (Out.Context.size() >= Offset + 4) {
    std::memcpy(&Value, Out.Context.data() + Offset, 4);
  }
  return Value;
}

// Where a failure has a specified outcome, the boot shows it. Failed is the call made to
// fail, as the boot without faults made it; Baseline is that boot.
void CheckSpecifiedOutcome(const ServiceCall &Failed, const BootOutcome &Out, const BootOutcome &Baseline,
                           const std::string &Where) {
  std::vector<uint32_t> Codes = PostCodes(Out);
  auto Is = [&](const char *Service, const std::string &Detail) {
    return Failed.Service == Service && Failed.Detail == Detail;
  };
  bool ContextAllocated = false;
  for (const PoolBlock &Block : Out.PoolLive) {
    ContextAllocated = ContextAllocated || (Block.MemoryType == EfiRuntimeServicesData &&
                                            Block.Size == sizeof(DISPLAY_FEATURE_CONTEXT));
  }
  if (Is("LocateProtocol", "gPlatformTableProtocolGuid")) {
    EXPECT_EQ(Out.EntryStatus, EFI_NOT_FOUND) << Where;
    EXPECT_TRUE(Codes.empty()) << Where << ": no progress code without the platform protocol";
  } else if (Is("AllocatePool", "EfiRuntimeServicesData, 360 bytes")) {
    EXPECT_EQ(Out.EntryStatus, EFI_OUT_OF_RESOURCES) << Where;
    EXPECT_EQ(Codes, std::vector<uint32_t>{POST_CODE_ENTRY_START}) << Where;
  } else if (Is("InstallProtocolInterface", "gDisplayFeatureProtocolGuid")) {
    EXPECT_EQ(Out.EntryStatus, EFI_OUT_OF_RESOURCES) << Where;
    EXPECT_TRUE(ContextAllocated) << Where << ": the context stays allocated";
    EXPECT_TRUE(Out.Context.empty()) << Where << ": and is not published";
  } else if (Is("CreateEventEx", "TPL 16, group gEfiEventReadyToBootGuid")) {
    EXPECT_EQ(Out.EntryStatus, EFI_SUCCESS) << Where << ": the ready-to-boot event is not checked";
    EXPECT_EQ(CountOf(Codes, POST_CODE_PUBLISH_START), 0u) << Where << ": so nothing is published";
  } else if (Is("CreateEventEx", "TPL 8, group gEfiEventReadyToBootGuid")) {
    EXPECT_EQ(CountOf(Codes, POST_CODE_DECODE_START) + 1,
              CountOf(PostCodes(Baseline), POST_CODE_DECODE_START))
        << Where << ": one decode adjustment fewer runs";
  } else if (Is("LocateProtocol", "gDisplayDataAreaProtocolGuid")) {
    EXPECT_EQ(CountOf(Codes, POST_CODE_PUBLISH_START), 1u) << Where;
    EXPECT_EQ(CountOf(Codes, POST_CODE_PUBLISH_DONE), 0u) << Where << ": no 0xC29 without the data area";
  } else if (Is("AllocatePool", "EfiBootServicesData, 12 bytes")) {
    EXPECT_FALSE(Out.RomRecordHandedOver) << Where;
    EXPECT_EQ(ContextWord(Out, offsetof(DISPLAY_FEATURE_CONTEXT, RomAddress)), 0u) << Where;
    EXPECT_EQ(ContextWord(Out, offsetof(DISPLAY_FEATURE_CONTEXT, RomSize)), 0u) << Where;
  } else if (Is("LocateHandleBuffer", "gEfiPciIoProtocolGuid") && Baseline.RomRecordHandedOver &&
             Out.RomRecordHandedOver) {
    // The scan's search found no handles: a record of zeros is still handed over.
    EXPECT_EQ(std::vector<uint8_t>(sizeof(DISPLAY_ROM_RECORD), 0), Out.RomRecord) << Where;
  }
}

// Runs Image with Faults and checks the end: no misuse, and only the pool the driver
// keeps (unless a FreePool was made to fail, which leaves its block by definition).
SweepRun RunWithFaults(const std::vector<uint8_t> &Image, const std::vector<Fault> &Faults,
                       const std::string &Where, const ServiceCall *Failed = nullptr,
                       const BootOutcome *Baseline = nullptr) {
  HostOptions Options;
  Options.Faults = Faults;
  HostWorld World(Image, Options);
  World.RunSequence();
  BootOutcome Out = World.Outcome();
  EXPECT_TRUE(World.Core().Misuse().empty()) << Where << ": " << World.Core().Misuse().front();
  EXPECT_TRUE(Out.Failure.empty()) << Where << ": " << Out.Failure;
  bool FreeFailed = false;
  for (const Fault &F : Faults) {
    FreeFailed = FreeFailed || F.Service == "FreePool";
  }
  if (!FreeFailed) {
    std::map<std::pair<uint32_t, uint64_t>, int> Seen;
    for (const PoolBlock &Block : Out.PoolLive) {
      EXPECT_TRUE(Kept(Block)) << Where << ": leaked " << Block.Size << " bytes of "
                               << MemoryTypeName(Block.MemoryType);
      EXPECT_EQ(++Seen[std::make_pair(Block.MemoryType, Block.Size)], 1) << Where << ": kept twice";
    }
  }
  if (Failed != nullptr) {
    CheckSpecifiedOutcome(*Failed, Out, *Baseline, Where);
  }
  return SweepRun{Faults, Out.Services};
}

// A call told apart by what it is (service and arguments) and how many such calls came
// before it: the same call site reached again in a later run has the same key.
using CallKey = std::tuple<std::string, std::string, unsigned>;
std::set<CallKey> Keys(const std::vector<ServiceCall> &Calls) {
  std::map<std::pair<std::string, std::string>, unsigned> Seen;
  std::set<CallKey> Out;
  for (const ServiceCall &Call : Calls) {
    Out.insert(CallKey{Call.Service, Call.Detail, ++Seen[{Call.Service, Call.Detail}]});
  }
  return Out;
}

std::string Describe(const std::vector<Fault> &Faults) {
  std::string Text;
  for (const Fault &F : Faults) {
    Text += (Text.empty() ? "" : " then ") + F.Service + " #" + std::to_string(F.Nth);
  }
  return Text;
}

// Every call of the boot fails in turn; then every call that only a failure's own path
// makes (cleanup after it, a fallback) fails too, on top of that first failure, so each
// call site the board reaches has failed once.
void Sweep(const std::vector<uint8_t> &Image, const std::string &Name) {
  BootOutcome Baseline = RunHostBoot(Image);
  ASSERT_TRUE(Baseline.Failure.empty()) << Name << ": " << Baseline.Failure;
  std::map<std::string, unsigned> Counts;
  for (const ServiceCall &Call : Baseline.Services) {
    Counts[Call.Service]++;
  }
  ASSERT_FALSE(Counts.empty());
  std::set<CallKey> Covered = Keys(Baseline.Services);
  std::vector<SweepRun> First;
  std::map<std::string, std::vector<const ServiceCall *>> CallsOf;
  for (const ServiceCall &Call : Baseline.Services) {
    CallsOf[Call.Service].push_back(&Call);
  }
  for (const auto &Entry : Counts) {
    for (unsigned Nth = 1; Nth <= Entry.second; Nth++) {
      std::vector<Fault> Faults{Fault{Entry.first, Nth, PlausibleFailure(Entry.first)}};
      First.push_back(RunWithFaults(Image, Faults, Name + ": " + Describe(Faults),
                                    CallsOf[Entry.first][Nth - 1], &Baseline));
    }
  }
  size_t Second = 0;
  for (const SweepRun &Run : First) {
    std::map<std::string, unsigned> Nth;
    std::map<std::pair<std::string, std::string>, unsigned> Seen;
    for (const ServiceCall &Call : Run.Calls) {
      unsigned N = ++Nth[Call.Service];
      CallKey Key{Call.Service, Call.Detail, ++Seen[{Call.Service, Call.Detail}]};
      if (Covered.insert(Key).second) {
        std::vector<Fault> Faults = Run.Faults;
        Faults.push_back(Fault{Call.Service, N, PlausibleFailure(Call.Service)});
        RunWithFaults(Image, Faults, Name + ": " + Describe(Faults));
        Second++;
      }
    }
  }
  EXPECT_GT(First.size(), 10u) << Name;
  ::testing::Test::RecordProperty(Name + "_single_faults", (int)First.size());
  ::testing::Test::RecordProperty(Name + "_second_faults", (int)Second);
}

std::vector<uint8_t> BoardNamed(const std::string &Name) {
  return LoadBoardFile(std::string(DF_SOURCE_DIR) + "/boards/" + Name + ".json").Image();
}

TEST(FaultSweep, DefaultBoard) {
  Sweep(LoadBoardFile(DefaultBoardFile()).Image(), "default");
}

// Boards that reach what the default board does not: D3 cold and its SSDT, the mux,
// the discrete device as primary with the ROM hook, the trigger already there at entry,
// no PCD protocol.
class FaultSweepBoards : public ::testing::TestWithParam<const char *> {};
TEST_P(FaultSweepBoards, EveryCallFails) {
  Sweep(BoardNamed(GetParam()), GetParam());
}
INSTANTIATE_TEST_SUITE_P(Boards, FaultSweepBoards,
                         ::testing::Values("d3-cold", "mux", "discrete-primary", "trigger-at-entry", "no-pcd",
                                           "gpu-registers", "two-bridges"),
                         [](const ::testing::TestParamInfo<const char *> &Info) {
                           std::string Name = Info.param;
                           Name.erase(std::remove(Name.begin(), Name.end(), '-'), Name.end());
                           return Name;
                         });

TEST(FaultSweep, SpineBoardWithPciIoFirst) {
  BoardBuilder B = SpineBoard();
  B.Sequence({BoardStepInstallPciIo, BoardStepLoadDriver, BoardStepInstallPciIo, BoardStepInstallTrigger,
              BoardStepOptionRomHook, BoardStepReadyToBoot});
  Sweep(B.Build(), "spine");
}

} // namespace
} // namespace df
