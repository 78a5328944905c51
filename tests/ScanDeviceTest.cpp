// SPDX-License-Identifier: BSD-2-Clause-Patent
// The device scan over whole boards: presence, primary choice, capture, flags, and the
// work it arranges, read back from the device table, the context and the board's trace.
#include "ScanFixtures.h"

namespace scantest {
namespace {

constexpr uint32_t PRESENT_VALID = DISPLAY_DEVICE_VALID | DISPLAY_DEVICE_PRESENT;
constexpr uint32_t DEPTH_ONE = 1u << DISPLAY_DEVICE_BRIDGE_DEPTH_SHIFT;
constexpr uint32_t DEPTH_TWO = 3u << DISPLAY_DEVICE_BRIDGE_DEPTH_SHIFT;
constexpr uint32_t BusField(uint8_t Bus) {
  return (uint32_t)Bus << DISPLAY_DEVICE_BUS_SHIFT;
}

BoardBuilder BothDevices(uint32_t Flags, unsigned Bridges = 1) {
  BoardBuilder B;
  B.PlatformFlags(Flags);
  AddIntegrated(B);
  AddDiscrete(B, 1, Bridges);
  B.Rom(DiscreteBus(Bridges), 0, 0, BoardBuilder::MakeRom(VENDOR, DGPU_ID, 0x40));
  B.Mmio(DGPU_BAR5 + 0x34E8, 0xFFFFFFFF);
  return B;
}

TEST(ScanPaths, BothCapturedIntegratedPrimary) {
  const uint32_t Start = PLATFORM_FLAG_DISCRETE_ROM | PLATFORM_FLAG_REGISTER_MASK |
                         PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE | 0x40 /* bit 6, must survive */;
  auto World = Scanned(BothDevices(Start));
  DISPLAY_FEATURE_CONTEXT *C = World->Context();
  ASSERT_NE(C, nullptr);

  EXPECT_EQ(EntryOf(*World, 0).Flags, PRESENT_VALID | DISPLAY_DEVICE_PRIMARY);
  EXPECT_EQ(EntryOf(*World, 1).Flags, PRESENT_VALID | DEPTH_ONE | BusField(DiscreteBus(1)));
  EXPECT_EQ(EntryOf(*World, 2).Flags, 0u); // the terminator

  // Slot 0: no root port, the device at 0:1.0; slot 1: root port 0:8.1, the GPU on bus 5.
  EXPECT_EQ(C->RootPortAddress[0].DevFn.Raw, 0x00);
  EXPECT_EQ(C->DeviceAddress[0].DevFn.Raw, 0x08);
  EXPECT_EQ(C->DeviceAddress[0].Bus, 0);
  EXPECT_EQ(C->RootPortAddress[1].DevFn.Raw, (ROOT_PORT_DEVICE << 3) | ROOT_PORT_FUNCTION);
  EXPECT_EQ(C->RootPortAddress[1].Bus, 0);
  EXPECT_EQ(C->DeviceAddress[1].DevFn.Raw, 0x00);
  EXPECT_EQ(C->DeviceAddress[1].Bus, DiscreteBus(1));
  EXPECT_EQ(C->RootPortRegisters[1].Dword[BRIDGE_BUS_NUMBERS_INDEX], 0x00050400u);
  EXPECT_EQ(C->SecondBridgeRegisters[1].Dword[BRIDGE_BUS_NUMBERS_INDEX], 0x00050504u);
  for (uint32_t Dword : C->ThirdBridgeRegisters[1].Dword) {
    EXPECT_EQ(Dword, 0u);
  }
  EXPECT_EQ(C->DeviceRegisters[1].Dword[0], ((uint32_t)DGPU_ID << 16) | VENDOR);
  EXPECT_EQ(C->DeviceRegisters[1].Dword[4], DGPU_BAR5);
  for (uint32_t Dword : C->DeviceRegisters[2].Dword) {
    EXPECT_EQ(Dword, 0u);
  }

  // This path keeps ScanFlags and the low flag byte.
  EXPECT_EQ(C->ScanFlags, SCAN_FLAG_DISCRETE_ROM);
  EXPECT_EQ(PlatformFlags(*World), Start);
  EXPECT_EQ(C->RomValid, 1);
  EXPECT_NE(World->Trigger().RomRecord, nullptr);
  EXPECT_EQ(World->Board()->Protocol.OptionRomHook, DisplayOptionRomHook);

  // Register mask (family 0x24) and the command-byte frame of the update step, nothing else.
  auto Writes = HardwareWrites(Trace(*World));
  auto Mmio = Ops(Writes, {TraceMmioWrite, TraceMmioAnd, TraceMmioAndThenOr});
  ASSERT_EQ(Mmio.size(), 1u);
  EXPECT_EQ(Mmio[0].Address, DGPU_BAR5 + 0x34E8u);
  EXPECT_EQ(Mmio[0].Value, 0xEFFFFFFFu);
  EXPECT_EQ(ConfigByte(*World, DiscreteBus(1), 0, 0, PCI_COMMAND_OFFSET), 0x06);
  EXPECT_TRUE(Ops(Trace(*World), {TraceSetGpio}).empty());

  EXPECT_EQ(DecodeAdjustments(*World), std::vector<EFI_EVENT_NOTIFY>{DisableDiscreteIoDecode});
  auto Codes = PostCodes(Trace(*World));
  ASSERT_GE(Codes.size(), 2u);
  EXPECT_EQ(std::vector<uint64_t>(Codes.end() - 2, Codes.end()), (std::vector<uint64_t>{0xC24, 0xC25}));
}

TEST(ScanPaths, BothCapturedDiscreteRequestedPrimary) {
  const uint32_t Start = PLATFORM_FLAG_DISCRETE_PRIMARY | PLATFORM_FLAG_DISCRETE_ROM |
                         PLATFORM_FLAG_SWITCHABLE_ALT | PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE;
  auto World = Scanned(BothDevices(Start));
  DISPLAY_FEATURE_CONTEXT *C = World->Context();
  EXPECT_EQ(EntryOf(*World, 0).Flags, PRESENT_VALID);
  EXPECT_EQ(EntryOf(*World, 1).Flags, PRESENT_VALID | DISPLAY_DEVICE_PRIMARY | DEPTH_ONE | BusField(5));
  // No ROM capture while the discrete device is to be primary, and no update step.
  EXPECT_EQ(C->RomValid, 0);
  EXPECT_EQ(World->Trigger().RomRecord, nullptr);
  EXPECT_TRUE(HardwareWrites(Trace(*World)).empty());
  EXPECT_EQ(DecodeAdjustments(*World),
            (std::vector<EFI_EVENT_NOTIFY>{DisableIntegratedIoDecode, DisableDiscreteIoDecode}));
  EXPECT_EQ(C->ScanFlags, SCAN_FLAG_DISCRETE_ROM | SCAN_FLAG_SWITCHABLE_ALT);
}

TEST(ScanPaths, BothCapturedWithOtherVendorEndsEarly) {
  const uint32_t Start =
      PLATFORM_FLAG_DISCRETE_ROM | PLATFORM_FLAG_REGISTER_MASK | PLATFORM_FLAG_DISCRETE_MAILBOX;
  BoardBuilder B = BothDevices(Start);
  B.Config16(DiscreteBus(1), 0, 0, PCI_VENDOR_ID_OFFSET, VENDOR_OTHER);
  auto World = Scanned(B);
  EXPECT_EQ(EntryOf(*World, 1).Flags,
            PRESENT_VALID | DISPLAY_DEVICE_OTHER_VENDOR | DEPTH_ONE | BusField(DiscreteBus(1)));
  EXPECT_EQ(PlatformFlags(*World), Start & ~PLATFORM_FLAG_REGISTER_MASK);
  EXPECT_EQ(World->Context()->RomValid, 0);
  EXPECT_EQ(World->Trigger().RomRecord, nullptr);
  EXPECT_TRUE(HardwareWrites(Trace(*World)).empty());
  EXPECT_TRUE(DecodeAdjustments(*World).empty());
}

TEST(ScanPaths, IntegratedOnlyRunsTailAndPowerSteps) {
  BoardBuilder B;
  B.PlatformFlags(PLATFORM_FLAG_SWITCHABLE_MASK | PLATFORM_FLAG_DISCRETE_PRIMARY | 0xF8 |
                  PLATFORM_FLAG_D3_COLD);
  // Bit 8 asked for a discrete primary, but only the integrated device answers.
  B.Device(0, IGPU_DEVICE, 0, VENDOR_ALT, IGPU_ID, 0x0380);
  B.Entry(0,
          MakeEntry(DISPLAY_DEVICE_VALID | DISPLAY_DEVICE_D3_COLD, 0, 0, TableDevFn(IGPU_DEVICE, 0), 5, 2));
  std::vector<uint8_t> &Steps = B.Table(POWER_STEP_TABLE_SIGNATURE, 16 + 8 * 5);
  const uint8_t StepBytes[5][8] = {
      {5, 2, 0, 0x34, 0x12, 1, 0x07, 0}, // applied: pin 0x07001234
      {5, 2, 1, 0x00, 0x01, 1, 0x00, 0}, // phase 1: never by the scan
      {5, 3, 0, 0x00, 0x02, 1, 0x00, 0}, // other mode
      {5, 2, 0, 0x10, 0x00, 0, 0x00, 0}, // applied: pin 0x00000010, value 0
      {0xFF, 2, 0, 0x11, 0x00, 1, 0, 0}, // end
  };
  std::memcpy(&Steps[16], StepBytes, sizeof(StepBytes));
  auto World = Scanned(B);

  // Integrated primary: bit 8 of the start copy was set, so no bit 29; the fallback does not run.
  EXPECT_EQ(EntryOf(*World, 0).Flags, PRESENT_VALID | DISPLAY_DEVICE_D3_COLD);
  EXPECT_EQ(PlatformFlags(*World), PLATFORM_FLAG_D3_COLD); // bit 8 cleared, byte 99 zero
  EXPECT_EQ(World->Context()->ScanFlags, SCAN_FLAG_D3_COLD);
  EXPECT_TRUE(DecodeAdjustments(*World).empty());
  // Power steps look for the requested kind (discrete): none present, none applied.
  EXPECT_TRUE(Ops(Trace(*World), {TraceSetGpio}).empty());
}

// An entry's power device 0 or 0xFF has no steps, even where the table lists steps of that
// number; any other runs its phase-0 steps of its mode in table order.
TEST(ScanPaths, IntegratedOnlyPowerStepsInTableOrder) {
  for (uint8_t PowerDevice : {0x00, 0xFF}) {
    SCOPED_TRACE(PowerDevice);
    BoardBuilder B;
    B.Device(0, IGPU_DEVICE, 0, VENDOR, IGPU_ID, CLASS_VGA);
    B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, 0, 0, TableDevFn(IGPU_DEVICE, 0), PowerDevice, 2));
    std::vector<uint8_t> &Steps = B.Table(POWER_STEP_TABLE_SIGNATURE, 16 + 8 * 2);
    const uint8_t StepBytes[2][8] = {{PowerDevice, 2, 0, 0x34, 0x12, 1, 0x07, 0},
                                     {0xFF, 0, 0, 0, 0, 0, 0, 0}};
    std::memcpy(&Steps[16], StepBytes, sizeof(StepBytes));
    auto World = Scanned(B);
    EXPECT_TRUE(Ops(Trace(*World), {TraceSetGpio}).empty());
  }
  BoardBuilder B;
  B.PlatformFlags(PLATFORM_FLAG_SWITCHABLE_ALT);
  B.Device(0, IGPU_DEVICE, 0, VENDOR, IGPU_ID, CLASS_VGA);
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID | 0x1F, 0, 0, TableDevFn(IGPU_DEVICE, 0), 5, 2));
  std::vector<uint8_t> &Steps = B.Table(POWER_STEP_TABLE_SIGNATURE, 16 + 8 * 6);
  const uint8_t StepBytes[6][8] = {
      {5, 2, 0, 0x34, 0x12, 1, 0x07, 0}, {5, 2, 1, 0x00, 0x01, 1, 0x00, 0}, {5, 3, 0, 0x00, 0x02, 1, 0x00, 0},
      {6, 2, 0, 0x00, 0x03, 1, 0x00, 0}, {5, 2, 0, 0x10, 0x00, 0, 0x00, 0}, {0, 2, 0, 0x11, 0x00, 1, 0, 0},
  };
  std::memcpy(&Steps[16], StepBytes, sizeof(StepBytes));
  auto World = Scanned(B);

  EXPECT_EQ(EntryOf(*World, 0).Flags,
            PRESENT_VALID | 0x1F | DISPLAY_DEVICE_PRIMARY | DISPLAY_DEVICE_SWITCHABLE_PRIMARY);
  EXPECT_EQ(World->Context()->ScanFlags, 0u);
  auto Gpio = Ops(Trace(*World), {TraceSetGpio});
  ASSERT_EQ(Gpio.size(), 2u);
  EXPECT_EQ(Gpio[0].Address, 0x07001234u);
  EXPECT_EQ(Gpio[0].Value, 1u);
  EXPECT_EQ(Gpio[1].Address, 0x00000010u);
  EXPECT_EQ(Gpio[1].Value, 0u);
}

TEST(ScanPaths, DiscreteOnly) {
  BoardBuilder B;
  B.PlatformFlags(PLATFORM_FLAG_DISCRETE_ROM | PLATFORM_FLAG_REGISTER_MASK);
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID | 0x05, 0, 0, TableDevFn(IGPU_DEVICE, 0))); // nothing answers
  AddDiscrete(B, 1, 2);
  B.Mmio(DGPU_BAR5 + 0x34E8, 0xFFFFFFFF);
  auto World = Scanned(B);
  EXPECT_EQ(EntryOf(*World, 0).Flags, DISPLAY_DEVICE_VALID);
  EXPECT_EQ(EntryOf(*World, 1).Flags, PRESENT_VALID | DEPTH_TWO | BusField(DiscreteBus(2)));
  EXPECT_EQ(PlatformFlags(*World), PLATFORM_FLAG_DISCRETE_PRIMARY | PLATFORM_FLAG_REGISTER_MASK);
  EXPECT_EQ(World->Context()->ScanFlags, 0u);
  EXPECT_EQ(World->Context()->ThirdBridgeRegisters[1].Dword[BRIDGE_BUS_NUMBERS_INDEX], 0x00060605u);
  EXPECT_EQ(DecodeAdjustments(*World), std::vector<EFI_EVENT_NOTIFY>{DisableDiscreteIoDecode});
  EXPECT_EQ(Ops(Trace(*World), {TraceMmioAnd}).size(), 1u); // the tail's register mask
  EXPECT_EQ(World->Trigger().RomRecord, nullptr);           // ROM capture is the both-captured path's
}

TEST(ScanPaths, NothingPresentFallbackSetsDiscretePrimary) {
  BoardBuilder B;
  B.PlatformFlags(0x000000FF);
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID | 0x7FFF0000, 0, 0, TableDevFn(IGPU_DEVICE, 0)));
  B.Entry(1, MakeEntry(DISPLAY_DEVICE_VALID, 1, TableDevFn(ROOT_PORT_DEVICE, ROOT_PORT_FUNCTION), 0));
  auto World = Scanned(B);
  EXPECT_EQ(EntryOf(*World, 0).Flags, DISPLAY_DEVICE_VALID);
  EXPECT_EQ(EntryOf(*World, 1).Flags, DISPLAY_DEVICE_VALID);
  EXPECT_EQ(PlatformFlags(*World), PLATFORM_FLAG_DISCRETE_PRIMARY);
  EXPECT_TRUE(DecodeAdjustments(*World).empty());
  EXPECT_TRUE(HardwareWrites(Trace(*World)).empty());
}

// Present devices beyond the capture slots are marked but not captured; the fallback
// search then picks the primary from them.
TEST(ScanPaths, FallbackSearchPicksUncapturedEntries) {
  struct Case {
    uint32_t Flags;
    uint8_t PresentKind;
    uint32_t ExpectedFlags;
    bool Primary;
  } Cases[] = {
      {0, DISPLAY_DEVICE_KIND_INTEGRATED, 0, true},                            // first pass finds it
      {0, DISPLAY_DEVICE_KIND_DISCRETE, PLATFORM_FLAG_DISCRETE_PRIMARY, true}, // second pass
      {PLATFORM_FLAG_DISCRETE_PRIMARY, DISPLAY_DEVICE_KIND_DISCRETE, PLATFORM_FLAG_DISCRETE_PRIMARY, true},
      // The passes compare Kind with bit 8 (0, then 1): Kind 2 is never picked, bit 8 stays set.
      {0, 2, PLATFORM_FLAG_DISCRETE_PRIMARY, false},
  };
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.PresentKind);
    BoardBuilder B;
    B.PlatformFlags(Case.Flags);
    for (unsigned I = 0; I < 4; I++) {
      B.Entry(I, MakeEntry(DISPLAY_DEVICE_VALID, 0, 0, TableDevFn(20 + I, 0)));
    }
    B.Device(0, 3, 0, VENDOR, IGPU_ID, CLASS_VGA);
    B.Entry(4, MakeEntry(DISPLAY_DEVICE_VALID, Case.PresentKind, 0, TableDevFn(3, 0)));
    auto World = Scanned(B);
    EXPECT_EQ(EntryOf(*World, 4).Flags, PRESENT_VALID | (Case.Primary ? DISPLAY_DEVICE_PRIMARY : 0));
    EXPECT_EQ(PlatformFlags(*World), Case.ExpectedFlags);
    DISPLAY_FEATURE_CONTEXT *C = World->Context();
    EXPECT_TRUE(IsEmptyAddress(C->DeviceAddress[0]) && IsEmptyAddress(C->DeviceAddress[1]));
    std::vector<EFI_EVENT_NOTIFY> Expected;
    if (Case.PresentKind != DISPLAY_DEVICE_KIND_INTEGRATED) {
      Expected.push_back(DisableDiscreteIoDecode);
    }
    EXPECT_EQ(DecodeAdjustments(*World), Expected);
  }
}

// Both kinds seen but only the integrated device captured: the common tail registers the
// discrete decode adjustment, preceded by the integrated one when the discrete device
// was asked to be primary.
TEST(ScanPaths, IntegratedCapturedDiscreteBeyondSlots) {
  for (bool Requested : {false, true}) {
    SCOPED_TRACE(Requested ? "discrete primary requested" : "not requested");
    BoardBuilder B;
    AddIntegrated(B, 0);
    for (unsigned I = 1; I < 4; I++) {
      B.Entry(I, MakeEntry(DISPLAY_DEVICE_VALID, 0, 0, TableDevFn(20 + I, 0)));
    }
    AddDiscrete(B, 4);
    B.PlatformFlags(Requested ? PLATFORM_FLAG_DISCRETE_PRIMARY : 0);
    auto World = Scanned(B);
    EXPECT_EQ(EntryOf(*World, 0).Flags, PRESENT_VALID | (Requested ? 0 : DISPLAY_DEVICE_PRIMARY));
    EXPECT_EQ(EntryOf(*World, 4).Flags, PRESENT_VALID | BusField(ROOT_PORT_SECONDARY));
    EXPECT_TRUE(IsEmptyAddress(World->Context()->DeviceAddress[1]));
    EXPECT_EQ(PlatformFlags(*World) & PLATFORM_FLAG_DISCRETE_PRIMARY, 0u);
    std::vector<EFI_EVENT_NOTIFY> Expected = {DisableDiscreteIoDecode};
    if (Requested) {
      Expected.insert(Expected.begin(), DisableIntegratedIoDecode);
    }
    EXPECT_EQ(DecodeAdjustments(*World), Expected);
  }
}

// Bridge levels below the root port: at most two are followed.
TEST(ScanPaths, BridgeDepth) {
  struct Case {
    unsigned Bridges;
    bool Present;
    uint32_t Depth;
  } Cases[] = {{0, true, 0}, {1, true, DEPTH_ONE}, {2, true, DEPTH_TWO}, {3, false, 0}};
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.Bridges);
    BoardBuilder B;
    AddDiscrete(B, 0, Case.Bridges);
    auto World = Scanned(B);
    uint32_t Expected = Case.Present ? PRESENT_VALID | Case.Depth | BusField(DiscreteBus(Case.Bridges))
                                     : DISPLAY_DEVICE_VALID;
    EXPECT_EQ(EntryOf(*World, 0).Flags, Expected);
    if (!Case.Present) {
      // With three bridges the "device" read is the third bridge itself, on the second's bus.
      auto Reads = Ops(Trace(*World), {TracePciRead});
      bool ReadThirdBridgeClass = false;
      for (auto &Read : Reads) {
        ReadThirdBridgeClass |= Read.Bus == DiscreteBus(2) && Read.Device == 0 && Read.Register == 0x0A;
      }
      EXPECT_TRUE(ReadThirdBridgeClass);
    }
  }
}

// The order of configuration reads for an entry with a root port and one bridge.
TEST(ScanPaths, ReadOrderBelowRootPort) {
  BoardBuilder B;
  AddDiscrete(B, 0, 1);
  auto World = std::make_unique<HostWorld>(B.Build());
  RunThrough(*World, BoardStepInstallPciIo);
  size_t From = World->Board()->TraceCount;
  World->RunStep(BoardStepInstallTrigger);
  struct Read {
    uint8_t Width, Bus, Device, Function;
    uint16_t Register;
  };
  std::vector<Read> Expected = {
      {2, 0, 8, 1, 0x00}, {1, 0, 8, 1, 0x19}, {2, 4, 0, 0, 0x0A}, {1, 4, 0, 0, 0x19},
      {2, 5, 0, 0, 0x0A}, {2, 5, 0, 0, 0x0A}, {2, 5, 0, 0, 0x00},
  };
  auto Reads = Ops(Trace(*World, From), {TracePciRead});
  ASSERT_GE(Reads.size(), Expected.size());
  for (size_t I = 0; I < Expected.size(); I++) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Reads[I].Width, Expected[I].Width);
    EXPECT_EQ(Reads[I].Bus, Expected[I].Bus);
    EXPECT_EQ(Reads[I].Device, Expected[I].Device);
    EXPECT_EQ(Reads[I].Function, Expected[I].Function);
    EXPECT_EQ(Reads[I].Register, Expected[I].Register);
  }
}

TEST(ScanPaths, VendorAndClassTests) {
  struct Case {
    uint16_t Vendor;
    uint16_t ClassWord;
    uint32_t Expected;
  } Cases[] = {
      {VENDOR, 0x0300, PRESENT_VALID | DISPLAY_DEVICE_PRIMARY},
      {VENDOR_ALT, 0x0380, PRESENT_VALID | DISPLAY_DEVICE_PRIMARY},
      {VENDOR_OTHER, 0x0302, PRESENT_VALID | DISPLAY_DEVICE_PRIMARY | DISPLAY_DEVICE_OTHER_VENDOR},
      {VENDOR, 0x0400, DISPLAY_DEVICE_VALID},
      {0x0000, 0x0300, DISPLAY_DEVICE_VALID},
      {0xFFFF, 0x0300, DISPLAY_DEVICE_VALID},
  };
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.Vendor);
    BoardBuilder B;
    B.PlatformFlags(PLATFORM_FLAG_REGISTER_MASK | PLATFORM_FLAG_DISCRETE_ROM);
    AddIntegrated(B, 0, DISPLAY_DEVICE_VALID | 0x13, Case.Vendor, Case.ClassWord);
    auto World = Scanned(B);
    bool Present = (Case.Expected & DISPLAY_DEVICE_PRESENT) != 0;
    // Option bits stay on a present entry while ScanFlags is non-zero.
    EXPECT_EQ(EntryOf(*World, 0).Flags, Case.Expected | (Present ? 0x13u : 0u));
    bool Other = (Case.Expected & DISPLAY_DEVICE_OTHER_VENDOR) != 0;
    // Absent: the fallback finds nothing and asks for a discrete primary; present: integrated
    // primary. The tail clears the low byte either way.
    uint32_t Expected = Present ? 0u : PLATFORM_FLAG_DISCRETE_PRIMARY;
    EXPECT_EQ(PlatformFlags(*World), Expected | (Other ? 0u : PLATFORM_FLAG_REGISTER_MASK));
  }
}

// A root port of another vendor is not followed, and its entry counts as absent.
TEST(ScanPaths, RootPortOfOtherVendorIsAbsent) {
  BoardBuilder B;
  B.PlatformFlags(PLATFORM_FLAG_REGISTER_MASK);
  AddDiscrete(B, 0, 0);
  B.Config16(0, ROOT_PORT_DEVICE, ROOT_PORT_FUNCTION, PCI_VENDOR_ID_OFFSET, VENDOR_OTHER);
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID | 0x1F, 1, TableDevFn(ROOT_PORT_DEVICE, ROOT_PORT_FUNCTION), 0));
  auto World = std::make_unique<HostWorld>(B.Build());
  RunThrough(*World, BoardStepInstallPciIo);
  size_t From = World->Board()->TraceCount;
  World->RunStep(BoardStepInstallTrigger);
  EXPECT_EQ(EntryOf(*World, 0).Flags, DISPLAY_DEVICE_VALID);
  EXPECT_EQ(PlatformFlags(*World), PLATFORM_FLAG_REGISTER_MASK | PLATFORM_FLAG_DISCRETE_PRIMARY);
  for (auto &Read : Ops(Trace(*World, From), {TracePciRead})) {
    EXPECT_EQ(Read.Bus, 0) << "nothing below the root port is read";
  }
}

TEST(ScanPaths, TerminatorIsClearedAndEndsWalk) {
  BoardBuilder B;
  AddIntegrated(B, 0);
  AddDiscrete(B, 1);
  AddIntegrated(B, 2);
  B.Entry(2, MakeEntry(0x7FFFFFFF, 0, 0, TableDevFn(IGPU_DEVICE, 0)));
  B.Entry(3, MakeEntry(0xFFFFFFFF, 0, 0, TableDevFn(IGPU_DEVICE, 0)));
  auto World = Scanned(B);
  EXPECT_EQ(EntryOf(*World, 2).Flags, 0x0000FFFFu);
  EXPECT_EQ(EntryOf(*World, 3).Flags, 0xFFFFFFFFu); // never visited
}

TEST(ScanPaths, EightValidEntriesWithoutTerminator) {
  BoardBuilder B;
  for (unsigned I = 0; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
    B.Entry(I, MakeEntry(DISPLAY_DEVICE_VALID | 0x00FF001F, 0, 0, TableDevFn(20 + I, 0)));
  }
  auto World = std::make_unique<HostWorld>(B.Build());
  RunThrough(*World, BoardStepInstallPciIo);
  size_t From = World->Board()->TraceCount;
  World->RunStep(BoardStepInstallTrigger);
  for (unsigned I = 0; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
    EXPECT_EQ(EntryOf(*World, I).Flags, DISPLAY_DEVICE_VALID) << I;
  }
  unsigned VendorReads = 0;
  for (auto &Read : Ops(Trace(*World, From), {TracePciRead})) {
    VendorReads += Read.Register == PCI_VENDOR_ID_OFFSET;
  }
  EXPECT_EQ(VendorReads, DISPLAY_DEVICE_MAX_ENTRIES);
}

TEST(ScanPaths, AllOnesFlagsEntryIsExamined) {
  BoardBuilder B;
  AddIntegrated(B, 0, 0xFFFFFFFF);
  auto World = Scanned(B);
  // Bits 16..30 reflect the scan; the platform's bits 5..15 stay; option bits go with ScanFlags 0.
  EXPECT_EQ(EntryOf(*World, 0).Flags, 0xE000FFE0u);
}

TEST(ScanPaths, SecondCallOnlyPosts) {
  auto World = Scanned(BothDevices(PLATFORM_FLAG_DISCRETE_ROM | PLATFORM_FLAG_REGISTER_MASK));
  std::vector<uint8_t> Table((uint8_t *)World->Context()->DeviceTable,
                             (uint8_t *)World->Context()->DeviceTable + sizeof(DISPLAY_DEVICE_TABLE));
  uint32_t Flags = PlatformFlags(*World);
  size_t From = World->Board()->TraceCount;
  size_t Events = World->Core().EventCount();
  DisplayDeviceScan(nullptr, World->Context());
  auto After = Trace(*World, From);
  ASSERT_EQ(After.size(), 2u);
  EXPECT_EQ(PostCodes(After), (std::vector<uint64_t>{0xC24, 0xC25}));
  EXPECT_EQ(std::memcmp(Table.data(), World->Context()->DeviceTable, Table.size()), 0);
  EXPECT_EQ(PlatformFlags(*World), Flags);
  EXPECT_EQ(World->Core().EventCount(), Events);
  EXPECT_EQ(mDeviceScanDone, 1);
}

// Without a device table the list is empty; without a main table the flags read clear and
// writes go nowhere. Neither faults.
TEST(ScanPaths, MissingTables) {
  {
    BoardBuilder B;
    B.PlatformFlags(PLATFORM_FLAG_REGISTER_MASK | 0x0F);
    auto World = Scanned(B);
    ASSERT_EQ(World->Context()->DeviceTable, nullptr);
    EXPECT_EQ(PlatformFlags(*World), PLATFORM_FLAG_REGISTER_MASK | PLATFORM_FLAG_DISCRETE_PRIMARY);
    EXPECT_TRUE(DecodeAdjustments(*World).empty());
    EXPECT_EQ(PostCodes(Trace(*World)).back(), 0xC25u);
  }
  {
    BoardBuilder B = BothDevices(0);
    auto World = std::make_unique<HostWorld>(B.Build());
    World->Board()->Protocol.MainTable = nullptr;
    RunThrough(*World, BoardStepInstallTrigger);
    EXPECT_EQ(EntryOf(*World, 0).Flags, PRESENT_VALID | DISPLAY_DEVICE_PRIMARY);
    EXPECT_EQ(DecodeAdjustments(*World), std::vector<EFI_EVENT_NOTIFY>{DisableDiscreteIoDecode});
    EXPECT_EQ(PostCodes(Trace(*World)).back(), 0xC25u);
  }
}

// Any non-zero Kind is discrete in every comparison, the power-step search included.
// Kind 2 is discrete for the walk and the capture, but the power-step search compares
// Kind with the requested-primary bit, so only Kind 1 matches there.
TEST(ScanPaths, KindTwoIsDiscreteButNotForThePowerSteps) {
  BoardBuilder B;
  B.PlatformFlags(PLATFORM_FLAG_DISCRETE_PRIMARY);
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, 0, 0, TableDevFn(20, 0))); // absent
  AddDiscrete(B, 1, 0, VENDOR, DGPU_ID, 2);
  B.Entry(1, MakeEntry(DISPLAY_DEVICE_VALID, 2, TableDevFn(ROOT_PORT_DEVICE, ROOT_PORT_FUNCTION), 0, 9, 1));
  std::vector<uint8_t> &Steps = B.Table(POWER_STEP_TABLE_SIGNATURE, 16 + 8 * 2);
  const uint8_t StepBytes[2][8] = {{9, 1, 0, 0x22, 0x00, 1, 0x03, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
  std::memcpy(&Steps[16], StepBytes, sizeof(StepBytes));
  auto World = Scanned(B);
  EXPECT_EQ(EntryOf(*World, 1).Flags, PRESENT_VALID | DISPLAY_DEVICE_PRIMARY | BusField(ROOT_PORT_SECONDARY));
  EXPECT_EQ(Ops(Trace(*World), {TraceSetGpio}).size(), 0u);
}

} // namespace
} // namespace scantest
