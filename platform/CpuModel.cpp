// SPDX-License-Identifier: BSD-2-Clause-Patent
// The processor as the board describes it, in the host world: CPUID leaves and MSRs the
// board lists, zero for the rest (as TCG answers unknown MSRs here). In firmware the
// processor answers for itself.
#include "Board.h"
#include "Driver.h"

#if defined(DF_HOST)

UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  BOARD_CPUID Leaf = {Index, 0, 0, 0, 0};
  for (UINT32 I = 0; gBoard != nullptr && I < gBoard->Image->CpuidCount; I++) {
    if (gBoard->Image->Cpuid[I].Leaf == Index) {
      Leaf = gBoard->Image->Cpuid[I];
    }
  }
  if (Eax) {
    *Eax = Leaf.Eax;
  }
  if (Ebx) {
    *Ebx = Leaf.Ebx;
  }
  if (Ecx) {
    *Ecx = Leaf.Ecx;
  }
  if (Edx) {
    *Edx = Leaf.Edx;
  }
  return Index;
}

UINT64 AsmReadMsr64(UINT32 Index) {
  for (UINT32 I = 0; gBoard != nullptr && I < gBoard->Image->MsrCount; I++) {
    if (gBoard->Image->Msr[I].Index == Index) {
      return gBoard->Image->Msr[I].Value;
    }
  }
  return 0;
}
#endif
