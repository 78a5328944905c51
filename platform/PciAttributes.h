// SPDX-License-Identifier: BSD-2-Clause-Patent
// The attributes of a board function's PCI I/O instance (Attributes()), over the
// function's configuration space. Freestanding, for both worlds.
#pragma once

#include "Board.h"

struct BOARD_PCI_ATTRIBUTES {
  UINT64 Supports; // fixed when the instance is made, as at enumeration
  UINT64 Unheld;   // enabled attributes that no register of the function holds
};

// What the function supports, from its configuration space as it is now; EmbeddedRom:
// the instance hands over an option ROM that is the platform's copy.
VOID PciAttributesInitialize(BOARD_PCI_ATTRIBUTES *State, const BOARD_PCI_FUNCTION *Function,
                             BOOLEAN EmbeddedRom);
// One Attributes() call: Get, Supported, Enable, Disable or Set, as a PCI bus driver
// answers it. Enable and Disable write the command and bridge-control registers.
EFI_STATUS PciAttributesOperate(BOARD_PCI_ATTRIBUTES *State, BOARD_PCI_FUNCTION *Function,
                                EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                                UINT64 *Result);
