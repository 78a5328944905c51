// SPDX-License-Identifier: BSD-2-Clause-Patent
// Port I/O for the test platform's own lines to the host: the serial port and QEMU's
// fw_cfg, reached without the firmware's services.
#pragma once

#include "Uefi.h"

constexpr UINT16 COM1_DATA = 0x3F8;
constexpr UINT16 COM1_LINE_STATUS = 0x3FD;

inline VOID OutByte(UINT16 Port, UINT8 Value) {
  __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port));
}
inline VOID OutWord(UINT16 Port, UINT16 Value) {
  __asm__ volatile("outw %0, %1" : : "a"(Value), "Nd"(Port));
}
inline UINT8 InByte(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
