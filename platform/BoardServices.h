// SPDX-License-Identifier: BSD-2-Clause-Patent
// Protocols other platform drivers provide, served from the board: PCI I/O instances
// for the board's functions, the PCD protocols over its tokens, and the debug-print
// protocol's formatter. Freestanding, for both worlds.
#pragma once

#include "Board.h"
#include "PciAttributes.h"

// One PCI I/O instance; the protocol comes first so the interface is the record.
struct BOARD_PCI_IO {
  EFI_PCI_IO_PROTOCOL Protocol;
  BOARD *Board;
  BOARD_PCI_FUNCTION *Function;
  BOARD_PCI_ATTRIBUTES Attributes;
};
VOID BoardPciIoInitialize(BOARD_PCI_IO *PciIo, BOARD *Board, BOARD_PCI_FUNCTION *Function);

// A world may make protocol calls fail on demand (fault injection); NULL: never.
// Returns the status the call is to give, EFI_SUCCESS to let it run. Caller is the
// call's return address: in real firmware other drivers probe the board's PCI I/O too.
typedef EFI_STATUS (*BOARD_CALL_HOOK)(BOARD *Board, const CHAR8 *Service, const VOID *Caller);
extern BOARD_CALL_HOOK gBoardCallHook;

// A call no real platform would answer, in words: a world that keeps a record of misuse
// takes it there; NULL: nobody listens.
typedef VOID (*BOARD_MISUSE_HOOK)(BOARD *Board, const CHAR8 *What);
extern BOARD_MISUSE_HOOK gBoardMisuseHook;

// The PCD protocol over gBoard's tokens.
// By local token number (Get8..GetSize): the board's value of that number, 0 for one it
// does not hold; only a platform's own modules may call these.
// Ex members, as EDK2's PcdDxe serves a platform whose DSC declares the kit's PCDs:
// gDisplayFeatureTokenSpaceGuid holds exactly DISPLAY_PCDS, each at the board's value
// cut to its size (BOOLEAN: value != 0) or at 0 where the board gives none.
// - Get*Ex / GetPtrEx / GetSizeEx of another space or an undeclared token, or a getter
//   of another size than the PCD's: a misuse (gBoardMisuseHook); the getter answers 0.
// - Set*Ex: EFI_NOT_FOUND (and a misuse) for a PCD not there, EFI_INVALID_PARAMETER for
//   a value of another size; EFI_SUCCESS stores it as the board's value of the token.
// - GetNextToken: the declared tokens in order; 0 in asks for the first, the last gives
//   0 and EFI_NOT_FOUND, an unknown space or token EFI_NOT_FOUND.
extern PCD_PROTOCOL gBoardPcdProtocol;
// Installed under gEfiPcdProtocolGuid; only its presence is looked at.
extern UINT8 gBoardEfiPcdProtocol[64];

// printf-like formatting of the debug-print protocol: %a (ASCII), %s (UCS-2), %r
// (status), %d %u %x %X %p %c, with 'l'/'L' size prefixes, '0' fill and a width.
// Always NUL-terminates within Size; returns the length written.
UINTN BoardFormat(CHAR8 *Out, UINTN Size, const CHAR8 *Format, VA_LIST Marker);

// The name of an identifier this driver meets ("gPcdProtocolGuid"), NULL for others.
const CHAR8 *KnownGuidName(const EFI_GUID *Guid);
