// SPDX-License-Identifier: BSD-2-Clause-Patent
// The device scan: finds the listed display devices on the PCI bus, records where they
// sit and which one is primary, captures the first integrated and the first discrete
// device, and runs the work that depends on what was found.
#include "ScanInternal.h"

// Runs the scan once per image: DisplayDeviceScan calls RunScan only while mDeviceScanDone is 0.
// RunScan keeps its working state in one SCAN on the stack, and WalkEntries probes each table
// entry and writes presence, bridge depth and bus into its Flags. If both kinds were captured,
// BothCaptured finishes the job; otherwise PlatformFlags is brought into line with what was found
// and CommonTail follows. Requests are judged by StartFlags, because PlatformFlags itself changes
// along the way.
UINT8 mDeviceScanDone;

namespace {

// The ScanFlags bits PlatformFlags asks for: any of bits 0..2 gives bit 0; bits 3 and 4
// land two places lower, bits 18 and 19 fifteen lower (a shift and a mask each, where a
// table of the five pairs and its loop cost the image more).
constexpr UINT32 ROM_BITS_SHIFT = 2;
constexpr UINT32 ROM_SCAN_FLAGS = SCAN_FLAG_DISCRETE_ROM | SCAN_FLAG_ROM_HOOK;
constexpr UINT32 HIGH_BITS_SHIFT = 15;
constexpr UINT32 HIGH_SCAN_FLAGS = SCAN_FLAG_D3_COLD | SCAN_FLAG_SWITCHABLE_ALT;
constexpr UINT32 ScanFlagsOf(UINT32 PlatformFlags) {
  return ((PlatformFlags & PLATFORM_FLAG_SWITCHABLE_MASK) != 0 ? SCAN_FLAG_SWITCHABLE : 0) |
         ((PlatformFlags >> ROM_BITS_SHIFT) & ROM_SCAN_FLAGS) |
         ((PlatformFlags >> HIGH_BITS_SHIFT) & HIGH_SCAN_FLAGS);
}
static_assert(ScanFlagsOf(PLATFORM_FLAG_SWITCHABLE_MASK) == SCAN_FLAG_SWITCHABLE &&
                  ScanFlagsOf(PLATFORM_FLAG_SWITCHABLE_ALT) == SCAN_FLAG_SWITCHABLE_ALT &&
                  ScanFlagsOf(PLATFORM_FLAG_DISCRETE_ROM) == SCAN_FLAG_DISCRETE_ROM &&
                  ScanFlagsOf(PLATFORM_FLAG_ROM_HOOK) == SCAN_FLAG_ROM_HOOK &&
                  ScanFlagsOf(PLATFORM_FLAG_D3_COLD) == SCAN_FLAG_D3_COLD,
              "each source bit gives its scan flag");
static_assert(ScanFlagsOf(~(PLATFORM_FLAG_SWITCHABLE_MASK | PLATFORM_FLAG_SWITCHABLE_ALT |
                            PLATFORM_FLAG_DISCRETE_ROM | PLATFORM_FLAG_ROM_HOOK | PLATFORM_FLAG_D3_COLD)) ==
                  0,
              "no other bit gives one");
constexpr UINT32 PLATFORM_FLAGS_LOW_BYTE = 0xFF; // cleared by the common tail
constexpr UINT32 DEPTH_FIELD_CLEAR = ~DISPLAY_DEVICE_BRIDGE_DEPTH_MASK;

// Which kinds of present entry the walk met.
constexpr UINT8 SEEN_DISCRETE = 0x01;
constexpr UINT8 SEEN_INTEGRATED = 0x02;
constexpr UINT8 SEEN_BOTH = SEEN_DISCRETE | SEEN_INTEGRATED;

// One pass for the kind asked for, one more after asking for discrete.
constexpr UINTN FALLBACK_PASSES = 2;
// The group fills the top byte of the pin number: group 2, pin 5 becomes 0x02000005.
constexpr UINT32 POWER_PIN_GROUP_SHIFT = 24;
constexpr UINT8 POWER_PHASE_SCAN = 0;

// State of a single run, handed by reference from step to step. It starts zeroed, so pointers are
// NULL and KindsSeen is empty until the walk fills them.
struct SCAN {
  DISPLAY_FEATURE_CONTEXT *Context;
  PLATFORM_TABLE_PROTOCOL *This;
  DISPLAY_DEVICE_TABLE *Table;
  UINT32 StartFlags; // PlatformFlags as read once at the start
  // Holds the request as it stood at the start; later changes to PLATFORM_FLAG_DISCRETE_PRIMARY do
  // not reach it.
  bool DiscretePrimaryRequested;
  // This and RunMailbox start as StartFlags asks and can only turn false, when the walk meets a
  // device of another vendor.
  bool RunRegisterMask;
  bool RunMailbox;
  bool OtherVendorFound;
  // Also counts present entries beyond the capture slots, so both kinds can be seen although only
  // one was captured.
  UINT8 KindsSeen;
  // The first captured entry of its kind, or NULL; only indexes below DISPLAY_DEVICE_CAPTURE_SLOTS
  // qualify.
  DISPLAY_DEVICE_ENTRY *IntegratedEntry;
  DISPLAY_DEVICE_ENTRY *DiscreteEntry;
  const POWER_STEP_TABLE *PowerSteps;
};

UINT16 Read16(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  return This->PciRead16(This, Bus, Device, Function, Register);
}

// Rejects both vendor readings that stand for an empty location; used for root ports and devices
// alike.
bool AnswersVendorId(UINT16 VendorId) {
  return VendorId != PCI_VENDOR_NONE && VendorId != PCI_VENDOR_ZERO;
}

// What the walk learns of one entry's location.
struct PROBE {
  bool Found; // a vendor ID and class word were read for the device
  UINT16 VendorId;
  UINT16 ClassWord;
  UINT8 Bus;
  UINT8 DepthCode;
#if defined(DF_DECISION_TRACE)
  UINT16 RootPortVendor; // for the trace only: which root port the walk met
  UINT8 PathBus[3];      // secondary buses met on the way
  UINT8 PathDepth;       // DepthCode, once the root port is followed
#endif
};

// Reads the entry's device: on bus 0 without a root port, else below the root port and
// through at most two PCI-to-PCI bridges (device 0, function 0 of each bus).
PROBE ProbeEntry(PLATFORM_TABLE_PROTOCOL *This, const DISPLAY_DEVICE_ENTRY *Entry) {
  PROBE Probe = {};
  Probe.Bus = scan::ROOT_PORT_BUS;
  Probe.DepthCode = scan::DEPTH_NO_BRIDGE;
  UINT8 Device = Entry->DeviceDevFn.Device();
  UINT8 Function = Entry->DeviceDevFn.Function();
  if (!scan::HasRootPort(Entry)) {
    Probe.VendorId = Read16(This, scan::ROOT_PORT_BUS, Device, Function, PCI_VENDOR_ID_OFFSET);
    Probe.ClassWord = Read16(This, scan::ROOT_PORT_BUS, Device, Function, PCI_CLASS_WORD_OFFSET);
    Probe.Found = true;
    return Probe;
  }
  UINT16 RootPortVendor = Read16(This, scan::ROOT_PORT_BUS, Entry->RootPortDevFn.Device(),
                                 Entry->RootPortDevFn.Function(), PCI_VENDOR_ID_OFFSET);
#if defined(DF_DECISION_TRACE)
  Probe.RootPortVendor = RootPortVendor;
#endif
  // A root port of another vendor is not followed: nothing below it is known, so the
  // entry counts as absent.
  if (!AnswersVendorId(RootPortVendor) || !IsGraphicsVendor(RootPortVendor)) {
    return Probe;
  }
  UINT8 Bus = scan::RootPortSecondaryBus(This, Entry);
#if defined(DF_DECISION_TRACE)
  Probe.PathBus[0] = Bus;
#endif
  // At most two bridges, each device 0, function 0 of the bus above: each level found
  // adds its bit to the depth code (first, then second).
  for (UINT8 Level = scan::DEPTH_FIRST_BRIDGE; Level <= scan::DEPTH_SECOND_BRIDGE; Level <<= 1) {
    if (Read16(This, Bus, 0, 0, PCI_CLASS_WORD_OFFSET) != PCI_CLASS_BRIDGE_P2P) {
      break;
    }
    Probe.DepthCode |= Level;
    Bus = This->PciRead8(This, Bus, 0, 0, PCI_BRIDGE_SECONDARY_BUS_OFFSET);
#if defined(DF_DECISION_TRACE)
    Probe.PathBus[Level] = Bus; // the first bridge's secondary bus, then the second's
#endif
  }
#if defined(DF_DECISION_TRACE)
  Probe.PathDepth = Probe.DepthCode;
#endif
  Probe.Bus = Bus;
  Probe.ClassWord = Read16(This, Bus, Device, Function, PCI_CLASS_WORD_OFFSET);
  Probe.VendorId = Read16(This, Bus, Device, Function, PCI_VENDOR_ID_OFFSET);
  Probe.Found = true;
  return Probe;
}

// Slot is the entry's table index and selects the element in all six context arrays, so the caller
// must keep it below DISPLAY_DEVICE_CAPTURE_SLOTS.
VOID Capture(SCAN &Scan, UINTN Slot, const PROBE &Probe, const DISPLAY_DEVICE_ENTRY *Entry) {
  DISPLAY_FEATURE_CONTEXT *C = Scan.Context;
  CaptureDeviceConfig(Scan.This, Probe.DepthCode, Probe.Bus, Entry, &C->RootPortAddress[Slot],
                      &C->DeviceAddress[Slot], &C->RootPortRegisters[Slot], &C->SecondBridgeRegisters[Slot],
                      &C->ThirdBridgeRegisters[Slot], &C->DeviceRegisters[Slot]);
}

// One entry of the walk; the entry is valid and its scan bits are clear.
VOID ScanEntry(SCAN &Scan, UINTN Index, DISPLAY_DEVICE_ENTRY *Entry) {
  PROBE Probe = ProbeEntry(Scan.This, Entry);
  DECISION(EntryPath, Index, Entry->Kind, Entry->RootPortDevFn.Raw, Entry->DeviceDevFn.Raw,
           Probe.RootPortVendor, Probe.PathBus[0], Probe.PathBus[1], Probe.PathBus[2], Probe.PathDepth);
  if (!Probe.Found || !AnswersVendorId(Probe.VendorId) ||
      (Probe.ClassWord & PCI_BASE_CLASS_MASK) != PCI_CLASS_DISPLAY) {
    DECISION(EntryNotFound, Index,
             !Probe.Found                       ? NotFoundRootPort
             : !AnswersVendorId(Probe.VendorId) ? NotFoundNoDevice
                                                : NotFoundNotDisplay,
             Probe.VendorId, Probe.ClassWord);
    Entry->Flags &= ~DISPLAY_DEVICE_OPTION_MASK;
    return;
  }
  DECISION(EntryFound, Index, Probe.Bus, Probe.VendorId, Probe.ClassWord);
  if (!IsGraphicsVendor(Probe.VendorId)) {
    Entry->Flags |= DISPLAY_DEVICE_OTHER_VENDOR;
    scan::WritePlatformFlags(Scan.This, scan::ReadPlatformFlags(Scan.This) & ~PLATFORM_FLAG_REGISTER_MASK);
    Scan.RunRegisterMask = false;
    Scan.RunMailbox = false;
    Scan.OtherVendorFound = true;
    DECISION(OtherVendor, Index, Probe.VendorId, scan::ReadPlatformFlags(Scan.This));
  }
  Entry->Flags = (Entry->Flags & DEPTH_FIELD_CLEAR) |
                 ((UINT32)(Probe.DepthCode | scan::DEPTH_PRESENT_MARK) << DISPLAY_DEVICE_BRIDGE_DEPTH_SHIFT);

  if (Index < DISPLAY_DEVICE_CAPTURE_SLOTS) {
    // The first entry of each kind is captured; the one of the kind PlatformFlags asked
    // for at the start is primary.
    bool Discrete = IsDiscreteEntry(Entry);
    DISPLAY_DEVICE_ENTRY *&Captured = Discrete ? Scan.DiscreteEntry : Scan.IntegratedEntry;
    if (Captured == NULL) {
      Captured = Entry;
      Capture(Scan, Index, Probe, Entry);
      DECISION(Capture, Index, Index, CaptureFirstOfKind, 0);
      if (Discrete == Scan.DiscretePrimaryRequested) {
        Entry->Flags |= DISPLAY_DEVICE_PRIMARY;
        if (!Discrete && (Scan.Context->ScanFlags & SCAN_FLAGS_SWITCHABLE_ANY) != 0) {
          Entry->Flags |= DISPLAY_DEVICE_SWITCHABLE_PRIMARY;
        }
        DECISION(Primary, Index, Discrete ? PrimaryCapturedDiscrete : PrimaryCapturedIntegrated,
                 Scan.StartFlags, (Entry->Flags & DISPLAY_DEVICE_SWITCHABLE_PRIMARY) != 0);
      }
    } else {
      DECISION(Capture, Index, DECISION_NO_SLOT, CaptureKindTaken, (UINT32)(Captured - Scan.Table->Entry));
    }
  } else {
    DECISION(Capture, Index, DECISION_NO_SLOT, CaptureNoSlot, 0);
  }
  if (Scan.Context->ScanFlags == 0) {
    Entry->Flags &= ~DISPLAY_DEVICE_OPTION_MASK;
  }
  Entry->Flags = (Entry->Flags & ~DISPLAY_DEVICE_BUS_MASK) | ((UINT32)Probe.Bus << DISPLAY_DEVICE_BUS_SHIFT);
  Scan.KindsSeen |= IsDiscreteEntry(Entry) ? SEEN_DISCRETE : SEEN_INTEGRATED;
}

VOID WalkEntries(SCAN &Scan) {
  if (Scan.Table == NULL) {
    return;
  }
  // The clear keeps DISPLAY_DEVICE_VALID, so the end test can come first.
  UINTN End = WalkDeviceTable(Scan.Table, DeviceWalkToInvalid, [&](UINTN I, DISPLAY_DEVICE_ENTRY *Entry) {
    Entry->Flags &= DISPLAY_DEVICE_SCAN_CLEAR_MASK;
    ScanEntry(Scan, I, Entry);
    return true;
  });
  // The terminating entry is cleared too.
  if (End < DISPLAY_DEVICE_MAX_ENTRIES) {
    Scan.Table->Entry[End].Flags &= DISPLAY_DEVICE_SCAN_CLEAR_MASK;
  }
  DECISION(WalkEnd, End);
}

// The first present entry whose Kind is exactly Kind (0 or 1). Unlike the rest of the
// scan, which takes any non-zero Kind as discrete, these searches compare the value
// with a flag bit, so a platform lists its discrete entries with Kind 1.
DISPLAY_DEVICE_ENTRY *FirstPresent(DISPLAY_DEVICE_TABLE *Table, UINT8 Kind) {
  DISPLAY_DEVICE_ENTRY *Found = NULL;
  WalkDeviceTable(Table, DeviceWalkToInvalid, [&](UINTN, DISPLAY_DEVICE_ENTRY *Entry) {
    if (IsPresentEntry(Entry) && Entry->Kind == Kind) {
      Found = Entry;
      // Returning false ends the walk, so the lowest index wins.
      return false;
    }
    return true;
  });
  return Found;
}

// The event gets Scan.Context rather than Scan, which lives on RunScan's stack and is gone when
// the event fires.
VOID RegisterReadyToBoot(SCAN &Scan, EFI_EVENT_NOTIFY Notify) {
  EFI_EVENT Event = NULL;
  CreateReadyToBootEventEx(Notify, Scan.Context, &Event); // never closed; failure only skips it
}

// Nothing was captured: mark the first present entry of the kind PlatformFlags now asks
// for, and if there is none, ask for a discrete one and look again.
VOID FallbackPrimarySearch(SCAN &Scan) {
  for (UINTN Pass = 0; Pass < FALLBACK_PASSES; Pass++) {
    UINT8 Kind = (scan::ReadPlatformFlags(Scan.This) & PLATFORM_FLAG_DISCRETE_PRIMARY) != 0
                     ? DISPLAY_DEVICE_KIND_DISCRETE
                     : DISPLAY_DEVICE_KIND_INTEGRATED;
    DISPLAY_DEVICE_ENTRY *Entry = FirstPresent(Scan.Table, Kind);
    DECISION(FallbackPass, Pass, Kind, scan::ReadPlatformFlags(Scan.This), Entry == NULL);
    if (Entry != NULL) {
      Entry->Flags |= DISPLAY_DEVICE_PRIMARY;
      DECISION(Primary, (UINTN)(Entry - Scan.Table->Entry), PrimaryFallback,
               scan::ReadPlatformFlags(Scan.This), 0);
      return;
    }
    scan::WritePlatformFlags(Scan.This, scan::ReadPlatformFlags(Scan.This) | PLATFORM_FLAG_DISCRETE_PRIMARY);
  }
}

VOID RunPowerSteps(SCAN &Scan) {
  const DISPLAY_DEVICE_ENTRY *Entry =
      FirstPresent(Scan.Table, Scan.DiscretePrimaryRequested ? DISPLAY_DEVICE_KIND_DISCRETE
                                                             : DISPLAY_DEVICE_KIND_INTEGRATED);
  if (Entry == NULL || Scan.PowerSteps == NULL || Entry->PowerDeviceId == POWER_DEVICE_NONE ||
      Entry->PowerDeviceId == POWER_DEVICE_END) {
    return;
  }
  for (UINTN J = 0; J < POWER_STEP_MAX_ENTRIES; J++) {
    const POWER_STEP_ENTRY &Step = Scan.PowerSteps->Step[J];
    if (Step.PowerDeviceId == POWER_DEVICE_NONE || Step.PowerDeviceId == POWER_DEVICE_END) {
      break;
    }
    if (Step.PowerDeviceId == Entry->PowerDeviceId && Step.PowerMode == Entry->PowerMode &&
        Step.Phase == POWER_PHASE_SCAN) {
      UINT32 Pin = ((UINT32)Step.PinGroup << POWER_PIN_GROUP_SHIFT) + Step.Pin;
      Scan.This->SetGpio(Scan.This, Pin, Step.Value);
    }
  }
}

// Why UpdateDiscreteGpuRegister does not run, for the trace.
#if defined(DF_DECISION_TRACE)
UINT32 UpdateSkipReason(const SCAN &Scan) {
  return (Scan.StartFlags & PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE) == 0 ? StepNotAsked : StepDiscretePrimary;
}
#endif

bool UpdateRequested(const SCAN &Scan) {
  return (Scan.StartFlags & PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE) != 0 && !Scan.DiscretePrimaryRequested;
}

// The three GPU register steps, each when it is asked for and not switched off.
VOID RunRegisterSteps(SCAN &Scan) {
  if (Scan.RunRegisterMask) {
    ApplyDiscreteGpuRegisterMask(Scan.Context);
  } else {
    DECISION(GpuStepSkipped, GpuStepMask,
             (Scan.StartFlags & PLATFORM_FLAG_REGISTER_MASK) != 0 ? StepOtherVendor : StepNotAsked,
             Scan.StartFlags);
  }
  if (Scan.RunMailbox) {
    SendDiscreteGpuMailboxRequest(Scan.Context);
  } else {
    DECISION(GpuStepSkipped, GpuStepMailbox,
             (Scan.StartFlags & PLATFORM_FLAG_DISCRETE_MAILBOX) != 0 ? StepOtherVendor : StepNotAsked,
             Scan.StartFlags);
  }
  if (UpdateRequested(Scan)) {
    UpdateDiscreteGpuRegister(Scan.Context);
  } else {
    DECISION(GpuStepSkipped, GpuStepUpdate, UpdateSkipReason(Scan), Scan.StartFlags);
  }
}

// Both an integrated and a discrete device were captured.
VOID BothCaptured(SCAN &Scan) {
  if (Scan.OtherVendorFound) {
    DECISION(AfterWalk, AfterWalkBothOtherVendor, scan::ReadPlatformFlags(Scan.This));
    return;
  }
  DECISION(AfterWalk, AfterWalkBoth, scan::ReadPlatformFlags(Scan.This));
  if ((Scan.Context->ScanFlags & SCAN_FLAGS_ROM_CAPTURE) != 0 && !Scan.DiscretePrimaryRequested) {
    DECISION(RomAsked, DISCRETE_SLOT, RomAsked, Scan.Context->ScanFlags, Scan.StartFlags);
    UINTN Image = 0;
    UINTN Size = 0;
    CaptureOptionRom(Scan.Context, DISCRETE_SLOT, &Image, &Size);
  } else {
    DECISION(RomAsked, DISCRETE_SLOT,
             (Scan.Context->ScanFlags & SCAN_FLAGS_ROM_CAPTURE) == 0 ? RomNotAskedFlags
                                                                     : RomNotAskedDiscretePrimary,
             Scan.Context->ScanFlags, Scan.StartFlags);
  }
  RunRegisterSteps(Scan);
  if (Scan.DiscretePrimaryRequested) {
    RegisterReadyToBoot(Scan, DisableIntegratedIoDecode);
  }
  RegisterReadyToBoot(Scan, DisableDiscreteIoDecode);
}

VOID CommonTail(SCAN &Scan) {
  DECISION(ScanTail, Scan.Context->ScanFlags, Scan.Context->ScanFlags & SCAN_FLAGS_TAIL_KEEP,
           scan::ReadPlatformFlags(Scan.This) & ~PLATFORM_FLAGS_LOW_BYTE);
  Scan.Context->ScanFlags &= SCAN_FLAGS_TAIL_KEEP;
  scan::WritePlatformFlags(Scan.This, scan::ReadPlatformFlags(Scan.This) & ~PLATFORM_FLAGS_LOW_BYTE);
  if (Scan.KindsSeen == SEEN_BOTH) {
    if (Scan.DiscretePrimaryRequested) {
      RegisterReadyToBoot(Scan, DisableIntegratedIoDecode);
    }
    RegisterReadyToBoot(Scan, DisableDiscreteIoDecode);
  } else if (Scan.KindsSeen == SEEN_DISCRETE) {
    RegisterReadyToBoot(Scan, DisableDiscreteIoDecode);
  }
  RunPowerSteps(Scan);
  RunRegisterSteps(Scan);
}

VOID RunScan(DISPLAY_FEATURE_CONTEXT *Context) {
  SCAN Scan = {};
  Scan.Context = Context;
  Scan.This = Context->PlatformTable;
  Scan.Table = Context->DeviceTable;
  Scan.StartFlags = scan::ReadPlatformFlags(Scan.This);
  Scan.DiscretePrimaryRequested = (Scan.StartFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) != 0;
  Scan.RunRegisterMask = (Scan.StartFlags & PLATFORM_FLAG_REGISTER_MASK) != 0;
  Scan.RunMailbox = (Scan.StartFlags & PLATFORM_FLAG_DISCRETE_MAILBOX) != 0;
  Scan.PowerSteps = (const POWER_STEP_TABLE *)Scan.This->GetTable(Scan.This, POWER_STEP_TABLE_SIGNATURE);
  Scan.This->OptionRomHook = DisplayOptionRomHook;
  Context->ScanFlags |= ScanFlagsOf(Scan.StartFlags);
  DECISION(ScanStart, Scan.StartFlags, Context->ScanFlags, Scan.Table != NULL, Scan.PowerSteps != NULL);

  WalkEntries(Scan);

  if (Scan.IntegratedEntry != NULL && Scan.DiscreteEntry != NULL) {
    BothCaptured(Scan);
    return;
  }
  UINT32 Flags = scan::ReadPlatformFlags(Scan.This);
  if (Scan.IntegratedEntry != NULL) {
    scan::WritePlatformFlags(Scan.This, Flags & ~PLATFORM_FLAG_DISCRETE_PRIMARY);
    DECISION(AfterWalk, AfterWalkIntegratedOnly, scan::ReadPlatformFlags(Scan.This));
  } else if (Scan.DiscreteEntry != NULL) {
    scan::WritePlatformFlags(Scan.This, Flags | PLATFORM_FLAG_DISCRETE_PRIMARY);
    DECISION(AfterWalk, AfterWalkDiscreteOnly, scan::ReadPlatformFlags(Scan.This));
  } else {
    DECISION(AfterWalk, AfterWalkNone, scan::ReadPlatformFlags(Scan.This));
    FallbackPrimarySearch(Scan);
  }
  CommonTail(Scan);
}

} // namespace

VOID EFIAPI DisplayDeviceScan(EFI_EVENT Event, VOID *Context) {
  DISPLAY_FEATURE_CONTEXT *Display = (DISPLAY_FEATURE_CONTEXT *)Context;
  PLATFORM_TABLE_PROTOCOL *This = Display->PlatformTable;
  This->PostCode(POST_CODE_SCAN_START);
  if (!mDeviceScanDone) {
    RunScan(Display);
  } else {
    DECISION(ScanRepeat);
  }
  This->PostCode(POST_CODE_SCAN_DONE);
  mDeviceScanDone = 1;
}
