// SPDX-License-Identifier: BSD-2-Clause-Patent
// The PCD snapshot into config bytes 526..550, run by the trigger's installation.
#include "ScanFixtures.h"

namespace scantest {
namespace {

// Boards built in memory check which bytes of four 64-bit PCD values reach the config table, that
// a repeated trigger leaves them alone, and that the done flag is set even when nothing can be
// copied.
constexpr uint64_t VALUE = 0x1122334455667788ULL;

BoardBuilder SnapshotBoard() {
  BoardBuilder B;
  B.ConfigByte(525, 0xAB);
  for (uint32_t Token = 845; Token <= 848; Token++) {
    // Each token adds 0x01 to every byte, so a byte shows its source: 846 holds
    // 0x1223344556677889. No byte carries, the largest being 0x8B.
    B.Pcd(Token, VALUE + (Token - 845) * 0x0101010101010101ULL);
  }
  return B;
}

std::vector<uint8_t> SnapshotBytes(HostWorld &World) {
  const uint8_t *Config = (const uint8_t *)World.Context()->ConfigTable;
  // Starts one byte early to catch a write below the snapshot: 1 + 4 + 8 + 8 + 5 = 26 bytes.
  return std::vector<uint8_t>(Config + 525, Config + 551);
}

TEST(PcdSnapshot, BytesLittleEndianAndTruncated) {
  auto World = Scanned(SnapshotBoard());
  const std::vector<uint8_t> Expected = {
      0xAB,                                           // 525, not touched
      0x88, 0x77, 0x66, 0x55,                         // 845: low 4 bytes
      0x89, 0x78, 0x67, 0x56, 0x45, 0x34, 0x23, 0x12, // 846: all 8
      0x8A, 0x79, 0x68, 0x57, 0x46, 0x35, 0x24, 0x13, // 847: all 8
      0x8B, 0x7A, 0x69, 0x58, 0x47,                   // 848: low 5 bytes
  };
  EXPECT_EQ(SnapshotBytes(*World), Expected);
  EXPECT_EQ(mPcdSnapshotDone, 1);
}

TEST(PcdSnapshot, SecondTriggerLeavesFirstBytes) {
  auto World = Scanned(SnapshotBoard());
  std::vector<uint8_t> First = SnapshotBytes(*World);
  // With the sources zeroed, a second copy would show as zeros.
  for (uint32_t I = 0; I < World->Image()->PcdCount; I++) {
    World->Image()->Pcd[I].Value = 0;
  }
  World->RunStep(BoardStepInstallTrigger);
  EXPECT_EQ(SnapshotBytes(*World), First);
}

TEST(PcdSnapshot, NoConfigTableOrNoPcdProtocol) {
  {
    BoardBuilder B;
    // ConfigTable is null for this board, so SnapshotBytes must not be called on it.
    auto World = Scanned(B);
    EXPECT_EQ(World->Context()->ConfigTable, nullptr);
    EXPECT_EQ(mPcdSnapshotDone, 1);
  }
  {
    BoardBuilder B = SnapshotBoard();
    B.Protocols(BOARD_HAS_ALL & ~BOARD_HAS_PCD);
    auto World = Scanned(B);
    std::vector<uint8_t> Untouched(26, 0);
    Untouched[0] = 0xAB;
    EXPECT_EQ(SnapshotBytes(*World), Untouched);
    EXPECT_EQ(mPcdSnapshotDone, 1);
  }
}

} // namespace
} // namespace scantest
