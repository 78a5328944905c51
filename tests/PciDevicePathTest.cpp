// SPDX-License-Identifier: BSD-2-Clause-Patent
// The device path of a board function's PCI I/O handle: the root bridge and one PCI node
// per slot on the way down, as the firmware's boot manager walks it to route the
// function's interrupt.
#include <gtest/gtest.h>

#include <cstring>

#include "BoardBuilder.h"
#include "PciDevicePath.h"

namespace df {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes ROOT = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}; // PciRoot(0x0)
const Bytes END = {0x7F, 0xFF, 4, 0};
Bytes Pci(uint8_t Device, uint8_t Function) {
  return {0x01, 0x01, 6, 0, Function, Device};
}
Bytes Path(const std::vector<Bytes> &Nodes) {
  Bytes Out = ROOT;
  for (const Bytes &Node : Nodes) {
    Out.insert(Out.end(), Node.begin(), Node.end());
  }
  Out.insert(Out.end(), END.begin(), END.end());
  return Out;
}

Bytes PathOf(const BoardBuilder &B, uint8_t Bus, uint8_t Device, uint8_t Function,
             const EFI_GUID *Vendor = nullptr) {
  Bytes Image = B.Build();
  const BOARD_IMAGE *Header = (const BOARD_IMAGE *)Image.data();
  for (uint32_t I = 0; I < Header->FunctionCount; I++) {
    const BOARD_PCI_FUNCTION &F = Header->Function[I];
    if (F.Bus == Bus && F.Device == Device && F.Function == Function) {
      Bytes Out(BOARD_PCI_PATH_MAX);
      Out.resize(BoardPciDevicePath(Header, &F, Vendor, Out.data(), Out.size()));
      return Out;
    }
  }
  ADD_FAILURE() << "no such function";
  return {};
}

TEST(PciDevicePath, OnePciNodePerSlotFromTheRootDown) {
  BoardBuilder Small = SmallTwoDeviceBoard(); // 00:08.1 -> bus 1, 01:00.0 -> bus 2
  EXPECT_EQ(PathOf(Small, 0, 1, 0), Path({Pci(1, 0)}));
  EXPECT_EQ(PathOf(Small, 0, 8, 1), Path({Pci(8, 1)}));
  EXPECT_EQ(PathOf(Small, 2, 0, 0), Path({Pci(8, 1), Pci(0, 0), Pci(0, 0)}));
  // A bus no bridge of the board leads to hangs off the root bridge.
  BoardBuilder Orphan;
  Orphan.Device(5, 3, 2, 0x1002, 0x73FF, 0x0300);
  EXPECT_EQ(PathOf(Orphan, 5, 3, 2), Path({Pci(3, 2)}));
}

TEST(PciDevicePath, AVendorNodeEndsThePathWhenGiven) {
  const EFI_GUID Vendor = {0x672C9B5F, 0xEEC8, 0x40AE, {0xB1, 0x6A, 0x74, 0x85, 0xAD, 0xC8, 0x27, 0xC8}};
  Bytes Node = {0x01, 0x04, 20, 0};
  Node.insert(Node.end(), (const uint8_t *)&Vendor, (const uint8_t *)&Vendor + sizeof(Vendor));
  EXPECT_EQ(PathOf(SmallTwoDeviceBoard(), 0, 1, 0, &Vendor), Path({Pci(1, 0), Node}));
}

// Bridges that lead to each other's buses end the walk within the path's room.
TEST(PciDevicePath, ABridgeLoopStaysWithinItsRoomAndATooSmallBufferGetsNothing) {
  BoardBuilder Loop;
  Loop.Bridge(1, 0, 0, 0x1022, 2).Bridge(2, 0, 0, 0x1022, 1);
  Bytes Looped = PathOf(Loop, 1, 0, 0);
  EXPECT_LE(Looped.size(), BOARD_PCI_PATH_MAX);
  ASSERT_GE(Looped.size(), END.size());
  EXPECT_EQ(Bytes(Looped.end() - 4, Looped.end()), END);

  Bytes Image = SmallTwoDeviceBoard().Build();
  const BOARD_IMAGE *Header = (const BOARD_IMAGE *)Image.data();
  uint8_t Out[16];
  EXPECT_EQ(BoardPciDevicePath(Header, &Header->Function[0], nullptr, Out, sizeof(Out)), 0u);
}

} // namespace
} // namespace df
