// SPDX-License-Identifier: BSD-2-Clause-Patent
// PLATFORM_TABLE_PROTOCOL: the platform driver's services this driver calls, and the
// one hook it gives back. Members sit at fixed byte offsets; the gaps are members of
// the platform's that this driver never calls.
#pragma once

#include "Uefi.h"

// Maps the platform's table of function pointers onto a struct, so that each call goes through the
// pointer found at a fixed byte offset. The typedefs give the slots their signatures and calling
// convention. PCI, GPIO and table services take the protocol pointer as first argument; MMIO,
// post-code and copy services do not. Control runs the other way for OptionRomHook, which answers
// an OPTION_ROM_REQUEST through Image and its return value, and for the callback given to
// InstallSsdt.
struct PLATFORM_TABLE_PROTOCOL;
struct PLATFORM_MAIN_TABLE;
struct SSDT_PATCH_CONTEXT;

// The record the platform framework hands to OptionRomHook.
struct PACKED OPTION_ROM_REQUEST {
  UINT8 Reserved[48];
  UINT64 Image;       // out: address of the ROM image supplied
  // The device and function bits together are a PCI_DEVFN byte shifted left by 12. Bus 2, device
  // 3, function 1 gives 0x200000 | 0x18000 | 0x1000 = 0x219000.
  UINT32 PciAddress;  // bus bits 20..27, device 15..19, function 12..14
  UINT8 RequestFlags; // bit 0 must be set for the hook to act
  UINT8 Reserved2[3];
};
static_assert(offsetof(OPTION_ROM_REQUEST, Image) == 48, "Image");
static_assert(offsetof(OPTION_ROM_REQUEST, PciAddress) == 56, "PciAddress");
static_assert(offsetof(OPTION_ROM_REQUEST, RequestFlags) == 60, "RequestFlags");
constexpr UINT8 OPTION_ROM_REQUEST_ACT = 0x01;
// Zero means handled, the reverse of a BOOLEAN, so compare with these names instead of testing the
// result for truth.
constexpr UINT32 OPTION_ROM_HANDLED = 0;
constexpr UINT32 OPTION_ROM_NOT_HANDLED = 1;

typedef BOOLEAN(EFIAPI *SSDT_PATCH_CALLBACK)(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context);

typedef UINT32(EFIAPI *PLATFORM_MMIO_READ32)(UINTN Address);
typedef VOID(EFIAPI *PLATFORM_MMIO_WRITE32)(UINTN Address, UINT32 Value);
typedef VOID(EFIAPI *PLATFORM_MMIO_AND32)(UINTN Address, UINT32 AndMask);
// Mask and value are both UINT32, so swapped arguments still compile.
typedef VOID(EFIAPI *PLATFORM_MMIO_AND_THEN_OR32)(UINTN Address, UINT32 AndMask, UINT32 OrValue);
// Device and Function are separate numbers here. A packed TABLE_DEVFN or PCI_DEVFN has to be split
// with its own Device() and Function() first, as the two encodings place the bits differently.
typedef UINT8(EFIAPI *PLATFORM_PCI_READ8)(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device,
                                          UINT8 Function, UINT16 Register);
typedef UINT16(EFIAPI *PLATFORM_PCI_READ16)(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device,
                                            UINT8 Function, UINT16 Register);
typedef UINT32(EFIAPI *PLATFORM_PCI_READ32)(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device,
                                            UINT8 Function, UINT16 Register);
typedef VOID(EFIAPI *PLATFORM_PCI_WRITE8)(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device,
                                          UINT8 Function, UINT16 Register, UINT8 Value);
typedef VOID(EFIAPI *PLATFORM_PCI_WRITE32)(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device,
                                           UINT8 Function, UINT16 Register, UINT32 Value);
// The mask is 8 bits wide: ~PCI_COMMAND_IO_SPACE is computed as an int and narrows to 0xFE.
typedef VOID(EFIAPI *PLATFORM_PCI_AND8)(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device,
                                        UINT8 Function, UINT16 Register, UINT8 AndMask);
typedef VOID(EFIAPI *PLATFORM_PCI_OR8)(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device, UINT8 Function,
                                       UINT16 Register, UINT8 OrMask);
typedef VOID(EFIAPI *PLATFORM_POST_CODE)(UINT32 Code);
typedef VOID(EFIAPI *PLATFORM_SET_GPIO)(PLATFORM_TABLE_PROTOCOL *This, UINT32 Pin, UINT8 Value);
typedef VOID(EFIAPI *PLATFORM_STALL)(PLATFORM_TABLE_PROTOCOL *This, UINT32 Microseconds);
typedef UINT8(EFIAPI *PLATFORM_GET_GPE_NUMBER)(PLATFORM_TABLE_PROTOCOL *This, UINT8 Source);
// Takes no bus number, so device and function alone select the name. An ACPI name segment has four
// characters, which fit the UINT32 result.
typedef UINT32(EFIAPI *PLATFORM_GET_ACPI_DEVICE_NAME)(PLATFORM_TABLE_PROTOCOL *This, UINT8 Device,
                                                      UINT8 Function);
// The result is untyped, and the signature decides which struct to cast it to. WalkDeviceTable
// accepts a NULL table as empty; direct member access needs its own check.
typedef VOID *(EFIAPI *PLATFORM_GET_TABLE)(PLATFORM_TABLE_PROTOCOL *This, UINT32 Signature);
typedef VOID(EFIAPI *PLATFORM_COPY_MEMORY)(VOID *Destination, const VOID *Source, UINTN Length);
typedef EFI_STATUS(EFIAPI *PLATFORM_INSTALL_SSDT)(PLATFORM_TABLE_PROTOCOL *This, const EFI_GUID *FileGuid,
                                                  const UINT64 *OemTableId, SSDT_PATCH_CALLBACK Callback,
                                                  SSDT_PATCH_CONTEXT *Context);
// Receives neither the protocol nor a context pointer, so an implementation must reach its own
// state by other means.
typedef UINT32(EFIAPI *PLATFORM_OPTION_ROM_HOOK)(OPTION_ROM_REQUEST *Request);

struct PLATFORM_TABLE_PROTOCOL {
  VOID *Reserved0;
  // Can be NULL; ReadPlatformFlags and WritePlatformFlags check for that.
  PLATFORM_MAIN_TABLE *MainTable;
  // The number in a gap's name is its byte offset, and each slot is 8 bytes: 16 + 9 * 8 = 88,
  // where MmioRead32 must land. To name a member inside a gap, split the array and keep the total.
  VOID *Reserved16[9];
  PLATFORM_MMIO_READ32 MmioRead32;
  VOID *Reserved96[3];
  PLATFORM_MMIO_WRITE32 MmioWrite32;
  VOID *Reserved128[3];
  PLATFORM_MMIO_AND32 MmioAnd32;
  VOID *Reserved160[7];
  PLATFORM_MMIO_AND_THEN_OR32 MmioAndThenOr32;
  VOID *Reserved224[3];
  PLATFORM_PCI_READ8 PciRead8;
  PLATFORM_PCI_READ16 PciRead16;
  PLATFORM_PCI_READ32 PciRead32;
  PLATFORM_PCI_WRITE8 PciWrite8;
  VOID *Reserved280;
  PLATFORM_PCI_WRITE32 PciWrite32;
  PLATFORM_PCI_AND8 PciAnd8;
  VOID *Reserved304[2];
  PLATFORM_PCI_OR8 PciOr8;
  VOID *Reserved328[31];
  PLATFORM_POST_CODE PostCode;
  VOID *Reserved584[23];
  PLATFORM_SET_GPIO SetGpio;
  VOID *Reserved776[8];
  PLATFORM_STALL Stall;
  VOID *Reserved848[4];
  PLATFORM_GET_GPE_NUMBER GetGpeNumber;
  VOID *Reserved888[3];
  PLATFORM_GET_ACPI_DEVICE_NAME GetAcpiDeviceName;
  VOID *Reserved920[5];
  PLATFORM_GET_TABLE GetTable;
  VOID *Reserved968[9];
  PLATFORM_COPY_MEMORY CopyMemory;
  VOID *Reserved1048;
  PLATFORM_INSTALL_SSDT InstallSsdt;
  VOID *Reserved1064[5];
  PLATFORM_OPTION_ROM_HOOK OptionRomHook;
};
// A wrong gap length shifts every later member, so the first assert that fails points to the gap
// just before it.
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, MainTable) == 8, "MainTable");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, MmioRead32) == 88, "MmioRead32");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, MmioWrite32) == 120, "MmioWrite32");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, MmioAnd32) == 152, "MmioAnd32");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, MmioAndThenOr32) == 216, "MmioAndThenOr32");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, PciRead8) == 248, "PciRead8");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, PciRead16) == 256, "PciRead16");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, PciRead32) == 264, "PciRead32");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, PciWrite8) == 272, "PciWrite8");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, PciWrite32) == 288, "PciWrite32");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, PciAnd8) == 296, "PciAnd8");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, PciOr8) == 320, "PciOr8");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, PostCode) == 576, "PostCode");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, SetGpio) == 768, "SetGpio");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, Stall) == 840, "Stall");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, GetGpeNumber) == 880, "GetGpeNumber");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, GetAcpiDeviceName) == 912, "GetAcpiDeviceName");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, GetTable) == 960, "GetTable");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, CopyMemory) == 1040, "CopyMemory");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, InstallSsdt) == 1056, "InstallSsdt");
static_assert(offsetof(PLATFORM_TABLE_PROTOCOL, OptionRomHook) == 1104, "OptionRomHook");
