// SPDX-License-Identifier: BSD-2-Clause-Patent
// TSC_FREQUENCY_RECORD: the shared configuration table with the processor's TSC rate.
#pragma once

#include "Uefi.h"

struct PACKED TSC_FREQUENCY_RECORD {
  UINT64 TscFrequency;     // Hz
  UINT64 PstateDefinition; // raw P-state definition MSR
  UINT32 CurrentPstate;    // bits 0..2 of the P-state status MSR
  UINT32 PowerFeatures;    // CPUID 0x80000007 EDX
};
static_assert(sizeof(TSC_FREQUENCY_RECORD) == 24, "TSC_FREQUENCY_RECORD");
static_assert(offsetof(TSC_FREQUENCY_RECORD, PstateDefinition) == 8, "PstateDefinition");
static_assert(offsetof(TSC_FREQUENCY_RECORD, CurrentPstate) == 16, "CurrentPstate");
static_assert(offsetof(TSC_FREQUENCY_RECORD, PowerFeatures) == 20, "PowerFeatures");

constexpr UINT32 CPUID_EXTENDED_SIGNATURE = 0x80000001;
constexpr UINT32 CPUID_POWER_MANAGEMENT = 0x80000007;
constexpr UINT32 POWER_FEATURE_INVARIANT_TSC = 1u << 8;
constexpr UINT32 MSR_PSTATE_STATUS = 0xC0010063;
constexpr UINT32 MSR_PSTATE_DEFINITION_0 = 0xC0010064;
