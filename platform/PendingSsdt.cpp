// Placeholder until the template walker lands: publishes nothing.
#include "Board.h"

__attribute__((weak)) EFI_STATUS EFIAPI BoardInstallSsdt(PLATFORM_TABLE_PROTOCOL *This, const EFI_GUID *FileGuid,
                                                         const UINT64 *OemTableId, SSDT_PATCH_CALLBACK Callback,
                                                         SSDT_PATCH_CONTEXT *Context) {
  return EFI_NOT_FOUND;
}
