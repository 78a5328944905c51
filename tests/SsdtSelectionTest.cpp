// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which display SSDTs InstallDisplaySsdts installs, in which order and with which
// context words, on boards built in C++; and what the published tables look like to
// the disassembler.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "BoardBuilder.h"
#include "HostBoot.h"
#include "PciConfig.h"
#include "SsdtTestSupport.h"

namespace {

using namespace ssdt;
using df::BoardBuilder;
using df::MakeEntry;
using df::TableDevFn;

// Records what InstallDisplaySsdts asks the board to install, then checks table IDs, order,
// context words and published bytes. A test describes a board through the fixture; Run loads the
// driver, puts SpyInstallSsdt and CapturePublished into the board's two hooks and calls the step
// with chosen indices and flags. The spy copies the context, forwards to BoardInstallSsdt and then
// picks up the table that CapturePublished stored in between. The hooks find the fixture through
// two global pointers, which Run has to set before the step starts.
struct Installed {
  std::string Id;
  std::array<uint32_t, SSDT_PATCH_CONTEXT_WORDS> Words; // as handed to InstallSsdt
  SSDT_PATCH_CALLBACK Callback;
  EFI_STATUS Status;
  Bytes Table; // as published; empty when refused
};

// Points to the running fixture's Calls. The hook is a plain function pointer and its arguments
// carry no test state, hence a global. It does not own the vector.
std::vector<Installed> *gInstalled;
// Hands the table bytes from CapturePublished over to SpyInstallSsdt, which empties it before each
// install.
Bytes *gLastPublished;

// Keeps a copy of the bytes, so the recorded table does not depend on how long the caller's buffer
// lives.
EFI_STATUS CapturePublished(BOARD *Board, const UINT8 *Table, UINTN Length, VOID *World) {
  *gLastPublished = Bytes(Table, Table + Length);
  return EFI_SUCCESS;
}

// Stands in for the board's InstallSsdt without changing the outcome: the real function does the
// work and its status goes back to the driver, so the step takes the same path as it would without
// the spy.
EFI_STATUS EFIAPI SpyInstallSsdt(PLATFORM_TABLE_PROTOCOL *This, const EFI_GUID *FileGuid,
                                 const UINT64 *OemTableId, SSDT_PATCH_CALLBACK Callback,
                                 SSDT_PATCH_CONTEXT *Context) {
  Installed Call;
  Call.Id = IdText(*OemTableId);
  // The words are copied before the install because patching changes the context: the D3-cold
  // callback clears its pending words as it fills buffers, and the tests want to see them as the
  // driver set them.
  std::copy(std::begin(Context->Word), std::end(Context->Word), Call.Words.begin());
  Call.Callback = Callback;
  // Emptied first, so that an install which publishes nothing is recorded with an empty table and
  // not with the bytes of the one before.
  gLastPublished->clear();
  Call.Status = BoardInstallSsdt(This, FileGuid, OemTableId, Callback, Context);
  Call.Table = *gLastPublished;
  gInstalled->push_back(Call);
  return Call.Status;
}

// First character in the lowest byte, the form in which the driver keeps names in context words:
// "GP17" gives 0x37315047. All four characters are read, so shorter strings are not allowed.
uint32_t N(const char *Name) {
  return (uint32_t)Name[0] | (uint32_t)Name[1] << 8 | (uint32_t)Name[2] << 16 | (uint32_t)Name[3] << 24;
}

// An entry needs both bits to get its tables during the walk; with the valid bit alone it is
// passed over.
constexpr uint32_t Present = DISPLAY_DEVICE_VALID | DISPLAY_DEVICE_PRESENT;
// Places the bus number in its field of an entry's flag word, to be combined with the other flags
// by OR.
constexpr uint32_t Bus(uint8_t B) {
  return (uint32_t)B << DISPLAY_DEVICE_BUS_SHIFT;
}
// The number of bridges between the root port and the device; 0 selects the first variant of the
// discrete tables, and the tests use 1 and 2 for the second.
constexpr uint32_t Depth(uint8_t D) {
  return (uint32_t)D << DISPLAY_DEVICE_BRIDGE_DEPTH_SHIFT;
}
// Sources as the configuration table names them. The fixture maps 0x31 to GPE 0x1A and 0x32 to GPE
// 0x05, which is why the handlers end up as _L1A and _L05.
constexpr uint8_t OvtpSource = 0x31;
constexpr uint8_t CnevSource = 0x32;

// The tests fill this by position, as in Run({0, 1, start, final, scan, rom}), so the order of the
// fields is part of its use. The defaults describe a step with neither device found.
struct StepInputs {
  uint8_t Integrated = DEVICE_INDEX_NONE;
  uint8_t Discrete = DEVICE_INDEX_NONE;
  uint32_t StartFlags = 0;
  uint32_t FinalFlags = 0;
  uint32_t ScanFlags = 0;
  uint8_t RomValid = 0;
};

// Each test gets a new fixture, but within a test Calls grows over several Run calls and has to be
// cleared between them. Trace is replaced by each Run.
class SsdtSelection : public ::testing::Test {
protected:
  BoardBuilder Board;
  std::vector<Installed> Calls;
  Bytes LastPublished;
  std::vector<BOARD_TRACE_ENTRY> Trace;

  // The defaults have both GPE sources off and the mux table not requested, so a test has to
  // switch these tables on itself. The ACPI names, GPE numbers, subsystem IDs and PCD value are
  // present from the start and have no effect until a table asks for them.
  SsdtSelection() {
    Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, OvtpGpeSource), CONFIG_GPE_NONE);
    Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, CnevGpeSource), CONFIG_GPE_NONE);
    Board.Gpe(OvtpSource, 0x1A).Gpe(CnevSource, 0x05);
    Board.AcpiName(8, 1, "GP17"); // the integrated device's root port
    Board.AcpiName(1, 1, "GPP0"); // the discrete device's
    Board.AcpiName(1, 2, "GPP1");
    // Functions 0 and 1 of device 0 on bus 3, the bus that DiscreteEntry uses. The two IDs differ
    // so that swapped words would be noticed.
    Board.Config32(3, 0, 0, PCI_SUBSYSTEM_VENDOR_ID_OFFSET, 0x0B041002);
    Board.Config32(3, 0, 1, PCI_SUBSYSTEM_VENDOR_ID_OFFSET, 0xAB381002);
    Board.Pcd(PCD_D3_COLD_VALUE, 1);
    Board.ConfigBytes(offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId),
                      {'D', 'F', 'M', 'X', '0', '0', '0', '7'});
  }

  // RootDevice 0 puts the device directly on the root bus, where it has no root port to name. Any
  // other value means a root port at function 1 of that device, so 8 gives 8.1, which the board
  // calls GP17.
  DISPLAY_DEVICE_ENTRY IntegratedEntry(uint8_t RootDevice = 0) {
    return MakeEntry(Present, DISPLAY_DEVICE_KIND_INTEGRATED, TableDevFn(RootDevice, RootDevice ? 1 : 0),
                     TableDevFn(0, 0));
  }
  // Behind root port 1.1 (GPP0) on bus 3 by default. The last three values come back in context
  // words: power device ID 0x21, power mode 0x07 and D3-cold config 5. More adds flags such as
  // Depth(1); a RootFunction of 5 gives a port without an ACPI name.
  DISPLAY_DEVICE_ENTRY DiscreteEntry(uint32_t More = 0, uint8_t RootFunction = 1) {
    return MakeEntry(Present | Bus(3) | More, DISPLAY_DEVICE_KIND_DISCRETE, TableDevFn(1, RootFunction),
                     TableDevFn(0, 0), 0x21, 0x07, 0x05);
  }

  // Loads the driver (so its context and library state exist) and runs the SSDT step
  // alone with the given indices and flag words.
  void Run(const StepInputs &S, const std::function<void(DISPLAY_FEATURE_CONTEXT *)> &Adjust = {}) {
    df::HostWorld World(Board.Build());
    // A fatal assertion leaves only Run and not the test that called it, so the checks after a
    // failed Run still execute and may report more failures.
    ASSERT_TRUE(World.Valid());
    World.RunStep(BoardStepLoadDriver);
    DISPLAY_FEATURE_CONTEXT *Context = World.Context();
    ASSERT_NE(Context, nullptr);
    // Set after the driver has loaded, since the context does not exist before, and in place of
    // what a device scan would have found.
    Context->ScanFlags = S.ScanFlags;
    Context->RomValid = S.RomValid;
    // An empty std::function converts to false, so tests without special register contents can
    // leave the argument out.
    if (Adjust) {
      Adjust(Context);
    }
    gInstalled = &Calls;
    gLastPublished = &LastPublished;
    // The hooks are swapped in after the driver has loaded and just before the step, so the record
    // holds the step's own installs.
    World.Board()->Protocol.InstallSsdt = SpyInstallSsdt;
    World.Board()->PublishSsdt = CapturePublished;
    // The trace already has entries from loading the driver. Remembering its length here keeps
    // them out of the counts and out of the post code check.
    UINT32 TraceStart = World.Board()->TraceCount;
    InstallDisplaySsdts(Context, S.Integrated, S.Discrete, S.StartFlags, S.FinalFlags);
    // Copied because the board belongs to World, which is destroyed when Run returns.
    Trace.assign(World.Board()->Trace + TraceStart, World.Board()->Trace + World.Board()->TraceCount);
  }

  std::vector<std::string> Ids() const {
    std::vector<std::string> Out;
    for (const Installed &Call : Calls) {
      Out.push_back(Call.Id);
    }
    return Out;
  }
  // Returns the first call with this ID. A missing table is reported as a failure and an empty
  // record is returned, so the test goes on and compares against zeros. The reference points into
  // Calls and is no longer valid once Calls is cleared or grows.
  const Installed &Find(const std::string &Id) const {
    for (const Installed &Call : Calls) {
      if (Call.Id == Id) {
        return Call;
      }
    }
    static Installed None{};
    ADD_FAILURE() << Id << " not installed";
    return None;
  }
  // UINT64_MAX as the address matches entries with any address.
  unsigned Count(BOARD_TRACE_OP Op, uint64_t Address = UINT64_MAX) const {
    unsigned Found = 0;
    for (const BOARD_TRACE_ENTRY &E : Trace) {
      Found += E.Op == Op && (Address == UINT64_MAX || E.Address == Address);
    }
    return Found;
  }
  // The step has to post one code in all, the done code, and nothing may be traced after it.
  bool EndsWithDonePostCode() const {
    return !Trace.empty() && Trace.back().Op == TracePostCode &&
           Trace.back().Value == POST_CODE_PUBLISH_DONE && Count(TracePostCode) == 1;
  }
};

TEST_F(SsdtSelection, NoSsdtsOptionInstallsNothingButPostsDone) {
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, Options), CONFIG_OPTION_NO_SSDTS);
  Board.Entry(0, IntegratedEntry()).Entry(1, DiscreteEntry());
  // The devices, flags and ROM are those of a full configuration, so the option alone accounts for
  // the empty list.
  Run({0, 1, PLATFORM_FLAG_D3_COLD, PLATFORM_FLAG_DISCRETE_AUX_TABLES, SCAN_FLAG_SWITCHABLE, 1});
  EXPECT_TRUE(Calls.empty());
  EXPECT_TRUE(EndsWithDonePostCode());
}

// Without a PCD protocol the D3-cold value reads as FALSE, whatever the platform's PCD says.
TEST_F(SsdtSelection, D3ColdValueWithoutPcdProtocolIsZero) {
  // The fixture has set the PCD to 1, so a 0 in the context shows that the value was not taken
  // from the platform.
  Board.Protocols(BOARD_HAS_ALL & ~BOARD_HAS_PCD);
  Board.Entry(0, IntegratedEntry()).Entry(1, DiscreteEntry(DISPLAY_DEVICE_D3_COLD));
  Run({0, 1, PLATFORM_FLAG_D3_COLD, PLATFORM_FLAG_DISCRETE_AUX_TABLES, SCAN_FLAG_SWITCHABLE, 1});
  const Installed &D3 = Find("KTBD3CLD");
  EXPECT_EQ(D3.Callback, PatchD3ColdSsdt);
  EXPECT_EQ(D3.Words[D3ColdPcdValueWord], 0u);
  EXPECT_EQ(D3.Words[D3ColdConfigWord], 5u);
}

// The full configuration. Tables of the integrated entry come first, then those of the discrete
// entry with the D3-cold table between its main and auxiliary ones, and after the entries the two
// GPE tables and the mux table.
TEST_F(SsdtSelection, IntegratedAndDiscreteInOrder) {
  Board.Entry(0, IntegratedEntry()).Entry(1, DiscreteEntry(DISPLAY_DEVICE_D3_COLD));
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, OvtpGpeSource), OvtpSource);
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, CnevGpeSource), CnevSource);
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, MuxOptions), CONFIG_MUX_INSTALL_TABLE);
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, MuxRenameFlags), 2);
  Run({0, 1, PLATFORM_FLAG_D3_COLD, PLATFORM_FLAG_DISCRETE_AUX_TABLES, SCAN_FLAG_SWITCHABLE, 1});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFIG1", "CDFAAIG1", "KTBDFDG1", "KTBD3CLD", "CDFAADG1",
                                             "DFDGOVTP", "DFDGCNEV", "KTBSMMUX"}));
  for (const Installed &Call : Calls) {
    EXPECT_EQ(Call.Status, EFI_SUCCESS) << Call.Id;
    EXPECT_FALSE(Call.Table.empty()) << Call.Id;
  }
  EXPECT_TRUE(EndsWithDonePostCode());

  const Installed &Ig = Find("KTBDFIG1");
  EXPECT_EQ(Ig.Callback, PatchIntegratedSsdt);
  EXPECT_EQ(Ig.Words[IntegratedDiscreteRootPortNameWord], N("GPP0"));
  EXPECT_EQ(Ig.Words[RomMethodEnabledWord], 1u);
  EXPECT_EQ(Ig.Words[IntegratedRootPortNameWord], 0u);
  const Installed &Aig = Find("CDFAAIG1");
  // The auxiliary integrated table gets no names and no flags when the device sits on the root
  // bus, so its whole context is zero.
  EXPECT_EQ(Aig.Words, (std::array<uint32_t, SSDT_PATCH_CONTEXT_WORDS>{}));
  const Installed &Dg = Find("KTBDFDG1");
  EXPECT_EQ(Dg.Callback, PatchDiscreteSsdt);
  EXPECT_EQ(Dg.Words[DiscreteRootPortNameWord], N("GPP0"));
  EXPECT_EQ(Dg.Words[PowerResourcesEnabledWord], 1u);
  const Installed &D3 = Find("KTBD3CLD");
  EXPECT_EQ(D3.Callback, PatchD3ColdSsdt);
  EXPECT_EQ(D3.Words[D3RootPortNameWord], Dg.Words[DiscreteRootPortNameWord]);
  EXPECT_EQ(D3.Words[D3ColdConfigWord], 5u);
  EXPECT_EQ(D3.Words[D3RootPortDeviceWord], 1u);
  EXPECT_EQ(D3.Words[D3RootPortFunctionWord], 1u);
  EXPECT_EQ(D3.Words[D3BusWord], 3u);
  EXPECT_EQ(D3.Words[D3Function0SubsystemIdsWord], 0x0B041002u);
  EXPECT_EQ(D3.Words[D3Function1SubsystemIdsWord], 0xAB381002u);
  EXPECT_EQ(D3.Words[D3ColdPcdValueWord], 1u);
  // The words that make each of the five buffers eligible for one fill. The spacing fits the
  // blocks in between: six bridge dwords and a flag make steps of 7, five device dwords and a flag
  // make the last step of 6, from 28 to 34.
  for (unsigned Pending : {7u, 14u, 21u, 28u, 34u}) {
    EXPECT_EQ(D3.Words[Pending], 1u) << "word " << Pending;
  }
  const Installed &Adg = Find("CDFAADG1");
  EXPECT_EQ(Adg.Words[DiscreteRootPortNameWord], N("GPP0"));
  // The power resources are enabled in the main discrete table alone, although both tables get the
  // same root port name.
  EXPECT_EQ(Adg.Words[PowerResourcesEnabledWord], 0u);
  EXPECT_EQ(Find("DFDGOVTP").Words[GpeMethodNameWord], N("_L1A"));
  // The over-temperature table gets no root port name, in contrast to the connection table, whose
  // callback renames PB2_.
  EXPECT_EQ(Find("DFDGOVTP").Words[GpeRootPortNameWord], 0u);
  EXPECT_EQ(Find("DFDGCNEV").Words[GpeMethodNameWord], N("_L05"));
  EXPECT_EQ(Find("DFDGCNEV").Words[GpeRootPortNameWord], N("GPP0"));
  const Installed &Mux = Find("KTBSMMUX");
  EXPECT_EQ(Mux.Words[MuxDiscreteRootPortNameWord], N("GPP0"));
  EXPECT_EQ(Mux.Words[MuxIntegratedRootPortNameWord], 0u) << "entry 0 sits on the root bus";
  EXPECT_EQ(Mux.Words[MuxPowerDeviceIdWord], 0x21u);
  EXPECT_EQ(Mux.Words[MuxPowerModeWord], 0x07u);
  EXPECT_EQ(Mux.Words[MuxHardwareIdWord], N("DFMX"));
  EXPECT_EQ(Mux.Words[MuxHardwareIdWord + 1], N("0007"));
  EXPECT_EQ(Mux.Words[MuxRenameFlagsWord], 2u);
  // Names are fetched for each table anew: IG1, DG1, ADG1, CNEV, and two for the mux.
  EXPECT_EQ(Count(TraceGetAcpiDeviceName), 6u);
}

// A root port above the integrated device and a bridge above the discrete one each change the last
// digit of the table IDs from 1 to 2. Without D3-cold flags the KTBD3CLD table is absent, and with
// both GPE sources off so are the handlers.
TEST_F(SsdtSelection, RootPortsAndBridgesPickTheSecondVariants) {
  Board.Entry(0, IntegratedEntry(8)).Entry(1, DiscreteEntry(Depth(1)));
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, MuxOptions), CONFIG_MUX_INSTALL_TABLE);
  Run({0, 1, 0, PLATFORM_FLAG_DISCRETE_AUX_TABLES | PLATFORM_FLAG_DISCRETE_PRIMARY, SCAN_FLAG_SWITCHABLE, 1});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFIG2", "CDFAAIG2", "KTBDFDG2", "CDFAADG2", "KTBSMMUX"}));
  EXPECT_EQ(Find("KTBDFIG2").Words[IntegratedRootPortNameWord], N("GP17"));
  EXPECT_EQ(Find("KTBDFIG2").Words[RomMethodEnabledWord], 0u) << "the discrete device is primary";
  EXPECT_EQ(Find("CDFAAIG2").Words[IntegratedRootPortNameWord], N("GP17"));
  EXPECT_EQ(Find("CDFAAIG2").Words[IntegratedDiscreteRootPortNameWord], 0u);
  EXPECT_EQ(Find("KTBDFDG2").Words[PowerResourcesEnabledWord], 0u);
  EXPECT_EQ(Find("KTBSMMUX").Words[MuxIntegratedRootPortNameWord], N("GP17"));
}

// Without a discrete device KTBDFIG3 or KTBDFIG4 takes the place of the first two variants. The
// over-temperature and mux tables are configured here but must not appear, and the GPE number must
// not even be asked for.
TEST_F(SsdtSelection, IntegratedOnly) {
  Board.Entry(0, IntegratedEntry());
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, OvtpGpeSource), OvtpSource);
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, MuxOptions), CONFIG_MUX_INSTALL_TABLE);
  Run({0, DEVICE_INDEX_NONE, 0, 0, SCAN_FLAG_DISCRETE_ROM, 1});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFIG3", "CDFAAIG1"}));
  EXPECT_EQ(Find("KTBDFIG3").Words[IntegratedDiscreteRootPortNameWord], 0u);
  EXPECT_EQ(Find("KTBDFIG3").Words[RomMethodEnabledWord], 1u);
  EXPECT_EQ(Count(TraceGetGpeNumber), 0u);

  // Run appends to Calls, so the first half's tables have to go before the IDs are compared again.
  Calls.clear();
  Board.Entry(0, IntegratedEntry(8));
  // The ROM is still valid here, but no scan flag is set, and that is enough to turn the ROM
  // method off.
  Run({0, DEVICE_INDEX_NONE, 0, 0, 0, 1});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFIG4", "CDFAAIG2"}));
  EXPECT_EQ(Find("KTBDFIG4").Words[IntegratedRootPortNameWord], N("GP17"));
  EXPECT_EQ(Find("KTBDFIG4").Words[RomMethodEnabledWord], 0u) << "no hybrid mode";
}

// KTBDFIG5 is installed after the discrete table when there is no integrated index. It carries the
// discrete root port name only. The mux table is requested but needs both devices.
TEST_F(SsdtSelection, DiscreteOnly) {
  Board.Entry(0, DiscreteEntry());
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, MuxOptions), CONFIG_MUX_INSTALL_TABLE);
  Run({DEVICE_INDEX_NONE, 0, 0, 0, 0, 0});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFDG1", "KTBDFIG5"}));
  const Installed &Ig5 = Find("KTBDFIG5");
  EXPECT_EQ(Ig5.Words[IntegratedDiscreteRootPortNameWord], N("GPP0"));
  EXPECT_EQ(Ig5.Words[RomMethodEnabledWord], 0u);
  EXPECT_EQ(Ig5.Words[IntegratedRootPortNameWord], 0u);
}

// With a discrete device of another vendor directly behind its root port, the auxiliary, GPE and
// mux tables are left out although the configuration asks for them. The D3-cold table remains,
// with zero subsystem IDs.
TEST_F(SsdtSelection, OtherVendorDiscrete) {
  Board.Entry(0, IntegratedEntry())
      .Entry(1, DiscreteEntry(DISPLAY_DEVICE_OTHER_VENDOR | DISPLAY_DEVICE_D3_COLD));
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, OvtpGpeSource), OvtpSource);
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, CnevGpeSource), CnevSource);
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, MuxOptions), CONFIG_MUX_INSTALL_TABLE);
  Run({0, 1, PLATFORM_FLAG_D3_COLD, PLATFORM_FLAG_DISCRETE_AUX_TABLES, SCAN_FLAG_SWITCHABLE, 1});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFIG1", "CDFAAIG1", "KTBDFDG1", "KTBD3CLD"}));
  EXPECT_EQ(Find("KTBD3CLD").Words[D3Function0SubsystemIdsWord], 0u);
  EXPECT_EQ(Find("KTBD3CLD").Words[D3Function1SubsystemIdsWord], 0u);
  // Zero IDs alone could also come from a read that was thrown away, so the trace is searched to
  // show that the register was not read at all.
  for (const BOARD_TRACE_ENTRY &E : Trace) {
    EXPECT_FALSE(E.Op == TracePciRead && E.Register == PCI_SUBSYSTEM_VENDOR_ID_OFFSET) << "no subsystem read";
  }
  EXPECT_EQ(Count(TraceGetGpeNumber), 0u);

  // Behind a bridge the auxiliary table is still installed.
  Calls.clear();
  // Replaces entry 1 for the second half: depth 2 selects the second variants, and without the
  // D3-cold flag that table drops out.
  Board.Entry(1, DiscreteEntry(DISPLAY_DEVICE_OTHER_VENDOR | Depth(2)));
  Run({0, 1, 0, PLATFORM_FLAG_DISCRETE_AUX_TABLES, SCAN_FLAG_SWITCHABLE, 1});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFIG1", "CDFAAIG1", "KTBDFDG2", "CDFAADG2"}));
}

TEST_F(SsdtSelection, D3ColdRegistersComeFromSlotOne) {
  // The discrete device is entry 2; its saved registers are in slot 1 all the same.
  Board.Entry(0, IntegratedEntry()).Entry(1, MakeEntry(DISPLAY_DEVICE_VALID, 1, TableDevFn(1, 2), 0));
  Board.Entry(2, DiscreteEntry(DISPLAY_DEVICE_D3_COLD));
  // Every register gets a value that tells its slot and index within its block: root port dword 3
  // is 0x1003 in slot 0 and 0x2003 in slot 1.
  Run({0, 2, PLATFORM_FLAG_D3_COLD, 0, 0, 0}, [](DISPLAY_FEATURE_CONTEXT *Context) {
    for (unsigned Slot = 0; Slot < DISPLAY_DEVICE_CAPTURE_SLOTS; Slot++) {
      for (unsigned I = 0; I < BRIDGE_REGISTER_COUNT; I++) {
        Context->RootPortRegisters[Slot].Dword[I] = 0x1000 * (Slot + 1) + I;
        Context->SecondBridgeRegisters[Slot].Dword[I] = 0x2000 * (Slot + 1) + I;
        Context->ThirdBridgeRegisters[Slot].Dword[I] = 0x3000 * (Slot + 1) + I;
      }
      for (unsigned I = 0; I < DEVICE_REGISTER_COUNT; I++) {
        Context->DeviceRegisters[Slot].Dword[I] = 0x4000 * (Slot + 1) + I;
      }
    }
  });
  const Installed &D3 = Find("KTBD3CLD");
  // The values of slot 1: 0x1000, 0x2000 and 0x3000 times two, plus the index. Using the entry
  // index 2 as the slot would not give these.
  for (unsigned I = 0; I < BRIDGE_REGISTER_COUNT; I++) {
    EXPECT_EQ(D3.Words[D3RootPortRegistersWord + I], 0x2000u + I);
    EXPECT_EQ(D3.Words[D3SecondBridgeRegistersWord + I], 0x4000u + I);
    EXPECT_EQ(D3.Words[D3ThirdBridgeRegistersWord + I], 0x6000u + I);
  }
  // Config dwords 0x04, 0x18, 0x1C, 0x24, then 0x00.
  const uint32_t Order[] = {1, 2, 3, 4, 0};
  for (unsigned I = 0; I < DEVICE_REGISTER_COUNT; I++) {
    EXPECT_EQ(D3.Words[D3DeviceRegistersWord + I], 0x8000u + Order[I]);
  }
  // The published table carries them in M350 and M353.
  AML_STATUS Status;
  std::vector<WalkedName> Names = WalkNames(D3.Table, &Status);
  ASSERT_EQ(Status, AmlSuccess);
  for (const WalkedName &Name : Names) {
    // Only the declaration is followed by buffer data. At a reference the same offsets would point
    // into unrelated code.
    if (Name.Name == "M350" && Name.Role == AmlNameDeclaration) {
      // The data starts 8 bytes after the name: four for the name itself, one for the buffer
      // opcode, one for the package length and two for the size. Six dwords then end at 32.
      EXPECT_EQ(Bytes(D3.Table.begin() + Name.Offset + 8, D3.Table.begin() + Name.Offset + 32),
                Words({0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005}));
    }
    if (Name.Name == "M353" && Name.Role == AmlNameDeclaration) {
      // The same 8 bytes of lead, but five dwords, so the data ends at 28.
      EXPECT_EQ(Bytes(D3.Table.begin() + Name.Offset + 8, D3.Table.begin() + Name.Offset + 28),
                Words({0x8001, 0x8002, 0x8003, 0x8004, 0x8000}));
    }
  }
}

// The entry is valid but not present, so the walk installs nothing for it, neither the main nor
// the D3-cold nor the auxiliary table. The tables chosen by the discrete index after the walk are
// installed all the same. SCAN_FLAG_SWITCHABLE_ALT is enough to bring in the connection table.
TEST_F(SsdtSelection, DiscreteIndexOnAnAbsentEntry) {
  Board.Entry(0,
              MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_DISCRETE, TableDevFn(1, 1), 0, 0x21, 0x07));
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, OvtpGpeSource), OvtpSource);
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, CnevGpeSource), CnevSource);
  Run({DEVICE_INDEX_NONE, 0, PLATFORM_FLAG_D3_COLD, PLATFORM_FLAG_DISCRETE_AUX_TABLES,
       SCAN_FLAG_SWITCHABLE_ALT, 0});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFIG5", "DFDGOVTP", "DFDGCNEV"}));
}

TEST_F(SsdtSelection, WalkSkipsAbsentAndStopsAtInvalid) {
  Board.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_INTEGRATED, 0, 0));
  Board.Entry(1, DiscreteEntry());
  // Flags of 0 lack the valid bit and end the walk, so the integrated index 3 is not reached.
  // KTBDFIG5 is absent too: an integrated index was given, even though its entry got no table.
  Board.Entry(2, MakeEntry(0, DISPLAY_DEVICE_KIND_INTEGRATED, 0, 0));
  Board.Entry(3, IntegratedEntry());
  Run({3, 1, 0, 0, 0, 0});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFDG1"})) << "entry 3 lies past the end of the list";

  // An all-ones entry does not end the walk.
  Calls.clear();
  // Its kind of 0xFF is neither integrated nor discrete, so the entry yields no table and the walk
  // goes on.
  Board.Entry(0, MakeEntry(DISPLAY_DEVICE_LIST_END, 0xFF, 0xFF, 0xFF));
  // Entry 3 from the first half is still on the board and is reached now, yet no second KTBDFIG1
  // appears: an integrated entry gets its tables only at the index passed in.
  Board.Entry(2, IntegratedEntry());
  Run({2, 1, 0, 0, 0, 0});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFDG1", "KTBDFIG1", "CDFAAIG1"}));
}

// The integrated entry keeps its own index for the tables after its first one: with the
// integrated device at entry 1, its auxiliary table is installed and the mux table names
// its root port, not entry 0's.
TEST_F(SsdtSelection, IntegratedEntryKeepsItsOwnIndex) {
  // The discrete entry comes first here, and the tables follow the order of the entries, not a
  // fixed order of kinds. GP17 and GPP0 differ, so taking the name from the wrong entry would be
  // visible.
  Board.Entry(0, DiscreteEntry()).Entry(1, IntegratedEntry(8));
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, MuxOptions), CONFIG_MUX_INSTALL_TABLE);
  Run({1, 0, 0, 0, 0, 0});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFDG1", "KTBDFIG2", "CDFAAIG2", "KTBSMMUX"}));
  EXPECT_EQ(Find("KTBSMMUX").Words[MuxIntegratedRootPortNameWord], N("GP17"));
  EXPECT_EQ(Find("KTBSMMUX").Words[MuxDiscreteRootPortNameWord], N("GPP0"));
}

// The connection source is set, but SCAN_FLAG_DISCRETE_ROM alone does not bring its table in, and
// the GPE number is not requested either. The over-temperature source keeps the fixture's default
// of none.
TEST_F(SsdtSelection, GpeSourcesNoneAndCnevNeedsHybrid) {
  Board.Entry(0, IntegratedEntry()).Entry(1, DiscreteEntry());
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, CnevGpeSource), CnevSource);
  Run({0, 1, 0, 0, SCAN_FLAG_DISCRETE_ROM, 0});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"KTBDFIG1", "CDFAAIG1", "KTBDFDG1"}));
  EXPECT_EQ(Count(TraceGetGpeNumber), 0u);
}

TEST_F(SsdtSelection, ZeroRootPortNameLeavesPlaceholders) {
  Board.Entry(0, IntegratedEntry()).Entry(1, DiscreteEntry(0, 5)); // no ACPI name for 1.5
  // A missing name is no reason to skip the table: it is published with a name word of 0, and PB2_
  // stays in the bytes.
  Run({0, 1, 0, 0, 0, 0});
  const Installed &Dg = Find("KTBDFDG1");
  EXPECT_EQ(Dg.Words[DiscreteRootPortNameWord], 0u);
  std::vector<std::string> Names;
  for (const WalkedName &Name : WalkNames(Dg.Table)) {
    Names.push_back(Name.Name);
  }
  EXPECT_NE(std::find(Names.begin(), Names.end(), "PB2_"), Names.end());
}

// Every table a full configuration publishes disassembles cleanly and shows its patches.
TEST_F(SsdtSelection, PublishedTablesDisassemble) {
  // The integrated device sits behind 8.1, so that every root port placeholder has a real name to
  // be replaced by. Rename flags of 3 remove the mux names on both sides.
  Board.Entry(0, IntegratedEntry(8)).Entry(1, DiscreteEntry(DISPLAY_DEVICE_D3_COLD));
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, OvtpGpeSource), OvtpSource);
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, CnevGpeSource), CnevSource);
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, MuxOptions), CONFIG_MUX_INSTALL_TABLE);
  Board.ConfigByte(offsetof(DISPLAY_CONFIG_TABLE, MuxRenameFlags), 3);
  Run({0, 1, PLATFORM_FLAG_D3_COLD, PLATFORM_FLAG_DISCRETE_AUX_TABLES, SCAN_FLAG_SWITCHABLE, 1},
      [](DISPLAY_FEATURE_CONTEXT *Context) {
        // A value that can be found in the disassembly: the buffer is listed byte by byte with the
        // low byte first, so 0xDEADBEEF reads as EF, BE, AD, DE.
        Context->RootPortRegisters[DISCRETE_SLOT].Dword[0] = 0xDEADBEEF;
      });
  // Texts expected for each table, searched in no particular order. The eight-byte run for
  // KTBD3CLD is config 5, device 1, function 1, bus 3 and then the first subsystem ID, 0x0B041002,
  // low byte first.
  const std::map<std::string, std::vector<std::string>> Shows = {
      {"KTBDFIG2", {"ATRM (", "GPP0", "GP17"}},
      {"CDFAAIG2", {"GP17"}},
      {"KTBDFDG1", {"_PR0", "_PR2", "_PR3", "_S0W", "GPP0"}},
      {"KTBD3CLD",
       {"GPP0", "Name (M500, One)", "0xEF, 0xBE, 0xAD, 0xDE",
        "0x05, 0x01, 0x01, 0x03, 0x02, 0x10, 0x04, 0x0B"}},
      {"CDFAADG1", {"GPP0"}},
      {"DFDGOVTP", {"Method (_L1A", "_GPE._L1A ()"}},
      {"DFDGCNEV", {"Method (_L05", "GPP0"}},
      {"KTBSMMUX",
       {"\"DFMX0007\"", "DMCF", "DMQU", "Name (M30C, 0x21)", "Name (M30D, 0x07)", "GPP0", "GP17"}},
  };
  // The equal counts guard against a missing table, as the loop below looks only at tables that
  // were installed. An ID not listed in Shows makes at() throw and fails the test.
  ASSERT_EQ(Calls.size(), Shows.size());
  for (const Installed &Call : Calls) {
    SCOPED_TRACE(Call.Id);
    ASSERT_FALSE(Call.Table.empty());
    // An ACPI table's bytes must add up to 0 modulo 256. Patching changes bytes, so the checksum
    // has to be computed after it.
    EXPECT_EQ(AcpiByteSum(Call.Table.data(), Call.Table.size()), 0);
    Disassembly Dsl = Disassemble(Call.Table, Call.Id);
    ASSERT_TRUE(Dsl.Ok) << Dsl.Log;
    for (const std::string &Text : Shows.at(Call.Id)) {
      EXPECT_NE(Dsl.Dsl.find(Text), std::string::npos) << Text << " in\n" << Dsl.Dsl;
    }
    // Compares whole name segments and not substrings, so text that merely contains a
    // placeholder's letters does not count.
    std::vector<std::string> Segments = DslNameSegments(Dsl.Dsl);
    for (const char *Placeholder : {"PB2_", "PBC_", "XPR0", "XPR2", "XPR3", "XS0W", "XTRM", "M217", "M218",
                                    "AMCF", "BMCF", "AMQU", "BMQU"}) {
      EXPECT_EQ(std::find(Segments.begin(), Segments.end(), Placeholder), Segments.end())
          << Placeholder << " left in\n"
          << Dsl.Dsl;
    }
    // The template's hardware ID is a string and not a name segment, so it needs a search of its
    // own.
    EXPECT_EQ(Dsl.Dsl.find("SMUX1234"), std::string::npos);
  }
}

} // namespace
