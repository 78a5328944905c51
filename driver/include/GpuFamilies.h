// SPDX-License-Identifier: BSD-2-Clause-Patent
// The GPU families whose registers the scan's steps adjust: the bounds the steps test a
// family against, here so that what the report says of a step is what the step does.
#pragma once

#include "Uefi.h"

constexpr UINT8 GPU_FAMILY_LEGACY = 0x00; // any ID outside the family table
constexpr UINT8 GPU_FAMILY_FIRST_32BIT_BAR = 0x10;
// The families the mailbox step talks to, inclusive.
constexpr UINT8 GPU_FAMILY_MAILBOX_FIRST = 0x22;
constexpr UINT8 GPU_FAMILY_MAILBOX_LAST = 0x26;
// The register-update step writes nothing from this family on.
constexpr UINT8 GPU_FAMILY_NO_UPDATE_FIRST = 0x20;
