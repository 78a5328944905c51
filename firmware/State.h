// SPDX-License-Identifier: BSD-2-Clause-Patent
// The test platform's state, one record shared by its files: the firmware's own services,
// the board, what the driver may see, and everything the report will carry. Both forms
// of the platform (the harness application, the platform driver) keep it.
#pragma once

#include "Board.h"
#include "BoardServices.h"
#include "DisplayContext.h"
#include "FirmwareUefi.h"
#include "Guids.h"
#include "PciDevicePath.h"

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
  UINT8 PciIoPath[BOARD_MAX_FUNCTIONS][BOARD_PCI_PATH_MAX]; // each instance's device path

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
