// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot services as the driver sees them: wrapped while the driver is loaded, each
// wrapper telling the driver's calls from everyone else's by return address.
#pragma once

#include "State.h"

BOOLEAN IsDriverAddress(const VOID *ReturnAddress);
// gBoardOuterCallerHook for the driver's image: 0 outside it or where its frame is not found.
UINT64 DriverOuterCaller(UINT64 ReturnAddress);
VOID WrapBootServices();
VOID UnwrapBootServices();
VOID FixTableCrc(EFI_TABLE_HEADER *Header);
EFI_STATUS RecordProtocolCall(BOARD *Board, const CHAR8 *Service, const VOID *Caller);
