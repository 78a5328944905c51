// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boards and trace readers shared by the device-scan tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "BoardBuilder.h"
#include "HostBoot.h"
#include "PciConfig.h"

namespace scantest {

using df::BoardBuilder;
using df::HostWorld;
using df::MakeEntry;
using df::TableDevFn;

constexpr uint16_t VENDOR = 0x1002;
constexpr uint16_t VENDOR_ALT = 0x1022; // passes the masked vendor test too
constexpr uint16_t VENDOR_OTHER = 0x10DE;
constexpr uint16_t IGPU_ID = 0x1636;
constexpr uint16_t DGPU_ID = 0x73BF; // family 0x24
constexpr uint16_t CLASS_VGA = 0x0300;

// Integrated device: bus 0, device 1, function 0, no root port.
constexpr uint8_t IGPU_DEVICE = 1;
// Discrete device: below root port 0:8.1, whose secondary bus is 4; each bridge below adds one bus.
constexpr uint8_t ROOT_PORT_DEVICE = 8;
constexpr uint8_t ROOT_PORT_FUNCTION = 1;
constexpr uint8_t ROOT_PORT_SECONDARY = 4;
constexpr uint32_t DGPU_BAR5 = 0xD0000000;
constexpr uint8_t DiscreteBus(unsigned Bridges) {
  return (uint8_t)(ROOT_PORT_SECONDARY + Bridges);
}

inline void AddIntegrated(BoardBuilder &B, unsigned Index = 0, uint32_t Flags = DISPLAY_DEVICE_VALID,
                          uint16_t Vendor = VENDOR, uint16_t ClassWord = CLASS_VGA) {
  B.Device(0, IGPU_DEVICE, 0, Vendor, IGPU_ID, ClassWord);
  B.Entry(Index, MakeEntry(Flags, DISPLAY_DEVICE_KIND_INTEGRATED, 0, TableDevFn(IGPU_DEVICE, 0)));
}

// The root port, Bridges PCI-to-PCI bridges below it (device 0 of each bus), and the GPU
// on the last bus. Kind is the entry's Kind byte.
inline void AddDiscrete(BoardBuilder &B, unsigned Index = 1, unsigned Bridges = 0, uint16_t Vendor = VENDOR,
                        uint16_t DeviceId = DGPU_ID, uint8_t Kind = DISPLAY_DEVICE_KIND_DISCRETE,
                        uint32_t Flags = DISPLAY_DEVICE_VALID) {
  B.Bridge(0, ROOT_PORT_DEVICE, ROOT_PORT_FUNCTION, VENDOR_ALT, ROOT_PORT_SECONDARY, DiscreteBus(Bridges));
  for (unsigned I = 0; I < Bridges; I++) {
    B.Bridge(DiscreteBus(I), 0, 0, VENDOR_ALT, DiscreteBus(I + 1), DiscreteBus(Bridges));
  }
  B.Device(DiscreteBus(Bridges), 0, 0, Vendor, DeviceId, CLASS_VGA);
  B.Config32(DiscreteBus(Bridges), 0, 0, PCI_BAR5_OFFSET, DGPU_BAR5);
  B.Config8(DiscreteBus(Bridges), 0, 0, PCI_COMMAND_OFFSET, 0x06);
  B.Entry(Index, MakeEntry(Flags, Kind, TableDevFn(ROOT_PORT_DEVICE, ROOT_PORT_FUNCTION), TableDevFn(0, 0)));
}

// Runs the board's sequence up to and including Last.
inline void RunThrough(HostWorld &World, BOARD_STEP Last) {
  for (unsigned I = 0; I < BOARD_MAX_STEPS && World.Image()->Step[I] != BoardStepEnd; I++) {
    BOARD_STEP Step = (BOARD_STEP)World.Image()->Step[I];
    World.RunStep(Step);
    if (Step == Last) {
      return;
    }
  }
}

// A world that has run the board through the scan (the trigger's installation).
inline std::unique_ptr<HostWorld> Scanned(const BoardBuilder &B) {
  auto World = std::make_unique<HostWorld>(B.Build());
  EXPECT_TRUE(World->Valid());
  RunThrough(*World, BoardStepInstallTrigger);
  EXPECT_EQ(World->Failure(), "");
  return World;
}

inline std::vector<BOARD_TRACE_ENTRY> Trace(HostWorld &World, size_t From = 0) {
  BOARD *Board = World.Board();
  return std::vector<BOARD_TRACE_ENTRY>(Board->Trace + std::min<size_t>(From, Board->TraceCount),
                                        Board->Trace + Board->TraceCount);
}

inline std::vector<BOARD_TRACE_ENTRY> Ops(const std::vector<BOARD_TRACE_ENTRY> &Trace,
                                          std::initializer_list<BOARD_TRACE_OP> Wanted) {
  std::vector<BOARD_TRACE_ENTRY> Out;
  for (const BOARD_TRACE_ENTRY &Entry : Trace) {
    if (std::find(Wanted.begin(), Wanted.end(), Entry.Op) != Wanted.end()) {
      Out.push_back(Entry);
    }
  }
  return Out;
}

inline std::vector<uint64_t> PostCodes(const std::vector<BOARD_TRACE_ENTRY> &Trace) {
  std::vector<uint64_t> Codes;
  for (const BOARD_TRACE_ENTRY &Entry : Ops(Trace, {TracePostCode})) {
    Codes.push_back(Entry.Value);
  }
  return Codes;
}

// Writes to PCI configuration space and MMIO (everything that changes the hardware).
inline std::vector<BOARD_TRACE_ENTRY> HardwareWrites(const std::vector<BOARD_TRACE_ENTRY> &Trace) {
  return Ops(Trace,
             {TracePciWrite, TracePciAnd, TracePciOr, TraceMmioWrite, TraceMmioAnd, TraceMmioAndThenOr});
}

inline uint32_t PlatformFlags(HostWorld &World) {
  uint32_t Flags;
  std::memcpy(&Flags, World.Image()->MainTable + offsetof(PLATFORM_MAIN_TABLE, PlatformFlags), sizeof(Flags));
  return Flags;
}

inline DISPLAY_DEVICE_ENTRY EntryOf(HostWorld &World, unsigned Index) {
  return World.Context()->DeviceTable->Entry[Index];
}

// The decode adjustments registered for ready-to-boot, in creation order.
inline std::vector<EFI_EVENT_NOTIFY> DecodeAdjustments(HostWorld &World) {
  std::vector<EFI_EVENT_NOTIFY> Out;
  for (auto &Member : World.Core().GroupMembers(gEfiEventReadyToBootGuid)) {
    if (Member.second == DisableDiscreteIoDecode || Member.second == DisableIntegratedIoDecode) {
      EXPECT_EQ(Member.first, TPL_CALLBACK);
      Out.push_back(Member.second);
    }
  }
  return Out;
}

inline uint8_t ConfigByte(HostWorld &World, uint8_t Bus, uint8_t Device, uint8_t Function,
                          uint16_t Register) {
  BOARD_PCI_FUNCTION *Pci = BoardFindFunction(World.Board(), Bus, Device, Function);
  return Pci != nullptr ? Pci->Config[Register] : 0xFF;
}

} // namespace scantest
