// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ready-to-boot decode adjustments, run by the emulated core's ready-to-boot signal
// after the publication worker (higher TPL first), over the device table the scan left.
#include "ScanFixtures.h"

namespace scantest {
namespace {

constexpr uint8_t COMMAND_ALL = 0x07;

BoardBuilder DecodeBoard(uint32_t Flags, uint8_t RootPortBridgeControl) {
  BoardBuilder B;
  B.PlatformFlags(Flags);
  AddIntegrated(B);
  B.Config8(0, IGPU_DEVICE, 0, PCI_COMMAND_OFFSET, COMMAND_ALL);
  AddDiscrete(B, 1);
  B.Config8(ROOT_PORT_SECONDARY, 0, 0, PCI_COMMAND_OFFSET, COMMAND_ALL);
  B.Config8(0, ROOT_PORT_DEVICE, ROOT_PORT_FUNCTION, PCI_BRIDGE_CONTROL_OFFSET, RootPortBridgeControl);
  return B;
}

std::unique_ptr<HostWorld> Booted(const BoardBuilder &B) {
  auto World = std::make_unique<HostWorld>(B.Build());
  World->RunSequence();
  EXPECT_EQ(World->Failure(), "");
  return World;
}

TEST(DecodeAdjust, DiscreteLosesIoDecodeWithoutVgaForwarding) {
  struct Case {
    uint8_t BridgeControl;
    uint8_t Command;
  } Cases[] = {{0x00, COMMAND_ALL & ~1}, {PCI_BRIDGE_CONTROL_VGA_ENABLE, COMMAND_ALL}};
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.BridgeControl);
    auto World = Booted(DecodeBoard(0, Case.BridgeControl));
    EXPECT_EQ(ConfigByte(*World, ROOT_PORT_SECONDARY, 0, 0, PCI_COMMAND_OFFSET), Case.Command);
    EXPECT_EQ(ConfigByte(*World, 0, IGPU_DEVICE, 0, PCI_COMMAND_OFFSET), COMMAND_ALL);
  }
}

// Within one signal the publication (TPL_NOTIFY) runs first, then the adjustments
// (TPL_CALLBACK) in the order the scan created them.
TEST(DecodeAdjust, RunAfterPublicationWithinOneSignal) {
  auto World = std::make_unique<HostWorld>(DecodeBoard(PLATFORM_FLAG_DISCRETE_PRIMARY, 0).Build());
  RunThrough(*World, BoardStepOptionRomHook);
  size_t From = World->Board()->TraceCount;
  World->RunStep(BoardStepReadyToBoot);
  auto After = Trace(*World, From);
  EXPECT_EQ(PostCodes(After), (std::vector<uint64_t>{0xC28, 0xC29, 0xC26, 0xC27, 0xC26, 0xC27}));
  // The integrated adjustment came first and changed the integrated device; the discrete
  // device is primary and keeps its decoding.
  auto And = Ops(After, {TracePciAnd});
  ASSERT_EQ(And.size(), 1u);
  EXPECT_EQ(And[0].Device, IGPU_DEVICE);
  EXPECT_EQ(And[0].Value, 0xFEu);
  EXPECT_EQ(ConfigByte(*World, 0, IGPU_DEVICE, 0, PCI_COMMAND_OFFSET), COMMAND_ALL & ~1);
  EXPECT_EQ(ConfigByte(*World, ROOT_PORT_SECONDARY, 0, 0, PCI_COMMAND_OFFSET), COMMAND_ALL);
  // Another signal runs them again; clearing a clear bit changes nothing.
  World->RunStep(BoardStepReadyToBoot);
  EXPECT_EQ(ConfigByte(*World, 0, IGPU_DEVICE, 0, PCI_COMMAND_OFFSET), COMMAND_ALL & ~1);
}

TEST(DecodeAdjust, EveryNonPrimaryDiscreteIsTreated) {
  BoardBuilder B = DecodeBoard(0, 0);
  // A second discrete device below root port 0:8.2 (secondary bus 7).
  B.Bridge(0, 8, 2, VENDOR_ALT, 7);
  B.Device(7, 0, 0, VENDOR, DGPU_ID, CLASS_VGA);
  B.Config8(7, 0, 0, PCI_COMMAND_OFFSET, COMMAND_ALL);
  B.Entry(2, MakeEntry(DISPLAY_DEVICE_VALID, 1, TableDevFn(8, 2), TableDevFn(0, 0)));
  auto World = Booted(B);
  EXPECT_EQ(ConfigByte(*World, ROOT_PORT_SECONDARY, 0, 0, PCI_COMMAND_OFFSET), COMMAND_ALL & ~1);
  EXPECT_EQ(ConfigByte(*World, 7, 0, 0, PCI_COMMAND_OFFSET), COMMAND_ALL & ~1);
}

// Direct runs over a device table set as a scan would leave it.
struct Table {
  std::unique_ptr<HostWorld> World;
  DISPLAY_DEVICE_TABLE *Devices;
};

Table Prepared(BoardBuilder &B) {
  Table T{std::make_unique<HostWorld>(B.Build()), nullptr};
  T.World->RunStep(BoardStepLoadDriver);
  T.Devices = T.World->Context()->DeviceTable;
  return T;
}

TEST(DecodeAdjust, IntegratedFirstDisplayClassOnly) {
  BoardBuilder B;
  B.Device(0, 3, 0, VENDOR, IGPU_ID, 0x0400);    // no longer display class
  B.Device(5, 1, 0, VENDOR, IGPU_ID, CLASS_VGA); // behind root port 0:8.1, secondary 5
  B.Device(0, 4, 0, VENDOR, IGPU_ID, CLASS_VGA);
  B.Bridge(0, 8, 1, VENDOR_ALT, 5);
  for (uint8_t Dev : {3, 4}) {
    B.Config8(0, Dev, 0, PCI_COMMAND_OFFSET, COMMAND_ALL);
  }
  B.Config8(5, 1, 0, PCI_COMMAND_OFFSET, COMMAND_ALL);
  const uint32_t Present = DISPLAY_DEVICE_VALID | DISPLAY_DEVICE_PRESENT;
  B.Entry(0, MakeEntry(Present, 0, 0, TableDevFn(3, 0)));
  B.Entry(1, MakeEntry(DISPLAY_DEVICE_VALID, 0, 0, TableDevFn(4, 0)));   // not present
  B.Entry(2, MakeEntry(Present, 1, 0, TableDevFn(4, 0)));                // discrete
  B.Entry(3, MakeEntry(Present, 0, TableDevFn(8, 1), TableDevFn(1, 0))); // 0x28: on bus 5
  B.Entry(4, MakeEntry(Present, 0, 0, TableDevFn(4, 0)));
  Table T = Prepared(B);
  size_t From = T.World->Board()->TraceCount;
  DisableIntegratedIoDecode(nullptr, T.World->Context());
  auto And = Ops(Trace(*T.World, From), {TracePciAnd});
  ASSERT_EQ(And.size(), 1u);
  EXPECT_EQ(And[0].Bus, 5);
  EXPECT_EQ(And[0].Device, 1);
  EXPECT_EQ(ConfigByte(*T.World, 0, 4, 0, PCI_COMMAND_OFFSET), COMMAND_ALL);
  EXPECT_EQ(PostCodes(Trace(*T.World, From)), (std::vector<uint64_t>{0xC26, 0xC27}));
}

TEST(DecodeAdjust, DiscreteSkipsPrimaryAndSilentRootPorts) {
  BoardBuilder B;
  B.Bridge(0, 8, 1, VENDOR_ALT, 5); // bridge control 0: no VGA forwarding
  B.Device(5, 0, 0, VENDOR, DGPU_ID, CLASS_VGA);
  B.Config8(5, 0, 0, PCI_COMMAND_OFFSET, COMMAND_ALL);
  const uint32_t Present = DISPLAY_DEVICE_VALID | DISPLAY_DEVICE_PRESENT | (5u << DISPLAY_DEVICE_BUS_SHIFT);
  B.Entry(0, MakeEntry(Present | DISPLAY_DEVICE_PRIMARY, 1, TableDevFn(8, 1), 0)); // primary
  B.Entry(1, MakeEntry(Present, 1, TableDevFn(9, 0), 0));                          // silent root port
  B.Entry(2, MakeEntry(Present, 0, TableDevFn(8, 1), 0));                          // integrated
  Table T = Prepared(B);
  size_t From = T.World->Board()->TraceCount;
  DisableDiscreteIoDecode(nullptr, T.World->Context());
  EXPECT_TRUE(Ops(Trace(*T.World, From), {TracePciAnd}).empty());
  // Without the primary bit the same device loses I/O decoding.
  T.Devices->Entry[0].Flags &= ~DISPLAY_DEVICE_PRIMARY;
  DisableDiscreteIoDecode(nullptr, T.World->Context());
  EXPECT_EQ(ConfigByte(*T.World, 5, 0, 0, PCI_COMMAND_OFFSET), COMMAND_ALL & ~1);
}

TEST(DecodeAdjust, NoDeviceTable) {
  BoardBuilder B;
  Table T = Prepared(B);
  ASSERT_EQ(T.Devices, nullptr);
  size_t From = T.World->Board()->TraceCount;
  DisableDiscreteIoDecode(nullptr, T.World->Context());
  DisableIntegratedIoDecode(nullptr, T.World->Context());
  EXPECT_EQ(PostCodes(Trace(*T.World, From)), (std::vector<uint64_t>{0xC26, 0xC27, 0xC26, 0xC27}));
}

} // namespace
} // namespace scantest
