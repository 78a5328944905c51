// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SSDT templates as a platform keeps them: RAW sections of one firmware file, read
// through the firmware-volume protocol by the file's GUID, one table a section.
#include "TemplateFile.h"
#include "State.h"
#include "Text.h"

namespace {

HARNESS &H = gHarness;

constexpr UINTN MAX_TEMPLATES = 64;

struct TEMPLATE_FILE {
  BOOLEAN Read; // the file was looked for
  BOOLEAN Found;
  EFI_GUID Guid;
  UINTN Count;
  const UINT8 *Table[MAX_TEMPLATES];
  UINTN Length[MAX_TEMPLATES];
};

TEMPLATE_FILE mTemplates;

// Reads every RAW section of the file from the first volume that holds it.
VOID ReadTemplateFile(const EFI_GUID *FileGuid) {
  mTemplates.Read = TRUE;
  mTemplates.Guid = *FileGuid;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(H.Original.LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiFirmwareVolume2ProtocolGuid, NULL,
                                              &Count, &Handles))) {
    return;
  }
  for (UINTN V = 0; V < Count && !mTemplates.Found; V++) {
    VOID *Interface = NULL;
    if (EFI_ERROR(H.Original.HandleProtocol(Handles[V], (EFI_GUID *)&gEfiFirmwareVolume2ProtocolGuid,
                                            &Interface))) {
      continue;
    }
    const EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = (const EFI_FIRMWARE_VOLUME2_PROTOCOL *)Interface;
    for (UINTN Instance = 0; Instance < MAX_TEMPLATES; Instance++) {
      VOID *Buffer = NULL;
      UINTN Size = 0;
      UINT32 Authentication = 0;
      if (EFI_ERROR(
              Fv->ReadSection(Fv, FileGuid, EFI_SECTION_RAW, Instance, &Buffer, &Size, &Authentication))) {
        break;
      }
      mTemplates.Found = TRUE;
      mTemplates.Table[mTemplates.Count] = (const UINT8 *)Buffer;
      mTemplates.Length[mTemplates.Count] = Size;
      mTemplates.Count++;
    }
  }
  H.Original.FreePool(Handles);
}

} // namespace

const UINT8 *FindVolumeSsdt(BOARD *Board, const EFI_GUID *FileGuid, UINT64 OemTableId, UINTN *Length,
                            const CHAR8 **Why, VOID *World) {
  if (!mTemplates.Read || !GuidEqual(mTemplates.Guid, *FileGuid)) {
    mTemplates = {};
    ReadTemplateFile(FileGuid);
  }
  if (!mTemplates.Found) {
    *Why = "no such firmware file";
    if (GuidEqual(*FileGuid, gDisplaySsdtFileGuid)) {
      SetFailure("the firmware volumes hold no gDisplaySsdtFileGuid file: the SSDT templates are missing");
    }
    return NULL;
  }
  for (UINTN I = 0; I < mTemplates.Count; I++) {
    // A section is a pack of one table.
    const UINT8 *Table = AmlFindTable(mTemplates.Table[I], mTemplates.Length[I], OemTableId, Length);
    if (Table != NULL) {
      return Table;
    }
  }
  *Why = "no template with this OEM table ID";
  return NULL;
}
