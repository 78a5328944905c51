// SPDX-License-Identifier: BSD-2-Clause-Patent
// The board's PCI I/O instances answer Attributes() and configuration writes as a PCI bus
// driver's do: the firmware's boot manager enables every device it finds before the
// boot, and a stand-in that refuses, or that claims what its configuration space does
// not show, makes the firmware stop at an assertion or drift from the host world.
#include <gtest/gtest.h>

#include <memory>

#include "BoardBuilder.h"
#include "BoardServices.h"

namespace df {
namespace {

constexpr uint64_t DEVICE_ENABLE =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
constexpr uint16_t COMMAND = 0x04;
constexpr uint16_t BRIDGE_CONTROL = 0x3E;

struct StandIn {
  std::vector<uint8_t> Image;
  std::unique_ptr<BOARD> Board = std::make_unique<BOARD>();
  BOARD_PCI_IO Io;

  explicit StandIn(const BoardBuilder &B) : Image(B.Build()) {
    BOARD_IMAGE *Header = (BOARD_IMAGE *)Image.data();
    EXPECT_TRUE(BoardInitialize(Board.get(), Header));
    BoardPciIoInitialize(&Io, Board.get(), &Header->Function[0]);
  }
  EFI_STATUS Do(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, uint64_t Attributes = 0,
                uint64_t *Result = nullptr) {
    return Io.Protocol.Attributes(&Io.Protocol, Operation, Attributes, Result);
  }
  uint64_t Get(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation) {
    uint64_t Result = 0xDEAD;
    EXPECT_EQ(Do(Operation, 0, &Result), EFI_SUCCESS);
    return Result;
  }
  uint16_t Register(uint16_t Offset) const {
    const uint8_t *Config = Io.Function->Config;
    return (uint16_t)(Config[Offset] | Config[Offset + 1] << 8);
  }
};

BoardBuilder Display(uint16_t ClassWord = 0x0300) {
  BoardBuilder B;
  B.Device(0, 1, 0, 0x1002, 0x1636, ClassWord);
  return B;
}

// What a function supports is what its configuration space shows it decodes: the
// command bits set, a BAR of each kind, and its class's legacy ranges.
TEST(PciIoAttributes, SupportedFollowsTheConfigurationSpace) {
  struct Case {
    const char *What;
    BoardBuilder Board;
    uint64_t Has;
    uint64_t Lacks;
  };
  std::vector<Case> Cases;
  Cases.push_back({"a bare VGA device", Display(),
                   EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO |
                       EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE,
                   DEVICE_ENABLE | EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16});
  Cases.push_back({"a memory BAR", Display().Config32(0, 1, 0, 0x10, 0xE0000008), EFI_PCI_IO_ATTRIBUTE_MEMORY,
                   EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER});
  Cases.push_back({"a 64-bit memory BAR above 4 GiB",
                   Display().Config32(0, 1, 0, 0x18, 0x0000000C).Config32(0, 1, 0, 0x1C, 0x000000D0),
                   EFI_PCI_IO_ATTRIBUTE_MEMORY, EFI_PCI_IO_ATTRIBUTE_IO});
  Cases.push_back({"an I/O BAR", Display().Config32(0, 1, 0, 0x14, 0x0000E001), EFI_PCI_IO_ATTRIBUTE_IO,
                   EFI_PCI_IO_ATTRIBUTE_MEMORY});
  Cases.push_back(
      {"an unassigned I/O BAR", Display().Config32(0, 1, 0, 0x14, 0x00000001), 0, EFI_PCI_IO_ATTRIBUTE_IO});
  Cases.push_back({"the command register", Display().Config16(0, 1, 0, COMMAND, 0x0407), DEVICE_ENABLE, 0});
  Cases.push_back(
      {"an audio device", Display(0x0403), 0, EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO});
  Cases.push_back({"a display device that is not VGA", Display(0x0380), 0, EFI_PCI_IO_ATTRIBUTE_VGA_IO});
  Cases.push_back({"an IDE controller", Display(0x0101),
                   EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO | EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO, 0});
  Cases.push_back({"an ISA bridge", Display(0x0601),
                   EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO | EFI_PCI_IO_ATTRIBUTE_ISA_IO, 0});
  for (Case &C : Cases) {
    StandIn S(C.Board);
    uint64_t Supported = S.Get(EfiPciIoAttributeOperationSupported);
    EXPECT_EQ(Supported & C.Has, C.Has) << C.What;
    EXPECT_EQ(Supported & C.Lacks, 0u) << C.What;
  }
}

// The boot manager's request to enable the decoders is narrowed to what the function
// supports; it succeeds and sets only those command bits. An attribute asked for by
// itself that the function lacks is refused and changes nothing.
TEST(PciIoAttributes, EnableAndDisableWriteTheCommandRegister) {
  StandIn S(Display().Config32(0, 1, 0, 0x10, 0xE0000008));
  EXPECT_EQ(S.Get(EfiPciIoAttributeOperationGet) & DEVICE_ENABLE, 0u);
  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationEnable, DEVICE_ENABLE), EFI_SUCCESS);
  EXPECT_EQ(S.Register(COMMAND), 0x0002);
  EXPECT_EQ(S.Get(EfiPciIoAttributeOperationGet) & DEVICE_ENABLE, EFI_PCI_IO_ATTRIBUTE_MEMORY);

  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER), EFI_UNSUPPORTED);
  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY),
            EFI_UNSUPPORTED);
  EXPECT_EQ(S.Register(COMMAND), 0x0002);

  // What is supported stays so once disabled: it was fixed when the instance was made.
  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_MEMORY), EFI_SUCCESS);
  EXPECT_EQ(S.Register(COMMAND), 0x0000);
  EXPECT_NE(S.Get(EfiPciIoAttributeOperationSupported) & EFI_PCI_IO_ATTRIBUTE_MEMORY, 0u);
  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY), EFI_SUCCESS);
  EXPECT_EQ(S.Register(COMMAND), 0x0002);

  // A function whose board enables nothing and shows no BAR: the request succeeds and
  // the board's configuration space is what the board wrote.
  StandIn Bare(Display());
  EXPECT_EQ(Bare.Do(EfiPciIoAttributeOperationEnable, DEVICE_ENABLE), EFI_SUCCESS);
  EXPECT_EQ(Bare.Register(COMMAND), 0x0000);
}

// Set leaves exactly the attributes named; the register bits of others are cleared,
// bits the attributes do not cover are kept.
TEST(PciIoAttributes, SetLeavesExactlyWhatItNames) {
  StandIn S(Display().Config16(0, 1, 0, COMMAND, 0x0407));
  EXPECT_EQ(
      S.Do(EfiPciIoAttributeOperationSet, EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY),
      EFI_SUCCESS);
  EXPECT_EQ(S.Register(COMMAND), 0x0402); // bit 10 (interrupt disable) is no attribute's
  uint64_t Now = S.Get(EfiPciIoAttributeOperationGet);
  EXPECT_EQ(Now & (DEVICE_ENABLE | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY),
            EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY);
  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationSet, EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO), EFI_UNSUPPORTED);
}

// A bridge's legacy ranges live in its bridge control register.
TEST(PciIoAttributes, ABridgeForwardsVgaThroughItsBridgeControl) {
  BoardBuilder B;
  B.Bridge(0, 8, 1, 0x1022, 1, 1).Config16(0, 8, 1, BRIDGE_CONTROL, 0x0008);
  StandIn S(B);
  EXPECT_EQ(S.Get(EfiPciIoAttributeOperationGet) & EFI_PCI_IO_ATTRIBUTE_VGA_IO, EFI_PCI_IO_ATTRIBUTE_VGA_IO);
  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_VGA_IO), EFI_SUCCESS);
  EXPECT_EQ(S.Register(BRIDGE_CONTROL), 0x0000);
  EXPECT_EQ(S.Get(EfiPciIoAttributeOperationGet) & EFI_PCI_IO_ATTRIBUTE_VGA_IO, 0u);
  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO), EFI_SUCCESS);
  EXPECT_EQ(S.Register(BRIDGE_CONTROL), 0x0008);
}

TEST(PciIoAttributes, RefusesWhatNoPciIoAccepts) {
  StandIn S(Display());
  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationGet), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationSupported), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S.Do(EfiPciIoAttributeOperationMaximum), EFI_INVALID_PARAMETER);
  // The 10-bit and 16-bit VGA decodes exclude each other.
  EXPECT_EQ(
      S.Do(EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16),
      EFI_UNSUPPORTED);
}

// The option ROM a stand-in hands over is the platform's copy, not read through a ROM BAR.
TEST(PciIoAttributes, AnOptionRomIsEmbedded) {
  EXPECT_EQ(StandIn(Display()).Get(EfiPciIoAttributeOperationGet) & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM, 0u);
  BoardBuilder B = Display();
  B.Rom(0, 1, 0, BoardBuilder::MakeRom(0x1002, 0x1636, 2));
  EXPECT_NE(StandIn(B).Get(EfiPciIoAttributeOperationGet) & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM, 0u);
}

// Configuration writes land in the function's configuration space, inside it only.
TEST(PciIoAttributes, ConfigurationWritesAreKept) {
  StandIn S(Display());
  uint8_t Line = 0x0B;
  EXPECT_EQ(S.Io.Protocol.Pci.Write(&S.Io.Protocol, EfiPciIoWidthUint8, 0x3C, 1, &Line), EFI_SUCCESS);
  uint8_t Back = 0;
  EXPECT_EQ(S.Io.Protocol.Pci.Read(&S.Io.Protocol, EfiPciIoWidthUint8, 0x3C, 1, &Back), EFI_SUCCESS);
  EXPECT_EQ(Back, 0x0B);
  uint32_t Word = 0;
  EXPECT_EQ(
      S.Io.Protocol.Pci.Write(&S.Io.Protocol, EfiPciIoWidthUint32, BOARD_CONFIG_SPACE_SIZE - 2, 1, &Word),
      EFI_UNSUPPORTED);
  EXPECT_EQ(S.Io.Protocol.Pci.Write(&S.Io.Protocol, EfiPciIoWidthUint8, 0x3C, 1, nullptr),
            EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace df
