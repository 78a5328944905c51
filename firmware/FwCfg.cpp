// SPDX-License-Identifier: BSD-2-Clause-Patent
// QEMU's fw_cfg through its I/O ports: how the host hands the platform driver its board
// without a boot volume, so one firmware image serves every board.
#include "FwCfg.h"
#include "PortIo.h"

namespace {

constexpr UINT16 FW_CFG_PORT_SELECTOR = 0x510;
constexpr UINT16 FW_CFG_PORT_DATA = 0x511;
constexpr UINT16 FW_CFG_SIGNATURE = 0x0000;
constexpr UINT16 FW_CFG_FILE_DIR = 0x0019;
constexpr UINT32 FW_CFG_SIGNATURE_QEMU = 0x554D4551; // "QEMU", read in byte order
constexpr UINTN FW_CFG_NAME_SIZE = 56;

// A directory entry; the numbers are big-endian.
struct PACKED FW_CFG_FILE {
  UINT8 Size[4];
  UINT8 Select[2];
  UINT8 Reserved[2];
  CHAR8 Name[FW_CFG_NAME_SIZE];
};
static_assert(offsetof(FW_CFG_FILE, Select) == 4, "Select");
static_assert(offsetof(FW_CFG_FILE, Name) == 8, "Name");
static_assert(sizeof(FW_CFG_FILE) == 64, "FW_CFG_FILE");

UINT32 BigEndian32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] << 24 | (UINT32)Bytes[1] << 16 | (UINT32)Bytes[2] << 8 | Bytes[3];
}

BOOLEAN SameName(const CHAR8 *Entry, const CHAR8 *Name) {
  for (UINTN I = 0; I < FW_CFG_NAME_SIZE; I++) {
    if (Entry[I] != Name[I]) {
      return FALSE;
    }
    if (Name[I] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

} // namespace

VOID FwCfgRead(UINT16 Select, VOID *Buffer, UINT32 Size) {
  OutWord(FW_CFG_PORT_SELECTOR, Select);
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINT32 I = 0; I < Size; I++) {
    Bytes[I] = InByte(FW_CFG_PORT_DATA);
  }
}

BOOLEAN FwCfgFindFile(const CHAR8 *Name, UINT16 *Select, UINT32 *Size) {
  UINT32 Signature = 0;
  FwCfgRead(FW_CFG_SIGNATURE, &Signature, sizeof(Signature));
  if (Signature != FW_CFG_SIGNATURE_QEMU) {
    return FALSE;
  }
  UINT8 CountBytes[4];
  FwCfgRead(FW_CFG_FILE_DIR, CountBytes, sizeof(CountBytes));
  UINT32 Count = BigEndian32(CountBytes);
  // The directory is read in one pass: the data port goes on where the last read ended.
  for (UINT32 I = 0; I < Count; I++) {
    FW_CFG_FILE Entry;
    UINT8 *Bytes = (UINT8 *)&Entry;
    for (UINTN B = 0; B < sizeof(Entry); B++) {
      Bytes[B] = InByte(FW_CFG_PORT_DATA);
    }
    if (SameName(Entry.Name, Name)) {
      *Select = (UINT16)(Entry.Select[0] << 8 | Entry.Select[1]);
      *Size = BigEndian32(Entry.Size);
      return TRUE;
    }
  }
  return FALSE;
}
