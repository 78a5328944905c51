// SPDX-License-Identifier: BSD-2-Clause-Patent
// Text for the test platform: formatted lines, GUID names, the boot's failure and the
// serial port the report goes out on.
#pragma once

#include "State.h"

// The board's debug-print formatting (BoardFormat), for the platform's own lines too.
UINTN EFIAPI PrintText(CHAR8 *Out, UINTN Size, const CHAR8 *Format, ...);
const CHAR8 *GuidName(const EFI_GUID *Guid);
// The first failure of the boot is the one the report names.
VOID SetFailure(const CHAR8 *Text);

VOID SerialWrite(const CHAR8 *Text, UINTN Length);
VOID SerialText(const CHAR8 *Text);
VOID EFIAPI SerialPrint(const CHAR8 *Format, ...);
