// SPDX-License-Identifier: BSD-2-Clause-Patent
// Identifiers of the protocols, event groups, files and tables the driver meets.
#pragma once

#include "Uefi.h"

extern const EFI_GUID gPlatformTableProtocolGuid;
extern const EFI_GUID gDisplayFeatureProtocolGuid;
extern const EFI_GUID gDisplayScanTriggerProtocolGuid;
extern const EFI_GUID gDisplayDataAreaProtocolGuid;
extern const EFI_GUID gDisplaySsdtFileGuid;
extern const EFI_GUID gEfiPciIoProtocolGuid;
extern const EFI_GUID gEfiEventReadyToBootGuid;
extern const EFI_GUID gPcdProtocolGuid;
extern const EFI_GUID gEfiPcdProtocolGuid;
extern const EFI_GUID gDisplayFeatureTokenSpaceGuid;
extern const EFI_GUID gDebugPrintProtocolGuid;
extern const EFI_GUID gTscFrequencyTableGuid;
// Not used by the driver; the worlds around it need them.
extern const EFI_GUID gEfiLoadedImageProtocolGuid;
extern const EFI_GUID gEfiAcpiTableProtocolGuid;
extern const EFI_GUID gEfiAcpi20TableGuid;
