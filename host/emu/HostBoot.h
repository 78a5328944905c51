// SPDX-License-Identifier: BSD-2-Clause-Patent
// One boot of a board in the host world: the emulated core, the board model and the
// platform protocols around the driver, run through the board's boot sequence.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "BoardServices.h"
#include "Driver.h"
#include "Emu.h"
#include "GuardedRegion.h"
#include "LowMemory.h"
#include "Outcome.h"

namespace df {

struct Fault {
  std::string Service; // a boot service ("AllocatePool") or a protocol call ("PciIo.Pci.Read")
  unsigned Nth;        // 1-based count of the driver's calls of that service
  EFI_STATUS Status;
};

// The services the driver calls that a platform may fail, each with a status it would
// give; the fault sweep and the fuzzers inject these.
struct FailingService {
  const char *Service;
  EFI_STATUS Status;
};
const std::vector<FailingService> &FailingServices();
// The status Service fails with: its own from FailingServices, else EFI_DEVICE_ERROR.
EFI_STATUS PlausibleFailure(const std::string &Service);

struct HostOptions {
  std::vector<Fault> Faults;
};

// Only one world may exist at a time: the driver's module state and the board model's
// global are shared by all.
class HostWorld {
public:
  explicit HostWorld(const std::vector<uint8_t> &Image, const HostOptions &Options = {});
  ~HostWorld();
  HostWorld(const HostWorld &) = delete;
  HostWorld &operator=(const HostWorld &) = delete;

  bool Valid() const { return Accepted; } // BoardInitialize took the image
  Emulator &Core() { return *Emu; }
  BOARD *Board() { return Model.get(); }
  BOARD_IMAGE *Image() { return (BOARD_IMAGE *)ImageBytes.data(); }

  void RunStep(BOARD_STEP Step);
  void RunSequence(); // every step of the board, in order

  DISPLAY_FEATURE_CONTEXT *Context() const; // the driver's published context, or null
  DISPLAY_DATA_AREA *DataArea() {
    return DataAreaBlock.empty() ? nullptr : (DISPLAY_DATA_AREA *)DataAreaBlock.data();
  }
  DISPLAY_SCAN_TRIGGER_PROTOCOL &Trigger() { return TriggerInterface; }
  EFI_STATUS EntryStatus() const { return Entry; }
  bool EntryRan() const { return Loaded; }
  const std::vector<std::string> &DebugMessages() const { return Messages; }
  const std::vector<uint32_t> &RomHookResults() const { return HookResults; }
  const std::vector<PublishedSsdt> &Ssdts() const { return Published; }
  // Why the boot stopped early (a reach past the end of a table or ROM), or empty.
  const std::string &Failure() const { return FailureText; }
  const BoundaryFault &Boundary() const { return BoundaryReach; }

  BootOutcome Outcome();

  // Called by the world's protocol stand-ins.
  void AddMessage(const std::string &Text) { Messages.push_back(Text); }
  void AddSsdt(PublishedSsdt Table) { Published.push_back(std::move(Table)); }
  // The bytes of the table published by the board's InstallSsdt record Index.
  void KeepSsdtBytes(uint32_t Index, std::vector<uint8_t> Bytes) { SsdtBytes[Index] = std::move(Bytes); }

  static HostWorld *Current() { return Active; }

private:
  void Snapshot(BOARD_STEP Step);

  static HostWorld *Active;
  bool Accepted = false;
  LowBytes ImageBytes; // below 4 GiB: ROM images in its arena are named by 32-bit addresses
  std::vector<uint8_t> BeforeBytes;
  std::unique_ptr<Emulator> Emu;
  std::unique_ptr<BOARD> Model;
  std::vector<std::unique_ptr<BOARD_PCI_IO>> PciIos;
  std::vector<uint8_t> DataAreaBlock;
  DISPLAY_DATA_AREA_PROTOCOL DataAreaProtocol{};
  DISPLAY_SCAN_TRIGGER_PROTOCOL TriggerInterface{};
  DEBUG_PRINT_PROTOCOL DebugPrintProtocol{};
  PCD_PROTOCOL PcdProtocol{};
  TSC_FREQUENCY_RECORD PlatformTscRecord{};
  EFI_STATUS Entry = EFI_NOT_STARTED;
  bool Loaded = false;
  std::vector<std::string> Messages;
  std::vector<uint32_t> HookResults;
  std::vector<uint64_t> HookImages;
  std::vector<PublishedSsdt> Published;
  std::map<uint32_t, std::vector<uint8_t>> SsdtBytes;
  std::vector<StepSnapshot> Steps;
  GuardedTables Guards;
  std::string FailureText;
  BoundaryFault BoundaryReach;
  bool InGuardedStep = false;
};

// A whole boot: the board's sequence run in a fresh world.
BootOutcome RunHostBoot(const std::vector<uint8_t> &Image, const HostOptions &Options = {});

} // namespace df
