// SPDX-License-Identifier: BSD-2-Clause-Patent
// The discrete-GPU register steps on slot 1 as the scan captured it: register choice by
// family, the command-byte frame, and the mailbox's waits in virtual stall time.
#include "ScanFixtures.h"

namespace scantest {
namespace {

// The bus behind the root port; the tests address the GPU there as device 0, function 0.
constexpr uint8_t GPU_BUS = ROOT_PORT_SECONDARY;
// The command byte expected back after a step. It differs from the temporary 0x07 in bit 0, so a
// missing restore shows up.
constexpr uint8_t SAVED_COMMAND = 0x06;
constexpr uint64_t MAILBOX = DGPU_BAR5 + 0x5818C;
constexpr uint64_t ARGUMENT = DGPU_BAR5 + 0x58190;
constexpr uint64_t POLL = 100000; // microseconds per mailbox read

// A discrete GPU captured into slot 1 by a scan that ran none of the steps itself.
BoardBuilder GpuBoard(uint16_t DeviceId) {
  BoardBuilder B;
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, 0, 0, TableDevFn(20, 0)));
  AddDiscrete(B, 1, 0, VENDOR, DeviceId);
  return B;
}

// World stays owned here so that a test can still read the board's registers and configuration
// space after the step has returned.
struct StepRun {
  std::unique_ptr<HostWorld> World;
  std::vector<BOARD_TRACE_ENTRY> Trace;
  uint64_t Stalled;
};

// The scan inside Scanned leaves its own trace entries and stall time. Both counters are therefore
// sampled between the scan and the step, so Trace and Stalled cover the step alone.
StepRun RunStepOn(const BoardBuilder &B, void (*Step)(DISPLAY_FEATURE_CONTEXT *)) {
  StepRun R{Scanned(B), {}, 0};
  size_t From = R.World->Board()->TraceCount;
  uint64_t Before = R.World->Board()->StallMicroseconds;
  Step(R.World->Context());
  R.Trace = Trace(*R.World, From);
  R.Stalled = R.World->Board()->StallMicroseconds - Before;
  return R;
}

// The command byte is saved, set to 0x07 and restored around the MMIO work.
void ExpectCommandFrame(const StepRun &R) {
  auto Writes = Ops(R.Trace, {TracePciWrite});
  // A third configuration write of any kind fails the count. This ASSERT leaves only the helper,
  // so the calling test goes on after a failure.
  ASSERT_EQ(Writes.size(), 2u);
  EXPECT_EQ(Writes[0].Register, PCI_COMMAND_OFFSET);
  EXPECT_EQ(Writes[0].Value, 0x07u);
  EXPECT_EQ(Writes[1].Value, SAVED_COMMAND);
  EXPECT_EQ(ConfigByte(*R.World, GPU_BUS, 0, 0, PCI_COMMAND_OFFSET), SAVED_COMMAND);
}

// Only the device ID varies the outcome: it selects both the register offset and the mask.
// 0xEFFFFFFF clears bit 28, 0xFFFFFFFD clears bit 1.
TEST(GpuRegisterMask, RegisterByFamily) {
  struct Case {
    uint16_t DeviceId;
    uint64_t Offset;
    uint32_t Mask;
  } Cases[] = {
      {0x7440, 0x3514, 0xEFFFFFFF}, {0x749F, 0x3514, 0xEFFFFFFF}, {0x73A0, 0x34E8, 0xEFFFFFFF},
      {0x7420, 0x34E8, 0xEFFFFFFF}, {0x6860, 0x34E0, 0xEFFFFFFF}, {0x7330, 0x34E0, 0xEFFFFFFF},
      {0x7340, 0x34E0, 0xEFFFFFFF}, {0x67C0, 0x5418, 0xFFFFFFFD}, {0x699F, 0x5418, 0xFFFFFFFD},
  };
  for (const Case &Case : Cases) {
    // The ID is printed in decimal on a failure: 0x7440 appears as 29760.
    SCOPED_TRACE(Case.DeviceId);
    BoardBuilder B = GpuBoard(Case.DeviceId);
    B.Config32(GPU_BUS, 0, 0, PCI_BAR5_OFFSET, DGPU_BAR5 | 0xC); // attribute bits are masked off
    // Starting from all ones, the value left after the AND equals the mask itself.
    B.Mmio(DGPU_BAR5 + Case.Offset, 0xFFFFFFFF);
    StepRun R = RunStepOn(B, ApplyDiscreteGpuRegisterMask);
    // All four kinds of MMIO access are collected, so an extra read or plain write would also
    // break the count of one.
    auto Mmio = Ops(R.Trace, {TraceMmioRead, TraceMmioWrite, TraceMmioAnd, TraceMmioAndThenOr});
    ASSERT_EQ(Mmio.size(), 1u);
    EXPECT_EQ(Mmio[0].Op, TraceMmioAnd);
    EXPECT_EQ(Mmio[0].Address, DGPU_BAR5 + Case.Offset);
    EXPECT_EQ(Mmio[0].Value, Case.Mask);
    EXPECT_EQ(R.World->Image()->Mmio[0].Value, Case.Mask);
    ExpectCommandFrame(R);
  }
}

TEST(GpuRegisterMask, LegacyFamilyUses64BitBase) {
  BoardBuilder B = GpuBoard(0x7320); // between ranges: family 0
  B.Config32(GPU_BUS, 0, 0, PCI_BAR2_OFFSET, 0xE000000C);
  B.Config32(GPU_BUS, 0, 0, PCI_BAR3_OFFSET, 0x00000001);
  // BAR3 gives the high dword and BAR2 the low one without its attribute bits: 0x1_E0000000 +
  // 0x540C = 0x1E000540C. Using BAR2 alone would miss this register.
  B.Mmio(0x1E000540CULL, 0xFFFFFFFF);
  StepRun R = RunStepOn(B, ApplyDiscreteGpuRegisterMask);
  auto Mmio = Ops(R.Trace, {TraceMmioAnd});
  ASSERT_EQ(Mmio.size(), 1u);
  EXPECT_EQ(Mmio[0].Address, 0x1E000540CULL);
  EXPECT_EQ(Mmio[0].Value, 0xFFFFEFFFu);
  // The high dword is read before the low one.
  auto Reads = Ops(R.Trace, {TracePciRead});
  // The base dwords must be the second and third configuration reads; the first read is not
  // examined here.
  ASSERT_GE(Reads.size(), 3u);
  EXPECT_EQ(Reads[1].Register, PCI_BAR3_OFFSET);
  EXPECT_EQ(Reads[2].Register, PCI_BAR2_OFFSET);
  ExpectCommandFrame(R);
}

TEST(GpuRegisterUpdate, OperationByFamily) {
  {
    BoardBuilder B = GpuBoard(0x67E0);
    B.Mmio(DGPU_BAR5 + 0x5780, 0xFFFFFFFF);
    StepRun R = RunStepOn(B, UpdateDiscreteGpuRegister);
    auto Mmio = HardwareWrites(R.Trace);
    // Filtering the HardwareWrites result again also proves that it keeps AND operations, which
    // the checks for an empty result elsewhere depend on.
    auto And = Ops(Mmio, {TraceMmioAnd});
    ASSERT_EQ(And.size(), 1u);
    EXPECT_EQ(And[0].Address, DGPU_BAR5 + 0x5780u);
    EXPECT_EQ(And[0].Value, 0xFFFFFFFDu);
    ExpectCommandFrame(R);
  }
  {
    BoardBuilder B = GpuBoard(0x1234);
    B.Config32(GPU_BUS, 0, 0, PCI_BAR2_OFFSET, 0xC0000000);
    B.Config32(GPU_BUS, 0, 0, PCI_BAR3_OFFSET, 0);
    B.Mmio(0xC0000000 + 0x53F4, 0x12345678);
    StepRun R = RunStepOn(B, UpdateDiscreteGpuRegister);
    auto Op = Ops(R.Trace, {TraceMmioAndThenOr});
    ASSERT_EQ(Op.size(), 1u);
    EXPECT_EQ(Op[0].Address, 0xC00053F4u);
    // Only the low byte changes, from 0x78 to 0x83: bits 3 to 6 end up clear and bits 0, 1 and 7
    // set, while the upper three bytes are kept.
    EXPECT_EQ(R.World->Image()->Mmio[0].Value, 0x12345683u);
    ExpectCommandFrame(R);
  }
  {
    // Families from 0x20 on: only the command byte is saved, set and restored.
    StepRun R = RunStepOn(GpuBoard(0x73A0), UpdateDiscreteGpuRegister);
    EXPECT_TRUE(Ops(R.Trace, {TraceMmioRead, TraceMmioWrite, TraceMmioAnd, TraceMmioAndThenOr}).empty());
    ExpectCommandFrame(R);
  }
}

// A base of 0 or all ones, or an empty slot 1: the device is not touched.
TEST(GpuRegisterSteps, NothingWithoutBaseOrDevice) {
  void (*Steps[])(DISPLAY_FEATURE_CONTEXT *) = {ApplyDiscreteGpuRegisterMask, UpdateDiscreteGpuRegister};
  for (auto Step : Steps) {
    for (uint32_t Bar : {0u, 0xFFFFFFFFu}) {
      BoardBuilder B = GpuBoard(0x73A0);
      B.Config32(GPU_BUS, 0, 0, PCI_BAR5_OFFSET, Bar);
      StepRun R = RunStepOn(B, Step);
      // Only writes are ruled out, since a step has to read the base to find it unusable.
      EXPECT_TRUE(HardwareWrites(R.Trace).empty());
    }
    BoardBuilder B = GpuBoard(0x73A0);
    B.Config32(GPU_BUS, 0, 0, PCI_BAR2_OFFSET, 0xFFFFFFFF);
    StepRun R{Scanned(B), {}, 0};
    // The slot is emptied after the scan has captured the device. RunStepOn would run the step
    // straight after the scan, so the run is put together by hand here.
    ZeroMem(&R.World->Context()->DeviceAddress[1], sizeof(PCI_ADDRESS));
    size_t From = R.World->Board()->TraceCount;
    Step(R.World->Context());
    SendDiscreteGpuMailboxRequest(R.World->Context());
    EXPECT_TRUE(Trace(*R.World, From).empty()) << "no configuration or MMIO access at all";
  }
}

// ---- Mailbox --------------------------------------------------------------------------------
struct MailboxCase {
  const char *Name;
  // The first number of a phase counts the reads that find the mailbox not ready, the second is
  // the status then given: {18, 0} is ready on the 19th read. Phase 0 holds before any request.
  std::vector<BOARD_MMIO_PHASE> Phases; // phase k answers after the k-th request
  // The second request is sent only when this reads back as 1.
  uint32_t Argument;
  bool SecondRequest;
  unsigned Reads; // mailbox reads in all (each followed by a 100 ms stall)
  bool ArgumentRead;
};

// The step waits, sends the first request, waits, checks status and argument, then sends the
// second request and waits again. A wait gives up after 20 reads, and readiness on the 20th
// already counts as a timeout. A timeout of the first wait does not stop the first request, but
// one after that request ends the exchange. Reads adds up the waits: 1 + 3 + 2 in the first case.
TEST(GpuMailbox, Requests) {
  const MailboxCase Cases[] = {
      {"both requests", {{0, 0}, {2, 0}, {1, 0}}, 1, true, 1 + 3 + 2, true},
      {"status not zero", {{0, 0}, {0, 0x0001}, {0, 0}}, 1, false, 1 + 1, false},
      {"argument not one", {{0, 0}, {0, 0}, {0, 0}}, 2, false, 1 + 1, true},
      {"ready on the 19th read", {{0, 0}, {18, 0}, {0, 0}}, 1, true, 1 + 19 + 1, true},
      {"ready on the 20th read", {{0, 0}, {19, 0}, {0, 0}}, 1, false, 1 + 20, false},
      {"never ready", {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}}, 1, false, 20 + 20, false},
      {"first wait times out, then ready",
       {{0xFFFFFFFF, 0}, {0, 0}, {0xFFFFFFFF, 0}},
       1,
       true,
       20 + 1 + 20,
       true},
  };
  for (const MailboxCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    BoardBuilder B = GpuBoard(0x73BF);
    B.Mailbox(MAILBOX, Case.Phases);
    B.Mmio(ARGUMENT, Case.Argument);
    StepRun R = RunStepOn(B, SendDiscreteGpuMailboxRequest);

    std::vector<uint64_t> Requests;
    unsigned MailboxReads = 0;
    bool ArgumentRead = false;
    for (auto &Op : Ops(R.Trace, {TraceMmioRead, TraceMmioWrite})) {
      if (Op.Op == TraceMmioWrite) {
        EXPECT_EQ(Op.Address, MAILBOX);
        Requests.push_back(Op.Value);
      } else if (Op.Address == MAILBOX) {
        MailboxReads++;
      } else {
        EXPECT_EQ(Op.Address, ARGUMENT);
        ArgumentRead = true;
      }
    }
    // The first request is expected in every case, even when the mailbox never became ready.
    std::vector<uint64_t> Expected = {0x01000000};
    if (Case.SecondRequest) {
      Expected.push_back(0x00400000);
    }
    EXPECT_EQ(Requests, Expected);
    EXPECT_EQ(MailboxReads, Case.Reads);
    EXPECT_EQ(ArgumentRead, Case.ArgumentRead);
    // The last read of a wait is followed by a stall too, so 6 reads give 600000 microseconds.
    EXPECT_EQ(R.Stalled, Case.Reads * POLL);
    for (auto &Stall : Ops(R.Trace, {TraceStall})) {
      EXPECT_EQ(Stall.Value, POLL);
    }
    ExpectCommandFrame(R);
  }
}

TEST(GpuMailbox, OnlyFamilies22To26) {
  for (uint16_t DeviceId : {0x69A0, 0x67C0, 0x7320, 0x1234}) {
    SCOPED_TRACE(DeviceId);
    BoardBuilder B = GpuBoard(DeviceId);
    // The mailbox would answer at once, so a request sent for one of these devices would show up
    // as a write.
    B.Mailbox(MAILBOX, {{0, 0}});
    StepRun R = RunStepOn(B, SendDiscreteGpuMailboxRequest);
    EXPECT_TRUE(HardwareWrites(R.Trace).empty());
    EXPECT_EQ(R.Stalled, 0u);
  }
}

TEST(GpuMailbox, NoBaseOnlyFramesCommandByte) {
  for (uint32_t Bar : {0u, 0xFFFFFFFFu}) {
    BoardBuilder B = GpuBoard(0x7330);
    B.Config32(GPU_BUS, 0, 0, PCI_BAR5_OFFSET, Bar);
    StepRun R = RunStepOn(B, SendDiscreteGpuMailboxRequest);
    EXPECT_TRUE(Ops(R.Trace, {TraceMmioRead, TraceMmioWrite}).empty());
    ExpectCommandFrame(R);
    // Enabled before the base is read.
    auto Pci = Ops(R.Trace, {TracePciRead, TracePciWrite});
    // Three reads and two writes: the enabling write is third, the base read fourth, and the
    // restore comes last even though the base is unusable.
    ASSERT_EQ(Pci.size(), 5u);
    EXPECT_EQ(Pci[2].Op, TracePciWrite);
    EXPECT_EQ(Pci[3].Register, PCI_BAR5_OFFSET);
  }
}

// The scan runs the steps its start flags ask for, in the both-captured path.
TEST(GpuRegisterSteps, ScanRunsStepsFromStartFlags) {
  BoardBuilder B;
  B.PlatformFlags(PLATFORM_FLAG_REGISTER_MASK | PLATFORM_FLAG_DISCRETE_MAILBOX);
  AddIntegrated(B);
  AddDiscrete(B, 1, 0, VENDOR, 0x7440);
  B.Mmio(DGPU_BAR5 + 0x3514, 0xFFFFFFFF);
  B.Mailbox(MAILBOX, {{0, 0}, {0, 0}, {0, 0}});
  B.Mmio(ARGUMENT, 1);
  // The steps run inside the scan here, so the trace is examined from its start. The register mask
  // must come before both mailbox requests.
  auto World = Scanned(B);
  auto Writes = Ops(Trace(*World), {TraceMmioAnd, TraceMmioWrite});
  ASSERT_EQ(Writes.size(), 3u);
  EXPECT_EQ(Writes[0].Op, TraceMmioAnd);
  EXPECT_EQ(Writes[1].Value, 0x01000000u);
  EXPECT_EQ(Writes[2].Value, 0x00400000u);
  // Each of the three waits is ready on its first read, giving 300000 microseconds; any other
  // stall during the scan would break the equality.
  EXPECT_EQ(World->Board()->StallMicroseconds, 3 * POLL);
}

} // namespace
} // namespace scantest
