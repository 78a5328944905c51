// SPDX-License-Identifier: BSD-2-Clause-Patent
// A PCI option ROM image as far as the driver and its tools read it: the ROM header, and
// the PCI data structure it points at.
#pragma once

#include "Signature.h"
#include "Uefi.h"

constexpr UINT16 OPTION_ROM_SIGNATURE = 0xAA55;          // header word 0: the bytes 0x55 0xAA
constexpr UINTN OPTION_ROM_LENGTH_OFFSET = 2;            // header byte: the image's length in units
constexpr UINTN OPTION_ROM_DATA_STRUCTURE_OFFSET = 0x18; // header word: where the PCI data structure is
constexpr UINT32 OPTION_ROM_DATA_STRUCTURE_SIGNATURE = Signature32("PCIR");
constexpr UINTN OPTION_ROM_IMAGE_LENGTH_OFFSET = 0x10; // data structure word: the image's length in units
constexpr UINT64 OPTION_ROM_LENGTH_UNIT = 512;         // both lengths count 512-byte units
// A ROM reported larger than this holds more than one image.
constexpr UINT64 OPTION_ROM_SINGLE_IMAGE_MAX = 0x10000;
