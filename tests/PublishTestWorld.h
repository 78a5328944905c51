// SPDX-License-Identifier: BSD-2-Clause-Patent
// A host world stopped between driver load and ready-to-boot: the test sets the context
// the device scan would have left (scan flags, capture slots, option ROM) and then lets
// ready-to-boot run the publication against the board.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "BoardBuilder.h"
#include "HostBoot.h"
#include "LowMemory.h"

namespace dftest {

inline void Put16(std::vector<uint8_t> &Bytes, size_t Offset, uint16_t Value) {
  std::memcpy(&Bytes[Offset], &Value, sizeof(Value));
}
inline void Put32(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value) {
  std::memcpy(&Bytes[Offset], &Value, sizeof(Value));
}
inline uint16_t Get16(const uint8_t *Bytes, size_t Offset) {
  uint16_t Value;
  std::memcpy(&Value, Bytes + Offset, sizeof(Value));
  return Value;
}
inline uint32_t Get32(const uint8_t *Bytes, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, Bytes + Offset, sizeof(Value));
  return Value;
}

// The 32-bit physical address the driver keeps for memory below 4 GiB (df::LowBytes).
inline uint32_t Address32(const void *Low) {
  return (uint32_t)(uintptr_t)Low;
}

// What the device scan hands the ready-to-boot worker through the context.
struct ScanResult {
  uint32_t ScanFlags = 0;
  uint16_t RootPort[2] = {0, 0}; // DevFn | Bus << 8
  uint16_t Device[2] = {0, 0};
  uint32_t RomAddress = 0;
  uint32_t RomSize = 0;
};

inline PCI_ADDRESS AddressOf(uint16_t Word) {
  return PCI_ADDRESS{PCI_DEVFN{(UINT8)Word}, (UINT8)(Word >> 8)};
}

// A world whose driver is loaded but whose scan never ran: the device table is exactly
// what the board lists, and the context holds what Scan says.
inline std::unique_ptr<df::HostWorld> LoadedWorld(df::BoardBuilder &Board, const ScanResult &Scan) {
  auto World = std::make_unique<df::HostWorld>(Board.Build());
  EXPECT_TRUE(World->Valid());
  World->RunStep(BoardStepLoadDriver);
  DISPLAY_FEATURE_CONTEXT *Context = World->Context();
  EXPECT_NE(Context, nullptr);
  if (Context != nullptr) {
    Context->ScanFlags = Scan.ScanFlags;
    for (int Slot = 0; Slot < 2; Slot++) {
      Context->RootPortAddress[Slot] = AddressOf(Scan.RootPort[Slot]);
      Context->DeviceAddress[Slot] = AddressOf(Scan.Device[Slot]);
    }
    Context->RomAddress = Scan.RomAddress;
    Context->RomSize = Scan.RomSize;
    Context->RomValid = Scan.RomAddress != 0 && Scan.RomSize != 0;
  }
  return World;
}

inline std::unique_ptr<df::HostWorld> PublishedWorld(df::BoardBuilder &Board, const ScanResult &Scan) {
  auto World = LoadedWorld(Board, Scan);
  World->RunStep(BoardStepReadyToBoot);
  return World;
}

inline uint8_t *LiveTable(df::HostWorld &World, uint32_t Signature) {
  BOARD_IMAGE *Image = World.Image();
  for (uint32_t I = 0; I < Image->TableCount; I++) {
    if (Image->Table[I].Signature == Signature) {
      return (uint8_t *)World.Board()->TableAddress[I];
    }
  }
  return nullptr;
}

inline uint32_t LivePlatformFlags(df::HostWorld &World) {
  return Get32(World.Image()->MainTable, offsetof(PLATFORM_MAIN_TABLE, PlatformFlags));
}

inline std::vector<uint32_t> PostCodes(df::HostWorld &World) {
  std::vector<uint32_t> Codes;
  for (uint32_t I = 0; I < World.Board()->TraceCount; I++) {
    if (World.Board()->Trace[I].Op == TracePostCode) {
      Codes.push_back((uint32_t)World.Board()->Trace[I].Value);
    }
  }
  return Codes;
}

inline std::vector<BOARD_TRACE_ENTRY> TraceOf(df::HostWorld &World, BOARD_TRACE_OP Op) {
  std::vector<BOARD_TRACE_ENTRY> Entries;
  for (uint32_t I = 0; I < World.Board()->TraceCount; I++) {
    if (World.Board()->Trace[I].Op == Op) {
      Entries.push_back(World.Board()->Trace[I]);
    }
  }
  return Entries;
}

// Where the first byte of two images differs, for a readable failure.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t> &Expected, const uint8_t *Actual,
                                            size_t Size) {
  if (Expected.size() != Size) {
    return ::testing::AssertionFailure() << "size " << Size << ", expected " << Expected.size();
  }
  for (size_t I = 0; I < Size; I++) {
    if (Expected[I] != Actual[I]) {
      char Text[96];
      std::snprintf(Text, sizeof(Text), "first difference at byte %zu: 0x%02X, expected 0x%02X", I, Actual[I],
                    Expected[I]);
      return ::testing::AssertionFailure() << Text;
    }
  }
  return ::testing::AssertionSuccess();
}

} // namespace dftest
