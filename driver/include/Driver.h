// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's functions and module state, shared by its own files (and, in the host
// build, by the tests that call them directly).
#pragma once

#include "DataArea.h"
#include "DecisionTrace.h"
#include "DisplayContext.h"
#include "DisplayPcds.h"
#include "Guids.h"
#include "SsdtPatch.h"
#include "TscFrequency.h"

// ---- Module state --------------------------------------------------------------------
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern PCD_PROTOCOL *mPcdProtocol;
extern DEBUG_PRINT_PROTOCOL *mDebugPrintProtocol;
extern UINT8 mNotificationsRegistered;
extern UINT8 mPcdSnapshotDone;
extern UINT8 mDeviceScanDone;
extern UINT8 mReadyToBootDone;
extern TSC_FREQUENCY_RECORD mTscFrequencyRecord;

// Host build only: puts every module variable back to its load-time value, so each
// emulated boot starts like a fresh load of the image.
void DriverResetModuleState();

// PlatformFlags lives unaligned in a table the platform owns. A platform without a main
// table reads as all flags clear and drops writes, so no step ever dereferences NULL.
inline UINT32 ReadPlatformFlags(const PLATFORM_TABLE_PROTOCOL *This) {
  return This->MainTable != NULL ? This->MainTable->PlatformFlags : 0;
}
inline VOID WritePlatformFlags(PLATFORM_TABLE_PROTOCOL *This, UINT32 Flags) {
  if (This->MainTable != NULL) {
    This->MainTable->PlatformFlags = Flags;
  }
}

// ---- Post codes --------------------------------------------------------------------------
constexpr UINT32 POST_CODE_ENTRY_START = 0xC22;
constexpr UINT32 POST_CODE_ENTRY_DONE = 0xC23;
constexpr UINT32 POST_CODE_SCAN_START = 0xC24;
constexpr UINT32 POST_CODE_SCAN_DONE = 0xC25;
constexpr UINT32 POST_CODE_DECODE_START = 0xC26;
constexpr UINT32 POST_CODE_DECODE_DONE = 0xC27;
constexpr UINT32 POST_CODE_PUBLISH_START = 0xC28;
constexpr UINT32 POST_CODE_PUBLISH_DONE = 0xC29;

// ---- Entry and scheduling ------------------------------------------------------------------
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS DisplayFeatureDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI RegisterScanNotifications(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context);
VOID EFIAPI SnapshotDisplayPcds(EFI_EVENT Event, VOID *Context);

// ---- Device scan ---------------------------------------------------------------------------
VOID EFIAPI DisplayDeviceScan(EFI_EVENT Event, VOID *Context);
VOID CaptureDeviceConfig(PLATFORM_TABLE_PROTOCOL *This, UINT8 DepthCode, UINT8 DeviceBus,
                         const DISPLAY_DEVICE_ENTRY *Entry, PCI_ADDRESS *RootPortAddress,
                         PCI_ADDRESS *DeviceAddress, BRIDGE_REGISTERS *RootPortRegisters,
                         BRIDGE_REGISTERS *SecondBridgeRegisters, BRIDGE_REGISTERS *ThirdBridgeRegisters,
                         DEVICE_REGISTERS *DeviceRegisters);
UINT8 GetGpuFamily(UINT16 DeviceId);
VOID ApplyDiscreteGpuRegisterMask(DISPLAY_FEATURE_CONTEXT *Context);
VOID SendDiscreteGpuMailboxRequest(DISPLAY_FEATURE_CONTEXT *Context);
VOID UpdateDiscreteGpuRegister(DISPLAY_FEATURE_CONTEXT *Context);
VOID CaptureOptionRom(DISPLAY_FEATURE_CONTEXT *Context, UINTN Slot, UINTN *ImageAddress, UINTN *ImageSize);
VOID EnableLegacyVgaDecode(DISPLAY_FEATURE_CONTEXT *Context);
UINT32 EFIAPI DisplayOptionRomHook(OPTION_ROM_REQUEST *Request);
VOID EFIAPI DisableDiscreteIoDecode(EFI_EVENT Event, VOID *Context);
VOID EFIAPI DisableIntegratedIoDecode(EFI_EVENT Event, VOID *Context);

// ---- Ready-to-boot publication ----------------------------------------------------------------
VOID PublishDisplayAcpi(DISPLAY_FEATURE_CONTEXT *Context);
// What phase 1 of PublishDisplayAcpi hands to phases 2 and 3.
struct DISPLAY_PHASE_VALUES {
  UINT32 StartFlags; // PlatformFlags before the worker changed it
  UINT32 FinalFlags; // PlatformFlags after the index choice
  UINT32 ScanFlags;
  UINT8 IntegratedIndex; // 0..7, DEVICE_INDEX_NONE
  UINT8 DiscreteIndex;   // 0..7, DEVICE_INDEX_NONE
};
// Phase 1: fills DataArea and chooses the device indices. FALSE when the platform has
// no display configuration or device table; then nothing has been written.
BOOLEAN FillDisplayDataArea(DISPLAY_FEATURE_CONTEXT *Context, DISPLAY_DATA_AREA *DataArea,
                            DISPLAY_PHASE_VALUES *Values);
VOID ProgramSubsystemIds(DISPLAY_FEATURE_CONTEXT *Context, UINT32 PcdDiscreteSsid, UINT32 PcdCompanionSsid,
                         UINT32 StartFlags, UINT32 FinalFlags);
VOID InstallDisplaySsdts(DISPLAY_FEATURE_CONTEXT *Context, UINT8 IntegratedIndex, UINT8 DiscreteIndex,
                         UINT32 StartFlags, UINT32 FinalFlags);
UINT32 GetRootPortName(PLATFORM_TABLE_PROTOCOL *This, const DISPLAY_DEVICE_ENTRY *Entry);
UINT32 GetGpeMethodName(PLATFORM_TABLE_PROTOCOL *This, UINT8 Source);
BOOLEAN EFIAPI PatchDiscreteSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context);
BOOLEAN EFIAPI PatchIntegratedSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context);
BOOLEAN EFIAPI PatchD3ColdSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context);
BOOLEAN EFIAPI PatchOvtpSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context);
BOOLEAN EFIAPI PatchCnevSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context);
BOOLEAN EFIAPI PatchMuxSsdt(VOID *Reserved, UINT8 *Name, SSDT_PATCH_CONTEXT *Context);

constexpr UINT8 DEVICE_INDEX_NONE = 0xFF;

// ---- Library helpers and constructors ------------------------------------------------------------
VOID *ZeroMem(VOID *Buffer, UINTN Length);
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT64 AsmReadMsr64(UINT32 Index);
EFI_STATUS LocateProtocolInterface(const EFI_GUID *Protocol, VOID **Interface);
PCD_PROTOCOL *GetPcdProtocol();
EFI_STATUS GetSystemConfigurationTable(const EFI_GUID *TableGuid, VOID **Table);
VOID EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);
EFI_STATUS CreateReadyToBootEventEx(EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, EFI_EVENT *Event);
VOID EFIAPI EmptyNotify(EFI_EVENT Event, VOID *Context);
EFI_STATUS EFIAPI BootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ZelCfgPcdBufLibDxeConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI TscFrequencyLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID ComputeTscFrequency(TSC_FREQUENCY_RECORD *Record);

constexpr UINTN DEBUG_ERROR = 0x80000000;
constexpr UINTN DEBUG_INFO = 0x00000040;
