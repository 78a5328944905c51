// SPDX-License-Identifier: BSD-2-Clause-Patent
// The board model: one platform described completely, and the platform services this
// driver calls, answered from it. Freestanding (no library, no heap) so that the host
// emulator and the firmware test platform run the very same code over the same board.
//
// BOARD_IMAGE is the compact binary form of a board file: a fixed header of
// fixed-capacity arrays followed by an arena that holds tables and option ROMs. It has
// no pointers, so the host can write it to a file and the firmware test platform can
// read it back and use it as it is.
#pragma once

#include "DataArea.h"
#include "DisplayTables.h"
#include "PlatformTable.h"
#include "SsdtPatch.h"
#include "TscFrequency.h"

constexpr UINT32 BOARD_IMAGE_MAGIC = Signature32("DFBD");
constexpr UINT32 BOARD_IMAGE_VERSION = 1;

constexpr UINTN BOARD_MAX_FUNCTIONS = 48;
constexpr UINTN BOARD_MAX_MMIO = 24;
constexpr UINTN BOARD_MAX_MMIO_PHASES = 4;
constexpr UINTN BOARD_MAX_TABLES = 8;
constexpr UINTN BOARD_MAX_PCDS = 32;
constexpr UINTN BOARD_MAX_ACPI_NAMES = 32;
constexpr UINTN BOARD_MAX_CPUID = 8;
constexpr UINTN BOARD_MAX_MSR = 16;
constexpr UINTN BOARD_MAX_STEPS = 16;
constexpr UINTN BOARD_MAX_ROM_REQUESTS = 4;
constexpr UINTN BOARD_MAIN_TABLE_SIZE = 128;
constexpr UINTN BOARD_CONFIG_SPACE_SIZE = 256;

// A byte range of the arena; Size 0 means absent.
struct BOARD_BLOB {
  UINT32 Offset;
  UINT32 Size;
};

constexpr UINT8 BOARD_PCI_HAS_PCI_IO = 0x01;  // a PCI I/O instance is installed for it
constexpr UINT8 BOARD_PCI_REAL_DEVICE = 0x02; // firmware: the real QEMU device answers PCI I/O

struct BOARD_PCI_FUNCTION {
  UINT16 Segment;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 Flags;
  UINT16 Reserved;
  BOARD_BLOB Rom;         // the image PCI I/O's RomImage points at
  UINT64 RomSizeReported; // what PCI I/O's RomSize says (normally Rom.Size)
  UINT8 Config[BOARD_CONFIG_SPACE_SIZE];
};

// MMIO register behaviour. A plain register stores what is written and reads it back.
// A mailbox answers in phases: phase k applies after the k-th write; within a phase,
// reads before ReadsUntilReady return Value with bit 31 clear, later ones with it set.
enum BOARD_MMIO_KIND : UINT32 { BoardMmioPlain, BoardMmioMailbox };
struct BOARD_MMIO_PHASE {
  UINT32 ReadsUntilReady; // 0: ready at once; 0xFFFFFFFF: never
  UINT32 Value;
};
struct BOARD_MMIO_REGISTER {
  UINT64 Address;
  UINT32 Value;
  BOARD_MMIO_KIND Kind;
  UINT32 PhaseCount;
  UINT32 Reserved;
  BOARD_MMIO_PHASE Phase[BOARD_MAX_MMIO_PHASES];
};

struct BOARD_TABLE {
  UINT32 Signature;
  UINT32 Reserved;
  BOARD_BLOB Data;
};

struct BOARD_PCD {
  UINT32 Token;
  UINT32 Reserved;
  UINT64 Value;
};

struct BOARD_ACPI_NAME {
  UINT8 Device;
  UINT8 Function;
  UINT16 Reserved;
  UINT32 Name;
};

struct BOARD_CPUID {
  UINT32 Leaf;
  UINT32 Eax, Ebx, Ecx, Edx;
};

struct BOARD_MSR {
  UINT32 Index;
  UINT32 Reserved;
  UINT64 Value;
};

struct BOARD_ROM_REQUEST {
  UINT32 PciAddress;
  UINT8 RequestFlags;
  UINT8 Reserved[3];
};

// What happens, in order, around the driver: the boot sequence of this board.
enum BOARD_STEP : UINT8 {
  BoardStepEnd,
  BoardStepInstallPciIo, // install a PCI I/O instance for every BOARD_PCI_HAS_PCI_IO function
  BoardStepLoadDriver,   // constructors and entry
  BoardStepInstallTrigger,
  BoardStepOptionRomHook, // the framework calls OptionRomHook with each request
  BoardStepReadyToBoot,   // signal the ready-to-boot group
};

// Which protocols the platform provides.
constexpr UINT32 BOARD_HAS_PLATFORM_TABLE = 0x01;
constexpr UINT32 BOARD_HAS_PCD = 0x02;
constexpr UINT32 BOARD_HAS_EFI_PCD = 0x04;
constexpr UINT32 BOARD_HAS_DEBUG_PRINT = 0x08;
constexpr UINT32 BOARD_HAS_DATA_AREA = 0x10;
constexpr UINT32 BOARD_HAS_TSC_TABLE = 0x20; // a TSC record is installed before the driver loads
constexpr UINT32 BOARD_HAS_ALL = 0x1F;
constexpr UINT32 BOARD_NO_MAIN_TABLE = 0x40; // the platform protocol's MainTable is NULL

struct BOARD_IMAGE {
  UINT32 Magic;
  UINT32 Version;
  UINT32 TotalSize; // header and arena
  UINT32 SystemTableRevision;
  UINT32 Protocols;
  UINT8 DataAreaFill; // the data-area provider's fill pattern
  UINT8 Reserved[3];
  UINT8 MainTable[BOARD_MAIN_TABLE_SIZE];
  UINT32 FunctionCount;
  UINT32 MmioCount;
  UINT32 TableCount;
  UINT32 PcdCount;
  UINT32 AcpiNameCount;
  UINT32 CpuidCount;
  UINT32 MsrCount;
  UINT32 RomRequestCount;
  BOARD_PCI_FUNCTION Function[BOARD_MAX_FUNCTIONS];
  BOARD_MMIO_REGISTER Mmio[BOARD_MAX_MMIO];
  BOARD_TABLE Table[BOARD_MAX_TABLES];
  BOARD_PCD Pcd[BOARD_MAX_PCDS];
  BOARD_ACPI_NAME AcpiName[BOARD_MAX_ACPI_NAMES];
  UINT8 GpeNumber[256]; // GetGpeNumber(Source)
  BOARD_CPUID Cpuid[BOARD_MAX_CPUID];
  BOARD_MSR Msr[BOARD_MAX_MSR];
  BOARD_ROM_REQUEST RomRequest[BOARD_MAX_ROM_REQUESTS];
  UINT8 Step[BOARD_MAX_STEPS];
  TSC_FREQUENCY_RECORD TscRecord; // with BOARD_HAS_TSC_TABLE
  UINT32 ArenaSize;
  UINT32 Reserved2;
  // the arena follows
};
inline UINT8 *BoardArena(BOARD_IMAGE *Image) {
  return (UINT8 *)(Image + 1);
}

// ---- The trace ----------------------------------------------------------------------------
enum BOARD_TRACE_OP : UINT8 {
  TracePciRead,
  TracePciWrite,
  TracePciAnd,
  TracePciOr,
  TraceMmioRead,
  TraceMmioWrite,
  TraceMmioAnd,
  TraceMmioAndThenOr,
  TracePostCode,
  TraceSetGpio,
  TraceStall,
  TraceGetTable,
  TraceGetGpeNumber,
  TraceGetAcpiDeviceName,
  TraceCopyMemory,
  TraceInstallSsdt,
  TraceFault, // a read outside a table region or another misuse the model caught
};

struct BOARD_TRACE_ENTRY {
  BOARD_TRACE_OP Op;
  UINT8 Width; // bytes
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 Reserved;
  UINT16 Register;
  UINT64 Address; // MMIO address, table signature, copy destination, ...
  UINT64 Value;   // value read or written, mask, code, microseconds, ...
  UINT64 Extra;   // OR value, copy length, ...
  UINT64 Caller;  // return address inside the driver
  // Where the driver function that made the call was itself called from, so a call made
  // inside a record's method is charged to the function that called it; taken for the
  // hardware operations only (PCI writes, AND/OR, MMIO, GPIO, stalls), else 0 as when unknown.
  UINT64 OuterCaller;
};

// The return address of the call into the function that holds ReturnAddress (the driver
// function a platform function returns to), found on the current stack. Each world walks
// its own stack; NULL (or 0 back): unknown.
typedef UINT64 (*BOARD_OUTER_CALLER_HOOK)(UINT64 ReturnAddress);
extern BOARD_OUTER_CALLER_HOOK gBoardOuterCallerHook;

constexpr UINTN BOARD_TRACE_CAPACITY = 4096;
constexpr UINTN BOARD_MAX_PUBLISHED_SSDTS = 16;

// What InstallSsdt did with one template (platform/BoardSsdt.cpp): every call leaves a
// record, published or not. A patch is one run of bytes that one callback call changed.
constexpr UINTN BOARD_SSDT_SCRATCH_SIZE = 8192; // the largest template InstallSsdt accepts
constexpr UINTN BOARD_SSDT_NAME_SLACK = 32;     // a callback may touch Name[-1]..Name[31]
constexpr UINTN BOARD_SSDT_MAX_PATCHES = 48;
constexpr UINTN BOARD_SSDT_PATCH_BYTES = 32; // a longer run is split over several patches
constexpr UINTN BOARD_SSDT_ERROR_SIZE = 96;
struct BOARD_SSDT_PATCH {
  UINT32 Offset; // in the table
  UINT32 Length;
  UINT8 Before[BOARD_SSDT_PATCH_BYTES];
  UINT8 After[BOARD_SSDT_PATCH_BYTES];
};
struct BOARD_SSDT_RECORD {
  UINT64 OemTableId; // eight characters in memory order
  UINT32 Length;     // of the template; 0 when none was found
  UINT32 Published;  // 1 when PublishSsdt was called and succeeded
  EFI_STATUS Status; // what InstallSsdt returned
  UINT32 NameCount;  // names handed to the callback
  UINT32 PatchCount;
  UINT32 PatchesDropped;
  UINT32 Reserved;
  CHAR8 Error[BOARD_SSDT_ERROR_SIZE]; // why nothing was published; "" when it was
  // The patch context as the driver handed it over, before any callback changed it (the
  // report explains each word of it).
  UINT32 ContextGiven;
  SSDT_PATCH_CONTEXT Context;
  BOARD_SSDT_PATCH Patch[BOARD_SSDT_MAX_PATCHES];
};

struct BOARD;
// How a world publishes an SSDT that InstallSsdt has patched (host: keep it; firmware:
// the ACPI table protocol). The table bytes are the board's; copy what must outlive the call.
typedef EFI_STATUS (*BOARD_PUBLISH_SSDT)(BOARD *Board, const UINT8 *Table, UINTN Length, VOID *World);
// Where a world finds the template named by a firmware file and an OEM table ID, when it
// keeps them elsewhere than in SsdtTemplates (firmware: the file's sections in a firmware
// volume). Returns the table and its length, or NULL with Why set.
typedef const UINT8 *(*BOARD_FIND_SSDT)(BOARD *Board, const EFI_GUID *FileGuid, UINT64 OemTableId,
                                        UINTN *Length, const CHAR8 **Why, VOID *World);

// The runtime model: the protocol the driver sees (first, so This is the board), the
// board image it answers from, and what the driver did.
struct BOARD {
  PLATFORM_TABLE_PROTOCOL Protocol;
  BOARD_IMAGE *Image;
  VOID *TableAddress[BOARD_MAX_TABLES];  // where each table lives; the world may place them
  VOID *RomAddress[BOARD_MAX_FUNCTIONS]; // each function's option ROM, likewise; NULL: none
  UINT32 MmioReadCount[BOARD_MAX_MMIO];
  UINT32 MmioWriteCount[BOARD_MAX_MMIO];
  UINT64 StallMicroseconds;
  // While CopyMemory copies: the driver function that asked (a reach past a region inside
  // the copy is that function's; the copy's own frame may not unwind).
  UINT64 CopyCaller;
  const UINT8 *SsdtTemplates; // concatenated AML tables, each with its own length
  UINTN SsdtTemplatesSize;
  BOARD_FIND_SSDT FindSsdt; // NULL: SsdtTemplates, under gDisplaySsdtFileGuid
  BOARD_PUBLISH_SSDT PublishSsdt;
  VOID *World;
  UINT32 TraceCount;
  UINT32 TraceDropped;
  BOARD_TRACE_ENTRY Trace[BOARD_TRACE_CAPACITY];
  // InstallSsdt: one record a call, and the working copies of the table being patched
  // (the copy before each callback call shows what that call changed).
  UINT32 SsdtCount;
  UINT32 SsdtDropped;
  BOARD_SSDT_RECORD Ssdt[BOARD_MAX_PUBLISHED_SSDTS];
  UINT8 SsdtScratch[BOARD_SSDT_SCRATCH_SIZE + BOARD_SSDT_NAME_SLACK];
  UINT8 SsdtShadow[BOARD_SSDT_SCRATCH_SIZE + BOARD_SSDT_NAME_SLACK];
};

// Binds Board to Image (which must stay alive and writable) and fills the protocol.
// Tables default to their place in the arena. Returns FALSE for an image that is not
// well formed (bad magic, sizes, offsets out of the arena).
BOOLEAN BoardInitialize(BOARD *Board, BOARD_IMAGE *Image);
// The board whose MMIO, PostCode and CopyMemory members answer (they take no This).
extern BOARD *gBoard;

BOARD_PCI_FUNCTION *BoardFindFunction(BOARD *Board, UINT8 Bus, UINT8 Device, UINT8 Function);
UINT64 BoardPcdValue(const BOARD *Board, UINTN Token, BOOLEAN *Found);
VOID BoardTrace(BOARD *Board, const BOARD_TRACE_ENTRY &Entry);
// InstallSsdt over the board's template set (platform/BoardSsdt.cpp).
EFI_STATUS EFIAPI BoardInstallSsdt(PLATFORM_TABLE_PROTOCOL *This, const EFI_GUID *FileGuid,
                                   const UINT64 *OemTableId, SSDT_PATCH_CALLBACK Callback,
                                   SSDT_PATCH_CONTEXT *Context);
