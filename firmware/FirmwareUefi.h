// SPDX-License-Identifier: BSD-2-Clause-Patent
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

// ---- Firmware volumes (UEFI PI specification) -----------------------------------------
// What the test platform needs when it runs as a DXE driver inside the firmware volume:
// reading a file's sections, telling the driver's image by its file GUID.
constexpr UINT8 EFI_SECTION_RAW = 0x19;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                const EFI_GUID *NameGuid, UINT8 SectionType,
                                                UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                                UINT32 *AuthenticationStatus);
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  VOID *ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  VOID *WriteFile;
  VOID *GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID *GetInfo;
  VOID *SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24, "ReadSection");
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48, "KeySize");
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80, "EFI_FIRMWARE_VOLUME2_PROTOCOL");

constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
// Installed by the PCI bus driver once it has enumerated the buses and installed PCI I/O.
constexpr EFI_GUID gEfiPciEnumerationCompleteProtocolGuid = {
    0x30CFE3E7, 0x3DE1, 0x4586, {0xBE, 0x20, 0xDE, 0xAB, 0xA1, 0xB3, 0xB7, 0x93}};

// A loaded image's file path names a firmware-volume file by this node.
constexpr UINT8 DEVICE_PATH_SUBTYPE_PIWG_FW_FILE = 0x06;
struct PACKED MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName) == 4, "FvFileName");
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "MEDIA_FW_VOL_FILEPATH_DEVICE_PATH");

// The driver's firmware file (kit/DisplayFeatureDxe.inf carries the same value).
constexpr EFI_GUID gDisplayFeatureDxeFileGuid = {
    0x82EC4654, 0x3F5F, 0x4640, {0xBF, 0x19, 0x8C, 0x45, 0x3A, 0x41, 0x23, 0x31}};

// The test platform's own firmware file (cmake/Fv.cmake), which also names the vendor node
// of its PCI I/O handles' device paths.
constexpr EFI_GUID gDfPlatformDxeFileGuid = {
    0x672C9B5F, 0xEEC8, 0x40AE, {0xB1, 0x6A, 0x74, 0x85, 0xAD, 0xC8, 0x27, 0xC8}};
