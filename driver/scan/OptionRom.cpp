// SPDX-License-Identifier: BSD-2-Clause-Patent
// The option ROM that the PCI bus driver holds for a captured device, its publication for
// the discrete device, and the option-ROM hook that serves the integrated device with the
// legacy VGA path opened to it.
#include "OptionRomLayout.h"
#include "ScanInternal.h"

namespace {

// The published record and context fields carry 32-bit addresses.
constexpr UINT64 PUBLISHED_ADDRESS_LIMIT = 0x100000000ULL;

// OPTION_ROM_REQUEST.PciAddress fields.
constexpr UINT32 REQUEST_BUS_SHIFT = 20;
constexpr UINT32 REQUEST_BUS_MASK = 0xFF;
constexpr UINT32 REQUEST_DEVICE_SHIFT = 15;
constexpr UINT32 REQUEST_DEVICE_MASK = 0x1F;
constexpr UINT32 REQUEST_FUNCTION_SHIFT = 12;
constexpr UINT32 REQUEST_FUNCTION_MASK = 0x07;

// Where the hook looks for the integrated device when the scan captured none: bus 0, device 1.
constexpr PCI_ADDRESS DEFAULT_INTEGRATED_ADDRESS = {PCI_DEVFN{0x08}, 0};

constexpr UINT8 ROOT_PORT_VGA_ROUTING = PCI_BRIDGE_CONTROL_ISA_ENABLE | PCI_BRIDGE_CONTROL_VGA_ENABLE;
constexpr UINT8 ROOT_PORT_DECODE = PCI_COMMAND_IO_SPACE | PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER;
constexpr UINT8 DEVICE_DECODE = PCI_COMMAND_IO_SPACE | PCI_COMMAND_MEMORY_SPACE;

constexpr UINT32 HOOK_SCAN_FLAGS =
    SCAN_FLAG_SWITCHABLE | SCAN_FLAG_DISCRETE_ROM | SCAN_FLAG_ROM_HOOK | SCAN_FLAG_SWITCHABLE_ALT;

// The image is not aligned: the little-endian word is copied out.
UINT16 RomWord(const UINT8 *Rom, UINTN Offset) {
  UINT16 Word;
  __builtin_memcpy(&Word, Rom + Offset, sizeof(Word));
  return Word;
}

// The length of a multi-image ROM's first image, the one wanted. The data-structure offset
// comes from the card, so it is followed only while it stays inside the reported image; a ROM
// that points outside itself yields 0 (no usable image), and a first image never exceeds the
// whole.
UINT64 FirstImageSize(const UINT8 *Rom, UINT64 ReportedSize) {
  UINTN DataStructure = RomWord(Rom, OPTION_ROM_DATA_STRUCTURE_OFFSET);
  UINT64 LengthField = (UINT64)DataStructure + OPTION_ROM_IMAGE_LENGTH_OFFSET;
  if (LengthField + sizeof(UINT16) > ReportedSize) {
    return 0;
  }
  UINT64 Size = RomWord(Rom, (UINTN)LengthField) * OPTION_ROM_LENGTH_UNIT;
  return Size < ReportedSize ? Size : ReportedSize;
}

bool SameFunction(const PCI_ADDRESS &Address, UINTN Bus, UINTN Device, UINTN Function) {
  return Bus == Address.Bus && Device == Address.DevFn.Device() && Function == Address.DevFn.Function();
}

// Slot 1's image goes to the scan-trigger protocol's owner and into the context, both with
// 32-bit fields. An image that does not lie wholly below 4 GiB cannot be named there: it is
// published as none rather than as a truncated address.
VOID PublishDiscreteRom(DISPLAY_FEATURE_CONTEXT *Context, UINT64 Image, UINT64 Size, EFI_HANDLE Handle) {
  DISPLAY_ROM_RECORD *Record = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof(DISPLAY_ROM_RECORD), (VOID **)&Record)) ||
      Record == NULL) {
    DECISION(RomPublished, DISCRETE_SLOT, 0, 0, TRUE, FALSE);
    return;
  }
  DISPLAY_SCAN_TRIGGER_PROTOCOL *Trigger = NULL;
  if (EFI_ERROR(LocateProtocolInterface(&gDisplayScanTriggerProtocolGuid, (VOID **)&Trigger))) {
    Trigger = NULL;
  }
  if (Image >= PUBLISHED_ADDRESS_LIMIT || Size > PUBLISHED_ADDRESS_LIMIT - Image) {
    DECISION(RomAbove4G, DISCRETE_SLOT, (UINT32)(Image >> 32), (UINT32)Image);
    Image = 0;
    Size = 0;
  }
  Record->ImageAddress = (UINT32)Image;
  Record->ImageSize = (UINT32)Size;
  Record->Handle = (UINT32)(UINTN)Handle;
  Context->RomAddress = Record->ImageAddress;
  Context->RomSize = Record->ImageSize;
  Context->RomValid = (Context->RomAddress != 0 && Context->RomSize != 0) ? 1 : 0;
  if (Trigger != NULL) {
    Trigger->RomRecord = Record;
  }
  DECISION(RomPublished, DISCRETE_SLOT, Record->ImageAddress, Record->ImageSize, FALSE, Trigger != NULL);
}

#if defined(DF_DECISION_TRACE)
UINT32 TraceSize(UINT64 Size) {
  return Size > 0xFFFFFFFFULL ? 0xFFFFFFFFU : (UINT32)Size;
}
#endif

} // namespace

VOID CaptureOptionRom(DISPLAY_FEATURE_CONTEXT *Context, UINTN Slot, UINTN *ImageAddress, UINTN *ImageSize) {
  *ImageAddress = 0;
  *ImageSize = 0;
  if (Slot >= DISPLAY_DEVICE_CAPTURE_SLOTS) {
    return;
  }
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiPciIoProtocolGuid, NULL, &HandleCount,
                                        &Handles)) ||
      Handles == NULL) {
    HandleCount = 0;
    Handles = NULL;
  }

  const PCI_ADDRESS &Wanted = Context->DeviceAddress[Slot];
  EFI_HANDLE Taken = NULL;
  const UINT8 *Image = NULL;
  UINT64 Size = 0;
#if defined(DF_DECISION_TRACE)
  UINT32 Lookup = RomNoHandle;
#endif
  for (UINTN I = 0; I < HandleCount; I++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[I], (EFI_GUID *)&gEfiPciIoProtocolGuid, (VOID **)&PciIo)) ||
        PciIo == NULL) {
      continue;
    }
    // The segment is not compared: the first handle in buffer order at this bus,
    // device and function wins.
    UINTN Segment = ~(UINTN)0, Bus = ~(UINTN)0, Device = ~(UINTN)0, Function = ~(UINTN)0;
    PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function);
    if (!SameFunction(Wanted, Bus, Device, Function)) {
      continue;
    }
    UINT16 VendorId = 0;
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, PCI_VENDOR_ID_OFFSET, 1, &VendorId))) {
      continue;
    }
    if (VendorId != PCI_VENDOR_NONE) {
      Taken = Handles[I];
      Image = (const UINT8 *)PciIo->RomImage;
      Size = PciIo->RomSize;
    }
#if defined(DF_DECISION_TRACE)
    Lookup = VendorId != PCI_VENDOR_NONE ? RomHandle : RomNoVendor;
#endif
    break;
  }
  DECISION(RomLookup, Slot, Wanted.DevFn.Function(), Wanted.DevFn.Device(), Wanted.Bus, (UINT32)HandleCount,
           Lookup);

  if (Size > OPTION_ROM_SINGLE_IMAGE_MAX && Image != NULL) {
    DECISION(RomSize, Slot, TraceSize(Size), TraceSize(FirstImageSize(Image, Size)),
             (UINT64)RomWord(Image, OPTION_ROM_DATA_STRUCTURE_OFFSET) + OPTION_ROM_IMAGE_LENGTH_OFFSET +
                         sizeof(UINT16) >
                     Size
                 ? RomKeptOutside
                 : RomKeptFirst,
             RomWord(Image, OPTION_ROM_DATA_STRUCTURE_OFFSET));
    Size = FirstImageSize(Image, Size);
    if (Size == 0) {
      Image = NULL;
    }
  } else {
    DECISION(RomSize, Slot, TraceSize(Size), Image == NULL ? 0 : TraceSize(Size),
             Image == NULL || Size == 0 ? RomKeptNone : RomKeptWhole, 0);
  }
  if (Handles != NULL) {
    gBS->FreePool(Handles);
  }

  *ImageAddress = (UINTN)Image;
  *ImageSize = (UINTN)Size;
  if (Slot == DISCRETE_SLOT) {
    PublishDiscreteRom(Context, (UINT64)(UINTN)Image, Size, Taken);
  }
}

VOID EnableLegacyVgaDecode(DISPLAY_FEATURE_CONTEXT *Context) {
  PLATFORM_TABLE_PROTOCOL *This = Context->PlatformTable;
  const PCI_ADDRESS &RootPort = Context->RootPortAddress[INTEGRATED_SLOT];
  if (!IsEmptyAddress(RootPort)) {
    scan::PCI_LOCATION At = scan::LocationOf(RootPort);
    This->PciOr8(This, At.Bus, At.Device, At.Function, PCI_BRIDGE_CONTROL_OFFSET, ROOT_PORT_VGA_ROUTING);
    This->PciOr8(This, At.Bus, At.Device, At.Function, PCI_COMMAND_OFFSET, ROOT_PORT_DECODE);
  }
  const PCI_ADDRESS &Device = Context->DeviceAddress[INTEGRATED_SLOT];
  if (!IsEmptyAddress(Device)) {
    scan::PCI_LOCATION At = scan::LocationOf(Device);
    This->PciOr8(This, At.Bus, At.Device, At.Function, PCI_COMMAND_OFFSET, DEVICE_DECODE);
  }
}

UINT32 EFIAPI DisplayOptionRomHook(OPTION_ROM_REQUEST *Request) {
  DISPLAY_FEATURE_CONTEXT *Context = NULL;
  if (Request == NULL ||
      EFI_ERROR(LocateProtocolInterface(&gDisplayFeatureProtocolGuid, (VOID **)&Context)) ||
      Context == NULL) {
    return OPTION_ROM_NOT_HANDLED;
  }
  UINT32 PlatformFlags = scan::ReadPlatformFlags(Context->PlatformTable);
  if ((Context->ScanFlags & HOOK_SCAN_FLAGS) == 0 && (PlatformFlags & PLATFORM_FLAG_ROM_HOOK_ALWAYS) == 0) {
    return OPTION_ROM_NOT_HANDLED;
  }
  if ((PlatformFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) == 0) {
    return OPTION_ROM_NOT_HANDLED;
  }
  PCI_ADDRESS &Integrated = Context->DeviceAddress[INTEGRATED_SLOT];
  if (IsEmptyAddress(Integrated)) {
    Integrated = DEFAULT_INTEGRATED_ADDRESS;
  }
  UINT32 Asked = Request->PciAddress;
  if (!SameFunction(Integrated, (Asked >> REQUEST_BUS_SHIFT) & REQUEST_BUS_MASK,
                    (Asked >> REQUEST_DEVICE_SHIFT) & REQUEST_DEVICE_MASK,
                    (Asked >> REQUEST_FUNCTION_SHIFT) & REQUEST_FUNCTION_MASK)) {
    return OPTION_ROM_NOT_HANDLED;
  }
  if ((Request->RequestFlags & OPTION_ROM_REQUEST_ACT) == 0) {
    return OPTION_ROM_NOT_HANDLED;
  }
  UINTN Image = 0;
  UINTN Size = 0;
  CaptureOptionRom(Context, INTEGRATED_SLOT, &Image, &Size);
  if (Image == 0 || Size == 0) {
    return OPTION_ROM_NOT_HANDLED;
  }
  EnableLegacyVgaDecode(Context);
  Request->Image = Image;
  return OPTION_ROM_HANDLED;
}
