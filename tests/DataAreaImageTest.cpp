// SPDX-License-Identifier: BSD-2-Clause-Patent
// The display data area after ready-to-boot, compared byte for byte with an image built
// here from the data area's field table (offsets, widths, values), on boards that each
// exercise one rule. Bytes no rule names must keep the provider's fill pattern.
#include <map>
#include <string>

#include "PublishTestWorld.h"

namespace {

using namespace dftest;

// Each case describes a board once and uses it twice: the test boots a world from it, and
// ExpectedArea computes the bytes the published area must hold. Cases supplies the table, mostly
// variations on Pair, and the loop applies fill, start flags, configuration bytes, entries and
// scan result before publishing. Only the final platform flags and the captured ROM length reach
// ExpectedArea from outside the case. A second test puts an inaccessible page behind a short ROM
// capture to catch a copy that trusts the header's size.
constexpr size_t AREA_SIZE = 65815;
// Top bits of an entry's Flags word. The same word carries the group in bits 12..15 and the bus in
// bits 16..23.
constexpr uint32_t PRESENT = 0x40000000, VALID = 0x80000000, PRIMARY = 0x20000000, BIT28 = 0x10000000;

struct AreaCase {
  std::string Name;
  // Rules that only set bits show best over 0x00 and rules that only clear bits over 0xFF, so many
  // cases run with both.
  uint8_t Fill = 0xA5;
  uint32_t StartFlags = 0;
  std::map<size_t, uint8_t> Config;
  std::vector<DISPLAY_DEVICE_ENTRY> Entries;
  ScanResult Scan;
  // The option ROM: the bytes at RomAddress (placed in low memory when non-empty).
  std::vector<uint8_t> Rom;
  bool RomAddressInvalid = false; // RomAddress 0xFFFFFFFF
};

// A byte the case doesn't list counts as zero, and the expected image relies on that for each rule
// it leaves unset.
uint8_t ConfigAt(const AreaCase &C, size_t Offset) {
  auto It = C.Config.find(Offset);
  return It == C.Config.end() ? 0 : It->second;
}
uint32_t Config32At(const AreaCase &C, size_t Offset) {
  // Little-endian. Bytes 0x21, 0x10, 0, 0x80 from offset 187 give 0x80001021. The top byte is
  // widened before its shift because 0x80 << 24 doesn't fit an int.
  return ConfigAt(C, Offset) | ConfigAt(C, Offset + 1) << 8 | ConfigAt(C, Offset + 2) << 16 |
         (uint32_t)ConfigAt(C, Offset + 3) << 24;
}

// The image the ACPI code must find. FinalFlags is PlatformFlags after the boot (the
// index choice is checked on its own); every other value is derived here from the case.
std::vector<uint8_t> ExpectedArea(const AreaCase &C, uint32_t FinalFlags, uint32_t RomSizeCaptured) {
  // Starting from the fill makes each byte not written below an assertion that the provider left
  // it alone, beginning with bytes 0..23.
  std::vector<uint8_t> A(AREA_SIZE, C.Fill);
  const uint32_t S = C.StartFlags, F = C.Scan.ScanFlags;
  auto Bit = [](uint32_t Value, int N) { return (Value >> N) & 1; };

  Put32(A, 24, FinalFlags);
  Put16(A, 28, C.Scan.RootPort[0]);
  Put16(A, 30, C.Scan.Device[0]);
  Put16(A, 32, C.Scan.RootPort[1]);
  Put16(A, 34, C.Scan.Device[1]);
  A[36] = 0; // no port table on these boards
  A[37] = Bit(S, 10) ? 0xBA : 0x00;

  // Read-modify-write: bits without a rule keep the fill, so over 0xFF this word stays all ones.
  uint32_t F0 = Get32(A.data(), 38);
  // Bit 0 wins over bit 4: scan flags 0x11 set both low bits, 0x10 sets just the lowest, and 0x08
  // sets neither.
  if (Bit(F, 0)) {
    F0 |= 3;
  } else if (Bit(F, 4)) {
    F0 |= 1;
  }
  // The whole 32-bit word is tested, so 0x80 in byte 471 alone is enough.
  F0 |= Config32At(C, 468) != 0 ? 0x200 : 0;
  F0 |= Bit(S, 16) ? 0x400 : 0;
  F0 |= ConfigAt(C, 23) != 0 ? 0x800 : 0;
  Put32(A, 38, F0);

  uint32_t F1 = Get32(A.data(), 42) | (uint32_t)(ConfigAt(C, 22) & 7) << 18;
  // A two-bit field. Start flags 0x2 and 0x4 give modes 1 and 2, which hide bit 19; modes 0 and 3
  // let it through, so 0x80006 sets 0x4000 while 0x80002 sets 0x480.
  uint32_t Mode = (S >> 1) & 3;
  if (Mode == 1) {
    F1 |= 0x480;
  } else if (Mode == 2) {
    F1 |= 0x80;
  } else if (Bit(S, 19)) {
    F1 |= 0x4000;
  }
  F1 |= Bit(S, 11) ? 0x100 : 0;
  // Inverted sense: a clear bit 14 sets 0x800. A set bit 14 clears nothing, so the fill's own bit
  // stays.
  F1 |= Bit(S, 14) ? 0 : 0x800;
  F1 |= Bit(S, 16) ? 0x8000 : 0;
  F1 |= Bit(S, 17) ? 0x10000 : 0;
  Put32(A, 42, F1);

  // Written whole, so no fill survives. With bytes 522 and 485 both set the word is 0x36F.
  Put32(A, 46, (ConfigAt(C, 522) ? 0x26F : 0x2EF) | (ConfigAt(C, 485) ? 0x100 : 0));

  // The configuration word goes in before the clearing steps, which may remove its bits again.
  // Over a zero fill, 0x80001021 loses bit 5 as no scan flag is set, then gains 0x100 from byte
  // 20, ending as 0x80001101.
  uint32_t F3 = Get32(A.data(), 50) | Config32At(C, 187);
  if (Bit(F, 0) || Bit(F, 4)) {
    F3 |= 0x40;
  } else {
    F3 &= ~0x20u;
  }
  F3 = Bit(S, 9) ? (F3 | 0x80) : (F3 & ~0x80u);
  if (ConfigAt(C, 18) == 0xFF) {
    F3 &= ~0x8u;
  }
  if (ConfigAt(C, 20) != 0xFF) {
    F3 |= 0x100;
  }
  if (ConfigAt(C, 505)) {
    F3 |= 0x1000;
  }
  Put32(A, 50, F3);

  // The lists: first three present entries (and, for the second, discrete ones) before
  // an entry that is all ones or lacks bit 31.
  std::vector<const DISPLAY_DEVICE_ENTRY *> Present, Discrete;
  for (size_t I = 0; I < C.Entries.size() && I < 8; I++) {
    const DISPLAY_DEVICE_ENTRY &E = C.Entries[I];
    // All ones needs its own test because it has bit 31 set and would otherwise pass as a valid,
    // present entry.
    if (E.Flags == 0xFFFFFFFF || !(E.Flags & VALID)) {
      break;
    }
    // A full list doesn't stop the walk: the discrete list has its own limit of three and may
    // still take later entries.
    if ((E.Flags & PRESENT) && Present.size() < 3) {
      Present.push_back(&E);
    }
    if ((E.Flags & PRESENT) && E.Kind != 0 && Discrete.size() < 3) {
      Discrete.push_back(&E);
    }
  }
  bool DiscreteList = ConfigAt(C, 504) != 0 && !Discrete.empty();

  // Another word that replaces the fill. The "everything" case turns on all four options and gives
  // 0xF08003.
  uint32_t F4 = 0x8003;
  F4 |= DiscreteList ? 0x100000 : 0;
  F4 |= ConfigAt(C, 505) ? 0x200000 : 0;
  F4 |= ConfigAt(C, 493) ? 0x400000 : 0;
  F4 |= ConfigAt(C, 523) ? 0x800000 : 0;
  Put32(A, 54, F4);

  uint8_t Code = ConfigAt(C, 503);
  // Both ends of the range count: 0xD0 and 0xD9 are encoded, 0xCF and 0xDA fall back to the
  // constant. Code 0xD5 gives 0xD5000002.
  Put32(A, 58, Code >= 0xD0 && Code <= 0xD9 ? ((uint32_t)Code << 24) + 2 : 0x81000001);

  // 28 bytes: a 4-byte header and three 8-byte slots. Slots past the count must read zero, not the
  // fill.
  std::fill(A.begin() + 62, A.begin() + 90, 0);
  Put16(A, 62, (uint16_t)Present.size());
  Put16(A, 64, 8);
  for (size_t K = 0; K < Present.size(); K++) {
    uint32_t Flags = Present[K]->Flags;
    uint32_t Attributes = (Flags & PRIMARY) ? 4 : 0;
    // Bit 28 counts only while scan flags 0 and 4 are both clear. Pair's integrated entry, with
    // PRIMARY and BIT28, then gets attributes 5.
    if ((F & 0x11) == 0 && (Flags & BIT28)) {
      Attributes |= 1;
    }
    Put32(A, 66 + 8 * K, Attributes);
    Put16(A, 70 + 8 * K, (Flags >> 16) & 0xFF);
    Put16(A, 72 + 8 * K, Present[K]->DeviceDevFn.Raw & 0x1F);
  }

  if (!C.Rom.empty() && !C.RomAddressInvalid) {
    // The unit count is the header's third byte, so a capture of two bytes or fewer yields size 0,
    // which is still stored.
    uint32_t Size = RomSizeCaptured > 2 ? C.Rom[2] * 512u : 0;
    Put32(A, 90, Size);
    // An oversized claim is recorded but not copied: 0x81 units are 66048 bytes, just over the
    // limit, while 0x80 units are exactly 65536 and pass.
    if (Size >= 1 && Size <= 65536) {
      // With 32768 bytes claimed and 20480 captured, 20480 are copied and the rest of the ROM
      // field keeps the fill.
      uint32_t Copied = std::min(Size, RomSizeCaptured);
      std::copy(C.Rom.begin(), C.Rom.begin() + Copied, A.begin() + 94);
    }
  }

  if (ConfigAt(C, 485)) {
    // The leading 9 covers its own two bytes and the seven that follow. With byte 485 zero the
    // block keeps the fill, even if its data bytes are set.
    Put16(A, 65743, 9);
    for (size_t I = 0; I < 7; I++) {
      A[65745 + I] = ConfigAt(C, 486 + I);
    }
  }
  if (ConfigAt(C, 493)) {
    Put16(A, 65761, 9);
    for (size_t I = 0; I < 7; I++) {
      A[65763 + I] = ConfigAt(C, 494 + I);
    }
  }
  // These 16 bytes, a 4-byte header and three 4-byte slots, are cleared even when no discrete list
  // is published.
  std::fill(A.begin() + 65791, A.begin() + 65807, 0);
  if (DiscreteList) {
    Put16(A, 65791, (uint16_t)Discrete.size());
    Put16(A, 65793, 4);
    for (size_t K = 0; K < Discrete.size(); K++) {
      Put16(A, 65795 + 4 * K, (Discrete[K]->Flags >> 12) & 0xF);
      Put16(A, 65797 + 4 * K, (Discrete[K]->Flags >> 16) & 0xFF);
    }
  }
  if (ConfigAt(C, 523)) {
    Put16(A, 65811, 4);
    A[65813] = ConfigAt(C, 524);
    A[65814] = ConfigAt(C, 525);
  }
  return A;
}

DISPLAY_DEVICE_ENTRY Integrated(uint32_t Extra = 0, uint8_t Bus = 0, uint8_t Device = 1) {
  return df::MakeEntry(VALID | PRESENT | Extra | (uint32_t)Bus << 16, 0, 0, df::TableDevFn(Device, 0));
}
// Kind 1, below port 3.1. Discrete(0, 1, 5) has Flags 0xC0015000: valid and present, bus 1, group
// 5.
DISPLAY_DEVICE_ENTRY Discrete(uint32_t Extra, uint8_t Bus, uint8_t Group = 0, uint8_t Device = 0) {
  return df::MakeEntry(VALID | PRESENT | Extra | (uint32_t)Bus << 16 | (uint32_t)Group << 12, 1,
                       df::TableDevFn(3, 1), df::TableDevFn(Device, 0));
}

// A typical pair: integrated at 00:01.0 primary, discrete at 01:00.0 below port 00:03.1.
AreaCase Pair(const std::string &Name) {
  AreaCase C;
  C.Name = Name;
  C.Entries = {Integrated(PRIMARY | BIT28), Discrete(0, 1, 5)};
  // Bus, device and function packed as bus * 256 + device * 8 + function: port 00:03.1 is 0x19,
  // 00:01.0 is 0x08 and 01:00.0 is 0x0100.
  C.Scan.RootPort[1] = 0x19;
  C.Scan.Device[0] = 0x08;
  C.Scan.Device[1] = 0x0100;
  return C;
}

// Units is what the header claims and Length what really exists; they are independent so that
// cases can make them disagree. Length must be at least 3 for the header writes.
std::vector<uint8_t> RomBytes(uint8_t Units, size_t Length) {
  std::vector<uint8_t> Rom(Length);
  for (size_t I = 0; I < Length; I++) {
    Rom[I] = (uint8_t)(I * 7 + 3);
  }
  Rom[0] = 0x55;
  Rom[1] = 0xAA;
  Rom[2] = Units;
  return Rom;
}

std::vector<AreaCase> Cases() {
  std::vector<AreaCase> All;
  auto Add = [&](AreaCase C) { All.push_back(std::move(C)); };

  Add(Pair("pair, nothing enabled"));
  for (uint8_t Fill : {0x00, 0xFF}) {
    AreaCase C = Pair("fill pattern " + std::to_string(Fill));
    C.Fill = Fill;
    Add(C);
  }

  // Feature flags 0, 1 and 3 from the scan flags and the start flags.
  for (uint32_t ScanFlags : {0x01u, 0x10u, 0x11u, 0x08u}) {
    for (uint8_t Fill : {0x00, 0xFF}) {
      AreaCase C = Pair("scan flags " + std::to_string(ScanFlags) + " fill " + std::to_string(Fill));
      C.Scan.ScanFlags = ScanFlags;
      C.Fill = Fill;
      Add(C);
    }
  }
  for (uint32_t Start : {0x2u, 0x4u, 0x6u, 0x6u | 0x80000u, 0x80000u, 0x2u | 0x80000u, 0x200u, 0x400u, 0x800u,
                         0x4000u, 0x10000u, 0x20000u, 0x3FFFFu}) {
    for (uint8_t Fill : {0x00, 0xFF}) {
      AreaCase C = Pair("start flags " + std::to_string(Start) + " fill " + std::to_string(Fill));
      C.StartFlags = Start;
      C.Fill = Fill;
      Add(C);
    }
  }

  // Configuration bytes, one rule each, against both fills.
  const std::vector<std::pair<std::string, std::map<size_t, uint8_t>>> Configs = {
      {"config 468 high byte only", {{471, 0x80}}},
      {"config 23", {{23, 1}}},
      {"config 22 bits 0..2 and 4..5", {{22, 0x35}}},
      {"config 187 word", {{187, 0x21}, {188, 0x10}, {190, 0x80}}},
      {"config 18 none", {{18, 0xFF}}},
      {"config 20 none", {{20, 0xFF}}},
      {"config 18 and 20 none", {{18, 0xFF}, {20, 0xFF}}},
      {"config 505", {{505, 2}}},
      {"config 522", {{522, 1}}},
      {"config 522 and 485", {{522, 1}, {485, 1}, {486, 0x11}, {487, 0x22}, {492, 0x77}}},
      {"sized block 0", {{485, 9}, {486, 1}, {487, 2}, {488, 3}, {489, 4}, {490, 5}, {491, 6}, {492, 7}}},
      {"sized block 1", {{493, 1}, {494, 0xA1}, {497, 0xA4}, {500, 0xA7}}},
      {"sized block 2", {{523, 1}, {524, 0x34}, {525, 0x12}}},
      {"sized blocks off but data set", {{486, 1}, {494, 1}, {524, 1}}},
      {"feature code 0xD5", {{503, 0xD5}}},
      {"feature code 0xD0", {{503, 0xD0}}},
      {"feature code 0xD9", {{503, 0xD9}}},
      {"feature code 0x30", {{503, 0x30}}},
      {"feature code 0xCF", {{503, 0xCF}}},
      {"feature code 0xDA", {{503, 0xDA}}},
      {"discrete list", {{504, 1}}},
      {"everything",
       {{18, 0xFF},
        {22, 0x07},
        {23, 1},
        {187, 0xFF},
        {468, 1},
        {485, 1},
        {493, 1},
        {503, 0xD3},
        {504, 1},
        {505, 1},
        {522, 1},
        {523, 1},
        {524, 0xEE}}},
  };
  for (const auto &Config : Configs) {
    for (uint8_t Fill : {0x00, 0xFF}) {
      AreaCase C = Pair(Config.first + " fill " + std::to_string(Fill));
      C.Config = Config.second;
      C.Fill = Fill;
      Add(C);
    }
  }

  // Lists.
  {
    AreaCase C = Pair("four present discrete devices");
    C.Config[504] = 1;
    C.Entries = {Discrete(PRIMARY, 2, 1), Discrete(0, 3, 2), Discrete(0, 4, 3), Discrete(0, 5, 4)};
    Add(C);
  }
  {
    AreaCase C = Pair("four discrete devices, list disabled");
    C.Entries = {Discrete(PRIMARY, 2, 1), Discrete(0, 3, 2), Discrete(0, 4, 3), Discrete(0, 5, 4)};
    Add(C);
  }
  {
    AreaCase C = Pair("all-ones entry at 1 ends the lists");
    C.Config[504] = 1;
    // The discrete device on bus 3 lies behind the terminator, so the discrete list stays empty
    // although byte 504 enables it.
    C.Entries = {Integrated(PRIMARY), df::MakeEntry(0xFFFFFFFF, 1, 0, 0), Discrete(0, 3)};
    Add(C);
  }
  {
    AreaCase C = Pair("absent entries are passed over; an invalid one ends the walk");
    C.Config[504] = 1;
    C.Entries = {df::MakeEntry(VALID, 1, 0, 0), Integrated(BIT28, 0, 2), Discrete(PRIMARY, 7, 9, 4),
                 df::MakeEntry(PRESENT, 1, 0, 0), Discrete(0, 8)};
    Add(C);
  }
  {
    AreaCase C = Pair("no present device");
    C.Config[504] = 1;
    C.Entries = {df::MakeEntry(VALID, 0, 0, 0), df::MakeEntry(VALID, 1, 0, 0)};
    Add(C);
  }
  {
    AreaCase C = Pair("bit 28 dropped while switchable");
    C.Scan.ScanFlags = 0x10;
    C.Entries = {Integrated(PRIMARY | BIT28), Discrete(BIT28, 1)};
    Add(C);
  }
  {
    AreaCase C = Pair("eight valid entries, no terminator");
    C.Config[504] = 1;
    C.Entries.clear();
    for (int I = 0; I < 8; I++) {
      // Slots 0..4 are valid but absent and use up no list room, so both lists hold buses 6, 7 and
      // 8, and the walk ends at the eighth slot.
      C.Entries.push_back(df::MakeEntry(VALID | (I >= 5 ? PRESENT : 0) | (uint32_t)(I + 1) << 16, 1, 0, 0));
    }
    Add(C);
  }

  // Option ROM.
  for (uint8_t Units : {0x00, 0x01, 0x4E, 0x80, 0x81, 0xFF}) {
    AreaCase C = Pair("ROM of " + std::to_string(Units) + " units");
    // At least one unit is allocated, so that the header of a ROM claiming 0 units can still be
    // written and read.
    C.Rom = RomBytes(Units, std::max<size_t>(Units * 512u, 512));
    Add(C);
  }
  {
    AreaCase C = Pair("ROM header claims more than was captured");
    C.Rom = RomBytes(0x40, 0x8000 + 0x1000); // 32 KiB claimed, 36 KiB readable
    C.Scan.RomSize = 0x5000;                 // 20 KiB captured
    Add(C);
  }
  {
    AreaCase C = Pair("ROM capture too short for a header");
    C.Rom = RomBytes(0x10, 0x2000);
    C.Scan.RomSize = 2;
    Add(C);
  }
  {
    AreaCase C = Pair("ROM address 0xFFFFFFFF");
    C.Rom = RomBytes(0x10, 0x2000);
    C.RomAddressInvalid = true;
    Add(C);
  }
  return All;
}

TEST(DataAreaImage, EveryFieldByteExact) {
  df::LowBytes Low(0x30000);
  ASSERT_NE(Low.data(), nullptr);
  for (const AreaCase &C : Cases()) {
    SCOPED_TRACE(C.Name);
    df::BoardBuilder Board;
    Board.DataAreaFill(C.Fill).PlatformFlags(C.StartFlags);
    Board.ConfigByte(16, 0);
    for (const auto &Byte : C.Config) {
      Board.ConfigByte(Byte.first, Byte.second);
    }
    for (size_t I = 0; I < C.Entries.size(); I++) {
      Board.Entry((unsigned)I, C.Entries[I]);
    }
    ScanResult Scan = C.Scan;
    uint32_t Captured = 0;
    if (!C.Rom.empty()) {
      // Clears out the previous case's ROM, which may have been longer, and makes bytes past this
      // image recognizable if they get copied.
      std::memset(Low.data(), 0xEE, 0x30000);
      std::memcpy(Low.data(), C.Rom.data(), C.Rom.size());
      Scan.RomAddress = C.RomAddressInvalid ? 0xFFFFFFFF : Address32(Low.data());
      // A zero RomSize in the case means the whole image was captured; a nonzero one sets a
      // shorter capture over memory that stays readable.
      Captured = Scan.RomSize != 0 ? Scan.RomSize : (uint32_t)C.Rom.size();
      Scan.RomSize = Captured;
    }
    auto World = PublishedWorld(Board, Scan);
    ASSERT_NE(World->DataArea(), nullptr);
    EXPECT_TRUE(SameBytes(ExpectedArea(C, LivePlatformFlags(*World), Captured),
                          (const uint8_t *)World->DataArea(), AREA_SIZE));
    EXPECT_EQ(PostCodes(*World), (std::vector<uint32_t>{0xC22, 0xC23, 0xC28, 0xC29}));
  }
}

// The copy never reads a byte of the image past what the capture holds.
TEST(DataAreaImage, RomCopyStaysInsideTheCapture) {
  df::LowBytes Low(0x20000);
  ASSERT_NE(Low.data(), nullptr);
  // The captured image ends at a page boundary followed by an inaccessible page: a copy
  // of the claimed 64 KiB would fault.
  std::vector<uint8_t> Rom = RomBytes(0x80, 0x3000);
  ASSERT_EQ(mprotect(Low.data() + 0x3000, 0x1000, PROT_NONE), 0);
  std::memcpy(Low.data(), Rom.data(), Rom.size());
  df::BoardBuilder Board;
  Board.ConfigByte(16, 0).Entry(0, Integrated(PRIMARY));
  ScanResult Scan;
  Scan.RomAddress = Address32(Low.data());
  Scan.RomSize = 0x3000;
  auto World = PublishedWorld(Board, Scan);
  const uint8_t *Area = (const uint8_t *)World->DataArea();
  // The size field holds the header's claim of 0x80 units, not the 12288 bytes captured.
  EXPECT_EQ(Get32(Area, 90), 65536u);
  EXPECT_EQ(0, std::memcmp(Area + 94, Rom.data(), Rom.size()));
  // The first byte after the copied part still shows the fill.
  EXPECT_EQ(Area[94 + 0x3000], 0xA5);
  auto Copies = TraceOf(*World, TraceCopyMemory);
  ASSERT_FALSE(Copies.empty());
  // The first copy traced must start at the ROM and be 0x3000 bytes long: the length is cut before
  // the copy, not after it.
  EXPECT_EQ(Copies[0].Value, (uint64_t)Address32(Low.data()));
  EXPECT_EQ(Copies[0].Extra, 0x3000u);
}

} // namespace
