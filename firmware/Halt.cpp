// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot volume's only program in a boot the platform driver reports: the boot manager
// signals ready-to-boot before it starts a boot option, and the platform driver powers
// off in that signal. Should the platform driver be missing, this ends the boot instead
// of leaving the firmware at its menu.
#include "PortIo.h"

extern "C" EFI_STATUS EFIAPI HaltEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The line is short enough for the transmitter's buffer; no need to wait for it.
  for (const CHAR8 *C = "\r\nDF:U:BootOptionStarted:1\r\n"; *C != 0; C++) {
    OutByte(COM1_DATA, (UINT8)*C);
  }
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
