// SPDX-License-Identifier: BSD-2-Clause-Patent
// Option ROM capture for slot 1 (published to the context and the trigger's owner) and the
// option-ROM hook for slot 0, over boards with PCI I/O instances and ROM images.
#include "ScanFixtures.h"

namespace scantest {
namespace {

constexpr uint8_t GPU_BUS = ROOT_PORT_SECONDARY;

// Integrated at 0:1.0, discrete below 0:8.1; the scan captures the discrete ROM.
BoardBuilder RomBoard(const std::vector<uint8_t> &Rom, uint64_t Reported = UINT64_MAX) {
  BoardBuilder B;
  B.PlatformFlags(PLATFORM_FLAG_DISCRETE_ROM);
  AddIntegrated(B);
  AddDiscrete(B, 1);
  if (!Rom.empty()) {
    B.Rom(GPU_BUS, 0, 0, Rom, Reported);
  }
  return B;
}

const uint8_t *GpuRom(HostWorld &World) {
  BOARD_PCI_FUNCTION *Pci = BoardFindFunction(World.Board(), GPU_BUS, 0, 0);
  return (const uint8_t *)World.Board()->RomAddress[Pci - World.Image()->Function];
}

TEST(OptionRomCapture, SizeRule) {
  struct Case {
    size_t Total;
    uint8_t Units;
    uint32_t Expected;
  } Cases[] = {
      {0x9C00, 0x4E, 0x9C00}, // single image: the reported size
      {65536, 0x20, 65536},   // exactly 64 KiB stays
      {65537, 0x80, 65536},   // larger: the first image's length
      {0x3D000, 0x93, 75264}, // several images
      {70000, 0xFF, 70000},   // a first image never exceeds the whole ROM
  };
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.Total);
    auto World = Scanned(RomBoard(BoardBuilder::MakeRom(VENDOR, DGPU_ID, Case.Units, Case.Total)));
    DISPLAY_FEATURE_CONTEXT *C = World->Context();
    const uint8_t *Rom = GpuRom(*World);
    ASSERT_LT((uint64_t)(uintptr_t)Rom, 0x100000000ULL);
    EXPECT_EQ(C->RomAddress, (uint32_t)(uintptr_t)Rom);
    EXPECT_EQ(C->RomSize, Case.Expected);
    EXPECT_EQ(C->RomValid, 1);
    DISPLAY_ROM_RECORD *Record = World->Trigger().RomRecord;
    ASSERT_NE(Record, nullptr);
    EXPECT_EQ(Record->ImageAddress, C->RomAddress);
    EXPECT_EQ(Record->ImageSize, Case.Expected);
    EXPECT_NE(Record->Handle, 0u);
  }
}

// The data-structure offset comes from the card: one that points past the image yields no ROM.
TEST(OptionRomCapture, DataStructureOutsideImage) {
  std::vector<uint8_t> Rom = BoardBuilder::MakeRom(VENDOR, DGPU_ID, 0x80, 65540);
  Rom[0x18] = 0xF8; // 0xFFF8 + 0x10 + 2 > 65540
  Rom[0x19] = 0xFF;
  auto World = Scanned(RomBoard(Rom));
  DISPLAY_FEATURE_CONTEXT *C = World->Context();
  EXPECT_EQ(C->RomAddress, 0u);
  EXPECT_EQ(C->RomSize, 0u);
  EXPECT_EQ(C->RomValid, 0);
  ASSERT_NE(World->Trigger().RomRecord, nullptr);
  EXPECT_EQ(World->Trigger().RomRecord->ImageSize, 0u);
  EXPECT_NE(World->Trigger().RomRecord->Handle, 0u);
}

// Only slots 0..2 exist: a slot number past them finds nothing and reads no slot.
TEST(OptionRomCapture, SlotPastTheCaptureSlotsFindsNothing) {
  auto World = Scanned(RomBoard(BoardBuilder::MakeRom(VENDOR, DGPU_ID, 8)));
  size_t Calls = World->Core().Calls().size();
  UINTN Image = 1, Size = 1;
  CaptureOptionRom(World->Context(), DISPLAY_DEVICE_CAPTURE_SLOTS, &Image, &Size);
  EXPECT_EQ(Image, 0u);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(World->Core().Calls().size(), Calls);
}

TEST(OptionRomCapture, DeviceWithoutRom) {
  auto World = Scanned(RomBoard({}));
  EXPECT_EQ(World->Context()->RomValid, 0);
  DISPLAY_ROM_RECORD *Record = World->Trigger().RomRecord;
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->ImageAddress, 0u);
  EXPECT_EQ(Record->ImageSize, 0u);
  EXPECT_NE(Record->Handle, 0u);
  EXPECT_TRUE(World->Core().LivePool().size() > 0);
}

// An image the 32-bit fields cannot name is published as none, not as a truncated address.
TEST(OptionRomCapture, ImageAbove4GiBIsNotPublished) {
  auto World = std::make_unique<HostWorld>(RomBoard(BoardBuilder::MakeRom(VENDOR, DGPU_ID, 8)).Build());
  RunThrough(*World, BoardStepInstallPciIo);
  std::vector<uint8_t> High = BoardBuilder::MakeRom(VENDOR, DGPU_ID, 8); // heap: above 4 GiB here
  ASSERT_GE((uint64_t)(uintptr_t)High.data(), 0x100000000ULL);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiPciIoProtocolGuid, nullptr, &Count, &Handles);
  for (UINTN I = 0; I < Count; I++) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    gBS->HandleProtocol(Handles[I], (EFI_GUID *)&gEfiPciIoProtocolGuid, (VOID **)&PciIo);
    if (PciIo->RomImage != nullptr) {
      PciIo->RomImage = High.data();
    }
  }
  gBS->FreePool(Handles);
  World->RunStep(BoardStepInstallTrigger);
  EXPECT_EQ(World->Context()->RomAddress, 0u);
  EXPECT_EQ(World->Context()->RomValid, 0);
  ASSERT_NE(World->Trigger().RomRecord, nullptr);
  EXPECT_EQ(World->Trigger().RomRecord->ImageAddress, 0u);
  EXPECT_EQ(World->Trigger().RomRecord->ImageSize, 0u);
}

// PCI I/O's configuration reads answer inside the 256 bytes only, however the width and
// count multiply: a count of 2^61 + 1 eight-byte units wraps to 8 bytes in 64 bits.
TEST(BoardPciIo, ConfigReadsOutsideTheSpaceAreRefused) {
  auto World = std::make_unique<HostWorld>(RomBoard({}).Build());
  RunThrough(*World, BoardStepInstallPciIo);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(
      gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiPciIoProtocolGuid, nullptr, &Count, &Handles),
      EFI_SUCCESS);
  ASSERT_GT(Count, 0u);
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  gBS->HandleProtocol(Handles[0], (EFI_GUID *)&gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  gBS->FreePool(Handles);
  struct Case {
    EFI_PCI_IO_PROTOCOL_WIDTH Width;
    UINT32 Offset;
    UINTN Count;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {EfiPciIoWidthUint8, 0, 256, EFI_SUCCESS},
      {EfiPciIoWidthUint8, 0, 257, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint32, 252, 1, EFI_SUCCESS},
      {EfiPciIoWidthUint32, 253, 1, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint8, 0xFFFFFFFF, 1, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint64, 0, ((UINTN)1 << 61) + 1, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint64, 0, ~(UINTN)0, EFI_UNSUPPORTED},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Buffer(256 + 8, 0xEE);
    EXPECT_EQ(PciIo->Pci.Read(PciIo, C.Width, C.Offset, C.Count, Buffer.data()), C.Status)
        << "width " << C.Width << " offset " << C.Offset << " count " << C.Count;
    if (C.Status != EFI_SUCCESS) {
      EXPECT_EQ(Buffer[0], 0xEE) << "a refused read wrote nothing";
    }
  }
}

// Two instances at the same bus, device and function in different segments: the first in
// buffer order answers, whatever its segment.
TEST(OptionRomCapture, FirstHandleAcrossSegmentsWins) {
  for (bool RomOnFirst : {true, false}) {
    SCOPED_TRACE(RomOnFirst);
    BoardBuilder B = RomBoard({});
    std::vector<uint8_t> Rom = BoardBuilder::MakeRom(VENDOR, DGPU_ID, 8);
    BOARD_PCI_FUNCTION &Other = B.SegmentFunction(1, GPU_BUS, 0, 0);
    std::memcpy(Other.Config, B.Function(GPU_BUS, 0, 0).Config, sizeof(Other.Config));
    if (RomOnFirst) {
      B.Rom(GPU_BUS, 0, 0, Rom);
    } else {
      B.Rom(B.SegmentFunction(1, GPU_BUS, 0, 0), Rom);
    }
    auto World = Scanned(B);
    EXPECT_EQ(World->Context()->RomValid, RomOnFirst ? 1 : 0);
  }
}

TEST(OptionRomCapture, RecordAllocationFailureLeavesContext) {
  df::HostOptions Options;
  auto B = RomBoard(BoardBuilder::MakeRom(VENDOR, DGPU_ID, 8));
  auto World = std::make_unique<HostWorld>(B.Build());
  RunThrough(*World, BoardStepInstallPciIo);
  size_t Calls = 0;
  for (auto &Call : World->Core().Calls()) {
    Calls += Call.Service == "AllocatePool";
  }
  World->Core().InjectFault("AllocatePool", (unsigned)Calls + 1, EFI_OUT_OF_RESOURCES);
  World->RunStep(BoardStepInstallTrigger);
  EXPECT_EQ(World->Context()->RomAddress, 0u);
  EXPECT_EQ(World->Context()->RomValid, 0);
  EXPECT_EQ(World->Trigger().RomRecord, nullptr);
}

// ---- Hook ----------------------------------------------------------------------------------
const uint32_t IGPU_REQUEST = BoardBuilder::RomRequestAddress(0, IGPU_DEVICE, 0);

// Integrated behind root port 0:2.0 (secondary bus 2) with a ROM, discrete below 0:8.1.
BoardBuilder HookBoard(uint32_t Flags, bool IntegratedRom = true) {
  BoardBuilder B;
  B.PlatformFlags(Flags);
  B.Bridge(0, 2, 0, VENDOR_ALT, 2);
  B.Device(2, 0, 0, VENDOR, IGPU_ID, CLASS_VGA);
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, 0, TableDevFn(2, 0), TableDevFn(0, 0)));
  if (IntegratedRom) {
    B.Rom(2, 0, 0, BoardBuilder::MakeRom(VENDOR, IGPU_ID, 16));
  }
  AddDiscrete(B, 1);
  return B;
}

uint32_t Ask(uint32_t PciAddress, uint8_t Flags, uint64_t *Image = nullptr) {
  OPTION_ROM_REQUEST Request{};
  Request.PciAddress = PciAddress;
  Request.RequestFlags = Flags;
  uint32_t Result = DisplayOptionRomHook(&Request);
  if (Image != nullptr) {
    *Image = Request.Image;
  }
  return Result;
}

TEST(OptionRomHook, SuppliesRomAndOpensVgaPath) {
  auto World = Scanned(HookBoard(PLATFORM_FLAG_DISCRETE_PRIMARY | PLATFORM_FLAG_DISCRETE_ROM));
  size_t From = World->Board()->TraceCount;
  uint64_t Image = 0;
  EXPECT_EQ(Ask(BoardBuilder::RomRequestAddress(2, 0, 0), OPTION_ROM_REQUEST_ACT, &Image),
            OPTION_ROM_HANDLED);
  BOARD_PCI_FUNCTION *Igpu = BoardFindFunction(World->Board(), 2, 0, 0);
  EXPECT_EQ(Image, (uint64_t)(uintptr_t)World->Board()->RomAddress[Igpu - World->Image()->Function]);
  auto Or = Ops(Trace(*World, From), {TracePciOr});
  ASSERT_EQ(Or.size(), 3u);
  EXPECT_EQ(Or[0].Register, PCI_BRIDGE_CONTROL_OFFSET);
  EXPECT_EQ(Or[0].Value, 0x0Cu);
  EXPECT_EQ(Or[1].Register, PCI_COMMAND_OFFSET);
  EXPECT_EQ(Or[1].Value, 0x07u);
  EXPECT_EQ(Or[2].Bus, 2);
  EXPECT_EQ(Or[2].Value, 0x03u);
  EXPECT_EQ(ConfigByte(*World, 0, 2, 0, PCI_BRIDGE_CONTROL_OFFSET), 0x0C);
  // Slot 0 publishes nothing.
  EXPECT_EQ(World->Context()->RomValid, 0);
  EXPECT_EQ(World->Trigger().RomRecord, nullptr);
}

TEST(OptionRomHook, Refusals) {
  auto World = Scanned(HookBoard(PLATFORM_FLAG_DISCRETE_PRIMARY | PLATFORM_FLAG_DISCRETE_ROM));
  const uint32_t Igpu = BoardBuilder::RomRequestAddress(2, 0, 0);
  EXPECT_EQ(Ask(Igpu, 0), OPTION_ROM_NOT_HANDLED);                                           // flag bit 0
  EXPECT_EQ(Ask(BoardBuilder::RomRequestAddress(2, 0, 1), 1), OPTION_ROM_NOT_HANDLED);       // function
  EXPECT_EQ(Ask(BoardBuilder::RomRequestAddress(GPU_BUS, 0, 0), 1), OPTION_ROM_NOT_HANDLED); // bus
  EXPECT_EQ(DisplayOptionRomHook(nullptr), OPTION_ROM_NOT_HANDLED);
  EXPECT_TRUE(Ops(Trace(*World), {TracePciOr}).empty());
}

TEST(OptionRomHook, RefusesWithoutDiscretePrimaryAndLeavesContext) {
  // Integrated only: the scan clears bit 8 and ScanFlags; slot 0 stays empty (entry 2 captured).
  BoardBuilder B;
  B.PlatformFlags(PLATFORM_FLAG_ROM_HOOK_ALWAYS);
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, 0, 0, TableDevFn(20, 0)));
  B.Entry(1, MakeEntry(DISPLAY_DEVICE_VALID, 0, 0, TableDevFn(21, 0)));
  AddIntegrated(B, 2);
  B.Rom(0, IGPU_DEVICE, 0, BoardBuilder::MakeRom(VENDOR, IGPU_ID, 8));
  auto World = Scanned(B);
  std::vector<uint8_t> Before((uint8_t *)World->Context(), (uint8_t *)World->Context() + 360);
  EXPECT_EQ(Ask(IGPU_REQUEST, 1), OPTION_ROM_NOT_HANDLED);
  EXPECT_EQ(std::memcmp(Before.data(), World->Context(), Before.size()), 0);
}

// After a scan that cleared ScanFlags, bit 13 lets the hook act; an empty slot 0 takes the
// default address 0:1.0.
TEST(OptionRomHook, AlwaysFlagAndDefaultAddress) {
  for (bool Always : {true, false}) {
    SCOPED_TRACE(Always);
    BoardBuilder B;
    B.PlatformFlags(PLATFORM_FLAG_DISCRETE_ROM | (Always ? PLATFORM_FLAG_ROM_HOOK_ALWAYS : 0));
    B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, 0, 0, TableDevFn(20, 0)));
    AddDiscrete(B, 1);
    B.Device(0, IGPU_DEVICE, 0, VENDOR, IGPU_ID, CLASS_VGA); // not listed
    B.Rom(0, IGPU_DEVICE, 0, BoardBuilder::MakeRom(VENDOR, IGPU_ID, 8));
    auto World = Scanned(B);
    ASSERT_EQ(World->Context()->ScanFlags, 0u);
    ASSERT_NE(PlatformFlags(*World) & PLATFORM_FLAG_DISCRETE_PRIMARY, 0u);
    EXPECT_EQ(Ask(IGPU_REQUEST, 1), Always ? OPTION_ROM_HANDLED : OPTION_ROM_NOT_HANDLED);
    EXPECT_EQ(World->Context()->DeviceAddress[0].DevFn.Raw, Always ? 0x08 : 0x00);
    // No root port in slot 0: only the device's command byte is opened.
    EXPECT_EQ(Ops(Trace(*World), {TracePciOr}).size(), Always ? 1u : 0u);
  }
}

// An instance at the asked location whose vendor ID reads 0xFFFF ends the search: no ROM,
// although it has one and another instance (another segment) follows with a ROM too.
TEST(OptionRomHook, AbsentVendorEndsTheSearch) {
  BoardBuilder B;
  B.PlatformFlags(PLATFORM_FLAG_DISCRETE_ROM | PLATFORM_FLAG_ROM_HOOK_ALWAYS);
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, 0, 0, TableDevFn(20, 0)));
  AddDiscrete(B, 1);
  B.Device(0, IGPU_DEVICE, 0, PCI_VENDOR_NONE, IGPU_ID, CLASS_VGA); // not listed
  B.Rom(0, IGPU_DEVICE, 0, BoardBuilder::MakeRom(VENDOR, IGPU_ID, 8));
  BOARD_PCI_FUNCTION &Later = B.SegmentFunction(1, 0, IGPU_DEVICE, 0);
  std::memcpy(Later.Config, B.Function(0, IGPU_DEVICE, 0).Config, sizeof(Later.Config));
  Later.Config[0] = (uint8_t)VENDOR;
  Later.Config[1] = (uint8_t)(VENDOR >> 8);
  B.Rom(Later, BoardBuilder::MakeRom(VENDOR, IGPU_ID, 8));
  auto World = Scanned(B);
  EXPECT_EQ(Ask(IGPU_REQUEST, 1), OPTION_ROM_NOT_HANDLED);
  EXPECT_TRUE(Ops(Trace(*World), {TracePciOr}).empty());
}

TEST(OptionRomHook, NoRomMeansNoVgaChange) {
  auto World = Scanned(HookBoard(PLATFORM_FLAG_DISCRETE_PRIMARY | PLATFORM_FLAG_DISCRETE_ROM, false));
  EXPECT_EQ(Ask(BoardBuilder::RomRequestAddress(2, 0, 0), 1), OPTION_ROM_NOT_HANDLED);
  EXPECT_TRUE(Ops(Trace(*World), {TracePciOr}).empty());
}

// Through the board's own sequence: the framework's requests after the scan.
TEST(OptionRomHook, FrameworkRequestsInSequence) {
  BoardBuilder B = HookBoard(PLATFORM_FLAG_DISCRETE_PRIMARY | PLATFORM_FLAG_SWITCHABLE_ALT);
  B.RomRequest(BoardBuilder::RomRequestAddress(2, 0, 0), 1);
  B.RomRequest(BoardBuilder::RomRequestAddress(2, 0, 0), 0);
  auto World = std::make_unique<HostWorld>(B.Build());
  RunThrough(*World, BoardStepOptionRomHook);
  EXPECT_EQ(World->RomHookResults(), (std::vector<uint32_t>{OPTION_ROM_HANDLED, OPTION_ROM_NOT_HANDLED}));
}

} // namespace
} // namespace scantest
