// SPDX-License-Identifier: BSD-2-Clause-Patent
// Processor instructions; the host emulator models these instead.
#include "Driver.h"

// Wraps CPUID and RDMSR; AsmCpuid skips every output pointer that is NULL.
UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  __asm__ volatile("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index));
  if (Eax != NULL) {
    *Eax = A;
  }
  if (Ebx != NULL) {
    *Ebx = B;
  }
  if (Ecx != NULL) {
    *Ecx = C;
  }
  if (Edx != NULL) {
    *Edx = D;
  }
  return Index;
}

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  __asm__ volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // RDMSR returns two halves: High 1 and Low 2 join to 0x100000002. The cast must come before the
  // shift.
  return ((UINT64)High << 32) | Low;
}
