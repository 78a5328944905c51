// SPDX-License-Identifier: BSD-2-Clause-Patent
// Subsystem IDs written into the graphics functions at ready-to-boot, read back from the
// board's PCI configuration space: every write to register 0x4C, in order, and the two
// context values the passes record.
#include <functional>
#include <string>

#include "PublishTestWorld.h"

namespace {

using namespace dftest;

// These bits go into the first argument of MakeEntry. The entries made here for functions on bus 3
// carry 3 << 16 in the same word, and those for bus 0 leave that part zero.
constexpr uint32_t PRESENT = 0x40000000, VALID = 0x80000000, PRIMARY = 0x20000000, OTHER_VENDOR = 0x20;
// Keys under which a case gives the board a table: A82 takes a DeviceTable, A83 an InheritTable.
// SsidBoard sets neither, so a case that names neither runs without them.
constexpr uint32_t A82 = 0x32384124, A83 = 0x33384124;

struct Write {
  uint8_t Bus, Device, Function;
  uint32_t Value;
  // Comparing vectors of Write needs this, and it covers location and value alike, so a wrong
  // order, a missing write or an extra one fails the case.
  bool operator==(const Write &O) const {
    return Bus == O.Bus && Device == O.Device && Function == O.Function && Value == O.Value;
  }
};
// Lets a failed EXPECT_EQ print readable writes. The longest text is 23 characters, with a
// three-digit function number, so 48 bytes hold it with its terminator.
std::ostream &operator<<(std::ostream &Out, const Write &W) {
  char Text[48];
  std::snprintf(Text, sizeof(Text), "%02X:%02X.%u <- 0x%08X", W.Bus, W.Device, W.Function, W.Value);
  return Out << Text;
}

// The integrated device 00:01.0 with its companion 00:01.1, the discrete device 03:00.0
// with its companion 03:00.1.
const Write Int{0, 1, 0, 0}, IntC{0, 1, 1, 0}, Dis{3, 0, 0, 0}, DisC{3, 0, 1, 0};
// Keeps the location of F and drops its Value, which is why the four constants above can leave
// theirs at 0.
Write To(const Write &F, uint32_t Value) {
  return Write{F.Bus, F.Device, F.Function, Value};
}

// The baseline that each case edits. Its IDs differ from function to function, so an expected
// value shows which function it was taken from.
df::BoardBuilder SsidBoard() {
  df::BoardBuilder Board;
  // 0x2C and 0x2E are the subsystem vendor and subsystem ID of a standard PCI header. The ID
  // 0x5678 is what the mode 1 cases inherit from this device.
  Board.Device(0, 1, 0, 0x1002, 0x1636, 0x0300)
      .Config16(0, 1, 0, 0x2C, 0x1043)
      .Config16(0, 1, 0, 0x2E, 0x5678);
  Board.Device(0, 1, 1, 0x1002, 0x1637, 0x0403);
  // Subsystem vendor 0x1458 becomes the low half of an inherited value, as in 0x16361458. Revision
  // 0xC1 at register 0x08 is what mode 1 table entries are matched against.
  Board.Device(3, 0, 0, 0x1002, 0x73BF, 0x0300).Config16(3, 0, 0, 0x2C, 0x1458).Config8(3, 0, 0, 0x08, 0xC1);
  Board.Device(3, 0, 1, 0x1002, 0xAB28, 0x0403);
  // Byte 484 must be 1 for any write to register 0x4C to happen, and byte 16 set to 1 skips the
  // vendor pass. Cases override both.
  Board.ConfigByte(16, 0).ConfigByte(484, 1);
  // Entry 0 is the integrated device and entry 1 the discrete one. The vendor pass writes in this
  // index order when no device table is given.
  Board.Entry(0, df::MakeEntry(VALID | PRESENT | PRIMARY, 0, 0, df::TableDevFn(1, 0)));
  Board.Entry(
      1, df::MakeEntry(VALID | PRESENT | PRIMARY | 3 << 16, 1, df::TableDevFn(3, 1), df::TableDevFn(0, 0)));
  return Board;
}

// Sixteen header bytes left zero, then four bytes an entry: vendor, then device, so entry 1 sits
// at offsets 20 and 22. No end marker is added; callers put a 0xFFFF vendor in the list
// themselves.
std::vector<uint8_t> DeviceTable(const std::vector<std::pair<uint16_t, uint16_t>> &Entries) {
  std::vector<uint8_t> Table(16 + 4 * Entries.size(), 0);
  for (size_t I = 0; I < Entries.size(); I++) {
    Put16(Table, 16 + 4 * I, Entries[I].first);
    Put16(Table, 18 + 4 * I, Entries[I].second);
  }
  return Table;
}

// Mode 0 entries are {vendor, device, kind}; mode 1 entries {device, revision, subsystem ID}.
struct InheritEntry {
  uint16_t A;
  uint16_t B;
  uint16_t C;
};
// The size is 16 header bytes, 32 slots of 5 bytes and a final vendor word: 16 + 160 + 2 = 178.
// Pass at most 32 entries, since a 33rd would start at offset 176, on the vendor word.
std::vector<uint8_t> InheritTable(uint8_t Mode, const std::vector<InheritEntry> &Entries,
                                  uint16_t SubsystemVendorId = 0) {
  std::vector<uint8_t> Table(178, 0);
  Table[6] = Mode;
  for (size_t I = 0; I < 32; I++) {
    Table[16 + 5 * I] = Table[17 + 5 * I] = 0xFF; // unused slots end the list
  }
  for (size_t I = 0; I < Entries.size(); I++) {
    size_t At = 16 + 5 * I;
    Put16(Table, At, Entries[I].A);
    // Both layouts fill five bytes but split them differently: 2+1+2 in mode 1, 2+2+1 otherwise,
    // so mode 2 is packed like mode 0. The one-byte field keeps only the low 8 bits of its value.
    if (Mode == 1) {
      Table[At + 2] = (uint8_t)Entries[I].B;
      Put16(Table, At + 3, Entries[I].C);
    } else {
      Put16(Table, At + 2, Entries[I].B);
      Table[At + 4] = (uint8_t)Entries[I].C;
    }
  }
  Put16(Table, 176, SubsystemVendorId);
  return Table;
}

// StartFlags is applied before Setup, so Setup can still change it. A null Setup runs the baseline
// board as it is.
struct SsidCase {
  std::string Name;
  uint32_t StartFlags;
  std::function<void(df::BoardBuilder &)> Setup;
  std::vector<Write> Expected;
  uint32_t SubsystemBase;        // 0: not stored (the context starts zeroed)
  uint32_t InheritedSubsystemId; // 0: not stored
};

// Takes every traced PCI config write, not just those to 0x4C, so a write elsewhere fails here.
// The checks don't stop the loop, and the stray write still lands in the returned list.
std::vector<Write> SubsystemWrites(df::HostWorld &World) {
  std::vector<Write> Writes;
  for (const BOARD_TRACE_ENTRY &W : TraceOf(World, TracePciWrite)) {
    EXPECT_EQ(W.Register, 0x4C);
    EXPECT_EQ(W.Width, 4);
    Writes.push_back(Write{W.Bus, W.Device, W.Function, (uint32_t)W.Value});
  }
  return Writes;
}

// Builds a fresh board for each case, so no edit leaks into the next. The trace is checked for
// order and the config space for the final state.
void RunCases(const std::vector<SsidCase> &Cases) {
  for (const SsidCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    df::BoardBuilder Board = SsidBoard();
    Board.PlatformFlags(C.StartFlags);
    if (C.Setup) {
      C.Setup(Board);
    }
    auto World = PublishedWorld(Board, {});
    std::vector<Write> Writes = SubsystemWrites(*World);
    EXPECT_EQ(Writes, C.Expected);
    // What the board's config space holds is the last write to each function.
    for (const Write &W : C.Expected) {
      // With To(Dis, A) followed by To(Dis, V), both turns of the outer loop expect V, because the
      // earlier value has been overwritten by the time it is read.
      uint32_t Last = 0;
      for (const Write &Any : C.Expected) {
        if (Any.Bus == W.Bus && Any.Device == W.Device && Any.Function == W.Function) {
          Last = Any.Value;
        }
      }
      BOARD_PCI_FUNCTION *Pci = BoardFindFunction(World->Board(), W.Bus, W.Device, W.Function);
      // A failure here returns from RunCases, so the remaining cases don't run.
      ASSERT_NE(Pci, nullptr);
      EXPECT_EQ(Get32(Pci->Config, 0x4C), Last);
    }
    // Packed, unaligned fields: read them by value.
    uint32_t Base = World->Context()->SubsystemBase, Inherited = World->Context()->InheritedSubsystemId;
    EXPECT_EQ(Base, C.SubsystemBase);
    EXPECT_EQ(Inherited, C.InheritedSubsystemId);
  }
}

TEST(SsidProgram, VendorPassBaseChoice) {
  // The base fills the high half and the function's own vendor ID the low half: 0x01230000 |
  // 0x1002 = 0x01231002.
  auto Both = [](uint32_t Base) {
    return std::vector<Write>{To(Int, Base | 0x1002), To(Dis, Base | 0x1002)};
  };
  // The start flags pick the base. Bit 0, bits 1..2 or bit 19 give 0x0124; otherwise bit 3 gives
  // 0x0125 with bit 8 and 0x0126 without; none of them gives 0x0123. In 0x109, bits 0, 3 and 8 are
  // all set and bit 0 decides.
  RunCases({
      {"start flags 0", 0, nullptr, Both(0x01230000), 0x01230000, 0},
      {"bit 3, discrete not primary at the end", 0x8, nullptr, Both(0x01260000), 0x01260000, 0},
      {"bit 3, discrete primary at the end", 0x108, nullptr, Both(0x01250000), 0x01250000, 0},
      {"bit 3, bit 8 set by the index choice",
       0x8,
       [](df::BoardBuilder &B) {
         // Only the discrete device remains, at index 0. The start flags still lack bit 8, yet the
         // base is 0x0125 and not 0x0126, so the bit was set during the run.
         B.Entry(0, df::MakeEntry(VALID | PRESENT | PRIMARY | 3 << 16, 1, df::TableDevFn(3, 1), 0));
         B.Entry(1, df::MakeEntry(0, 0, 0, 0));
       },
       {To(Dis, 0x01251002)},
       0x01250000,
       0},
      {"bit 0", 0x1, nullptr, Both(0x01240000), 0x01240000, 0},
      {"bits 1..2 = 1", 0x2, nullptr, Both(0x01240000), 0x01240000, 0},
      {"bits 1..2 = 2", 0x4, nullptr, Both(0x01240000), 0x01240000, 0},
      {"bit 19", 0x80000, nullptr, Both(0x01240000), 0x01240000, 0},
      {"bit 0 wins over bit 3", 0x109, nullptr, Both(0x01240000), 0x01240000, 0},
      {"own vendor ID",
       0,
       [](df::BoardBuilder &B) { B.Config16(0, 1, 0, 0x00, 0x1234); },
       {To(Int, 0x01231234), To(Dis, 0x01231002)},
       0x01230000,
       0},
  });
}

TEST(SsidProgram, WritesTablesAndFallbacks) {
  // A is PCD 10, written to the discrete function; B is PCD 9, written to its companion; V is what
  // the vendor pass writes with start flags 0.
  const uint32_t A = 0xAAAA1111, B = 0xBBBB2222, V = 0x01231002;
  RunCases({
      {"writes disabled: reads and context values only",
       0,
       [](df::BoardBuilder &Bd) { Bd.ConfigByte(484, 0).Pcd(10, 0xAAAA1111).Pcd(9, 0xBBBB2222); },
       {},
       0x01230000,
       0},
      {"PCD values, no device table: the vendor pass writes nothing",
       0,
       [](df::BoardBuilder &Bd) { Bd.Pcd(10, 0xAAAA1111).Pcd(9, 0xBBBB2222); },
       {To(Dis, A), To(DisC, B)},
       0x01230000,
       0},
      {"companion PCD only: the fallback still writes",
       0,
       [](df::BoardBuilder &Bd) { Bd.Pcd(9, 0xBBBB2222); },
       {To(DisC, B), To(Int, V), To(Dis, V)},
       0x01230000,
       0},
      {"PCD value, then the listed discrete function: the later write stays",
       0,
       [](df::BoardBuilder &Bd) {
         // Without a device table these PCD values would keep the vendor pass from writing. With
         // one, the pass still writes the functions it lists.
         Bd.Pcd(10, 0xAAAA1111).Pcd(9, 0xBBBB2222);
         Bd.Table(A82) = DeviceTable({{0x1002, 0x73BF}, {0xFFFF, 0}});
       },
       {To(Dis, A), To(DisC, B), To(Dis, V)},
       0x01230000,
       0},
      {"companions listed: each match writes, a repeat writes again, the list ends at 0xFFFF",
       0,
       [](df::BoardBuilder &Bd) {
         // The last entry would add To(Dis, V) if the walk went past the 0xFFFF vendor.
         Bd.Table(A82) = DeviceTable(
             {{0x1002, 0x1637}, {0x1002, 0xAB28}, {0x1002, 0xAB28}, {0xFFFF, 0x73BF}, {0x1002, 0x73BF}});
       },
       {To(IntC, V), To(DisC, V), To(DisC, V)},
       0x01230000,
       0},
      {"a device table of another vendor matches nothing",
       0,
       [](df::BoardBuilder &Bd) {
         // Both device IDs are on the board, so only the vendor word prevents a match. A table
         // that matches nothing also doesn't bring back the fallback writes.
         Bd.Table(A82) = DeviceTable({{0x10DE, 0x73BF}, {0x10DE, 0x1636}, {0xFFFF, 0}});
       },
       {},
       0x01230000,
       0},
      {"absent companion is not written",
       0,
       [](df::BoardBuilder &Bd) {
         Bd.Pcd(10, 0xAAAA1111).Pcd(9, 0xBBBB2222);
         // Only the device ID changes; the vendor still reads 0x1002.
         Bd.Config16(3, 0, 1, 0x02, 0xFFFF); // reads as an absent function does
       },
       {To(Dis, A)},
       0x01230000,
       0},
      {"other-vendor discrete skipped by the PCD and vendor passes",
       0,
       [](df::BoardBuilder &Bd) {
         // Only the companion's PCD is set, so a PCD pass that failed to skip the entry would show
         // up as a write to 03:00.1.
         Bd.Pcd(9, 0xBBBB2222);
         Bd.Entry(1, df::MakeEntry(VALID | PRESENT | PRIMARY | OTHER_VENDOR | 3 << 16, 1, 0,
                                   df::TableDevFn(0, 0)));
       },
       {To(Int, V)},
       0x01230000,
       0},
      {"an all-ones entry ends the walks",
       0,
       [](df::BoardBuilder &Bd) {
         Bd.Entry(1, df::MakeEntry(0xFFFFFFFF, 1, 0, 0));
         // A usable entry for 03:00.0 placed behind the end marker: a walk that went on would add
         // To(Dis, V).
         Bd.Entry(2, df::MakeEntry(VALID | PRESENT | 3 << 16, 1, 0, df::TableDevFn(0, 0)));
       },
       {To(Int, V)},
       0x01230000,
       0},
      {"platform asks to skip the vendor pass",
       0,
       [](df::BoardBuilder &Bd) { Bd.ConfigByte(16, 1); },
       {},
       0,
       0},
  });
}

// Function 7 has no companion: no read or write reaches function number 8.
TEST(SsidProgram, FunctionSevenHasNoCompanion) {
  df::BoardBuilder Board = SsidBoard();
  Board.Device(3, 0, 7, 0x1002, 0x73BF, 0x0300).Pcd(10, 0xAAAA1111).Pcd(9, 0xBBBB2222);
  // Points entry 1 at function 7 in place of function 0. Function 0 keeps the same vendor and
  // device ID but has no entry, so it must not be written.
  Board.Entry(1, df::MakeEntry(VALID | PRESENT | PRIMARY | 3 << 16, 1, 0, df::TableDevFn(0, 7)));
  Board.Table(A82) = DeviceTable({{0x1002, 0x73BF}, {0xFFFF, 0}});
  auto World = PublishedWorld(Board, {});
  EXPECT_EQ(SubsystemWrites(*World), (std::vector<Write>{{3, 0, 7, 0xAAAA1111}, {3, 0, 7, 0x01231002}}));
  // The exact list above already rules out a write to function 8; this covers the reads.
  for (const BOARD_TRACE_ENTRY &Read : TraceOf(*World, TracePciRead)) {
    EXPECT_LT(Read.Function, 8) << "register " << Read.Register;
  }
}

TEST(SsidProgram, InheritanceModes) {
  const uint32_t V = 0x01231002;
  // The returned lambda copies Entries because RunCases calls it after this helper's parameter is
  // gone.
  auto Mode0 = [](std::vector<InheritEntry> Entries) {
    return [Entries](df::BoardBuilder &Bd) { Bd.Table(A83) = InheritTable(0, Entries); };
  };
  auto Mode1 = [](std::vector<InheritEntry> Entries, uint16_t Vendor) {
    return [Entries, Vendor](df::BoardBuilder &Bd) { Bd.Table(A83) = InheritTable(1, Entries, Vendor); };
  };
  // Mode 0 puts the integrated device ID over the discrete device's subsystem vendor: 0x1636 << 16
  // | 0x1458 = 0x16361458. The context keeps the high half, or 0xFFFF0000 if no integrated device
  // matched. Mode 1 takes the integrated subsystem ID instead and stores it even when no entry
  // matches. In modes 1 and 2 the vendor pass doesn't run, so SubsystemBase stays 0.
  RunCases({
      {"mode 0: the integrated device ID",
       0x8000,
       Mode0({{0x1002, 0x1636, 0}, {0x1002, 0x73BF, 1}}),
       {To(Int, V), To(Dis, V), To(Dis, 0x16361458)},
       0x01230000,
       0x16360000},
      {"mode 0 without start bit 15: no inheritance",
       0,
       Mode0({{0x1002, 0x1636, 0}, {0x1002, 0x73BF, 1}}),
       {To(Int, V), To(Dis, V)},
       0x01230000,
       0},
      {"mode 0, integrated not listed",
       0x8000,
       Mode0({{0x1002, 0x1637, 0}, {0x1002, 0x73BF, 1}}),
       {To(Int, V), To(Dis, V)},
       0x01230000,
       0xFFFF0000},
      {"mode 0, integrated listed as discrete",
       0x8000,
       Mode0({{0x1002, 0x1636, 1}, {0x1002, 0x73BF, 1}}),
       {To(Int, V), To(Dis, V)},
       0x01230000,
       0xFFFF0000},
      {"mode 0, discrete listed as integrated",
       0x8000,
       Mode0({{0x1002, 0x1636, 0}, {0x1002, 0x73BF, 0}}),
       {To(Int, V), To(Dis, V)},
       0x01230000,
       0x16360000},
      {"mode 0, entries after the end are not searched",
       0x8000,
       Mode0({{0x1002, 0x1636, 0}, {0xFFFF, 0, 0}, {0x1002, 0x73BF, 1}}),
       {To(Int, V), To(Dis, V)},
       0x01230000,
       0x16360000},
      {"mode 0, two integrated devices, only the first listed",
       0x8000,
       [](df::BoardBuilder &Bd) {
         Bd.Device(0, 2, 0, 0x1002, 0x15D8, 0x0300);
         // Index 2 comes after the discrete entry, so the vendor pass writes 00:02.0 last.
         Bd.Entry(2, df::MakeEntry(VALID | PRESENT, 0, 0, df::TableDevFn(2, 0)));
         Bd.Table(A83) = InheritTable(0, {{0x1002, 0x1636, 0}, {0x1002, 0x73BF, 1}});
       },
       {To(Int, V), To(Dis, V), Write{0, 2, 0, V}, To(Dis, 0x16361458)},
       0x01230000,
       0x16360000},
      {"mode 0, two integrated devices, both listed: the later one",
       0x8000,
       [](df::BoardBuilder &Bd) {
         Bd.Device(0, 2, 0, 0x1002, 0x15D8, 0x0300);
         Bd.Entry(2, df::MakeEntry(VALID | PRESENT, 0, 0, df::TableDevFn(2, 0)));
         // 0x15D8 is matched after 0x1636 and replaces it, giving 0x15D81458.
         Bd.Table(A83) = InheritTable(0, {{0x1002, 0x1636, 0}, {0x1002, 0x15D8, 0}, {0x1002, 0x73BF, 1}});
       },
       {To(Int, V), To(Dis, V), Write{0, 2, 0, V}, To(Dis, 0x15D81458)},
       0x01230000,
       0x15D80000},
      {"mode 0 writes an other-vendor discrete device",
       0x8000,
       [](df::BoardBuilder &Bd) {
         // The vendor pass skips this entry, so the inherited value is the only write 03:00.0
         // gets.
         Bd.Entry(1, df::MakeEntry(VALID | PRESENT | PRIMARY | OTHER_VENDOR | 3 << 16, 1, 0,
                                   df::TableDevFn(0, 0)));
         Bd.Table(A83) = InheritTable(0, {{0x1002, 0x1636, 0}, {0x1002, 0x73BF, 1}});
       },
       {To(Int, V), To(Dis, 0x16361458)},
       0x01230000,
       0x16360000},
      {"mode 0 with writes disabled",
       0x8000,
       [](df::BoardBuilder &Bd) {
         // Stops the inheritance write too, while both context values are still stored.
         Bd.ConfigByte(484, 0);
         Bd.Table(A83) = InheritTable(0, {{0x1002, 0x1636, 0}, {0x1002, 0x73BF, 1}});
       },
       {},
       0x01230000,
       0x16360000},
      {"mode 1, table vendor 0xFFFF: own subsystem vendor",
       0x8000,
       Mode1({{0x73BF, 0xC1, 0x5678}}, 0xFFFF),
       {To(Dis, 0x56781458)},
       0,
       0x56780000},
      {"mode 1, table vendor 0: own subsystem vendor",
       0x8000,
       Mode1({{0x73BF, 0xC1, 0x5678}}, 0),
       {To(Dis, 0x56781458)},
       0,
       0x56780000},
      {"mode 1, table vendor replaces it",
       0x8000,
       Mode1({{0x1234, 0xC1, 0x5678}, {0x73BF, 0xC1, 0x5678}}, 0x1234),
       {To(Dis, 0x56781234)},
       0,
       0x56780000},
      {"mode 1, other revision", 0x8000, Mode1({{0x73BF, 0xC2, 0x5678}}, 0), {}, 0, 0x56780000},
      {"mode 1, other subsystem ID", 0x8000, Mode1({{0x73BF, 0xC1, 0x5679}}, 0), {}, 0, 0x56780000},
      {"mode 1, integrated subsystem ID 0xFFFF counts as none",
       0x8000,
       [](df::BoardBuilder &Bd) {
         Bd.Config16(0, 1, 0, 0x2E, 0xFFFF);
         // The entry agrees with the board in device, revision and subsystem ID, so only the
         // special treatment of 0xFFFF can prevent the write.
         Bd.Table(A83) = InheritTable(1, {{0x73BF, 0xC1, 0xFFFF}});
       },
       {},
       0,
       0xFFFF0000},
      {"mode 1 with PCD values: pass 1 first, then pass 3",
       0x8000,
       [](df::BoardBuilder &Bd) {
         // 03:00.0 is written twice and ends up holding the inherited 0x56781458; its companion
         // keeps the PCD value.
         Bd.Pcd(10, 0xAAAA1111).Pcd(9, 0xBBBB2222);
         Bd.Table(A83) = InheritTable(1, {{0x73BF, 0xC1, 0x5678}});
       },
       {To(Dis, 0xAAAA1111), To(DisC, 0xBBBB2222), To(Dis, 0x56781458)},
       0,
       0x56780000},
      {"mode 2: only the PCD pass writes",
       0x8000,
       [](df::BoardBuilder &Bd) {
         Bd.Pcd(10, 0xAAAA1111);
         // The same entries make mode 0 write 0x16361458, so the missing write comes from the mode
         // and not from a failed match.
         Bd.Table(A83) = InheritTable(2, {{0x1002, 0x1636, 0}, {0x1002, 0x73BF, 1}});
       },
       {To(Dis, 0xAAAA1111)},
       0,
       0},
  });
}

} // namespace
