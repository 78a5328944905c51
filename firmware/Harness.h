// The firmware test harness: a UEFI application that plays the platform around the
// driver under real firmware. It reads one board from the boot volume, serves the
// board's platform protocols, runs the board's boot sequence with the driver loaded
// by the firmware's own LoadImage/StartImage, and reports what happened over the
// serial port as DF: lines (see Dump.cpp for the format).
#pragma once

#include "Board.h"
#include "BoardServices.h"
#include "DisplayContext.h"
#include "FirmwareUefi.h"
#include "Guids.h"

constexpr UINTN HARNESS_MAX_POOL = 256;
constexpr UINTN HARNESS_MAX_CALLS = 1024;
constexpr UINTN HARNESS_DETAIL_SIZE = 80;
constexpr UINTN HARNESS_MESSAGE_ARENA = 32768;
constexpr UINTN HARNESS_MAX_MESSAGES = 256;
constexpr UINTN HARNESS_MESSAGE_MAX = 512;
constexpr UINTN HARNESS_MAX_FAILURE = 160;
constexpr UINTN HARNESS_SNAPSHOT_TABLE_MAX = 256; // of the device table kept after each step

// Services the harness intercepts in the boot-services table while the driver is loaded.
enum HARNESS_SERVICE : UINT8 {
  ServiceAllocatePool,
  ServiceFreePool,
  ServiceCreateEvent,
  ServiceCreateEventEx,
  ServiceRegisterProtocolNotify,
  ServiceInstallProtocolInterface,
  ServiceLocateProtocol,
  ServiceLocateHandleBuffer,
  ServiceHandleProtocol,
  ServiceInstallConfigurationTable,
  ServiceSignalEvent,
  ServiceProtocolMember, // a member of a board protocol; Detail names it
};

struct HARNESS_POOL_BLOCK {
  VOID *Buffer;
  UINT64 Size;
  UINT32 MemoryType;
};

struct HARNESS_CALL {
  HARNESS_SERVICE Service;
  EFI_STATUS Status;
  CHAR8 Detail[HARNESS_DETAIL_SIZE];
};

struct HARNESS_SNAPSHOT {
  UINT8 Step;
  UINT32 PlatformFlags;
  BOOLEAN ContextPublished;
  UINT32 ScanFlags;
  UINT32 DeviceTableSize;
  UINT8 DeviceTable[HARNESS_SNAPSHOT_TABLE_MAX];
};

// A table handed to the ACPI table protocol, for the InstallSsdt record it belongs to.
struct HARNESS_PUBLISHED {
  UINT32 Record; // index into BOARD::Ssdt
  UINT8 *Table;  // harness copy
  UINTN Length;
  EFI_STATUS Status; // what InstallAcpiTable returned
};

struct HARNESS {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *St;
  EFI_BOOT_SERVICES *Bs;      // the live table, wrapped while the driver is loaded
  EFI_BOOT_SERVICES Original; // the firmware's own services
  BOOLEAN Wrapped;

  BOARD *Board;
  BOARD_IMAGE *Image;
  BOARD_IMAGE *Pristine; // the image as read, for the before/after comparison
  UINT8 *SsdtPack;
  UINTN SsdtPackSize;
  UINT8 *DriverFile;
  UINTN DriverFileSize;
  EFI_HANDLE BootDevice; // the volume the harness was loaded from
  UINT8 *OsCommandLine;  // ASCII; present when the host asks for the operating system
  UINTN OsCommandLineSize;

  EFI_HANDLE DriverHandle;
  UINT64 DriverBase;
  UINT64 DriverSize;
  BOOLEAN EntryRan;
  EFI_STATUS EntryStatus;
  BOOLEAN Ran;
  UINT32 OriginalRevision;
  UINT32 DriverRevision; // the system-table revision the driver saw

  // What the driver may see: protocols the board does not provide stay hidden from it
  // even when the firmware has them; PCI I/O is visible only as the board's instances,
  // and only once the board's sequence has installed them.
  UINT32 HiddenProtocols; // BOARD_HAS_* bits
  // The platform driver shows the firmware's own PCI I/O handles too, at the locations
  // the board does not describe, as on a real platform; the application hides them.
  BOOLEAN ShowFirmwarePciIo;
  BOOLEAN PciIoInstalled;
  UINTN PciIoHandleCount;
  EFI_HANDLE PciIoHandle[BOARD_MAX_FUNCTIONS];
  BOARD_PCI_IO PciIo[BOARD_MAX_FUNCTIONS];

  PCD_PROTOCOL Pcd;
  PCD_PROTOCOL *FirmwarePcd; // the firmware's instance, still serving its own modules
  // The firmware's PCD driver holds the kit's token space and serves the driver; the
  // platform sets the board's values there instead of answering itself.
  BOOLEAN FirmwareServesPcds;
  DEBUG_PRINT_PROTOCOL DebugPrint;
  DISPLAY_DATA_AREA *DataArea;
  DISPLAY_DATA_AREA_PROTOCOL DataAreaProtocol;
  DISPLAY_SCAN_TRIGGER_PROTOCOL Trigger;
  BOOLEAN TriggerInstalled;
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable;

  UINTN PoolCount;
  UINT32 PoolDropped;
  HARNESS_POOL_BLOCK Pool[HARNESS_MAX_POOL];
  UINTN CallCount;
  UINT32 CallsDropped;
  HARNESS_CALL Call[HARNESS_MAX_CALLS];

  UINTN MessageCount;
  UINTN MessageUsed;
  UINT32 MessagesDropped;
  UINT32 MessageOffset[HARNESS_MAX_MESSAGES];
  CHAR8 MessageArena[HARNESS_MESSAGE_ARENA];

  UINTN SnapshotCount;
  HARNESS_SNAPSHOT Snapshot[BOARD_MAX_STEPS];
  UINTN PublishedCount;
  HARNESS_PUBLISHED Published[BOARD_MAX_PUBLISHED_SSDTS];
  UINTN HookCount;
  UINT32 HookResult[BOARD_MAX_ROM_REQUESTS];
  UINT64 HookImage[BOARD_MAX_ROM_REQUESTS];

  CHAR8 Failure[HARNESS_MAX_FAILURE];
};

extern HARNESS gHarness;

// ---- Port I/O (the serial port, QEMU's fw_cfg) ----------------------------------------------------
inline VOID OutByte(UINT16 Port, UINT8 Value) {
  __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port));
}
inline VOID OutWord(UINT16 Port, UINT16 Value) {
  __asm__ volatile("outw %0, %1" : : "a"(Value), "Nd"(Port));
}
inline UINT8 InByte(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

// ---- Text -------------------------------------------------------------------------------------
// The board's debug-print formatting (BoardFormat), for the harness's own lines too.
UINTN EFIAPI PrintText(CHAR8 *Out, UINTN Size, const CHAR8 *Format, ...);
const CHAR8 *GuidName(const EFI_GUID *Guid);
VOID SetFailure(const CHAR8 *Text);

// ---- Serial report --------------------------------------------------------------------------
VOID SerialWrite(const CHAR8 *Text, UINTN Length);
VOID SerialText(const CHAR8 *Text);
VOID EFIAPI SerialPrint(const CHAR8 *Format, ...);
VOID DumpReport();

// ---- Boot services seen by the driver -----------------------------------------------------------
BOOLEAN IsDriverAddress(const VOID *ReturnAddress);
VOID WrapBootServices();
VOID UnwrapBootServices();
VOID FixTableCrc(EFI_TABLE_HEADER *Header);
EFI_STATUS RecordProtocolCall(BOARD *Board, const CHAR8 *Service, const VOID *Caller);

// ---- Platform components ----------------------------------------------------------------------
// Every protocol the board provides; the platform table protocol too unless the caller
// installs it later with InstallPlatformTable (the driver depends on it).
EFI_STATUS InstallPlatformProtocols(BOOLEAN WithPlatformTable);
EFI_STATUS InstallPlatformTable();
EFI_STATUS InstallBoardPciIo();
EFI_STATUS InstallScanTrigger();
VOID RunOptionRomHook();
EFI_STATUS SignalReadyToBoot();
DISPLAY_FEATURE_CONTEXT *FindDriverContext();

// ---- The board's boot sequence ------------------------------------------------------------------
// The test platform's state at its entry: its image, the system table, the firmware's own
// boot services (the driver's are wrapped later).
VOID StartTestPlatform(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Takes Size bytes read from the host as the board, with a pristine copy for the report's
// before/after comparison; NotABoard is the failure when they are no board image.
EFI_STATUS TakeBoardImage(UINT8 *Board, UINTN Size, const CHAR8 *NotABoard);
// The driver's image is loaded and about to start: its calls are told apart from here on,
// under the system-table revision of the board.
VOID PrepareForDriver(EFI_HANDLE Handle, const EFI_LOADED_IMAGE_PROTOCOL *Image);
// The state after a step, for the report.
VOID TakeSnapshot(UINT8 Step);
// Runs one step other than loading the driver; FALSE (with the failure set) for a step
// the harness does not know.
BOOLEAN RunPlatformStep(UINT8 Step);
// The system-table revision the board's firmware reports, while the driver is loaded.
VOID SetSystemTableRevision(UINT32 Revision);

// ---- QEMU's fw_cfg ------------------------------------------------------------------------------
// Finds a named fw_cfg file ("opt/..."); FALSE when QEMU gave none of that name.
BOOLEAN FwCfgFindFile(const CHAR8 *Name, UINT16 *Select, UINT32 *Size);
VOID FwCfgRead(UINT16 Select, VOID *Buffer, UINT32 Size);

// ---- The template file, when the platform runs inside the firmware volume -------------------------
// The BOARD_FIND_SSDT of the platform driver: the file's RAW sections, read once.
const UINT8 *FindVolumeSsdt(BOARD *Board, const EFI_GUID *FileGuid, UINT64 OemTableId, UINTN *Length,
                            const CHAR8 **Why, VOID *World);

// ---- Operating system ---------------------------------------------------------------------------
// Starts the kernel on the boot volume with the host's command line; returns only when
// it could not be started, after reporting why.
VOID StartOperatingSystem();
