// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ready-to-boot worker: display data area and device indices, subsystem IDs, then
// the display SSDTs, in one call.
#include "Driver.h"

VOID PublishDisplayAcpi(DISPLAY_FEATURE_CONTEXT *Context) {
  PLATFORM_TABLE_PROTOCOL *Platform = Context->PlatformTable;

  // These two come before anything else; a board without a PCD protocol has no values.
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  UINT32 PcdDiscreteSsid =
      Pcd != NULL ? Pcd->Get32Ex(&gDisplayFeatureTokenSpaceGuid, PCD_DISCRETE_SUBSYSTEM_ID) : 0;
  UINT32 PcdCompanionSsid =
      Pcd != NULL ? Pcd->Get32Ex(&gDisplayFeatureTokenSpaceGuid, PCD_COMPANION_SUBSYSTEM_ID) : 0;

  Platform->PostCode(POST_CODE_PUBLISH_START);
  DECISION(WorkerStart, PcdDiscreteSsid, PcdCompanionSsid, Pcd != NULL);

  DISPLAY_DATA_AREA_PROTOCOL *Provider = NULL;
  EFI_STATUS Status = LocateProtocolInterface(&gDisplayDataAreaProtocolGuid, (VOID **)&Provider);
  if (EFI_ERROR(Status) || Provider == NULL || Provider->DataArea == NULL) {
    DECISION(WorkerStopped, WorkerStopNoDataArea);
    return;
  }

  DISPLAY_PHASE_VALUES Values;
  if (!FillDisplayDataArea(Context, Provider->DataArea, &Values)) {
    Platform->PostCode(POST_CODE_PUBLISH_DONE);
    return;
  }
  ProgramSubsystemIds(Context, PcdDiscreteSsid, PcdCompanionSsid, Values.StartFlags, Values.FinalFlags);
  // The SSDT phase ends the worker with POST_CODE_PUBLISH_DONE.
  InstallDisplaySsdts(Context, Values.IntegratedIndex, Values.DiscreteIndex, Values.StartFlags,
                      Values.FinalFlags);
}
