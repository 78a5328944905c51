// What the fuzz targets rely on and what they found: tables and images that end
// against inaccessible memory, and board files the reader must refuse rather than throw
// through.
#include <gtest/gtest.h>

#include "BoardFile.h"
#include "SpineTestSupport.h"

namespace df {
namespace {

// A number no double holds is a refusal with the file named, like any other error
// (it used to escape as the JSON library's own out_of_range exception).
TEST(HostileBoardFile, NumberOutOfRangeIsRefused) {
  for (const char *Text :
       {"1e999", "-5e6388", R"({"platformFlags": 1e400})", R"({"pcds": [{"token": 3, "value": 9e9999}]})"}) {
    try {
      ParseBoardText(Text, "hostile.json", ".");
      ADD_FAILURE() << Text << " was accepted";
    } catch (const BoardFileError &Error) {
      EXPECT_EQ(Error.File, "hostile.json") << Text;
      EXPECT_NE(Error.Problem.find("out of range"), std::string::npos) << Text << ": " << Error.Problem;
    } catch (const std::exception &Other) {
      ADD_FAILURE() << Text << " threw " << Other.what();
    }
  }
}

// With every table guarded, a device table shorter than the eight entries the scan may
// visit stops the boot with a report naming it instead of reading what follows it.
TEST(HostileBoard, EveryTableGuardedReportsShortTable) {
  BoardBuilder B = SpineBoard();
  std::vector<uint8_t> &Devices = B.Table(DISPLAY_DEVICE_TABLE_SIGNATURE);
  for (unsigned I = 1; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
    B.Entry(
        I, MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_DISCRETE, TableDevFn(8, 1), TableDevFn(0, 0)));
  }
  Devices.resize(offsetof(DISPLAY_DEVICE_TABLE, Entry) + 2 * sizeof(DISPLAY_DEVICE_ENTRY));
  HostOptions Options;
  Options.GuardEveryTable = true;
  HostWorld World(B.Build(), Options);
  World.RunSequence();
  EXPECT_EQ(World.Failure(), "read past the end of table $A81");
  EXPECT_TRUE(World.Core().Misuse().empty());
}

// The image the host world boots ends against an inaccessible page, 16-byte aligned and
// below 4 GiB, so a read past its last option ROM faults at once.
TEST(HostileBoard, LowBytesEndAgainstAGuardPage) {
  LowBytes Low(100, 0x5A);
  ASSERT_EQ((uintptr_t)Low.data() % 16, 0u);
  ASSERT_LT((uintptr_t)Low.data() + Low.size(), (uintptr_t)1 << 32);
  EXPECT_EQ(Low.back(), 0x5A);
  const volatile uint8_t *End = Low.data() + 112; // 100 rounded up to 16
  EXPECT_DEATH((void)End[0], "");
}

} // namespace
} // namespace df
