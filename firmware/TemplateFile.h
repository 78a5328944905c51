// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SSDT templates as a firmware file, when the platform runs inside the volume.
#pragma once

#include "Board.h"

// The BOARD_FIND_SSDT of the platform driver: the file's RAW sections, read once.
const UINT8 *FindVolumeSsdt(BOARD *Board, const EFI_GUID *FileGuid, UINT64 OemTableId, UINTN *Length,
                            const CHAR8 **Why, VOID *World);
