// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boot-time adjustments of the discrete GPU's own registers, chosen by GPU family.
// All three work on capture slot 1 and leave its command register as they found it.
#include "GpuFamilies.h"
#include "ScanInternal.h"

namespace {

struct PACKED GPU_FAMILY_RANGE {
  UINT16 First;
  UINT16 Last; // inclusive
  UINT8 Family;
};

alignas(alignof(GPU_FAMILY_RANGE)) constexpr GPU_FAMILY_RANGE GPU_FAMILIES[] = {
    {0x67C0, 0x67DF, 0x10}, {0x67E0, 0x67FF, 0x11}, {0x6900, 0x695F, 0x12}, {0x6980, 0x699F, 0x13},
    {0x6860, 0x687F, 0x20}, {0x69A0, 0x69BF, 0x21}, {0x7310, 0x731F, 0x22}, {0x7330, 0x7330, 0x22},
    {0x7340, 0x734F, 0x23}, {0x73A0, 0x73FF, 0x24}, {0x7420, 0x743F, 0x25}, {0x7440, 0x749F, 0x26},
};

constexpr UINT8 FamilyOf(UINT16 DeviceId) {
  for (const GPU_FAMILY_RANGE &Range : GPU_FAMILIES) {
    if (DeviceId >= Range.First && DeviceId <= Range.Last) {
      return Range.Family;
    }
  }
  return GPU_FAMILY_LEGACY;
}

constexpr bool RangesDisjoint() {
  for (const GPU_FAMILY_RANGE &A : GPU_FAMILIES) {
    for (const GPU_FAMILY_RANGE &B : GPU_FAMILIES) {
      if (&A != &B && A.First <= B.Last && B.First <= A.Last) {
        return false;
      }
    }
  }
  return true;
}
static_assert(RangesDisjoint(), "GPU family ranges overlap");
static_assert(FamilyOf(0x7330) == 0x22 && FamilyOf(0x732F) == 0 && FamilyOf(0x7331) == 0, "0x7330");
static_assert(FamilyOf(0x6860) == 0x20 && FamilyOf(0x67FF) == 0x11, "families");

// ---- Register-mask step: one bit of one register, by family ------------------------------
// The register is ANDed with all ones but the rule's bit (28, 1 or 12).
struct PACKED REGISTER_MASK_RULE {
  UINT8 FirstFamily;
  UINT8 LastFamily;
  UINT8 ClearedBit;
  UINT16 Offset;
};
alignas(alignof(REGISTER_MASK_RULE)) constexpr REGISTER_MASK_RULE REGISTER_MASK_RULES[] = {
    {0x26, 0x26, 28, 0x3514}, {0x24, 0x25, 28, 0x34E8}, {0x20, 0x23, 28, 0x34E0},
    {0x10, 0x13, 1, 0x5418},  {0x00, 0x00, 12, 0x540C},
};

// ---- Register-update step ---------------------------------------------------------------------
constexpr UINT32 UPDATE_32BIT_FAMILY_OFFSET = 0x5780;
constexpr UINT32 UPDATE_32BIT_FAMILY_AND = 0xFFFFFFFD; // bit 1 cleared
constexpr UINT32 UPDATE_LEGACY_OFFSET = 0x53F4;
constexpr UINT32 UPDATE_LEGACY_AND = 0xFFFFFF00; // low byte ...
constexpr UINT32 UPDATE_LEGACY_OR = 0x83;        // ... set to 0x83

// ---- Mailbox ------------------------------------------------------------------------------------
constexpr UINT32 MAILBOX_OFFSET = 0x5818C;
constexpr UINT32 MAILBOX_ARGUMENT_OFFSET = 0x58190;
constexpr UINT32 MAILBOX_READY = 0x80000000;
constexpr UINT32 MAILBOX_STATUS_MASK = 0x0000FFFF;
constexpr UINT32 MAILBOX_FIRST_REQUEST = 0x01000000;
constexpr UINT32 MAILBOX_SECOND_REQUEST = 0x00400000;
constexpr UINT32 MAILBOX_ARGUMENT_ACCEPTED = 1;
constexpr UINT32 MAILBOX_MAX_READS = 20;
constexpr UINT32 MAILBOX_POLL_MICROSECONDS = 100000;

// The command byte that lets MMIO reach the device while a step works.
constexpr UINT8 COMMAND_ENABLE_ALL = PCI_COMMAND_IO_SPACE | PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER;
constexpr UINT32 BAR_ALL_ONES_32 = 0xFFFFFFFF;
constexpr UINT64 BAR_ALL_ONES_64 = 0xFFFFFFFFFFFFFFFFULL;
constexpr UINT32 DEVICE_ID_SHIFT = 16;

struct GPU {
  PLATFORM_TABLE_PROTOCOL *This;
  scan::PCI_LOCATION At;
};

UINT32 ReadConfig32(const GPU &Gpu, UINT16 Register) {
  return Gpu.This->PciRead32(Gpu.This, Gpu.At.Bus, Gpu.At.Device, Gpu.At.Function, Register);
}

UINT8 EnableCommand(const GPU &Gpu) {
  UINT8 Saved = Gpu.This->PciRead8(Gpu.This, Gpu.At.Bus, Gpu.At.Device, Gpu.At.Function, PCI_COMMAND_OFFSET);
  Gpu.This->PciWrite8(Gpu.This, Gpu.At.Bus, Gpu.At.Device, Gpu.At.Function, PCI_COMMAND_OFFSET,
                      COMMAND_ENABLE_ALL);
  return Saved;
}

VOID RestoreCommand(const GPU &Gpu, UINT8 Saved) {
  Gpu.This->PciWrite8(Gpu.This, Gpu.At.Bus, Gpu.At.Device, Gpu.At.Function, PCI_COMMAND_OFFSET, Saved);
}

// Slot 1 holds a device when its address is not all zero.
bool FindGpu(DISPLAY_FEATURE_CONTEXT *Context, GPU *Gpu) {
  const PCI_ADDRESS &Address = Context->DeviceAddress[DISCRETE_SLOT];
  if (IsEmptyAddress(Address)) {
    return false;
  }
  *Gpu = GPU{Context->PlatformTable, scan::LocationOf(Address)};
  return true;
}

UINT8 ReadFamily(const GPU &Gpu) {
  return GetGpuFamily((UINT16)(ReadConfig32(Gpu, PCI_VENDOR_ID_OFFSET) >> DEVICE_ID_SHIFT));
}

// Register base by family: the 32-bit BAR at 0x24 from family 0x10 on, else the 64-bit pair
// at 0x18/0x1C (high dword read first). False when the BAR reads 0 or all ones (unset, or
// the device is silent).
bool ReadRegisterBase(const GPU &Gpu, UINT8 Family, UINT64 *Base) {
  UINT64 Bar;
  UINT64 AllOnes;
  if (Family >= GPU_FAMILY_FIRST_32BIT_BAR) {
    Bar = ReadConfig32(Gpu, PCI_BAR5_OFFSET);
    AllOnes = BAR_ALL_ONES_32;
  } else {
    UINT64 High = ReadConfig32(Gpu, PCI_BAR3_OFFSET);
    Bar = (High << 32) | ReadConfig32(Gpu, PCI_BAR2_OFFSET);
    AllOnes = BAR_ALL_ONES_64;
  }
  *Base = Bar & ~PCI_BAR_ATTRIBUTE_BITS;
  return Bar != 0 && Bar != AllOnes;
}

// Polls until the mailbox reports ready or the read budget is spent, stalling after every
// read. Returns the last value read; Reads tells how many were made.
UINT32 WaitForMailbox(PLATFORM_TABLE_PROTOCOL *This, UINTN Mailbox, UINT32 *Reads) {
  UINT32 Value;
  UINT32 Count = 0;
  do {
    Value = This->MmioRead32(Mailbox);
    Count++;
    This->Stall(This, MAILBOX_POLL_MICROSECONDS);
  } while ((Value & MAILBOX_READY) == 0 && Count < MAILBOX_MAX_READS);
  if (Reads != NULL) {
    *Reads = Count;
  }
  return Value;
}

// What the mask and update steps do first: find the device in slot 1, read its family
// and its register base. False (the step's event told) when either is missing.
bool OpenGpuRegisters(DISPLAY_FEATURE_CONTEXT *Context, UINT16 Step, GPU *Gpu, UINT8 *Family, UINT64 *Base) {
  if (!FindGpu(Context, Gpu)) {
    DECISION(GpuStepRan, Step, StepNoDevice, 0, 0);
    return false;
  }
  *Family = ReadFamily(*Gpu);
  if (!ReadRegisterBase(*Gpu, *Family, Base)) {
    DECISION(GpuStepRan, Step, StepNoBase, *Family, 0);
    return false;
  }
  return true;
}

} // namespace

UINT8 GetGpuFamily(UINT16 DeviceId) {
  return FamilyOf(DeviceId);
}

VOID ApplyDiscreteGpuRegisterMask(DISPLAY_FEATURE_CONTEXT *Context) {
  GPU Gpu;
  UINT8 Family;
  UINT64 Base;
  if (!OpenGpuRegisters(Context, GpuStepMask, &Gpu, &Family, &Base)) {
    return;
  }
  UINT8 Saved = EnableCommand(Gpu);
  for (const REGISTER_MASK_RULE &Rule : REGISTER_MASK_RULES) {
    if (Family >= Rule.FirstFamily && Family <= Rule.LastFamily) {
      DECISION(GpuStepRan, GpuStepMask, StepWritten, Family, Rule.Offset);
      Gpu.This->MmioAnd32((UINTN)(Base + Rule.Offset), ~(1u << Rule.ClearedBit));
      break;
    }
  }
  RestoreCommand(Gpu, Saved);
}

VOID UpdateDiscreteGpuRegister(DISPLAY_FEATURE_CONTEXT *Context) {
  GPU Gpu;
  UINT8 Family;
  UINT64 Base;
  if (!OpenGpuRegisters(Context, GpuStepUpdate, &Gpu, &Family, &Base)) {
    return;
  }
  UINT8 Saved = EnableCommand(Gpu);
  if (Family == GPU_FAMILY_LEGACY) {
    DECISION(GpuStepRan, GpuStepUpdate, StepWritten, Family, UPDATE_LEGACY_OFFSET);
    Gpu.This->MmioAndThenOr32((UINTN)(Base + UPDATE_LEGACY_OFFSET), UPDATE_LEGACY_AND, UPDATE_LEGACY_OR);
  } else if (Family < GPU_FAMILY_NO_UPDATE_FIRST) {
    DECISION(GpuStepRan, GpuStepUpdate, StepWritten, Family, UPDATE_32BIT_FAMILY_OFFSET);
    Gpu.This->MmioAnd32((UINTN)(Base + UPDATE_32BIT_FAMILY_OFFSET), UPDATE_32BIT_FAMILY_AND);
  } else {
    DECISION(GpuStepRan, GpuStepUpdate, StepNoRule, Family, 0);
  }
  RestoreCommand(Gpu, Saved);
}

VOID SendDiscreteGpuMailboxRequest(DISPLAY_FEATURE_CONTEXT *Context) {
  GPU Gpu;
  if (!FindGpu(Context, &Gpu)) {
    DECISION(GpuStepRan, GpuStepMailbox, StepNoDevice, 0, 0);
    return;
  }
  UINT8 Family = ReadFamily(Gpu);
  if (Family < GPU_FAMILY_MAILBOX_FIRST || Family > GPU_FAMILY_MAILBOX_LAST) {
    DECISION(GpuStepRan, GpuStepMailbox, StepNoRule, Family, 0);
    return;
  }
  // The command byte is enabled before the base is read here.
  UINT8 Saved = EnableCommand(Gpu);
  UINT32 Bar = ReadConfig32(Gpu, PCI_BAR5_OFFSET);
  if (Bar != 0 && Bar != BAR_ALL_ONES_32) {
    PLATFORM_TABLE_PROTOCOL *This = Gpu.This;
    UINT32 Base = (UINT32)(Bar & ~PCI_BAR_ATTRIBUTE_BITS);
    UINTN Mailbox = (UINT32)(Base + MAILBOX_OFFSET);
    UINTN Argument = (UINT32)(Base + MAILBOX_ARGUMENT_OFFSET);

    WaitForMailbox(This, Mailbox, NULL);
    This->MmioWrite32(Mailbox, MAILBOX_FIRST_REQUEST);
    UINT32 Reads = 0;
    UINT32 Status = WaitForMailbox(This, Mailbox, &Reads);
    // Fewer reads than the budget means the ready bit was seen in time.
    if ((Status & MAILBOX_STATUS_MASK) == 0 && Reads < MAILBOX_MAX_READS &&
        This->MmioRead32(Argument) == MAILBOX_ARGUMENT_ACCEPTED) {
      This->MmioWrite32(Mailbox, MAILBOX_SECOND_REQUEST);
      WaitForMailbox(This, Mailbox, NULL);
      DECISION(GpuStepRan, GpuStepMailbox, StepMailboxDone, Family,
               DECISION_VALUE(MailboxResult, Reads, Status & MAILBOX_STATUS_MASK));
    } else {
      DECISION(GpuStepRan, GpuStepMailbox, StepMailboxFirst, Family,
               DECISION_VALUE(MailboxResult, Reads, Status & MAILBOX_STATUS_MASK));
    }
  } else {
    DECISION(GpuStepRan, GpuStepMailbox, StepNoBase, Family, 0);
  }
  RestoreCommand(Gpu, Saved);
}
