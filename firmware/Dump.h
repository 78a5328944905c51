// SPDX-License-Identifier: BSD-2-Clause-Patent
// The report of one boot as DF: lines on the serial port (the format: Dump.cpp).
#pragma once

#include "Uefi.h"

VOID DumpReport();
