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

// The PCD protocol over gBoard's tokens; an unknown token reads 0.
extern PCD_PROTOCOL gBoardPcdProtocol;
// Installed under gEfiPcdProtocolGuid; only its presence is looked at.
extern UINT8 gBoardEfiPcdProtocol[64];

// printf-like formatting of the debug-print protocol: %a (ASCII), %s (UCS-2), %r
// (status), %d %u %x %X %p %c, with 'l'/'L' size prefixes, '0' fill and a width.
// Always NUL-terminates within Size; returns the length written.
UINTN BoardFormat(CHAR8 *Out, UINTN Size, const CHAR8 *Format, VA_LIST Marker);

// The name of an identifier this driver meets ("gPcdProtocolGuid"), NULL for others.
const CHAR8 *KnownGuidName(const EFI_GUID *Guid);
