// SPDX-License-Identifier: BSD-2-Clause-Patent
// The library helpers and the TSC frequency record, against the emulated core.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "SpineTestSupport.h"

namespace df {
namespace {

// The lengths sit on both sides of eight and sixteen bytes, and zero must touch nothing. Both
// destinations start at an odd offset, so they are unaligned. The 0xEE fill shows a write outside
// the range on either side: with length 9, ZeroMem may change bytes 1 to 9, while bytes 0 and 10
// keep the fill.
TEST(Memory, ZeroAndCopyTouchExactlyLengthBytes) {
  for (size_t Length : {0u, 7u, 8u, 9u, 17u}) {
    std::vector<uint8_t> Buffer(32, 0xEE);
    EXPECT_EQ(ZeroMem(Buffer.data() + 1, Length), Buffer.data() + 1);
    for (size_t I = 0; I < Buffer.size(); I++) {
      EXPECT_EQ(Buffer[I], (I >= 1 && I < 1 + Length) ? 0 : 0xEE)
          << "ZeroMem length " << Length << " byte " << I;
    }
    // The source counts from 1 to 32, so no copied byte can pass for the 0xEE fill and each byte
    // shows which position it came from.
    std::vector<uint8_t> Source(32);
    std::iota(Source.begin(), Source.end(), 1);
    std::vector<uint8_t> Target(32, 0xEE);
    EXPECT_EQ(CopyMem(Target.data() + 3, Source.data(), Length), Target.data() + 3);
    for (size_t I = 0; I < Target.size(); I++) {
      EXPECT_EQ(Target[I], (I >= 3 && I < 3 + Length) ? Source[I - 3] : 0xEE) << "CopyMem length " << Length;
    }
  }
}

// std::memmove, which is defined for overlapping ranges, gives the expected result on an identical
// buffer. Whole buffers are compared, so a byte changed outside the copied range also fails.
TEST(Memory, CopyMemHandlesOverlapInBothDirections) {
  for (size_t Length : {7u, 8u, 9u, 20u}) {
    std::vector<uint8_t> Up(40);
    std::iota(Up.begin(), Up.end(), 1);
    std::vector<uint8_t> Expected = Up;
    std::memmove(Expected.data() + 1, Expected.data(), Length);
    CopyMem(Up.data() + 1, Up.data(), Length); // one byte above the source: no smearing
    EXPECT_EQ(Up, Expected) << "upwards, length " << Length;

    // Here the target lies three bytes below the source, so a copy that ran from the end would
    // overwrite source bytes before reading them. This is the opposite hazard to the upward case.
    std::vector<uint8_t> Down(40);
    std::iota(Down.begin(), Down.end(), 1);
    Expected = Down;
    std::memmove(Expected.data(), Expected.data() + 3, Length);
    CopyMem(Down.data(), Down.data() + 3, Length);
    EXPECT_EQ(Down, Expected) << "downwards, length " << Length;
  }
}

// The expected bytes fix the layout as well as the values: RomValid is at offset 348,
// SubsystemBase at 349 and InheritedSubsystemId at 353, the last two little-endian and off any
// four-byte boundary. The three zeros that follow show that no write runs past its field.
TEST(Context, UnalignedFieldsAreWrittenAndReadByteExact) {
  alignas(8) uint8_t Block[sizeof(DISPLAY_FEATURE_CONTEXT)] = {};
  DISPLAY_FEATURE_CONTEXT *Context = (DISPLAY_FEATURE_CONTEXT *)Block;
  Context->SubsystemBase = 0x01231002;
  Context->InheritedSubsystemId = 0xFFFF0000;
  Context->RomValid = 1;
  const uint8_t Expected[] = {0x01, 0x02, 0x10, 0x23, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(Block + 348, Expected, sizeof(Expected)));
  // The casts read each field out as a plain 32-bit value before the macro takes its arguments by
  // reference.
  EXPECT_EQ((uint32_t)Context->SubsystemBase, 0x01231002u);
  EXPECT_EQ((uint32_t)Context->InheritedSubsystemId, 0xFFFF0000u);
}

TEST(Services, ConfigurationTableLookup) {
  HostWorld World(SpineBoard().Protocols(BOARD_HAS_ALL).Build());
  BootServicesTableLibConstructor(World.Core().ImageHandle(), World.Core().SystemTable());
  // The pointer starts out non-null, so finding it null after EFI_NOT_FOUND proves that the lookup
  // cleared it.
  void *Table = (void *)1;
  EXPECT_EQ(GetSystemConfigurationTable(&gTscFrequencyTableGuid, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
  uint64_t Value = 7;
  World.Core().PlatformInstallConfigurationTable(gEfiAcpi20TableGuid, &Value);
  EXPECT_EQ(GetSystemConfigurationTable(&gTscFrequencyTableGuid, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(GetSystemConfigurationTable(&gEfiAcpi20TableGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &Value);
  // GUIDs that differ from the one asked for only in Data3 or in a last byte are other tables.
  for (unsigned Byte : {0u, 7u, 8u}) {
    // Values 0 and 7 flip one bit in the first and last byte of Data4, and 8, which is past that
    // array, selects Data3. The near misses stay installed together, so a comparison that skipped
    // one of these bytes would make the final lookup succeed.
    EFI_GUID Near = gTscFrequencyTableGuid;
    if (Byte < 8) {
      Near.Data4[Byte] ^= 1;
    } else {
      Near.Data3 ^= 1;
    }
    World.Core().PlatformInstallConfigurationTable(Near, &Value);
  }
  EXPECT_EQ(GetSystemConfigurationTable(&gTscFrequencyTableGuid, &Table), EFI_NOT_FOUND);
}

// The first revision is 1.10, below 2.0, where the helper must refuse and leave no event behind.
// The other two must give exactly one member of the ready-to-boot group.
TEST(Services, ReadyToBootHelperNeedsRevisionTwo) {
  for (uint32_t Revision :
       {(1u << 16) | 10, EFI_2_00_SYSTEM_TABLE_REVISION, EFI_2_70_SYSTEM_TABLE_REVISION}) {
    HostWorld World(SpineBoard().Revision(Revision).Build());
    BootServicesTableLibConstructor(World.Core().ImageHandle(), World.Core().SystemTable());
    EFI_EVENT Event = nullptr;
    EFI_STATUS Status = CreateReadyToBootEventEx(nullptr, nullptr, &Event);
    if (Revision < EFI_2_00_SYSTEM_TABLE_REVISION) {
      EXPECT_EQ(Status, EFI_UNSUPPORTED);
      EXPECT_EQ(World.Core().EventCount(), 0u);
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS);
      // The helper was given a null notify function, yet the group member has EmptyNotify at
      // TPL_CALLBACK: the helper puts its own function in place of the null.
      auto Members = World.Core().GroupMembers(gEfiEventReadyToBootGuid);
      ASSERT_EQ(Members.size(), 1u);
      EXPECT_EQ(Members[0].first, TPL_CALLBACK);
      EXPECT_EQ(Members[0].second, EmptyNotify);
      // Signalled with its group, it does nothing.
      World.Core().PlatformSignalGroup(gEfiEventReadyToBootGuid);
      EXPECT_TRUE(World.Core().Misuse().empty());
    }
  }
}

// A failed lookup must not be remembered. The first GetPcdProtocol call returns null, and the same
// call succeeds once the protocol is installed. A message printed while no debug-print protocol
// exists is dropped.
TEST(Services, PcdAndDebugPrintCachesRetryWhileAbsent) {
  HostWorld World(SpineBoard().Protocols(BOARD_HAS_PLATFORM_TABLE).Build());
  BootServicesTableLibConstructor(World.Core().ImageHandle(), World.Core().SystemTable());
  EXPECT_EQ(GetPcdProtocol(), nullptr);
  DebugPrint(DEBUG_ERROR, "dropped %a\n", "silently");
  EFI_HANDLE Handle = nullptr;
  World.Core().PlatformInstall(&Handle, gPcdProtocolGuid, &gBoardPcdProtocol);
  EXPECT_EQ(GetPcdProtocol(), &gBoardPcdProtocol);
  EXPECT_TRUE(World.DebugMessages().empty());
}

// Status names for the report and the %r format: a code past the known ones is named as
// unknown rather than read from beyond the name table.
TEST(Services, StatusNamesOfUnknownCodes) {
  EXPECT_STREQ(EfiStatusName(EFI_SUCCESS), "Success");
  EXPECT_STREQ(EfiStatusName(EFI_NOT_FOUND), "Not Found");
  // Error 33 and warning 5 are the last codes with names, so 34 and 6 test the first step past
  // each table.
  EXPECT_STREQ(EfiStatusName(EncodeError(33)), "Compromised Data");
  EXPECT_STREQ(EfiStatusName(EncodeError(34)), "Unknown Error");
  EXPECT_STREQ(EfiStatusName(EncodeWarning(5)), "Warning Stale Data");
  EXPECT_STREQ(EfiStatusName(EncodeWarning(6)), "Unknown Warning");
}

// Once found, the debug-print protocol is kept: every later message goes through it.
TEST(Services, DebugPrintKeepsTheProtocolItFound) {
  HostWorld World(SpineBoard().Protocols(BOARD_HAS_PLATFORM_TABLE | BOARD_HAS_DEBUG_PRINT).Build());
  BootServicesTableLibConstructor(World.Core().ImageHandle(), World.Core().SystemTable());
  DebugPrint(DEBUG_ERROR, "first %a\n", "message");
  DebugPrint(DEBUG_ERROR, "second %d\n", 2);
  EXPECT_EQ(World.DebugMessages(), (std::vector<std::string>{"first message\n", "second 2\n"}));
  // The log covers the whole life of this world, so a total of one means that the second message
  // made no lookup of its own.
  size_t Located = 0;
  for (const ServiceCall &Call : World.Core().Calls()) {
    Located += Call.Service == "LocateProtocol";
  }
  EXPECT_EQ(Located, 1u);
}

// ---- TSC frequency -------------------------------------------------------------------------------
constexpr uint32_t OLD_FAMILY = 0x00A00F00; // base family 0xF, extended 0xA
// Base and extended family add up to 0x1A here and to 0x19 for OLD_FAMILY, so the two constants
// are neighbours on either side of the change of encoding.
constexpr uint32_t NEW_FAMILY = 0x00B00F00; // extended 0xB

// Runs the calculation alone, without a boot sequence, on a processor described by the arguments.
// Each definition pairs an MSR number with its value.
TSC_FREQUENCY_RECORD Compute(uint32_t Signature, uint32_t PowerEdx, uint64_t Status,
                             std::vector<std::pair<uint32_t, uint64_t>> Definitions) {
  BoardBuilder B;
  B.Cpuid(CPUID_EXTENDED_SIGNATURE, Signature, 0, 0, 0).Cpuid(CPUID_POWER_MANAGEMENT, 0, 0, 0, PowerEdx);
  B.Msr(MSR_PSTATE_STATUS, Status);
  for (auto &Definition : Definitions) {
    B.Msr(Definition.first, Definition.second);
  }
  // ComputeTscFrequency receives only the record, so the CPUID and MSR values reach it through
  // this world, which must exist during the call.
  HostWorld World(B.Build());
  TSC_FREQUENCY_RECORD Record;
  // The fill makes a field that the calculation leaves unwritten show up as 0xCC bytes instead of
  // a plausible zero.
  std::memset(&Record, 0xCC, sizeof(Record));
  ComputeTscFrequency(&Record);
  return Record;
}

TEST(TscFrequency, OldEncodingRoundsToTheNearestHundredMegahertz) {
  struct Case {
    // Fid is the low byte and Did starts at bit 8. The frequency in MHz is Fid x 200 / Did,
    // rounded to the nearest hundred: 0x32 is 50, and 50 x 200 / 8 = 1250, exactly halfway, gives
    // 1300.
    uint64_t Definition;
    uint64_t Hz;
  } Cases[] = {
      {(1ull << 8) | 0x00, 0},                   // Fid 0
      {(0ull << 8) | 0x0A, 2000000000},          // Did 0 counts as 1: 10 x 200
      {(8ull << 8) | 0x32, 1300000000},          // 1250 MHz rounds up
      {(13ull << 8) | 0x51, 1200000000},         // 81 x 200 / 13 = 1246 -> 1200
      {(5ull << 8) | 0x1F, 1200000000},          // 1240 -> 1200
      {(3ull << 8) | 0x15, 1400000000},          // 1400
      {((uint64_t)0x3F << 8) | 0xFF, 800000000}, // 51000 / 63 = 809 -> 800
  };
  for (const Case &C : Cases) {
    // The status value selects P-state 2, and without the invariant flag the definition must come
    // from that state's MSR.
    TSC_FREQUENCY_RECORD R = Compute(OLD_FAMILY, 0, 2, {{MSR_PSTATE_DEFINITION_0 + 2, C.Definition}});
    EXPECT_EQ(R.TscFrequency, C.Hz) << std::hex << C.Definition;
    EXPECT_EQ(R.CurrentPstate, 2u);
    EXPECT_EQ(R.PstateDefinition, C.Definition);
  }
}

TEST(TscFrequency, NewEncodingAndInvariantPstateZero) {
  // The low three hex digits count steps of 5 MHz: 0x2EE is 750, hence 3750 MHz. The 0xABC above
  // them must not affect the result.
  TSC_FREQUENCY_RECORD R = Compute(NEW_FAMILY, 0, 1, {{MSR_PSTATE_DEFINITION_0 + 1, 0xABC2EE}});
  EXPECT_EQ(R.TscFrequency, 3750000000ull);
  // Invariant TSC: P-state 0's definition, whatever the current P-state.
  R = Compute(NEW_FAMILY, POWER_FEATURE_INVARIANT_TSC, 0x0F,
              {{MSR_PSTATE_DEFINITION_0, 0x190}, {MSR_PSTATE_DEFINITION_0 + 7, 0x2EE}});
  // Status 0x0F is reduced to its low three bits, giving 7. The record still reports that state,
  // although its definition comes from state 0: 0x190 is 400, so 2 GHz, where state 7 would have
  // given 3.75 GHz.
  EXPECT_EQ(R.CurrentPstate, 7u);
  EXPECT_EQ(R.PstateDefinition, 0x190u);
  EXPECT_EQ(R.TscFrequency, 0x190ull * 5000000);
  EXPECT_EQ(R.PowerFeatures, POWER_FEATURE_INVARIANT_TSC);
}

TEST(TscFrequency, ConstructorInstallsARuntimeCopyWhenAbsent) {
  BoardBuilder B;
  B.Cpuid(CPUID_EXTENDED_SIGNATURE, NEW_FAMILY, 0, 0, 0).Msr(MSR_PSTATE_DEFINITION_0, 0x2EE);
  B.Sequence({BoardStepLoadDriver});
  BootOutcome Out = RunHostBoot(B.Build());
  ASSERT_TRUE(Out.TscTablePresent);
  TSC_FREQUENCY_RECORD Table;
  std::memcpy(&Table, Out.TscTable.data(), sizeof(Table));
  EXPECT_EQ(Table.TscFrequency, 3750000000ull);
  EXPECT_EQ(0, std::memcmp(&mTscFrequencyRecord, &Table, sizeof(Table)));
  // The record's pool blocks are recognised by their size of 24 bytes alone. If the record changes
  // size, or another live allocation has the same size, these counts no longer mean what they say.
  int Runtime24 = 0, Boot24 = 0;
  for (const PoolBlock &Block : Out.PoolLive) {
    Runtime24 += Block.MemoryType == EfiRuntimeServicesData && Block.Size == 24;
    Boot24 += Block.MemoryType == EfiBootServicesData && Block.Size == 24;
  }
  EXPECT_EQ(Runtime24, 1);
  EXPECT_EQ(Boot24, 0) << "the boot-services copy is freed";
}

// Fails the first and then the second pool allocation. Either way no table may be published and
// the global record must be all zero. When the second one fails, the block already obtained has to
// be released.
TEST(TscFrequency, ConstructorAllocationFailures) {
  for (unsigned Nth : {1u, 2u}) {
    BoardBuilder B;
    B.Sequence({BoardStepLoadDriver});
    HostOptions Options;
    Options.Faults.push_back(Fault{"AllocatePool", Nth, EFI_OUT_OF_RESOURCES});
    HostWorld World(B.Build(), Options);
    World.RunSequence();
    BootOutcome Out = World.Outcome();
    EXPECT_FALSE(Out.TscTablePresent) << Nth;
    TSC_FREQUENCY_RECORD Zero{};
    EXPECT_EQ(0, std::memcmp(&mTscFrequencyRecord, &Zero, sizeof(Zero)));
    for (const PoolBlock &Block : Out.PoolLive) {
      EXPECT_NE(Block.Size, 24u) << "nothing of the record may stay allocated";
    }
    EXPECT_EQ(Out.EntryStatus, EFI_SUCCESS) << "a failing constructor does not stop the entry";
  }
}

// An installed record marked invariant is kept even if the MSR differs. Without that flag it is
// kept while the definition still matches and recalculated once it differs, as with 0x2EE against
// 0x190.
TEST(TscFrequency, InstalledTableIsRefreshedOnlyWhenStale) {
  struct Case {
    uint32_t PowerFeatures;
    uint64_t MsrNow;
    bool Refreshed;
  } Cases[] = {{POWER_FEATURE_INVARIANT_TSC, 0x999, false}, {0, 0x2EE, false}, {0, 0x190, true}};
  for (const Case &C : Cases) {
    TSC_FREQUENCY_RECORD Old{};
    // No definition used here yields 42 Hz, so this value survives only if the old record was left
    // alone. Recalculating from an unchanged 0x2EE would give 3.75 GHz instead.
    Old.TscFrequency = 42;
    Old.PstateDefinition = 0x2EE;
    Old.CurrentPstate = 1;
    Old.PowerFeatures = C.PowerFeatures;
    BoardBuilder B;
    B.TscTable(Old).Cpuid(CPUID_EXTENDED_SIGNATURE, NEW_FAMILY, 0, 0, 0);
    // The current P-state equals the one in the old record, so a changed definition is the only
    // P-state difference the driver can find.
    B.Msr(MSR_PSTATE_STATUS, 1).Msr(MSR_PSTATE_DEFINITION_0 + 1, C.MsrNow);
    B.Sequence({BoardStepLoadDriver});
    BootOutcome Out = RunHostBoot(B.Build());
    TSC_FREQUENCY_RECORD Table;
    std::memcpy(&Table, Out.TscTable.data(), sizeof(Table));
    EXPECT_EQ(Table.TscFrequency, C.Refreshed ? 0x190ull * 5000000 : 42u);
    // The driver's global record must match the table whether it was kept or refreshed.
    EXPECT_EQ(0, std::memcmp(&mTscFrequencyRecord, &Table, sizeof(Table)));
    for (const PoolBlock &Block : Out.PoolLive) {
      EXPECT_NE(Block.Size, 24u) << "an installed table is updated in place, never replaced";
    }
  }
}

} // namespace
} // namespace df
