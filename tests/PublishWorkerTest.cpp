// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ready-to-boot worker around the data area: its early exits, the values it writes
// into the platform tables, the choice of the device indices, and the root-port lookup
// in the PCIe port tables (including tables whose last entry is not marked).
#include "PublishTestWorld.h"

namespace {

using namespace dftest;

// VALID is bit 31, PRESENT bit 30, PRIMARY bit 29 and OTHER_VENDOR bit 5. An entry without VALID
// ends the walk over the device table; one with VALID but without PRESENT is passed over until the
// third pass.
constexpr uint32_t PRESENT = 0x40000000, VALID = 0x80000000, PRIMARY = 0x20000000, OTHER_VENDOR = 0x20;
// Each signature is four ASCII characters read as a little-endian word: 0x30324124 is the bytes 24
// 41 32 30, "$A20". A20 and A26 are the port tables, A80 the configuration, A81 the device table,
// A83 the inherit table.
constexpr uint32_t A20 = 0x30324124, A26 = 0x36324124, A80 = 0x30384124, A81 = 0x31384124, A83 = 0x33384124;

DISPLAY_DEVICE_ENTRY Entry(uint32_t Flags, uint8_t Kind) {
  return df::MakeEntry(Flags, Kind, 0, 0);
}

// Kind 0 is the integrated device, here the primary one, and kind 1 the discrete one.
// Configuration byte 16 starts at 0 so that a test can see whether the worker set bit 0 there.
df::BoardBuilder PairBoard() {
  df::BoardBuilder Board;
  Board.ConfigByte(16, 0);
  Board.Entry(0, Entry(VALID | PRESENT | PRIMARY, 0)).Entry(1, Entry(VALID | PRESENT | 1 << 16, 1));
  return Board;
}

size_t PciWrites(df::HostWorld &World) {
  return TraceOf(World, TracePciWrite).size();
}

bool AllFill(df::HostWorld &World, uint8_t Fill) {
  const uint8_t *Area = (const uint8_t *)World.DataArea();
  for (size_t I = 0; I < sizeof(DISPLAY_DATA_AREA); I++) {
    if (Area[I] != Fill) {
      return false;
    }
  }
  return true;
}

// Configuration and device table are there and PCD 650 is nonzero, so only the absent data area
// can keep the value out of the table. Post code 0xC28 is sent before the exit; 0xC29, which ends
// a full run, is not.
TEST(PublishWorker, WithoutDataAreaItStopsAfterTheStartCode) {
  df::BoardBuilder Board = PairBoard();
  Board.Protocols(BOARD_HAS_ALL & ~BOARD_HAS_DATA_AREA).Pcd(650, 0x11223344).PlatformFlags(0x8000);
  auto World = PublishedWorld(Board, {});
  EXPECT_EQ(PostCodes(*World), (std::vector<uint32_t>{0xC22, 0xC23, 0xC28}));
  EXPECT_EQ(Get32(LiveTable(*World, A80), 480), 0u);
  EXPECT_EQ(LivePlatformFlags(*World), 0x8000u);
  EXPECT_EQ(PciWrites(*World), 0u);
  EXPECT_TRUE(World->Ssdts().empty());
  // For a table request the trace keeps the signature in Address, so this shows that the worker
  // left before it asked for a port table.
  for (const BOARD_TRACE_ENTRY &Get : TraceOf(*World, TraceGetTable)) {
    EXPECT_NE(Get.Address, A20);
    EXPECT_NE(Get.Address, A26);
  }
}

// PlatformFlags 0x8000 with inherit byte 6 = 1 would set bit 0 of configuration byte 16 in a full
// run, and both PCDs are nonzero, so the zeros and the untouched fill come from the early exit.
// Unlike the exit for a missing data area, this one still sends 0xC29.
TEST(PublishWorker, WithoutConfigOrDeviceTableNothingIsWritten) {
  for (uint32_t Missing : {A80, A81}) {
    SCOPED_TRACE(Missing == A80 ? "no configuration table" : "no device table");
    df::BoardBuilder Board = PairBoard();
    Board.Pcd(650, 0x11223344).Pcd(10, 0x12345678).PlatformFlags(0x8000).RemoveTable(Missing);
    Board.Table(A83, 178)[6] = 1;
    auto World = PublishedWorld(Board, {});
    EXPECT_EQ(PostCodes(*World), (std::vector<uint32_t>{0xC22, 0xC23, 0xC28, 0xC29}));
    EXPECT_TRUE(AllFill(*World, 0xA5));
    EXPECT_EQ(LivePlatformFlags(*World), 0x8000u);
    if (uint8_t *Config = LiveTable(*World, A80)) {
      EXPECT_EQ(Get32(Config, 480), 0u);
      EXPECT_EQ(Config[16], 0u);
    }
    EXPECT_EQ(PciWrites(*World), 0u);
    EXPECT_TRUE(World->Ssdts().empty());
  }
}

// Bit 0 of configuration byte 16 is set when the start flags have 0x8000 and inherit byte 6 is
// nonzero; the other bits stay, so options 0x02 with mode 2 become 0x03. A bit 0 that is already 1
// stays 1 even when a condition is missing.
TEST(PublishWorker, StoresPcd650AndAsksToSkipTheVendorPass) {
  struct Case {
    uint32_t StartFlags;
    int Mode; // -1: no inherit table
    uint8_t Options;
    uint8_t Expected;
  } Cases[] = {
      {0x8000, 1, 0x00, 0x01}, {0x8000, 2, 0x02, 0x03}, {0x8000, 0, 0x00, 0x00}, {0x8000, -1, 0x00, 0x00},
      {0x0000, 1, 0x00, 0x00}, {0x0000, 1, 0x01, 0x01}, {0x8000, 0, 0x01, 0x01},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE("flags " + std::to_string(C.StartFlags) + " mode " + std::to_string(C.Mode));
    df::BoardBuilder Board = PairBoard();
    Board.Pcd(650, 0xA1B2C3D4).PlatformFlags(C.StartFlags).ConfigByte(16, C.Options).ConfigByte(479, 0x77);
    Board.ConfigByte(484, 0x66);
    if (C.Mode >= 0) {
      std::vector<uint8_t> &Inherit = Board.Table(A83, 178);
      Inherit[6] = (uint8_t)C.Mode;
      Inherit[16] = Inherit[17] = 0xFF;
    }
    auto World = PublishedWorld(Board, {});
    const uint8_t *Config = LiveTable(*World, A80);
    // The value fills bytes 480 to 483; the markers at 479 and 484 catch a store that is too wide
    // or misplaced.
    EXPECT_EQ(Get32(Config, 480), 0xA1B2C3D4u);
    EXPECT_EQ(Config[479], 0x77); // neighbours untouched
    EXPECT_EQ(Config[484], 0x66);
    EXPECT_EQ(Config[16], C.Expected);
  }
}

// ---- Index choice ---------------------------------------------------------------------------
struct IndexCase {
  const char *Name;
  std::vector<DISPLAY_DEVICE_ENTRY> Entries;
  uint32_t StartFlags;
  uint8_t Config22;
  uint8_t Integrated, Discrete;
  uint32_t FinalFlags;
};

// Calls FillDisplayDataArea on a world that was only loaded, so the choice can be read from
// Values. The discrete index comes from up to three passes: present and primary, then present,
// then merely valid. With two VALID entries of kinds 0 and 1, neither present, the first two
// passes find nothing, the third gives index 1, and the integrated index stays 0xFF, meaning none.
// Kind 2 counts as discrete too.
TEST(PublishWorker, IndexChoice) {
  const uint32_t P = VALID | PRESENT;
  const IndexCase Cases[] = {
      {"integrated, two primary discrete: the later wins",
       {Entry(P, 0), Entry(P | PRIMARY, 1), Entry(P | PRIMARY, 1)},
       0,
       0,
       0,
       2,
       0},
      {"bit 8 kept when both are found", {Entry(P, 0), Entry(P | PRIMARY, 1)}, 0x100, 0, 0, 1, 0x100},
      {"two integrated: the later wins", {Entry(P, 0), Entry(P, 0), Entry(P, 1)}, 0, 0, 1, 2, 0},
      {"no integrated, discrete not primary: second pass, bit 8 set", {Entry(P, 1)}, 0, 0, 0xFF, 0, 0x100},
      {"second pass takes the first present discrete",
       {Entry(VALID, 1), Entry(P, 0), Entry(P, 2), Entry(P, 1)},
       0,
       0,
       1,
       2,
       0},
      {"no present discrete: bit 8 cleared, third pass",
       {Entry(VALID, 0), Entry(VALID, 1)},
       0x100,
       0,
       0xFF,
       1,
       0},
      {"integrated only: bit 8 cleared", {Entry(P, 0)}, 0x100, 0x20, 0, 0xFF, 0},
      {"empty table", {}, 0x100, 0x20, 0xFF, 0xFF, 0},
      {"all-ones entry is walked past and taken", {Entry(P, 0), Entry(0xFFFFFFFF, 1)}, 0, 0, 0, 1, 0},
      {"all-ones entry of kind 0 is an integrated device",
       {Entry(P, 0), Entry(0xFFFFFFFF, 0)},
       0,
       0,
       1,
       0xFF,
       0},
      {"an invalid entry ends the walk",
       {Entry(P, 0), Entry(PRESENT, 1), Entry(P | PRIMARY, 1)},
       0,
       0,
       0,
       0xFF,
       0},
      {"config 22 bit 5: bit 7 set", {Entry(P, 0), Entry(P | PRIMARY, 1)}, 0, 0x20, 0, 1, 0x80},
      {"config 22 bit 5, other vendor: no bit 7",
       {Entry(P, 0), Entry(P | PRIMARY | OTHER_VENDOR, 1)},
       0,
       0x20,
       0,
       1,
       0},
      {"config 22 bit 5, no integrated: no bit 7", {Entry(P | PRIMARY, 1)}, 0, 0x20, 0xFF, 0, 0x100},
      {"config 22 bit 5 on an absent discrete from the third pass",
       {Entry(P, 0), Entry(VALID, 1)},
       0x100,
       0x20,
       0,
       1,
       0x80},
      {"bit 7 and 8 already set and kept", {Entry(P, 0), Entry(P | PRIMARY, 1)}, 0x180, 0, 0, 1, 0x180},
  };
  // Bit 8 of the final flags is set when a present discrete device is found without an integrated
  // one, cleared when no discrete device is present, and left alone when both are found. Bit 7 is
  // added for configuration byte 22 bit 5 when both indices were chosen, unless the discrete entry
  // has OTHER_VENDOR.
  for (const IndexCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    df::BoardBuilder Board;
    // Bit 28 plays no part in the choice; it shows that the worker changes single bits and does
    // not rebuild the word.
    Board.ConfigByte(22, C.Config22).PlatformFlags(C.StartFlags | 0x10000000);
    // Asks for the device table even when the case lists no entries, since without one the worker
    // stops before it chooses an index.
    Board.Table(A81, 96);
    for (size_t I = 0; I < C.Entries.size(); I++) {
      Board.Entry((unsigned)I, C.Entries[I]);
    }
    auto World = LoadedWorld(Board, {});
    DISPLAY_PHASE_VALUES Values{};
    ASSERT_TRUE(FillDisplayDataArea(World->Context(), World->DataArea(), &Values));
    EXPECT_EQ(Values.IntegratedIndex, C.Integrated);
    EXPECT_EQ(Values.DiscreteIndex, C.Discrete);
    EXPECT_EQ(Values.StartFlags, C.StartFlags | 0x10000000);
    EXPECT_EQ(Values.FinalFlags, C.FinalFlags | 0x10000000);
    EXPECT_EQ(LivePlatformFlags(*World), C.FinalFlags | 0x10000000);
    EXPECT_EQ(Get32((const uint8_t *)World->DataArea(), 24), C.FinalFlags | 0x10000000);
  }
}

// ---- Root-port lookup in the PCIe port tables --------------------------------------------------
struct Port {
  uint8_t Device, Function;
  bool Last;
};

// A 20-byte header, left zero, then entries of 37 bytes, so entry 1 starts at 57. Device and
// function each have a byte of their own here.
std::vector<uint8_t> PortTable(const std::vector<Port> &Ports) {
  std::vector<uint8_t> Table(20 + 37 * Ports.size(), 0x00);
  for (size_t I = 0; I < Ports.size(); I++) {
    uint8_t *E = &Table[20 + 37 * I];
    E[3] = Ports[I].Last ? 0x80 : 0x00;
    E[11] = Ports[I].Device;
    E[12] = Ports[I].Function;
  }
  return Table;
}

// Entries are 539 bytes, so entry 1 starts at 559. Device and function share their bytes with
// other bits, which are set to show that the worker masks them: port 3.1 gives 3 << 3 | 5 = 0x1D
// in byte 12 and 1 | 0xF8 = 0xF9 in byte 13.
std::vector<uint8_t> PortTableEx(const std::vector<Port> &Ports) {
  std::vector<uint8_t> Table(20 + 539 * Ports.size(), 0x00);
  for (size_t I = 0; I < Ports.size(); I++) {
    uint8_t *E = &Table[20 + 539 * I];
    E[3] = Ports[I].Last ? 0x80 : 0x00;
    E[12] = (uint8_t)(Ports[I].Device << 3 | 0x05); // bits 0..2 are not the function
    E[13] = (uint8_t)(Ports[I].Function | 0xF8);    // bits 3..7 are not compared
  }
  return Table;
}

struct PortCase {
  const char *Name;
  bool HasTable, HasTableEx;
  std::vector<Port> Table, TableEx;
  // Device and function in the low byte, bus in the high byte: 0x19 is 00:03.1. 0 stands for no
  // discrete root port; that case lists port 0.0 in both tables, so a lookup made all the same
  // would find a match and show up as a read.
  uint16_t RootPort1;
  uint8_t Expected;
  size_t Reads;
};

TEST(PublishWorker, RootPortRegister68) {
  // The discrete root port is 00:03.1 (DevFn 0x19); its register 0x68 holds 0x5A.
  const PortCase Cases[] = {
      {"listed in the first table", true, false, {{2, 0, false}, {3, 1, true}}, {}, 0x19, 0x5A, 1},
      {"listed in the second table", false, true, {}, {{3, 1, true}}, 0x19, 0x5A, 1},
      {"listed in both: read twice",
       true,
       true,
       {{3, 1, true}},
       {{1, 1, false}, {3, 1, true}},
       0x19,
       0x5A,
       2},
      {"listed in neither", true, true, {{3, 0, false}, {2, 1, true}}, {{1, 3, true}}, 0x19, 0x00, 0},
      {"listed after the last entry",
       true,
       true,
       {{2, 1, true}, {3, 1, true}},
       {{2, 1, true}, {3, 1, true}},
       0x19,
       0x00,
       0},
      {"no tables", false, false, {}, {}, 0x19, 0x00, 0},
      {"no discrete root port: no lookup at all",
       true,
       true,
       {{0, 0, false}},
       {{0, 0, false}},
       0x0000,
       0x00,
       0},
      {"found in an unmarked table before its end", true, false, {{3, 1, false}}, {}, 0x19, 0x5A, 1},
  };
  for (const PortCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    df::BoardBuilder Board = PairBoard();
    // The fill is neither 0x00 nor 0x5A, so an expected 0x00 means that the worker cleared byte 36
    // itself when it found no port.
    Board.Config8(0, 3, 1, 0x68, 0x5A).DataAreaFill(0xC3);
    if (C.HasTable) {
      Board.Table(A20) = PortTable(C.Table);
    }
    if (C.HasTableEx) {
      Board.Table(A26) = PortTableEx(C.TableEx);
    }
    ScanResult Scan;
    Scan.RootPort[1] = C.RootPort1;
    auto World = PublishedWorld(Board, Scan);
    EXPECT_EQ(World->Failure(), "");
    EXPECT_EQ(((const uint8_t *)World->DataArea())[36], C.Expected);
    size_t Reads = 0;
    for (const BOARD_TRACE_ENTRY &Read : TraceOf(*World, TracePciRead)) {
      if (Read.Register == 0x68) {
        EXPECT_EQ(Read.Width, 1);
        EXPECT_EQ(Read.Bus, 0);
        EXPECT_EQ(Read.Device, 3);
        EXPECT_EQ(Read.Function, 1);
        Reads++;
      }
    }
    EXPECT_EQ(Reads, C.Reads);
  }
}

// A table whose last entry is not marked, searched for a port it does not list: the walk
// runs off the table's end. The host places such tables against an inaccessible page, so
// the boot stops there with a report instead of reading what follows.
TEST(PublishWorker, UnmarkedPortTableIsReadPastItsEnd) {
  // Neither table lists port 3.1 or has a marked entry, so the walk steps past the last one. The
  // sizes are 20 + 2 * 37 = 94 bytes for A20 and 20 + 539 = 559 for A26, and the reported offset
  // must be at or beyond them.
  for (uint32_t Signature : {A20, A26}) {
    SCOPED_TRACE(Signature == A20 ? "$A20" : "$A26");
    df::BoardBuilder Board = PairBoard();
    if (Signature == A20) {
      Board.Table(A20) = PortTable({{1, 0, false}, {2, 0, false}});
    } else {
      Board.Table(A26) = PortTableEx({{1, 0, false}});
    }
    ScanResult Scan;
    Scan.RootPort[1] = 0x19;
    auto World = PublishedWorld(Board, Scan);
    const df::BoundaryFault &Reach = World->Boundary();
    EXPECT_TRUE(Reach.Happened);
    EXPECT_EQ(Reach.Region, std::string("table ") + (Signature == A20 ? "$A20" : "$A26"));
    EXPECT_FALSE(Reach.Write);
    EXPECT_EQ(Reach.Size, Board.Table(Signature).size());
    EXPECT_GE(Reach.Offset, Reach.Size);
    EXPECT_EQ(World->Failure(), Reach.Text());
    EXPECT_EQ(PostCodes(*World), (std::vector<uint32_t>{0xC22, 0xC23, 0xC28}));
    EXPECT_FALSE(World->Outcome().Ran);
  }
}

// Bus 0 holds at most 256 device/function pairs, so the walk gives up after that many
// entries even when the table's memory goes on.
TEST(PublishWorker, PortWalkEndsAfterEveryPossiblePort) {
  // The table has 20 + 300 * 37 = 11120 bytes, so the walk can pass entry 255 without reaching the
  // inaccessible page. No entry before index 256 matches or is marked; one step more would match
  // there and store 0x5A in byte 36.
  std::vector<Port> Ports(300, Port{1, 0, false});
  Ports[256] = Port{3, 1, true}; // beyond the bound
  df::BoardBuilder Board = PairBoard();
  Board.Config8(0, 3, 1, 0x68, 0x5A);
  Board.Table(A20) = PortTable(Ports);
  ScanResult Scan;
  Scan.RootPort[1] = 0x19;
  auto World = PublishedWorld(Board, Scan);
  EXPECT_EQ(World->Failure(), "");
  EXPECT_EQ(((const uint8_t *)World->DataArea())[36], 0x00);
  EXPECT_EQ(PostCodes(*World).back(), 0xC29u);
}

} // namespace
