// SPDX-License-Identifier: BSD-2-Clause-Patent
// QEMU's fw_cfg: how the host hands the platform driver its board and its world.
#pragma once

#include "Uefi.h"

// Finds a named fw_cfg file ("opt/..."); FALSE when QEMU gave none of that name.
BOOLEAN FwCfgFindFile(const CHAR8 *Name, UINT16 *Select, UINT32 *Size);
VOID FwCfgRead(UINT16 Select, VOID *Buffer, UINT32 Size);
