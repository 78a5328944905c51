// SPDX-License-Identifier: BSD-2-Clause-Patent
// UEFI base definitions used by the driver and by the worlds around it, written
// from the public UEFI specification. Only fixed-width types: the firmware build
// is LLP64 and the host build LP64, so nothing here may depend on `long`.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Describes the binary interface between the driver and UEFI firmware: fixed-width types, status
// codes, and structs of function pointers whose member order is the contract. Control starts at
// EFI_SYSTEM_TABLE, whose BootServices pointer leads to LocateProtocol and HandleProtocol; these
// return interfaces such as EFI_PCI_IO_PROTOCOL through a VOID pointer the caller types. EFIAPI
// puts the Microsoft x64 calling convention on the firmware entry points, whatever the compiler's
// default is. Many members are VOID * merely to keep their slot, and the static_asserts stop the
// build when an edit shifts a checked offset.
#define EFIAPI __attribute__((ms_abi))
// Removes padding between members and lowers the struct's alignment to 1, so a pointer taken to a
// wider member may be misaligned; read such a member through the struct or copy it out.
#define PACKED __attribute__((packed))
// A constant table is declared alignas(alignof(ITS_ENTRY)): the compiler would otherwise
// start every array of 16 bytes or more on a 16-byte boundary, padding the image for
// nothing (no table is read with vector loads). The driver's own lookup tables are packed
// for the same reason; x86 reads their unaligned fields as fast.
// OUT_OF_LINE keeps a function whole where one copy costs the image less than the copies
// the compiler would inline. It is for functions that make no platform call a report
// charges to its caller (writes, MMIO, GPIO, stalls) and read no platform table, so no
// caller column and no fault's function name changes with it; both builds keep it alike.
#define OUT_OF_LINE __attribute__((noinline))

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
// Native width is fixed at 64 bits rather than taken from a compiler type; the pointer-size
// assertion below guards the assumption that a UINTN and a pointer are equally wide.
typedef uint64_t UINTN;
typedef int64_t INTN;
// Plain char may be signed, so a byte of 0x80 or more sign-extends when widened; this is why
// Signature32 and Signature64 cast to UINT8 before they shift.
typedef char CHAR8;
// char16_t is two bytes in both builds and matches u"" literals, whereas wchar_t is four bytes on
// an LP64 host.
typedef char16_t CHAR16;
// One byte, not C++ bool: firmware may hand back a nonzero value other than 1, so test against
// zero rather than comparing with TRUE.
typedef UINT8 BOOLEAN;
typedef void VOID;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

static_assert(sizeof(void *) == 8, "x86-64 only");

typedef UINTN EFI_STATUS;
// Handles and events are both plain VOID pointers, so the compiler accepts one in place of the
// other; the argument order of the calls below has to be checked by eye.
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
// An integer, not a pointer: AllocatePages fills one in, and the caller casts it before touching
// the memory.
typedef UINT64 EFI_PHYSICAL_ADDRESS;

// A System V va_list describes saved registers, while the Microsoft one is a plain pointer walking
// the argument slots. Firmware that receives a list, as DEBUG_PRINT_PROTOCOL does, expects the
// latter, so the native va_list cannot be substituted on the host.
typedef __builtin_ms_va_list VA_LIST;
// Valid only inside a variadic function that is itself EFIAPI, because the builtin relies on that
// convention's argument layout.
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
// Type must be the promoted type: a UINT8 or UINT16 argument arrives as int, so fetch it as a
// 32-bit value and narrow it afterwards.
#define VA_ARG(Marker, Type) __builtin_va_arg(Marker, Type)
#define VA_END(Marker) __builtin_ms_va_end(Marker)

// The first three fields are integers, so they lie in memory low byte first, while Data4 is a byte
// sequence in written order. Alignment is 4, not 8.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID");

// The sixteen bytes alike, compared as two 64-bit words (EFI_GUID has no padding).
inline bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) {
  // Copying into locals avoids reading a 4-byte-aligned struct through a UINT64 pointer, which
  // would break both alignment and aliasing rules; the compiler can reduce the copies to plain
  // loads.
  UINT64 Left[2];
  UINT64 Right[2];
  __builtin_memcpy(Left, &A, sizeof(Left));
  __builtin_memcpy(Right, &B, sizeof(Right));
  return Left[0] == Right[0] && Left[1] == Right[1];
}

// ---- Status codes ---------------------------------------------------------
constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ULL;
// The top bit marks an error and the rest is the code: EncodeError(14), which is EFI_NOT_FOUND,
// gives 0x800000000000000E.
constexpr EFI_STATUS EncodeError(UINTN Code) {
  return EFI_ERROR_BIT | Code;
}
// Warnings leave the top bit clear, so EFI_ERROR is false for them. A caller that must tell a
// warning from full success has to compare with EFI_SUCCESS.
constexpr EFI_STATUS EncodeWarning(UINTN Code) {
  return Code;
}
// Reads the top bit as a sign, which works because INTN is exactly as wide as EFI_STATUS;
// narrowing a status to 32 bits first would lose the error mark.
constexpr bool EFI_ERROR(EFI_STATUS Status) {
  return (INTN)Status < 0;
}

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EncodeError(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EncodeError(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EncodeError(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EncodeError(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EncodeError(5);
constexpr EFI_STATUS EFI_NOT_READY = EncodeError(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EncodeError(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EncodeError(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EncodeError(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EncodeError(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EncodeError(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EncodeError(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EncodeError(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EncodeError(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EncodeError(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EncodeError(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EncodeError(17);
constexpr EFI_STATUS EFI_TIMEOUT = EncodeError(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EncodeError(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EncodeError(20);
constexpr EFI_STATUS EFI_ABORTED = EncodeError(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = EncodeError(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = EncodeError(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EncodeError(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EncodeError(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EncodeError(26);
constexpr EFI_STATUS EFI_CRC_ERROR = EncodeError(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = EncodeError(28);
// The numbering jumps from 28 to 31; EfiStatusName fills 29 and 30 with placeholders so that its
// table still lines up with the codes.
constexpr EFI_STATUS EFI_END_OF_FILE = EncodeError(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EncodeError(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = EncodeError(33);

constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = EncodeWarning(1);
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = EncodeWarning(2);
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = EncodeWarning(3);
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = EncodeWarning(4);
constexpr EFI_STATUS EFI_WARN_STALE_DATA = EncodeWarning(5);

// The text "%r" prints for a status.
constexpr const CHAR8 *EfiStatusName(EFI_STATUS Status) {
  // Indexed by the error code, so the order must follow the constants above and a new code needs
  // its text at exactly its own index. Entry 0 is reached only by a bare EFI_ERROR_BIT with no
  // code.
  constexpr const CHAR8 *Errors[] = {"Success",          "Load Error",           "Invalid Parameter",
                                     "Unsupported",      "Bad Buffer Size",      "Buffer Too Small",
                                     "Not Ready",        "Device Error",         "Write Protected",
                                     "Out of Resources", "Volume Corrupt",       "Volume Full",
                                     "No Media",         "Media changed",        "Not Found",
                                     "Access Denied",    "No Response",          "No mapping",
                                     "Time out",         "Not started",          "Already started",
                                     "Aborted",          "ICMP Error",           "TFTP Error",
                                     "Protocol Error",   "Incompatible Version", "Security Violation",
                                     "CRC Error",        "End of Media",         "Reserved (29)",
                                     "Reserved (30)",    "End of File",          "Invalid Language",
                                     "Compromised Data"};
  // Entry 0 serves EFI_SUCCESS itself, since a zero status has no error bit and takes the path
  // past the if.
  constexpr const CHAR8 *Warnings[] = {"Success",
                                       "Warning Unknown Glyph",
                                       "Warning Delete Failure",
                                       "Warning Write Failure",
                                       "Warning Buffer Too Small",
                                       "Warning Stale Data"};
  if (EFI_ERROR(Status)) {
    // Stripping the top bit leaves the index: EFI_NOT_FOUND becomes 14 and prints "Not Found". The
    // table holds 34 entries, so code 34 and above, vendor-defined codes included, falls to
    // "Unknown Error" instead of reading past the end.
    UINTN Code = Status & ~EFI_ERROR_BIT;
    return Code < sizeof(Errors) / sizeof(Errors[0]) ? Errors[Code] : "Unknown Error";
  }
  // Statuses 0 to 5 have a text; 6 and above, without the error bit, give "Unknown Warning".
  return Status < sizeof(Warnings) / sizeof(Warnings[0]) ? Warnings[Status] : "Unknown Warning";
}

// ---- Task priority levels, memory types, events ----------------------------
constexpr EFI_TPL TPL_APPLICATION = 4;
// A larger number is more urgent: code running at a level holds back event notifications of that
// level and below until the level drops again.
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// The values are implied by position from 0, so an enumerator inserted or reordered would change
// the number passed to AllocatePages and AllocatePool for the ones after it.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  // The operating system may reuse reclaim memory once it has read the ACPI tables, but must
  // preserve the NVS type that follows; boot services memory is given up when boot services end.
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  // A bound, not a type to allocate with: it equals 15, the number of types before it.
  EfiMaxMemoryType
};
// The type is passed to firmware as a 32-bit argument and sits twice, side by side, in
// EFI_LOADED_IMAGE_PROTOCOL, so another width would break both.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4, "enum width");

constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// This and the next are complete type values rather than flags to add: 0x201 already contains
// EVT_NOTIFY_SIGNAL, and 0x60000202 contains that bit and EVT_RUNTIME.
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;

// Context is the pointer given when the event was created. Firmware keeps the pointer and not what
// it points at, so the object must live as long as the event.
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };
// Selects which LocateHandle arguments count: ByProtocol uses the GUID, ByRegisterNotify uses the
// registration token as SearchKey, and AllHandles needs neither.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };
// Decides how AllocatePages reads the address passed in: ignored for any pages, the highest
// acceptable address for the maximum, or the exact place wanted.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };
enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };
enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

// ---- Tables -----------------------------------------------------------------
struct EFI_TABLE_HEADER {
  // CRC32 covers HeaderSize bytes of the whole table, computed with the CRC32 field itself set to
  // zero, so replacing a table member means computing it again.
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER");

// Stored so that memory order spells the text: the low byte, 0x49, is the first character, I, the
// same convention as Signature64.
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;     // "IBI SYST"
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;    // "BOOTSERV"
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL; // "RUNTSERV"
// Major version in the high half, minor in the low, so revisions compare as plain numbers: 2.70 is
// 0x00020046, above 0x00020000 for 2.00.
constexpr UINT32 EFI_2_00_SYSTEM_TABLE_REVISION = (2 << 16) | 0;
constexpr UINT32 EFI_2_70_SYSTEM_TABLE_REVISION = (2 << 16) | 70;

// One GUID and pointer pair of the array in the system table. No end marker exists, so a search
// must stop at NumberOfTableEntries.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE");

// The header of one path node. Length is two bytes, low byte first, because nodes follow each
// other unaligned; it counts these four header bytes too, so {0x0C, 0x00} means 8 bytes of data
// follow.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_RESET)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended);
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  VOID *TestString, *QueryMode, *SetMode, *SetAttribute, *ClearScreen, *SetCursorPosition, *EnableCursor,
      *Mode;
};
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8, "OutputString");

typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID *ResetData);
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // The ten untyped slots from here keep ResetSystem at its place: 24 bytes of header plus 10
  // times 8 is 104, as asserted below.
  VOID *GetTime, *SetTime, *GetWakeupTime, *SetWakeupTime;
  VOID *SetVirtualAddressMap, *ConvertPointer;
  VOID *GetVariable, *GetNextVariableName, *SetVariable;
  VOID *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  VOID *UpdateCapsule, *QueryCapsuleCapabilities, *QueryVariableInfo;
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104, "ResetSystem");

struct EFI_BOOT_SERVICES;
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes of padding follow, since the next handle needs 8-byte alignment; the offset
  // assertions depend on that natural layout, so this struct must not be PACKED.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Count and array pointer belong together; installing a configuration table may change both, so
  // read them afresh rather than keeping copies.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32, "FirmwareRevision");
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "RuntimeServices");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "BootServices");
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104, "NumberOfTableEntries");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "ConfigurationTable");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE");

// Returns the level that was in force, which the caller must hand to RestoreTPL; nested raises are
// undone in reverse order.
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
// Pages counts 4 KiB units, and Memory is both input and output, its input meaning set by Type.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID *NotifyContext, EFI_EVENT *Event);
// TriggerTime is in units of 100 ns, so 10 ms is 100000.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
// Handle is read and written: pointing it at a null handle asks firmware to create a new one and
// store it there.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *OldInterface, VOID *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
// The token written to Registration is what LocateHandle later takes as SearchKey to find handles
// that are new since the last look.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(EFI_GUID *Protocol, EFI_EVENT Event,
                                                         VOID **Registration);
// BufferSize is in bytes, not handles: 24 means three. When the buffer is too small the call fails
// with EFI_BUFFER_TOO_SMALL and stores the size needed.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                              VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
// Firmware records the pointer only, so the table must stay in memory that outlives its readers; a
// null Table removes the entry for the GUID.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(EFI_GUID *Guid, VOID *Table);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                              UINT32 Attributes);
// Unlike LocateHandle, this counts handles and allocates the array itself; the caller releases it
// with FreePool.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
// Size comes before Value, the reverse of memset; both are integers, so swapped arguments would
// compile.
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
// EventGroup ties the event to a GUID such as gEfiEventReadyToBootGuid; signalling the group
// notifies every event in it.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext,
                                                const EFI_GUID *EventGroup, EFI_EVENT *Event);

// Firmware fills this table and the driver calls through it by offset, so members may be given a
// type but never moved or removed. The entries are usable only until boot services are exited.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  VOID *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // An empty slot that must stay: without it RegisterProtocolNotify and all that follows would
  // move down 8 bytes.
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  VOID *LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  VOID *Exit;
  VOID *UnloadImage;
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  VOID *ConnectController;
  VOID *DisconnectController;
  EFI_OPEN_PROTOCOL OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  VOID *InstallMultipleProtocolInterfaces;
  VOID *UninstallMultipleProtocolInterfaces;
  EFI_CALCULATE_CRC32 CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24, "RaiseTPL");
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64, "AllocatePool");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 72, "FreePool");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80, "CreateEvent");
static_assert(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104, "SignalEvent");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128, "InstallProtocolInterface");
static_assert(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 136, "ReinstallProtocolInterface");
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152, "HandleProtocol");
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168, "RegisterProtocolNotify");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192, "InstallConfigurationTable");
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200, "LoadImage");
static_assert(offsetof(EFI_BOOT_SERVICES, StartImage) == 208, "StartImage");
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 248, "Stall");
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280, "OpenProtocol");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312, "LocateHandleBuffer");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320, "LocateProtocol");
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 344, "CalculateCrc32");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368, "CreateEventEx");
// 24 bytes of header and 44 pointers of 8 bytes make 376.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376, "EFI_BOOT_SERVICES");

// ---- Loaded image (the harness reads its own and the driver's) -------------
struct EFI_LOADED_IMAGE_PROTOCOL {
  // Padded to 8 bytes before ParentHandle, as LoadOptionsSize is before LoadOptions; ImageBase
  // reaches offset 64 only with both gaps.
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "ImageBase");

// ---- PCI I/O ----------------------------------------------------------------
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  // Each value is the base-2 logarithm of the access size: 1 << EfiPciIoWidthUint32 is 4 bytes.
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
};

struct EFI_PCI_IO_PROTOCOL;
// Offset is in bytes but Count is in units of Width, so Buffer must hold Count << Width bytes: two
// Uint32 reads fill 8.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                                       UINTN Count, VOID *Buffer);
// The four results are full UINTNs; passing the address of a narrower variable would let firmware
// write past it.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION)(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment,
                                                             UINTN *Bus, UINTN *Device, UINTN *Function);
// What a function decodes and how, by operation: the firmware's own drivers and boot
// manager enable a device through this member before they use it.
enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  // Get and Supported report through Result, while Set, Enable and Disable act on the Attributes
  // mask; Enable adds bits to those in force, where Set replaces them.
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
};
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_ATTRIBUTES)(EFI_PCI_IO_PROTOCOL *This,
                                                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                                           UINT64 Attributes, UINT64 *Result);
// These bits combine by OR but are not the command register's: I/O, memory and bus master are
// 0x0700 here, against 0x07 for the PCI_COMMAND_ values.
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO = 0x0001;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_ISA_IO = 0x0002;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO = 0x0004;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY = 0x0008;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_IO = 0x0010;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO = 0x0020;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO = 0x0040;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE = 0x0080;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IO = 0x0100;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY = 0x0200;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_BUS_MASTER = 0x0400;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED = 0x0800;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE = 0x1000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE = 0x2000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM = 0x4000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE = 0x8000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_ISA_IO_16 = 0x10000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16 = 0x20000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 = 0x40000;

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};
// Same two-pointer shape as the configuration pair, left untyped; it takes up the 16 bytes each
// that put Pci at offset 48.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  VOID *Read;
  VOID *Write;
};
struct EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  // Size in bytes of the ROM copy at RomImage; it may span several images, which
  // OPTION_ROM_SINGLE_IMAGE_MAX is there to tell.
  UINT64 RomSize;
  VOID *RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48, "Pci");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112, "GetLocation");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 120, "Attributes");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144, "RomSize");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 152, "RomImage");
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160, "EFI_PCI_IO_PROTOCOL");

// ---- PCD ---------------------------------------------------------------------------
// Both getter families: by local token number, and by token space and token number (the
// Ex members), which is how a binary module reaches PCDs a platform build declares.
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_SIZE)(UINTN TokenNumber);
// Guid names the token space, so the same token number under another GUID is another PCD. The
// getters return the bare value with no status, so a caller cannot learn of a failure from the
// result.
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET_EX_8)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET_EX_16)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET_EX_32)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET_EX_64)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_EX_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_EX_SIZE)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_8)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_16)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_32)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_64)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
// SizeOfBuffer is read as the length of Buffer and may be written back, so pass a variable and not
// a shared constant.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                        UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                        BOOLEAN Value);
// The next token of a token space after *TokenNumber (0: the first); EFI_NOT_FOUND past the last.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);
// Takes a pointer to the GUID pointer and advances it; a null GUID pointer starts at the first
// token space.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE)(const EFI_GUID **Guid);
struct PCD_PROTOCOL {
  VOID *SetSku;
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_SIZE GetSize;
  PCD_PROTOCOL_GET_EX_8 Get8Ex;
  PCD_PROTOCOL_GET_EX_16 Get16Ex;
  PCD_PROTOCOL_GET_EX_32 Get32Ex;
  PCD_PROTOCOL_GET_EX_64 Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE GetSizeEx;
  // Six pointers, 48 bytes, standing between GetSizeEx and Set8Ex; they carry Set8Ex from offset
  // 120 to the asserted 168.
  VOID *Set[6]; // by local token number, unused here
  PCD_PROTOCOL_SET_EX_8 Set8Ex;
  PCD_PROTOCOL_SET_EX_16 Set16Ex;
  PCD_PROTOCOL_SET_EX_32 Set32Ex;
  PCD_PROTOCOL_SET_EX_64 Set64Ex;
  PCD_PROTOCOL_SET_EX_POINTER SetPtrEx;
  PCD_PROTOCOL_SET_EX_BOOLEAN SetBoolEx;
  VOID *CallbackOnSet;
  VOID *CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
};
static_assert(offsetof(PCD_PROTOCOL, Get8) == 8, "Get8");
static_assert(offsetof(PCD_PROTOCOL, Get32) == 24, "Get32");
static_assert(offsetof(PCD_PROTOCOL, Get64) == 32, "Get64");
static_assert(offsetof(PCD_PROTOCOL, GetBool) == 48, "GetBool");
static_assert(offsetof(PCD_PROTOCOL, Get8Ex) == 64, "Get8Ex");
static_assert(offsetof(PCD_PROTOCOL, Get32Ex) == 80, "Get32Ex");
static_assert(offsetof(PCD_PROTOCOL, Get64Ex) == 88, "Get64Ex");
static_assert(offsetof(PCD_PROTOCOL, GetBoolEx) == 104, "GetBoolEx");
static_assert(offsetof(PCD_PROTOCOL, Set8Ex) == 168, "Set8Ex");
static_assert(offsetof(PCD_PROTOCOL, Set32Ex) == 184, "Set32Ex");
static_assert(offsetof(PCD_PROTOCOL, SetBoolEx) == 208, "SetBoolEx");
static_assert(offsetof(PCD_PROTOCOL, GetNextToken) == 232, "GetNextToken");
static_assert(sizeof(PCD_PROTOCOL) == 248, "PCD_PROTOCOL");

// ---- Debug print ----------------------------------------------------------------
typedef VOID(EFIAPI *DEBUG_PRINT_PROTOCOL_PRINT)(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);
struct DEBUG_PRINT_PROTOCOL {
  // Takes a prepared VA_LIST instead of variable arguments, so the caller wraps it in its own
  // EFIAPI variadic function with VA_START and VA_END around the call.
  DEBUG_PRINT_PROTOCOL_PRINT Print;
};

// ---- ACPI table protocol (the firmware test platform publishes through it) -----
struct EFI_ACPI_TABLE_PROTOCOL;
// AcpiTableBufferSize has to agree with the length in the table's own header; TableKey receives
// the key by which the table can later be uninstalled.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This,
                                                              VOID *AcpiTableBuffer,
                                                              UINTN AcpiTableBufferSize, UINTN *TableKey);
struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  VOID *UninstallAcpiTable;
};
