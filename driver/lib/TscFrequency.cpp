// SPDX-License-Identifier: BSD-2-Clause-Patent
// The TSC frequency configuration table: installed when absent, refreshed in place
// when stale.
#include "Driver.h"

// Works out the TSC rate from CPUID and the P-state MSRs and shares it through a configuration
// table. TscFrequencyLibConstructor uses an installed table if it finds one, and otherwise
// computes a record and installs a copy. Either way mTscFrequencyRecord ends up holding this
// image's own copy. gST and gBS must be set before it runs.
TSC_FREQUENCY_RECORD mTscFrequencyRecord;

namespace {
constexpr UINT32 EXTENDED_FAMILY_MASK = 0x0FF00000;
constexpr UINT32 EXTENDED_FAMILY_NEW_ENCODING = 0x00B00000;
constexpr UINT32 BASE_FAMILY_MASK = 0x00000F00;
constexpr UINT32 PSTATE_INDEX_MASK = 7;
constexpr UINT64 NEW_FREQUENCY_MASK = 0xFFF;
constexpr UINT64 NEW_FREQUENCY_STEP_HZ = 5000000;
constexpr UINT64 FID_MASK = 0xFF;
constexpr UINT32 DID_SHIFT = 8;
constexpr UINT64 DID_MASK = 0x3F;
constexpr UINT32 FID_STEP_MHZ = 200;
constexpr UINT32 ROUND_MHZ = 100;
constexpr UINT64 HZ_PER_MHZ = 1000000;
static_assert(FID_MASK * FID_STEP_MHZ + ROUND_MHZ / 2 <= 0xFFFFFFFF, "the rounding sum fits 32 bits");
} // namespace

VOID ComputeTscFrequency(TSC_FREQUENCY_RECORD *Record) {
  UINT32 Edx = 0;
  Record->PowerFeatures = 0;
  AsmCpuid(CPUID_POWER_MANAGEMENT, NULL, NULL, NULL, &Edx);
  Record->PowerFeatures = Edx;

  UINT32 Signature = 0;
  AsmCpuid(CPUID_EXTENDED_SIGNATURE, &Signature, NULL, NULL, NULL);
  BOOLEAN NewEncoding = (Signature & BASE_FAMILY_MASK) == BASE_FAMILY_MASK &&
                        (Signature & EXTENDED_FAMILY_MASK) >= EXTENDED_FAMILY_NEW_ENCODING;

  Record->CurrentPstate = (UINT32)(AsmReadMsr64(MSR_PSTATE_STATUS) & PSTATE_INDEX_MASK);
  UINT32 Definition = (Record->PowerFeatures & POWER_FEATURE_INVARIANT_TSC) != 0
                          ? MSR_PSTATE_DEFINITION_0
                          : MSR_PSTATE_DEFINITION_0 + Record->CurrentPstate;
  Record->PstateDefinition = AsmReadMsr64(Definition);

  if (NewEncoding) {
    Record->TscFrequency = (Record->PstateDefinition & NEW_FREQUENCY_MASK) * NEW_FREQUENCY_STEP_HZ;
    return;
  }
  UINT32 Fid = (UINT32)(Record->PstateDefinition & FID_MASK);
  UINT32 Did = (UINT32)((Record->PstateDefinition >> DID_SHIFT) & DID_MASK);
  if (Did == 0) {
    Did = 1;
  }
  UINT32 Mhz = (Fid * FID_STEP_MHZ) / Did;
  // To the nearest 100 MHz, a half up; Mhz is at most 255 * 200, so the sum cannot wrap.
  UINT32 Rounded = (Mhz + ROUND_MHZ / 2) / ROUND_MHZ * ROUND_MHZ;
  Record->TscFrequency = (UINT64)Rounded * HZ_PER_MHZ;
}

// The runtime-services copy is always the one installed: a table in boot-services
// memory would dangle for its runtime readers once boot services end.
EFI_STATUS EFIAPI TscFrequencyLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = gBS; // read once: the global is read again after every call
  TSC_FREQUENCY_RECORD *Installed = NULL;
  if (!EFI_ERROR(GetSystemConfigurationTable(&gTscFrequencyTableGuid, (VOID **)&Installed)) &&
      Installed != NULL) {
    if ((Installed->PowerFeatures & POWER_FEATURE_INVARIANT_TSC) == 0 &&
        AsmReadMsr64(MSR_PSTATE_DEFINITION_0 + Installed->CurrentPstate) != Installed->PstateDefinition) {
      ComputeTscFrequency(Installed);
    }
    CopyMem(&mTscFrequencyRecord, Installed, sizeof(TSC_FREQUENCY_RECORD));
    return EFI_SUCCESS;
  }

  TSC_FREQUENCY_RECORD *BootRecord = NULL;
  BootServices->AllocatePool(EfiBootServicesData, sizeof(TSC_FREQUENCY_RECORD), (VOID **)&BootRecord);
  if (BootRecord == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ComputeTscFrequency(BootRecord);
  TSC_FREQUENCY_RECORD *RuntimeRecord = NULL;
  BootServices->AllocatePool(EfiRuntimeServicesData, sizeof(TSC_FREQUENCY_RECORD), (VOID **)&RuntimeRecord);
  if (RuntimeRecord == NULL) {
    BootServices->FreePool(BootRecord);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(&mTscFrequencyRecord, BootRecord, sizeof(TSC_FREQUENCY_RECORD));
  CopyMem(RuntimeRecord, &mTscFrequencyRecord, sizeof(TSC_FREQUENCY_RECORD));
  BootServices->InstallConfigurationTable((EFI_GUID *)&gTscFrequencyTableGuid, RuntimeRecord);
  BootServices->FreePool(BootRecord);
  return EFI_SUCCESS;
}
