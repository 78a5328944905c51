// Placeholders for the pieces of work still being built; each real definition in its
// own file takes precedence over these weak ones. They keep the once-flag and post-code
// contract of the work they stand for.
#include "Driver.h"

__attribute__((weak)) UINT8 mPcdSnapshotDone;
__attribute__((weak)) UINT8 mDeviceScanDone;

__attribute__((weak)) VOID EFIAPI DisplayDeviceScan(EFI_EVENT Event, VOID *Context) {
  PLATFORM_TABLE_PROTOCOL *Platform = ((DISPLAY_FEATURE_CONTEXT *)Context)->PlatformTable;
  Platform->PostCode(POST_CODE_SCAN_START);
  Platform->PostCode(POST_CODE_SCAN_DONE);
  mDeviceScanDone = 1;
}

__attribute__((weak)) VOID EFIAPI SnapshotDisplayPcds(EFI_EVENT Event, VOID *Context) { mPcdSnapshotDone = 1; }

__attribute__((weak)) VOID PublishDisplayAcpi(DISPLAY_FEATURE_CONTEXT *Context) {
  Context->PlatformTable->PostCode(POST_CODE_PUBLISH_START);
  Context->PlatformTable->PostCode(POST_CODE_PUBLISH_DONE);
}

__attribute__((weak)) VOID InstallDisplaySsdts(DISPLAY_FEATURE_CONTEXT *Context, UINT8 IntegratedIndex,
                                               UINT8 DiscreteIndex, UINT32 StartFlags, UINT32 FinalFlags) {}
