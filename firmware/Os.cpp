// SPDX-License-Identifier: BSD-2-Clause-Patent
// The operating system after the driver: the harness starts the kernel's EFI stub from
// its own volume, so that the stub can read the initramfs named by "initrd=" there, with
// the host's command line as the image's load options. The kernel then reads the ACPI
// tables the driver published, as it would after a real board's boot manager.
#include "Os.h"
#include "State.h"
#include "Text.h"

namespace {

HARNESS &H = gHarness;

constexpr CHAR16 KERNEL_PATH[] = u"\\vmlinuz";

UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINT16)(Node->Length[0] | (Node->Length[1] << 8));
}

VOID SetNode(EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  Node->Length[0] = (UINT8)Length;
  Node->Length[1] = (UINT8)(Length >> 8);
}

// The bytes of Path before its end node; 0 when a node is malformed.
UINTN DevicePathPrefixSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Path + Size);
    if (Node->Type == DEVICE_PATH_TYPE_END && Node->SubType == DEVICE_PATH_SUBTYPE_END_ENTIRE) {
      return Size;
    }
    UINT16 Length = NodeLength(Node);
    if (Length < DEVICE_PATH_NODE_HEADER_SIZE) {
      return 0;
    }
    Size += Length;
  }
}

// The boot volume's device path followed by a file-path node for the kernel.
EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath() {
  VOID *Device = NULL;
  if (EFI_ERROR(H.Original.HandleProtocol(H.BootDevice, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &Device))) {
    return NULL;
  }
  UINTN Prefix = DevicePathPrefixSize((const EFI_DEVICE_PATH_PROTOCOL *)Device);
  UINTN FileNode = DEVICE_PATH_NODE_HEADER_SIZE + sizeof(KERNEL_PATH);
  VOID *Path = NULL;
  if (Prefix == 0 || EFI_ERROR(H.Original.AllocatePool(
                         EfiBootServicesData, Prefix + FileNode + DEVICE_PATH_NODE_HEADER_SIZE, &Path))) {
    return NULL;
  }
  UINT8 *Out = (UINT8 *)Path;
  for (UINTN I = 0; I < Prefix; I++) {
    Out[I] = ((const UINT8 *)Device)[I];
  }
  SetNode((EFI_DEVICE_PATH_PROTOCOL *)(Out + Prefix), DEVICE_PATH_TYPE_MEDIA, DEVICE_PATH_SUBTYPE_FILE_PATH,
          FileNode);
  const UINT8 *Name = (const UINT8 *)KERNEL_PATH;
  for (UINTN I = 0; I < sizeof(KERNEL_PATH); I++) {
    Out[Prefix + DEVICE_PATH_NODE_HEADER_SIZE + I] = Name[I];
  }
  SetNode((EFI_DEVICE_PATH_PROTOCOL *)(Out + Prefix + FileNode), DEVICE_PATH_TYPE_END,
          DEVICE_PATH_SUBTYPE_END_ENTIRE, DEVICE_PATH_NODE_HEADER_SIZE);
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

// The ASCII command line as the UCS-2 load options the stub reads, up to the first
// line end.
CHAR16 *LoadOptions(UINT32 *Size) {
  UINTN Length = 0;
  while (Length < H.OsCommandLineSize && H.OsCommandLine[Length] != '\n' && H.OsCommandLine[Length] != '\r') {
    Length++;
  }
  VOID *Options = NULL;
  if (EFI_ERROR(H.Original.AllocatePool(EfiLoaderData, (Length + 1) * sizeof(CHAR16), &Options))) {
    return NULL;
  }
  CHAR16 *Text = (CHAR16 *)Options;
  for (UINTN I = 0; I < Length; I++) {
    Text[I] = H.OsCommandLine[I];
  }
  Text[Length] = 0;
  *Size = (UINT32)((Length + 1) * sizeof(CHAR16));
  return Text;
}

VOID OsFailure(const CHAR8 *Why, EFI_STATUS Status) {
  SerialPrint("DF:OS:Failure:%a (status %lx)\r\n", Why, Status);
}

} // namespace

VOID StartOperatingSystem() {
  if (H.OsCommandLine == NULL) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = KernelDevicePath();
  if (Path == NULL) {
    OsFailure("no device path for the kernel", EFI_NOT_FOUND);
    return;
  }
  EFI_HANDLE Kernel = NULL;
  EFI_STATUS Status = H.Original.LoadImage(FALSE, H.ImageHandle, Path, NULL, 0, &Kernel);
  if (EFI_ERROR(Status)) {
    OsFailure("LoadImage refused the kernel", Status);
    return;
  }
  VOID *Loaded = NULL;
  Status = H.Original.HandleProtocol(Kernel, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, &Loaded);
  UINT32 OptionsSize = 0;
  CHAR16 *Options = EFI_ERROR(Status) ? NULL : LoadOptions(&OptionsSize);
  if (Options == NULL) {
    OsFailure("the kernel's load options cannot be set", Status);
    return;
  }
  ((EFI_LOADED_IMAGE_PROTOCOL *)Loaded)->LoadOptions = Options;
  ((EFI_LOADED_IMAGE_PROTOCOL *)Loaded)->LoadOptionsSize = OptionsSize;
  SerialText("DF:OS:Started:1\r\n");
  Status = H.Original.StartImage(Kernel, NULL, NULL);
  OsFailure("the kernel returned", Status);
}
