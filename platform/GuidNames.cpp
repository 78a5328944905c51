// SPDX-License-Identifier: BSD-2-Clause-Patent
// The names reports give the identifiers this driver meets, in both worlds.
#include "BoardServices.h"
#include "Guids.h"

const CHAR8 *KnownGuidName(const EFI_GUID *Guid) {
  if (Guid == NULL) {
    return "NULL";
  }
  struct NAMED {
    const EFI_GUID *Guid;
    const CHAR8 *Name;
  };
  // Built at run time: a table of addresses in data would need base relocations.
  const NAMED Names[] = {
      {&gPlatformTableProtocolGuid, "gPlatformTableProtocolGuid"},
      {&gDisplayFeatureProtocolGuid, "gDisplayFeatureProtocolGuid"},
      {&gDisplayScanTriggerProtocolGuid, "gDisplayScanTriggerProtocolGuid"},
      {&gDisplayDataAreaProtocolGuid, "gDisplayDataAreaProtocolGuid"},
      {&gDisplaySsdtFileGuid, "gDisplaySsdtFileGuid"},
      {&gEfiPciIoProtocolGuid, "gEfiPciIoProtocolGuid"},
      {&gEfiEventReadyToBootGuid, "gEfiEventReadyToBootGuid"},
      {&gPcdProtocolGuid, "gPcdProtocolGuid"},
      {&gEfiPcdProtocolGuid, "gEfiPcdProtocolGuid"},
      {&gDisplayFeatureTokenSpaceGuid, "gDisplayFeatureTokenSpaceGuid"},
      {&gDebugPrintProtocolGuid, "gDebugPrintProtocolGuid"},
      {&gTscFrequencyTableGuid, "gTscFrequencyTableGuid"},
      {&gEfiLoadedImageProtocolGuid, "gEfiLoadedImageProtocolGuid"},
      {&gEfiAcpiTableProtocolGuid, "gEfiAcpiTableProtocolGuid"},
      {&gEfiAcpi20TableGuid, "gEfiAcpi20TableGuid"},
  };
  for (const NAMED &Entry : Names) {
    if (GuidEqual(*Entry.Guid, *Guid)) {
      return Entry.Name;
    }
  }
  return NULL;
}
