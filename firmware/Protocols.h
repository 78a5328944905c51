// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform components around the driver, served from the board.
#pragma once

#include "State.h"

// Every protocol the board provides; the platform table protocol too unless the caller
// installs it later with InstallPlatformTable (the driver depends on it).
EFI_STATUS InstallPlatformProtocols(BOOLEAN WithPlatformTable);
EFI_STATUS InstallPlatformTable();
EFI_STATUS InstallBoardPciIo();
EFI_STATUS InstallScanTrigger();
VOID RunOptionRomHook();
EFI_STATUS SignalReadyToBoot();
DISPLAY_FEATURE_CONTEXT *FindDriverContext();
