// SPDX-License-Identifier: BSD-2-Clause-Patent
// Copies four platform configuration values into the display configuration table, once
// per boot, for whoever reads that shared table later.
#include "Driver.h"

UINT8 mPcdSnapshotDone;

namespace {

// Each value goes in little-endian, one byte at a time: the bytes are unaligned.
struct PCD_SNAPSHOT_FIELD {
  UINTN Token;
  UINT8 Bytes; // the low bytes of the 64-bit value that are kept
};
constexpr PCD_SNAPSHOT_FIELD PCD_SNAPSHOT_FIELDS[] = {
    {PCD_SNAPSHOT_FIRST + 0, 4},
    {PCD_SNAPSHOT_FIRST + 1, 8},
    {PCD_SNAPSHOT_FIRST + 2, 8},
    {PCD_SNAPSHOT_FIRST + 3, 5},
};
constexpr UINTN SnapshotLength() {
  UINTN Length = 0;
  for (const PCD_SNAPSHOT_FIELD &Field : PCD_SNAPSHOT_FIELDS) {
    Length += Field.Bytes;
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
      for (const PCD_SNAPSHOT_FIELD &Field : PCD_SNAPSHOT_FIELDS) {
        UINT64 Value = Pcd->Get64Ex(&gDisplayFeatureTokenSpaceGuid, Field.Token);
        DECISION(PcdSnapshot, Field.Bytes, (UINT32)Field.Token, (UINT32)Value, (UINT32)(Value >> 32));
        for (UINT8 I = 0; I < Field.Bytes; I++) {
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
