// SPDX-License-Identifier: BSD-2-Clause-Patent
// SSDT_PATCH_CONTEXT: the values one display SSDT's patch callback needs, in one of
// five layouts of named words.
#pragma once

#include "Signature.h"
#include "Uefi.h"

constexpr UINTN SSDT_PATCH_CONTEXT_WORDS = 36;
struct SSDT_PATCH_CONTEXT {
  UINT32 Word[SSDT_PATCH_CONTEXT_WORDS];
};
static_assert(sizeof(SSDT_PATCH_CONTEXT) == 144, "SSDT_PATCH_CONTEXT");

// Discrete layout.
enum DISCRETE_SSDT_WORD : UINTN { DiscreteRootPortNameWord = 0, PowerResourcesEnabledWord = 1 };
// Integrated layout.
enum INTEGRATED_SSDT_WORD : UINTN {
  IntegratedDiscreteRootPortNameWord = 0,
  RomMethodEnabledWord = 1,
  IntegratedRootPortNameWord = 2,
};
// D3-cold layout.
enum D3COLD_SSDT_WORD : UINTN {
  D3RootPortNameWord = 0,
  D3ColdConfigWord = 1,
  D3RootPortDeviceWord = 2,
  D3RootPortFunctionWord = 3,
  D3BusWord = 4,
  D3Function0SubsystemIdsWord = 5,
  D3Function1SubsystemIdsWord = 6,
  D3DeviceInfoPendingWord = 7,
  D3RootPortRegistersWord = 8,
  D3RootPortRegistersPendingWord = 14,
  D3SecondBridgeRegistersWord = 15,
  D3SecondBridgeRegistersPendingWord = 21,
  D3ThirdBridgeRegistersWord = 22,
  D3ThirdBridgeRegistersPendingWord = 28,
  D3DeviceRegistersWord = 29,
  D3DeviceRegistersPendingWord = 34,
  D3ColdPcdValueWord = 35,
};
// GPE layout.
enum GPE_SSDT_WORD : UINTN { GpeMethodNameWord = 0, GpeRootPortNameWord = 1 };
// Mux layout.
enum MUX_SSDT_WORD : UINTN {
  MuxDiscreteRootPortNameWord = 0,
  MuxIntegratedRootPortNameWord = 1,
  MuxPowerDeviceIdWord = 2,
  MuxPowerModeWord = 3,
  MuxHardwareIdWord = 4, // and 5
  MuxRenameFlagsWord = 6,
};

constexpr UINT8 AML_NAME_OP = 0x08;
