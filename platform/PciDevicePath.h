// SPDX-License-Identifier: BSD-2-Clause-Patent
// The device path of a board function's PCI I/O handle, as a PCI bus driver gives it:
// the root bridge, then one PCI node for each bridge down to the function. The
// firmware's boot manager walks it (a function's interrupt routing follows the slots on
// the way), so a handle without one stops it. Freestanding, for both worlds.
#pragma once

#include "Board.h"

// Room for the root node, a PCI node per bus level of a board, a vendor node and the end.
constexpr UINTN BOARD_PCI_PATH_MAX = 12 + 6 * 8 + 20 + 4;

// Writes the path of Function into Out; returns its size, 0 when Size is too small.
// A bus no bridge of the board leads to is taken as the root bridge's own. Vendor, when
// given, ends the path in a vendor node of that GUID: a world that lays the board over a
// machine with devices of its own keeps the two handles' paths apart (a path shared by
// two handles stops a DEBUG DXE core), and the PCI nodes are still those of the slots.
UINTN BoardPciDevicePath(const BOARD_IMAGE *Image, const BOARD_PCI_FUNCTION *Function, const EFI_GUID *Vendor,
                         UINT8 *Out, UINTN Size);
