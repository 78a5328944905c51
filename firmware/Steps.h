// SPDX-License-Identifier: BSD-2-Clause-Patent
// The board's boot sequence, step by step, for both forms of the test platform.
#pragma once

#include "State.h"

// The test platform's state at its entry: its image, the system table, the firmware's own
// boot services (the driver's are wrapped later).
VOID StartTestPlatform(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Takes Size bytes read from the host as the board, with a pristine copy for the report's
// before/after comparison; NotABoard is the failure when they are no board image.
EFI_STATUS TakeBoardImage(UINT8 *Board, UINTN Size, const CHAR8 *NotABoard);
// The driver's image is loaded and about to start: its calls are told apart from here on,
// under the system-table revision of the board.
VOID PrepareForDriver(EFI_HANDLE Handle, const EFI_LOADED_IMAGE_PROTOCOL *Image);
// The state after a step, for the report.
VOID TakeSnapshot(UINT8 Step);
// Runs one step other than loading the driver; FALSE (with the failure set) for a step
// the harness does not know.
BOOLEAN RunPlatformStep(UINT8 Step);
// The system-table revision the board's firmware reports, while the driver is loaded.
VOID SetSystemTableRevision(UINT32 Revision);
