// SPDX-License-Identifier: BSD-2-Clause-Patent
// The operating system after the report, from the harness application's boot volume.
#pragma once

#include "Uefi.h"

// Starts the kernel on the boot volume with the host's command line; returns only when
// it could not be started, after reporting why.
VOID StartOperatingSystem();
