// Every boot-service and protocol call of a full boot made to fail in turn: the boot
// must end without a crash or misuse, and keep no pool the driver is not meant to keep.
#include <gtest/gtest.h>

#include <map>

#include "BoardFile.h"
#include "Report.h"
#include "SpineTestSupport.h"

namespace df {
namespace {

EFI_STATUS PlausibleFailure(const std::string &Service) {
  static const std::map<std::string, EFI_STATUS> Status = {
      {"AllocatePool", EFI_OUT_OF_RESOURCES},       {"FreePool", EFI_INVALID_PARAMETER},
      {"LocateProtocol", EFI_NOT_FOUND},            {"LocateHandleBuffer", EFI_NOT_FOUND},
      {"HandleProtocol", EFI_UNSUPPORTED},          {"CreateEvent", EFI_OUT_OF_RESOURCES},
      {"CreateEventEx", EFI_OUT_OF_RESOURCES},      {"RegisterProtocolNotify", EFI_OUT_OF_RESOURCES},
      {"InstallProtocolInterface", EFI_OUT_OF_RESOURCES}, {"InstallConfigurationTable", EFI_OUT_OF_RESOURCES},
      {"PciIo.Pci.Read", EFI_DEVICE_ERROR},         {"PciIo.GetLocation", EFI_DEVICE_ERROR},
  };
  auto It = Status.find(Service);
  return It == Status.end() ? EFI_DEVICE_ERROR : It->second;
}

// The blocks the driver keeps for the whole boot: its context, the runtime TSC record
// and the ROM record handed to the trigger's owner.
bool Kept(const PoolBlock &Block) {
  return (Block.MemoryType == EfiRuntimeServicesData && (Block.Size == sizeof(DISPLAY_FEATURE_CONTEXT) ||
                                                         Block.Size == sizeof(TSC_FREQUENCY_RECORD))) ||
         (Block.MemoryType == EfiBootServicesData && Block.Size == sizeof(DISPLAY_ROM_RECORD));
}

void Sweep(const std::vector<uint8_t> &Image, const char *Name) {
  BootOutcome Baseline = RunHostBoot(Image);
  std::map<std::string, unsigned> Calls;
  for (const ServiceCall &Call : Baseline.Services) {
    Calls[Call.Service]++;
  }
  ASSERT_FALSE(Calls.empty());
  size_t Runs = 0;
  for (const auto &Entry : Calls) {
    for (unsigned Nth = 1; Nth <= Entry.second; Nth++) {
      HostOptions Options;
      Options.Faults.push_back(Fault{Entry.first, Nth, PlausibleFailure(Entry.first)});
      Runs++;
      HostWorld World(Image, Options);
      World.RunSequence();
      BootOutcome Out = World.Outcome();
      std::string Where = std::string(Name) + ": " + Entry.first + " #" + std::to_string(Nth);
      EXPECT_TRUE(World.Core().Misuse().empty()) << Where << ": " << World.Core().Misuse().front();
      if (Entry.first == "FreePool") {
        continue; // a free that fails leaves its block behind by definition
      }
      std::map<std::pair<uint32_t, uint64_t>, int> Seen;
      for (const PoolBlock &Block : Out.PoolLive) {
        EXPECT_TRUE(Kept(Block)) << Where << ": leaked " << Block.Size << " bytes of "
                                 << MemoryTypeName(Block.MemoryType);
        EXPECT_EQ(++Seen[std::make_pair(Block.MemoryType, Block.Size)], 1) << Where << ": kept twice";
      }
    }
  }
  EXPECT_GT(Runs, 10u) << Name;
}

TEST(FaultSweep, DefaultBoard) { Sweep(LoadBoardFile(DefaultBoardFile()).Image(), "default"); }

TEST(FaultSweep, SpineBoardWithPciIoFirst) {
  BoardBuilder B = SpineBoard();
  B.Sequence({BoardStepInstallPciIo, BoardStepLoadDriver, BoardStepInstallPciIo, BoardStepInstallTrigger,
              BoardStepOptionRomHook, BoardStepReadyToBoot});
  Sweep(B.Build(), "spine");
}

} // namespace
} // namespace df
