// SPDX-License-Identifier: BSD-2-Clause-Patent
// PCI configuration-space registers and values this driver reads or writes, from the
// PCI Local Bus and PCI-to-PCI Bridge layouts.
#pragma once

#include "Uefi.h"

// ---- Type-0 and type-1 header registers --------------------------------------------
constexpr UINT16 PCI_VENDOR_ID_OFFSET = 0x00;  // u16; dword 0x00 also carries the device ID
constexpr UINT16 PCI_COMMAND_OFFSET = 0x04;    // low byte of the command register
constexpr UINT16 PCI_CLASS_WORD_OFFSET = 0x0A; // u16: base class (high byte), sub-class (low byte)
constexpr UINT16 PCI_BASE_CLASS_OFFSET = 0x0B; // u8: base class alone
constexpr UINT16 PCI_BAR2_OFFSET = 0x18;       // type 0; in a type-1 header the bus numbers
constexpr UINT16 PCI_BAR3_OFFSET = 0x1C;
constexpr UINT16 PCI_BAR5_OFFSET = 0x24;
constexpr UINT16 PCI_SUBSYSTEM_VENDOR_ID_OFFSET = 0x2C; // type 0; dword: vendor low, subsystem ID high
constexpr UINT16 PCI_DEVICE_ID_OFFSET = 0x02;           // u16
constexpr UINT16 PCI_REVISION_ID_OFFSET = 0x08;         // u8
constexpr UINT16 PCI_SUBSYSTEM_ID_OFFSET = 0x2E;        // type 0; u16
constexpr UINT8 PCI_MAX_FUNCTION = 7;
constexpr UINT16 PCI_BRIDGE_BUS_NUMBERS_OFFSET = 0x18; // primary, secondary, subordinate, latency
constexpr UINT16 PCI_BRIDGE_SECONDARY_BUS_OFFSET = 0x19;
constexpr UINT16 PCI_BRIDGE_MEMORY_OFFSET = 0x20;
constexpr UINT16 PCI_BRIDGE_PREFETCH_OFFSET = 0x24;
constexpr UINT16 PCI_BRIDGE_PREFETCH_BASE_UPPER_OFFSET = 0x28;
constexpr UINT16 PCI_BRIDGE_PREFETCH_LIMIT_UPPER_OFFSET = 0x2C;
constexpr UINT16 PCI_BRIDGE_CONTROL_OFFSET = 0x3E;
constexpr UINT16 PCI_HEADER_TYPE_OFFSET = 0x0E; // u8; bit 7: multi-function

// ---- Values ----------------------------------------------------------------------------
constexpr UINT16 PCI_VENDOR_NONE = 0xFFFF; // no function answers
constexpr UINT16 PCI_VENDOR_ZERO = 0x0000; // treated as absent too
constexpr UINT8 PCI_COMMAND_IO_SPACE = 0x01;
constexpr UINT8 PCI_COMMAND_MEMORY_SPACE = 0x02;
constexpr UINT8 PCI_COMMAND_BUS_MASTER = 0x04;
constexpr UINT8 PCI_BRIDGE_CONTROL_ISA_ENABLE = 0x04;
constexpr UINT8 PCI_BRIDGE_CONTROL_VGA_ENABLE = 0x08;
constexpr UINT8 PCI_HEADER_TYPE_MASK = 0x7F;
constexpr UINT8 PCI_HEADER_TYPE_BRIDGE = 0x01; // a type-1 header
constexpr UINT16 PCI_CLASS_BRIDGE_P2P = 0x0604;
constexpr UINT16 PCI_BASE_CLASS_MASK = 0xFF00;
constexpr UINT16 PCI_CLASS_DISPLAY = 0x0300; // base class 0x03, any sub-class
constexpr UINT8 PCI_BASE_CLASS_DISPLAY = 0x03;
constexpr UINT64 PCI_BAR_ATTRIBUTE_BITS = 0xF; // memory BAR: the low four bits are not address

// The graphics vendor this driver serves; its companion vendor ID differs in bit 5 only,
// so both pass one masked compare.
constexpr UINT16 GRAPHICS_VENDOR_MASK = 0xFFDF;
constexpr UINT16 GRAPHICS_VENDOR_ID = 0x1002;
constexpr bool IsGraphicsVendor(UINT16 VendorId) {
  return (VendorId & GRAPHICS_VENDOR_MASK) == GRAPHICS_VENDOR_ID;
}
static_assert(IsGraphicsVendor(0x1022) && IsGraphicsVendor(0x1002) && !IsGraphicsVendor(0x10DE),
              "vendor mask");
