// Every boot-service and protocol call of a full boot made to fail in turn: the boot
// must end without a crash or misuse, and keep no pool the driver is not meant to keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "BoardFile.h"
#include "Report.h"
#include "SpineTestSupport.h"

namespace df {
namespace {

EFI_STATUS PlausibleFailure(const std::string &Service) {
  static const std::map<std::string, EFI_STATUS> Status = {
      {"AllocatePool", EFI_OUT_OF_RESOURCES},
      {"FreePool", EFI_INVALID_PARAMETER},
      {"LocateProtocol", EFI_NOT_FOUND},
      {"LocateHandleBuffer", EFI_NOT_FOUND},
      {"HandleProtocol", EFI_UNSUPPORTED},
      {"CreateEvent", EFI_OUT_OF_RESOURCES},
      {"CreateEventEx", EFI_OUT_OF_RESOURCES},
      {"RegisterProtocolNotify", EFI_OUT_OF_RESOURCES},
      {"InstallProtocolInterface", EFI_OUT_OF_RESOURCES},
      {"InstallConfigurationTable", EFI_OUT_OF_RESOURCES},
      {"PciIo.Pci.Read", EFI_DEVICE_ERROR},
      {"PciIo.GetLocation", EFI_DEVICE_ERROR},
  };
  auto It = Status.find(Service);
  return It == Status.end() ? EFI_DEVICE_ERROR : It->second;
}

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

// Runs Image with Faults and checks the end: no misuse, and only the pool the driver
// keeps (unless a FreePool was made to fail, which leaves its block by definition).
SweepRun RunWithFaults(const std::vector<uint8_t> &Image, const std::vector<Fault> &Faults,
                       const std::string &Where) {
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
  for (const auto &Entry : Counts) {
    for (unsigned Nth = 1; Nth <= Entry.second; Nth++) {
      std::vector<Fault> Faults{Fault{Entry.first, Nth, PlausibleFailure(Entry.first)}};
      First.push_back(RunWithFaults(Image, Faults, Name + ": " + Describe(Faults)));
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
                                           "two-bridges"),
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
