// SPDX-License-Identifier: BSD-2-Clause-Patent
// Copies four platform configuration values into the display configuration table, once
// per boot, for whoever reads that shared table later.
#include "Driver.h"

UINT8 mPcdSnapshotDone;

namespace {

// Each value goes in little-endian, one byte at a time: the bytes are unaligned. The
// tokens are consecutive from PCD_SNAPSHOT_FIRST; each keeps the low bytes of its 64-bit
// value that this lists.
constexpr UINT8 PCD_SNAPSHOT_BYTES[] = {4, 8, 8, 5};
constexpr UINTN SnapshotLength() {
  UINTN Length = 0;
  for (UINT8 Bytes : PCD_SNAPSHOT_BYTES) {
    Length += Bytes;
  }
  return Length;
}
static_assert(SnapshotLength() == sizeof(DISPLAY_CONFIG_TABLE::PcdSnapshot), "snapshot fills bytes 526..550");

} // namespace

VOID EFIAPI SnapshotDisplayPcds(EFI_EVENT Event, VOID *Context) {
  DISPLAY_CONFIG_TABLE *Config = ((DISPLAY_FEATURE_CONTEXT *)Context)->ConfigTable;
  if (!mPcdSnapshotDone && Config != NULL) {
    // Without the PCD protocol there are no values to copy; the bytes stay as the
    // platform left them.
    PCD_PROTOCOL *Pcd = GetPcdProtocol();
    if (Pcd != NULL) {
      UINT8 *To = Config->PcdSnapshot;
      for (UINTN Field = 0; Field < sizeof(PCD_SNAPSHOT_BYTES); Field++) {
        UINTN Token = PCD_SNAPSHOT_FIRST + Field;
        UINT8 Bytes = PCD_SNAPSHOT_BYTES[Field];
        UINT64 Value = Pcd->Get64Ex(&gDisplayFeatureTokenSpaceGuid, Token);
        DECISION(PcdSnapshot, Bytes, (UINT32)Token, (UINT32)Value, (UINT32)(Value >> 32));
        for (UINT8 I = 0; I < Bytes; I++) {
          *To++ = (UINT8)(Value >> (8 * I));
        }
      }
    } else {
      DECISION(PcdSnapshotSkipped, SnapshotSkipNoPcd);
    }
  } else {
    DECISION(PcdSnapshotSkipped, mPcdSnapshotDone ? SnapshotSkipDone : SnapshotSkipNoConfigTable);
  }
  mPcdSnapshotDone = 1;
}
