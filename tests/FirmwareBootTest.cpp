// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boots of small boards in real firmware (OVMF under QEMU, TCG). Each boot takes a few
// seconds, so there are few of them; each checks what only real firmware can show:
// that the image loads and runs without a fault under the firmware's own services,
// and that what it does there is what the emulated world says it does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "BoardBuilder.h"
#include "BoardFile.h"
#include "Differential.h"
#include "Driver.h"
#include "Firmware.h"
#include "FirmwareImageSupport.h"
#include "HostBoot.h"

namespace df {
namespace {

bool FirmwareAvailable() {
  return FirmwareBootAvailable();
}

std::vector<uint32_t> PostCodes(const BootOutcome &Outcome) {
  std::vector<uint32_t> Codes;
  for (const BOARD_TRACE_ENTRY &Entry : Outcome.Trace) {
    if (Entry.Op == TracePostCode) {
      Codes.push_back((uint32_t)Entry.Value);
    }
  }
  return Codes;
}

// A real device's PCI I/O is the firmware's, whose member calls nobody lists; the
// firmware's own devices elsewhere on QEMU's machine exist only in real firmware.
// Firmware is the firmware boot the list is compared with (its DEBUG image's decision
// lines make calls the host build does not).
std::vector<std::string> ServiceNames(const BootOutcome &Outcome, const BootOutcome &Firmware,
                                      bool WithPciIoMembers = true) {
  std::vector<std::string> Names;
  for (const ServiceCall &Call : Outcome.Services) {
    if ((WithPciIoMembers || Call.Service.rfind("PciIo.", 0) != 0) && !OnFirmwareDevice(Call) &&
        !DecisionLinePrintCall(Firmware, Call)) {
      Names.push_back(Call.Service + " " + Call.Detail);
    }
  }
  return Names;
}

// What a firmware boot must show whatever the board: it ran to its end, without a
// fault, with a complete report.
void ExpectCleanBoot(const FirmwareRun &Run) {
  EXPECT_FALSE(Run.TimedOut) << Run.SerialLog;
  EXPECT_TRUE(Run.ReportComplete) << Run.SerialLog;
  EXPECT_EQ(FirmwareFault(Run.DebugLog), "");
  EXPECT_TRUE(Run.Outcome.Ran) << Run.Outcome.Failure;
  EXPECT_EQ(Run.Outcome.Failure, "");
  EXPECT_TRUE(Run.Outcome.EntryRan);
  EXPECT_EQ(Run.Outcome.EntryStatus, EFI_SUCCESS);
}

// The fields that do not depend on where the firmware placed memory or handles.
void ExpectSameAsHost(const BootOutcome &Firmware, const BootOutcome &Host, bool RealDevices = false) {
  EXPECT_EQ(PostCodes(Firmware), PostCodes(Host));
  ASSERT_EQ(Firmware.Steps.size(), Host.Steps.size());
  for (size_t I = 0; I < Firmware.Steps.size(); I++) {
    EXPECT_EQ(Firmware.Steps[I].PlatformFlags, Host.Steps[I].PlatformFlags) << "step " << I;
    EXPECT_EQ(Firmware.Steps[I].ScanFlags, Host.Steps[I].ScanFlags) << "step " << I;
    EXPECT_EQ(Firmware.Steps[I].DeviceTable, Host.Steps[I].DeviceTable) << "step " << I;
  }
  EXPECT_EQ(ServiceNames(Firmware, Firmware, !RealDevices), ServiceNames(Host, Firmware, !RealDevices));
  EXPECT_EQ(Firmware.BoardAfter, Host.BoardAfter);
  EXPECT_EQ(Firmware.DataArea, Host.DataArea);
  EXPECT_EQ(Firmware.RomRecordHandedOver, Host.RomRecordHandedOver);
  EXPECT_EQ(Firmware.DebugMessages, Host.DebugMessages);
  // What the driver handed to InstallSsdt with each table, word by word.
  ASSERT_EQ(Firmware.Ssdts.size(), Host.Ssdts.size());
  for (size_t I = 0; I < Firmware.Ssdts.size(); I++) {
    EXPECT_EQ(Firmware.Ssdts[I].ContextWords, Host.Ssdts[I].ContextWords) << Host.Ssdts[I].OemTableId;
    EXPECT_EQ(Firmware.Ssdts[I].ContextWords.size(), (size_t)SSDT_PATCH_CONTEXT_WORDS);
  }
  ASSERT_EQ(Firmware.PoolLive.size(), Host.PoolLive.size());
  for (size_t I = 0; I < Firmware.PoolLive.size(); I++) {
    EXPECT_EQ(Firmware.PoolLive[I].MemoryType, Host.PoolLive[I].MemoryType);
    EXPECT_EQ(Firmware.PoolLive[I].Size, Host.PoolLive[I].Size);
  }
}

std::string HexOf(const std::string &Text) {
  std::string Hex;
  for (unsigned char C : Text) {
    char Pair[3];
    std::snprintf(Pair, sizeof(Pair), "%02x", C);
    Hex += Pair;
  }
  return Hex;
}

// The report sends only what the host cannot rebuild; console noise around the lines
// and a report cut short must not pass for a complete boot.
TEST(FirmwareReport, RebuildsBlocksFromTheirBaseAndRefusesATruncatedReport) {
  std::vector<uint8_t> Board = BoardBuilder().Build();
  char Crc[64];
  uint32_t Value = 0xFFFFFFFFu;
  for (uint8_t Byte : Board) {
    Value ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Value = (Value >> 1) ^ (0xEDB88320u & (0u - (Value & 1u)));
    }
  }
  std::snprintf(Crc, sizeof(Crc), "DF:U:BoardCrc:%x\r\n", ~Value);
  char Size[24];
  std::snprintf(Size, sizeof(Size), "%zx", Board.size());
  std::string Log =
      "\x1b[2J noise\r\nDF:BEGIN:1\r\nDF:U:Ran:1\r\nDF:U:EntryRan:1\r\nDF:U:BoardSize:" + std::string(Size) +
      "\r\n" + Crc + "DF:BLOB:BoardAfter:" + Size +
      ":B\r\nDF:D:BoardAfter:4:ffff\r\nDF:BLOB:DataArea:8:Fa5\r\nDF:D:DataArea:2:0102\r\n"
      "DF:SVC:LocateProtocol:800000000000000e:" +
      HexOf("gEfiPciIoProtocolGuid") + "\r\nDF:MSG:" + HexOf("[x] a: b\n") + "\r\n";
  bool Complete = true;
  BootOutcome Cut = ParseFirmwareReport(Log, Board, &Complete);
  EXPECT_FALSE(Complete);
  EXPECT_FALSE(Cut.Ran);
  EXPECT_NE(Cut.Failure, "");

  BootOutcome Full = ParseFirmwareReport(Log + "DF:END\r\n", Board, &Complete);
  EXPECT_TRUE(Complete);
  EXPECT_TRUE(Full.Ran) << Full.Failure;
  std::vector<uint8_t> After = Board;
  After[4] = After[5] = 0xFF;
  EXPECT_EQ(Full.BoardBefore, Board);
  EXPECT_EQ(Full.BoardAfter, After);
  EXPECT_EQ(Full.DataArea, (std::vector<uint8_t>{0xA5, 0xA5, 0x01, 0x02, 0xA5, 0xA5, 0xA5, 0xA5}));
  ASSERT_EQ(Full.Services.size(), 1u);
  EXPECT_EQ(Full.Services[0].Detail, "gEfiPciIoProtocolGuid");
  EXPECT_EQ(Full.Services[0].Status, EFI_NOT_FOUND);
  EXPECT_EQ(Full.DebugMessages, std::vector<std::string>{"[x] a: b\n"});

  // A board image other than the one written is a failed boot.
  std::vector<uint8_t> Other = Board;
  Other[8] ^= 1;
  EXPECT_FALSE(ParseFirmwareReport(Log + "DF:END\r\n", Other).Ran);

  EXPECT_EQ(FirmwareFault(
                "boot\r\n!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!\r\nRIP"),
            "!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!");
  EXPECT_EQ(FirmwareFault(Log), "");
  // OVMF's own form of a failed assertion, after the status line of ASSERT_EFI_ERROR.
  EXPECT_EQ(
      FirmwareFault("PlatformBootManagerAfterConsole\r\nASSERT "
                    "/src/OvmfPkg/Library/PlatformBootManagerLib/BdsPlatform.c(1238): DevPathNode != "
                    "((void *) 0)\r\n"),
      "ASSERT /src/OvmfPkg/Library/PlatformBootManagerLib/BdsPlatform.c(1238): DevPathNode != ((void *) 0)");
  EXPECT_EQ(FirmwareFault("ASSERT_EFI_ERROR (Status = Unsupported)\r\nASSERT /src/BdsPlatform.c(1019): "
                          "!(((INTN)(RETURN_UINTN)(Status)) < 0)\r\n"),
            "ASSERT /src/BdsPlatform.c(1019): !(((INTN)(RETURN_UINTN)(Status)) < 0)");
}

// Integrated device at 00:01.0; discrete one behind root port 00:08.1 and a bridge,
// with an option ROM the scan captures.
std::vector<uint8_t> SmallBoard(const std::vector<BOARD_STEP> &Sequence = {}) {
  BoardBuilder B = SmallTwoDeviceBoard();
  if (!Sequence.empty()) {
    B.Sequence(Sequence);
  }
  return B.Build();
}

TEST(FirmwareBoot, SmallBoardRunsInOvmfAsOnTheHost) {
  if (!FirmwareAvailable()) {
    GTEST_SKIP() << "OVMF or the harness image is missing";
  }
  std::vector<uint8_t> Board = SmallBoard();
  FirmwareRun Run = RunFirmware(Board);
  ExpectCleanBoot(Run);
  // The ROM capture walked past the devices of QEMU's machine, which the firmware shows
  // the driver as a platform would.
  EXPECT_TRUE(std::any_of(Run.Outcome.Services.begin(), Run.Outcome.Services.end(), OnFirmwareDevice));
  std::vector<uint32_t> Codes = PostCodes(Run.Outcome);
  ASSERT_GE(Codes.size(), 2u);
  EXPECT_EQ(Codes[0], POST_CODE_ENTRY_START);
  EXPECT_EQ(Codes[1], POST_CODE_ENTRY_DONE);
  EXPECT_EQ(Run.Outcome.Context.size(), sizeof(DISPLAY_FEATURE_CONTEXT));
  EXPECT_EQ(Run.Outcome.Steps.size(), 5u);
  // Every trace caller lies inside the driver image or is marked as outside it.
  for (const BOARD_TRACE_ENTRY &Entry : Run.Outcome.Trace) {
    if (!(Entry.Caller & FIRMWARE_CALLER_OUTSIDE_DRIVER)) {
      EXPECT_LT(Entry.Caller, 0x100000u);
    }
  }
  // Each table the ACPI table protocol took is in the firmware's XSDT, byte for byte.
  for (const PublishedSsdt &Ssdt : Run.Outcome.Ssdts) {
    if (Ssdt.Table.empty()) {
      continue;
    }
    bool Listed = false;
    for (const std::vector<uint8_t> &Table : Run.Outcome.FirmwareAcpiSsdts) {
      Listed = Listed || Table == Ssdt.Table;
    }
    EXPECT_TRUE(Listed) << Ssdt.OemTableId;
  }
  ExpectSameAsHost(Run.Outcome, RunHostBoot(Board));
}

// A board whose PCI I/O comes before the entry takes the driver down the "present at
// entry" branch: the scan waits for a later PCI I/O installation. The harness
// application runs after the firmware's PCI enumeration and shows the driver only the
// board's instances, so no later installation comes, as on the host.
TEST(FirmwareBoot, PciIoBeforeTheEntryDefersTheScan) {
  FirmwareOptions Options;
  Options.World = FirmwareWorld::Application;
  if (!FirmwareBootAvailable(Options)) {
    GTEST_SKIP() << "OVMF or the harness image is missing";
  }
  std::vector<uint8_t> Board =
      SmallBoard({BoardStepInstallPciIo, BoardStepLoadDriver, BoardStepInstallTrigger, BoardStepReadyToBoot});
  FirmwareRun Run = RunFirmware(Board, Options);
  ExpectCleanBoot(Run);
  EXPECT_EQ(Run.Outcome.FirmwareWorld, "application");
  std::vector<std::string> Calls = ServiceNames(Run.Outcome, Run.Outcome);
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), "RegisterProtocolNotify gEfiPciIoProtocolGuid"),
            Calls.end());
  std::vector<uint32_t> Codes = PostCodes(Run.Outcome);
  EXPECT_EQ(std::find(Codes.begin(), Codes.end(), POST_CODE_SCAN_START), Codes.end());
  ExpectSameAsHost(Run.Outcome, RunHostBoot(Board));
}

// Dispatched from the firmware volume, the driver starts long before the PCI bus
// driver enumerates: PCI I/O the platform installed before it sends it down the same
// branch, and the PCI bus driver's own installations then register the scan on the
// trigger, which the board installs after enumeration. The host world has no PCI bus
// driver, so there the scan never runs.
TEST(FirmwareBoot, DispatchedDriverHearsThePciBusDriver) {
  if (!FirmwareAvailable()) {
    GTEST_SKIP() << "OVMF or the firmware image is missing";
  }
  std::vector<uint8_t> Board =
      SmallBoard({BoardStepInstallPciIo, BoardStepLoadDriver, BoardStepInstallTrigger, BoardStepReadyToBoot});
  FirmwareRun Run = RunFirmware(Board);
  ExpectCleanBoot(Run);
  EXPECT_EQ(Run.Outcome.FirmwareWorld, "dispatched");
  std::vector<std::string> Calls = ServiceNames(Run.Outcome, Run.Outcome);
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), "RegisterProtocolNotify gEfiPciIoProtocolGuid"),
            Calls.end());
  EXPECT_NE(std::find(Calls.begin(), Calls.end(), "RegisterProtocolNotify gDisplayScanTriggerProtocolGuid"),
            Calls.end());
  std::vector<uint32_t> Codes = PostCodes(Run.Outcome);
  EXPECT_NE(std::find(Codes.begin(), Codes.end(), POST_CODE_SCAN_START), Codes.end());
  std::vector<uint32_t> HostCodes = PostCodes(RunHostBoot(Board));
  EXPECT_EQ(std::find(HostCodes.begin(), HostCodes.end(), POST_CODE_SCAN_START), HostCodes.end());
}

// The driver's file lies in the volume ahead of the platform's, so the dispatcher meets
// it first: its dependency expression holds it back until the platform has installed
// the platform table protocol. A board without that protocol never gets the driver
// started, and the boot says so rather than waiting for a time bound.
TEST(FirmwareBoot, TheDispatcherWaitsForThePlatformTableProtocol) {
  if (!FirmwareAvailable()) {
    GTEST_SKIP() << "OVMF or the firmware image is missing";
  }
  FirmwareRun Run = RunFirmware(SmallBoard());
  ExpectCleanBoot(Run);
  size_t Platform = Run.SerialLog.find("DF:U:PlatformStarted:");
  size_t Driver = Run.SerialLog.find("DF:U:DriverLoaded:");
  ASSERT_NE(Platform, std::string::npos);
  ASSERT_NE(Driver, std::string::npos);
  EXPECT_LT(Platform, Driver);

  BoardBuilder B = SmallTwoDeviceBoard();
  B.Protocols(B.Header().Protocols & ~BOARD_HAS_PLATFORM_TABLE);
  FirmwareRun Held = RunFirmware(B.Build());
  EXPECT_FALSE(Held.TimedOut);
  EXPECT_TRUE(Held.ReportComplete) << Held.SerialLog;
  EXPECT_FALSE(Held.Outcome.EntryRan);
  EXPECT_FALSE(Held.Outcome.Ran);
  EXPECT_NE(Held.Outcome.Failure.find("never started DisplayFeatureDxe"), std::string::npos)
      << Held.Outcome.Failure;
  EXPECT_EQ(Held.SerialLog.find("DF:U:DriverLoaded:"), std::string::npos);
}

// The boot manager signals ready-to-boot once, after the dispatch: a sequence that wants
// it earlier or never is reported as one this world cannot run, not played out of order.
TEST(FirmwareBoot, ASequenceTheDispatcherCannotRunIsNamed) {
  if (!FirmwareAvailable()) {
    GTEST_SKIP() << "OVMF or the firmware image is missing";
  }
  FirmwareRun Run =
      RunFirmware(SmallBoard({BoardStepLoadDriver, BoardStepInstallPciIo, BoardStepInstallTrigger}));
  EXPECT_TRUE(Run.ReportComplete) << Run.SerialLog;
  EXPECT_FALSE(Run.Outcome.Ran);
  EXPECT_NE(Run.Outcome.Failure.find("cannot happen when the firmware dispatches the driver"),
            std::string::npos)
      << Run.Outcome.Failure;
}

// Without a board in fw_cfg the platform serves nothing and says why.
TEST(FirmwareBoot, ABootWithoutABoardIsNamed) {
  if (!FirmwareAvailable()) {
    GTEST_SKIP() << "OVMF or the firmware image is missing";
  }
  FirmwareRun Run = RunFirmware({});
  EXPECT_FALSE(Run.TimedOut);
  EXPECT_TRUE(Run.ReportComplete) << Run.SerialLog;
  EXPECT_FALSE(Run.Outcome.Ran);
  EXPECT_NE(Run.Outcome.Failure.find("fw_cfg holds no board"), std::string::npos) << Run.Outcome.Failure;
}

// A volume without the template file: every table the driver asks for is missing, and
// the boot says the templates are, instead of reporting a sound boot without tables.
TEST(FirmwareBoot, AVolumeWithoutTheTemplateFileIsNamed) {
  if (!FirmwareAvailable()) {
    GTEST_SKIP() << "OVMF or the firmware image is missing";
  }
  FirmwareOptions Options;
  Options.DispatchImage = WriteFirmwareImage({}, "no-templates");
  FirmwareRun Run = RunFirmware(SmallBoard(), Options);
  std::filesystem::remove(Options.DispatchImage);
  EXPECT_TRUE(Run.ReportComplete) << Run.SerialLog;
  EXPECT_TRUE(Run.Outcome.EntryRan);
  EXPECT_FALSE(Run.Outcome.Ran);
  EXPECT_NE(Run.Outcome.Failure.find("SSDT templates are missing"), std::string::npos) << Run.Outcome.Failure;
  ASSERT_FALSE(Run.Outcome.Ssdts.empty());
  for (const PublishedSsdt &Ssdt : Run.Outcome.Ssdts) {
    EXPECT_EQ(Ssdt.Error, "no such firmware file") << Ssdt.OemTableId;
    EXPECT_TRUE(Ssdt.Table.empty());
  }
}

// Told by the host that the firmware's own PCD driver serves the kit's token space, the
// platform sets the board's PCDs there instead of answering the driver itself. Debian's
// OVMF declares no such space: a board with PCD values fails naming the first, before
// the driver is dispatched; a board without the PCD protocol has nothing to set and
// still hides the protocol from the driver. A world the platform does not know is named.
TEST(FirmwareBoot, ThePcdWorldSwitchIsHeldToTheFirmwaresPcdDatabase) {
  if (!FirmwareAvailable()) {
    GTEST_SKIP() << "OVMF or the firmware image is missing";
  }
  struct Case {
    const char *What;
    BoardBuilder Board;
    std::vector<std::string> World;
    std::string Failure; // empty: a clean boot
  };
  std::vector<std::string> Edk2;
  AddEdk2WorldArgument(true, &Edk2);
  std::vector<Case> Cases;
  Cases.push_back({"PCD values", SmallTwoDeviceBoard().Pcd(9, 0x0B021002).Pcd(650, 0x12345678), Edk2,
                   "the firmware's PCD database does not declare PCD 9 of the kit's token space"});
  BoardBuilder NoPcd = SmallTwoDeviceBoard().Pcd(9, 0x0B021002);
  NoPcd.Protocols(NoPcd.Header().Protocols & ~BOARD_HAS_PCD);
  Cases.push_back({"no PCD protocol", NoPcd, Edk2, ""});
  Cases.push_back({"an unknown world",
                   SmallTwoDeviceBoard(),
                   {"-fw_cfg", "name=opt/displayfeature/world,string=other"},
                   "names no firmware this platform knows"});
  for (Case &C : Cases) {
    std::vector<uint8_t> Image = C.Board.Build();
    FirmwareOptions Options;
    Options.QemuArguments = C.World;
    FirmwareRun Run = RunFirmware(Image, Options);
    EXPECT_TRUE(Run.ReportComplete) << C.What << "\n" << Run.SerialLog;
    EXPECT_EQ(FirmwareFault(Run.DebugLog), "") << C.What;
    if (C.Failure.empty()) {
      ExpectCleanBoot(Run);
      BootOutcome Host = RunHostBoot(Image);
      ExpectSameAsHost(Run.Outcome, Host);
      EXPECT_EQ(Run.SerialLog.find("set to"), std::string::npos) << C.What;
      continue;
    }
    EXPECT_FALSE(Run.Outcome.Ran) << C.What;
    EXPECT_FALSE(Run.Outcome.EntryRan) << C.What;
    EXPECT_NE(Run.Outcome.Failure.find(C.Failure), std::string::npos)
        << C.What << ": " << Run.Outcome.Failure;
  }
}

// OVMF's boot manager routes the interrupt of every PCI function with an interrupt pin
// along its handle's device path and writes the line register: a board's functions with
// pins (every real display device has one) boot, and the line is the firmware's.
TEST(FirmwareBoot, TheBootManagerRoutesTheInterruptsOfTheBoardsFunctions) {
  if (!FirmwareAvailable()) {
    GTEST_SKIP() << "OVMF or the firmware image is missing";
  }
  constexpr uint16_t INTERRUPT_LINE = 0x3C;
  constexpr uint16_t INTERRUPT_PIN = 0x3D;
  BoardBuilder B = SmallTwoDeviceBoard();
  B.Config8(0, 1, 0, INTERRUPT_PIN, 1).Config8(2, 0, 0, INTERRUPT_PIN, 1);
  FirmwareRun Run = RunFirmware(B.Build());
  ExpectCleanBoot(Run);
  ASSERT_GE(Run.Outcome.BoardAfter.size(), sizeof(BOARD_IMAGE));
  const BOARD_IMAGE *After = (const BOARD_IMAGE *)Run.Outcome.BoardAfter.data();
  for (uint32_t I = 0; I < After->FunctionCount; I++) {
    const BOARD_PCI_FUNCTION &F = After->Function[I];
    EXPECT_EQ(F.Config[INTERRUPT_LINE] != 0, F.Config[INTERRUPT_PIN] != 0)
        << (int)F.Bus << ":" << (int)F.Device << "." << (int)F.Function;
  }
}

std::vector<uint8_t> FileBytes(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// The discrete device is QEMU's standard VGA with a real option ROM, behind a real
// PCI Express root port: its ROM comes from the firmware's own PCI I/O handle. The
// board's configuration space (what the platform protocol answers) carries the IDs
// the scan follows; the real device answers only its PCI I/O.
TEST(FirmwareBoot, DiscreteOptionRomComesFromTheRealDevice) {
  const char *RomFile = "/usr/share/seabios/vgabios-stdvga.bin";
  if (!FirmwareAvailable() || !std::filesystem::exists(RomFile)) {
    GTEST_SKIP() << "OVMF, the harness image or the VGA ROM is missing";
  }
  constexpr uint8_t RootPort = 0x1C;
  std::vector<uint8_t> Rom = FileBytes(RomFile);
  BoardBuilder B;
  B.Device(0, 1, 0, 0x1002, 0x1636, 0x0300);
  B.Bridge(0, RootPort, 0, 0x1022, 1);
  B.Device(1, 0, 0, 0x1002, 0x73FF, 0x0300);
  B.Rom(1, 0, 0, Rom);
  B.Function(1, 0, 0).Flags |= BOARD_PCI_REAL_DEVICE;
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_INTEGRATED, 0, TableDevFn(1, 0)));
  B.Entry(1, MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_DISCRETE, TableDevFn(RootPort, 0),
                       TableDevFn(0, 0)));
  B.ConfigByte(18, 0xFF).ConfigByte(20, 0xFF);
  B.PlatformFlags(PLATFORM_FLAG_DISCRETE_ROM);
  std::vector<uint8_t> Board = B.Build();

  FirmwareOptions Options;
  Options.QemuArguments = {"-vga",    "none",
                           "-device", "pcie-root-port,id=rp1,bus=pcie.0,addr=0x1c,chassis=1",
                           "-device", std::string("VGA,bus=rp1,addr=0x0,romfile=") + RomFile};
  FirmwareRun Run = RunFirmware(Board, Options);
  ExpectCleanBoot(Run);
  ASSERT_TRUE(Run.Outcome.RomRecordHandedOver);
  ASSERT_EQ(Run.Outcome.RomRecord.size(), sizeof(DISPLAY_ROM_RECORD));
  DISPLAY_ROM_RECORD Record;
  std::memcpy(&Record, Run.Outcome.RomRecord.data(), sizeof(Record));
  EXPECT_NE(Record.ImageAddress, 0u);
  EXPECT_EQ(Record.ImageSize, Rom.size());
  EXPECT_NE(Record.Handle, 0u);
  ExpectSameAsHost(Run.Outcome, RunHostBoot(Board), true);
}

} // namespace
} // namespace df

namespace df {
namespace {

// Every PCD of the kit set, in the EDK2 worlds: the test platform sets them through EDK2's
// own PCD driver and the driver reads them back from it, so the subsystem IDs, the
// configuration-table bytes and the D3-cold word are the host world's.
// The DEBUG image prints a line for every decision, and a board with full tables makes a
// burst of them. The platform's debug print writes each to the serial port at once, as
// OVMF's debug library writes its own port (no buffer to fill, a bounded wait per byte):
// the boot must end as the host world's does, every line read back. In the EDK2 world's
// DEBUG build, which takes the DEBUG image from the kit, and in the dispatched world.
TEST(FirmwareBoot, ABurstOfDecisionLinesNeitherStallsNorFaultsTheBoot) {
#ifndef DF_EFI_IMAGE
  GTEST_SKIP() << "this configuration builds no firmware image";
#endif
  BoardFile Board = LoadBoardFile(std::string(DF_SOURCE_DIR) + "/tests/fixtures/boards/many-decisions.json");
  std::vector<uint8_t> Image = Board.Image();
  BootOutcome Host = RunHostBoot(Image);
  ASSERT_EQ(Host.DecisionEventsDropped, 0u);
  for (FirmwareWorld World : {FirmwareWorld::Edk2Debug, FirmwareWorld::Dispatched}) {
    SCOPED_TRACE(FirmwareWorldName(World));
    FirmwareOptions Options;
    Options.World = World;
    Options.Image = DriverImage::Debug;
    Options.QemuArguments = Board.QemuArguments;
    std::string Missing = FirmwareMissing(Options);
    if (!Missing.empty() && IsEdk2World(World) && Edk2SourceUnfetched(Options)) {
      continue;
    }
    ASSERT_EQ(Missing, "");
    FirmwareRun Run = RunFirmware(Image, Options);
    ExpectCleanBoot(Run);
    size_t Lines = 0;
    for (size_t At = Run.SerialLog.find(DECISION_LINE_MARK); At != std::string::npos;
         At = Run.SerialLog.find(DECISION_LINE_MARK, At + 1)) {
      Lines++;
    }
    EXPECT_EQ(Lines, Host.DecisionEvents.size());
    EXPECT_EQ(Run.Outcome.DecisionEventsDropped, 0u);
    std::vector<Difference> Found = CompareOutcomes(Host, Run.Outcome);
    EXPECT_TRUE(Found.empty()) << DescribeDifferences(Found);
    ::testing::Test::RecordProperty(std::string(FirmwareWorldName(World)) + "_decision_lines", (int)Lines);
  }
}

TEST(FirmwareBoot, EveryKitPcdReachesTheDriverThroughEdk2sPcdDriver) {
#ifndef DF_EFI_IMAGE
  GTEST_SKIP() << "this configuration builds no firmware image";
#endif
  BoardFile Board = LoadBoardFile(std::string(DF_SOURCE_DIR) + "/boards/d3-cold.json");
  constexpr uint32_t DISCRETE_SSID = 0x0C021002, COMPANION_SSID = 0x0B021002, CONFIG_VALUE = 0x12345678;
  Board.Builder.Pcd(PCD_D3_COLD_VALUE, 1)
      .Pcd(PCD_COMPANION_SUBSYSTEM_ID, COMPANION_SSID)
      .Pcd(PCD_DISCRETE_SUBSYSTEM_ID, DISCRETE_SSID)
      .Pcd(PCD_CONFIG_VALUE_650, CONFIG_VALUE);
  for (UINTN I = 0; I < 4; I++) {
    Board.Builder.Pcd(PCD_SNAPSHOT_FIRST + I, 0x0102030405060708ULL * (I + 1));
  }
  std::vector<uint8_t> Image = Board.Image();
  BootOutcome Host = RunHostBoot(Image);
  // The values are used, so equal outcomes say they arrived: both subsystem IDs written,
  // the D3-cold word set.
  auto Written = [](const BootOutcome &Outcome, uint64_t Value) {
    return std::any_of(Outcome.Trace.begin(), Outcome.Trace.end(), [&](const BOARD_TRACE_ENTRY &E) {
      return E.Op == TracePciWrite && E.Register == 0x4C && E.Value == Value;
    });
  };
  ASSERT_TRUE(Written(Host, DISCRETE_SSID));
  ASSERT_TRUE(Written(Host, COMPANION_SSID));
  for (FirmwareWorld World : {FirmwareWorld::Edk2, FirmwareWorld::Edk2Debug}) {
    FirmwareOptions Options;
    Options.World = World;
    Options.QemuArguments = Board.QemuArguments;
    std::string Missing = FirmwareMissing(Options);
    if (!Missing.empty() && Edk2SourceUnfetched(Options)) {
      GTEST_SKIP() << Missing;
    }
    ASSERT_TRUE(Missing.empty()) << Missing;
    FirmwareRun Run = RunFirmware(Image, Options);
    ExpectCleanBoot(Run);
    ExpectSameAsHost(Run.Outcome, Host);
    EXPECT_TRUE(Written(Run.Outcome, DISCRETE_SSID)) << FirmwareWorldName(World);
    for (const DISPLAY_PCD &Pcd : DISPLAY_PCDS) {
      std::string Line = "PCD " + std::to_string(Pcd.Token) + " of the kit's token space set to";
      EXPECT_NE(Run.SerialLog.find(Line), std::string::npos) << FirmwareWorldName(World) << ": " << Line;
    }
    ASSERT_EQ(Run.Outcome.Ssdts.size(), Host.Ssdts.size());
    for (size_t I = 0; I < Host.Ssdts.size(); I++) {
      EXPECT_EQ(Run.Outcome.Ssdts[I].Table, Host.Ssdts[I].Table) << Host.Ssdts[I].OemTableId;
    }
  }
}

} // namespace
} // namespace df
