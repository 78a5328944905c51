// UEFI and ACPI definitions that only the firmware harness needs: the boot volume's
// file system and the ACPI tables it reads back. Written from the public UEFI and
// ACPI specifications.
#pragma once

#include "Aml.h" // ACPI_TABLE_HEADER
#include "Uefi.h"

// ---- Simple file system and file protocol ---------------------------------------
struct EFI_FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                          const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 Position);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  VOID *Delete;
  EFI_FILE_READ Read;
  VOID *Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  VOID *GetInfo;
  VOID *SetInfo;
  VOID *Flush;
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8, "Open");
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32, "Read");
static_assert(offsetof(EFI_FILE_PROTOCOL, GetPosition) == 48, "GetPosition");
static_assert(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56, "SetPosition");

constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
// SetPosition to this value moves to the end of the file.
constexpr UINT64 EFI_FILE_POSITION_END = 0xFFFFFFFFFFFFFFFFULL;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_FILE_SYSTEM_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                               EFI_FILE_PROTOCOL **Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_OPEN_VOLUME OpenVolume;
};

constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// ---- Device paths --------------------------------------------------------------------------
constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr UINT8 DEVICE_PATH_TYPE_MEDIA = 0x04;
constexpr UINT8 DEVICE_PATH_SUBTYPE_FILE_PATH = 0x04;
constexpr UINT8 DEVICE_PATH_TYPE_END = 0x7F;
constexpr UINT8 DEVICE_PATH_SUBTYPE_END_ENTIRE = 0xFF;
constexpr UINTN DEVICE_PATH_NODE_HEADER_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// ---- ACPI tables read back through the configuration table ---------------------------
struct PACKED ACPI_RSDP {
  UINT8 Signature[8];
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
};
static_assert(offsetof(ACPI_RSDP, XsdtAddress) == 24, "XsdtAddress");
static_assert(sizeof(ACPI_RSDP) == 36, "ACPI_RSDP");

constexpr UINT8 ACPI_RSDP_REVISION_XSDT = 2; // the first revision with an XSDT address
