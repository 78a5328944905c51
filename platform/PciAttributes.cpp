// SPDX-License-Identifier: BSD-2-Clause-Patent
// The attributes of a board function's PCI I/O instance, as a PCI bus driver keeps them:
// what the function supports is fixed when the instance is made, from its configuration
// space (the decoders its command register and BARs show, its class); what it has
// enabled is its command and bridge-control registers plus the attributes no register
// holds. Enable and Disable
// write those registers in the board's configuration space, so a firmware that enables
// a function before the driver runs leaves the trace the hardware would.
#include "PciAttributes.h"

#include "PciConfig.h"

namespace {

constexpr UINT16 PCI_PROG_IF_OFFSET = 0x09;
constexpr UINT16 PCI_BAR0_OFFSET = 0x10;
constexpr UINT32 PCI_TYPE0_BARS = 6;
constexpr UINT32 PCI_TYPE1_BARS = 2;
constexpr UINT32 PCI_BAR_IO = 0x1;           // bit 0: an I/O BAR
constexpr UINT32 PCI_BAR_MEMORY_TYPE = 0x6;  // bits 2:1 of a memory BAR
constexpr UINT32 PCI_BAR_MEMORY_64 = 0x4;    // a 64-bit BAR takes the next slot too
constexpr UINT32 PCI_BAR_IO_ADDRESS = ~0x3u; // an I/O BAR's address bits
constexpr UINT32 PCI_BAR_MEMORY_ADDRESS = ~0xFu;
constexpr UINT16 PCI_COMMAND_VGA_PALETTE_SNOOP = 0x0020;
constexpr UINT16 PCI_BRIDGE_CONTROL_VGA_16 = 0x0010;
constexpr UINT16 PCI_CLASS_STORAGE_IDE = 0x0101;
constexpr UINT16 PCI_CLASS_BRIDGE_ISA = 0x0601;
constexpr UINT16 PCI_CLASS_DISPLAY_VGA = 0x0300;
constexpr UINT8 PCI_PROG_IF_VGA = 0x00;

// Enabling the decoders alone, a request the firmware's drivers make of every device,
// is narrowed to what the device supports rather than refused.
constexpr UINT64 DEVICE_ENABLE =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
// What every function may carry: how its memory is mapped, and that its option ROM (if
// any) is the platform's copy rather than read through a ROM BAR.
constexpr UINT64 ALWAYS_SUPPORTED = EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE |
                                    EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED | EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE |
                                    EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM |
                                    EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
constexpr UINT64 VGA_IO_ANY = EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO;
constexpr UINT64 VGA_IO_16_ANY = EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;

UINT16 Read16(const BOARD_PCI_FUNCTION *F, UINT16 Offset) {
  return (UINT16)(F->Config[Offset] | F->Config[Offset + 1] << 8);
}
UINT32 Read32(const BOARD_PCI_FUNCTION *F, UINT16 Offset) {
  return (UINT32)Read16(F, Offset) | (UINT32)Read16(F, Offset + 2) << 16;
}
VOID Write16(BOARD_PCI_FUNCTION *F, UINT16 Offset, UINT16 Value) {
  F->Config[Offset] = (UINT8)Value;
  F->Config[Offset + 1] = (UINT8)(Value >> 8);
}

BOOLEAN IsBridge(const BOARD_PCI_FUNCTION *F) {
  return (F->Config[PCI_HEADER_TYPE_OFFSET] & PCI_HEADER_TYPE_MASK) == PCI_HEADER_TYPE_BRIDGE;
}

// The decoders the function's BARs ask for: an assigned I/O BAR needs I/O decode, an
// assigned memory BAR memory decode.
UINT16 BarDecoders(const BOARD_PCI_FUNCTION *F) {
  UINT16 Decoders = 0;
  UINT32 Count = IsBridge(F) ? PCI_TYPE1_BARS : PCI_TYPE0_BARS;
  for (UINT32 I = 0; I < Count; I++) {
    UINT32 Bar = Read32(F, (UINT16)(PCI_BAR0_OFFSET + 4 * I));
    if (Bar & PCI_BAR_IO) {
      Decoders |= (Bar & PCI_BAR_IO_ADDRESS) != 0 ? PCI_COMMAND_IO_SPACE : 0;
      continue;
    }
    BOOLEAN Wide = (Bar & PCI_BAR_MEMORY_TYPE) == PCI_BAR_MEMORY_64 && I + 1 < Count;
    UINT32 High = Wide ? Read32(F, (UINT16)(PCI_BAR0_OFFSET + 4 * (I + 1))) : 0;
    Decoders |= ((Bar & PCI_BAR_MEMORY_ADDRESS) != 0 || High != 0) ? PCI_COMMAND_MEMORY_SPACE : 0;
    I += Wide ? 1 : 0;
  }
  return Decoders;
}

// Command and bridge-control bits as attributes (a register bit stands for the attributes
// it enables).
UINT64 RegisterAttributes(UINT16 Command, UINT16 BridgeControl) {
  UINT64 Attributes = 0;
  Attributes |= (Command & PCI_COMMAND_IO_SPACE) ? EFI_PCI_IO_ATTRIBUTE_IO : 0;
  Attributes |= (Command & PCI_COMMAND_MEMORY_SPACE) ? EFI_PCI_IO_ATTRIBUTE_MEMORY : 0;
  Attributes |= (Command & PCI_COMMAND_BUS_MASTER) ? EFI_PCI_IO_ATTRIBUTE_BUS_MASTER : 0;
  Attributes |= (Command & PCI_COMMAND_VGA_PALETTE_SNOOP) ? EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO : 0;
  Attributes |= (BridgeControl & PCI_BRIDGE_CONTROL_ISA_ENABLE) ? EFI_PCI_IO_ATTRIBUTE_ISA_IO : 0;
  if (BridgeControl & PCI_BRIDGE_CONTROL_VGA_ENABLE) {
    Attributes |=
        EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO;
  }
  if (BridgeControl & PCI_BRIDGE_CONTROL_VGA_16) {
    Attributes |= EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;
  }
  return Attributes;
}

// The register bits that enable Attributes on this function.
VOID RegisterBits(const BOARD_PCI_FUNCTION *F, UINT64 Attributes, UINT16 *Command, UINT16 *BridgeControl) {
  *Command = 0;
  *BridgeControl = 0;
  *Command |= (Attributes & EFI_PCI_IO_ATTRIBUTE_IO) ? PCI_COMMAND_IO_SPACE : 0;
  *Command |= (Attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY) ? PCI_COMMAND_MEMORY_SPACE : 0;
  *Command |= (Attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) ? PCI_COMMAND_BUS_MASTER : 0;
  if (Attributes & (EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16)) {
    *Command |= PCI_COMMAND_VGA_PALETTE_SNOOP;
  }
  if (!IsBridge(F)) {
    return;
  }
  *BridgeControl |= (Attributes & (EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16))
                        ? PCI_BRIDGE_CONTROL_VGA_ENABLE
                        : 0;
  *BridgeControl |= (Attributes & EFI_PCI_IO_ATTRIBUTE_ISA_IO) ? PCI_BRIDGE_CONTROL_ISA_ENABLE : 0;
  *BridgeControl |= (Attributes & VGA_IO_16_ANY) ? PCI_BRIDGE_CONTROL_VGA_16 : 0;
}

UINT16 BridgeControlOf(const BOARD_PCI_FUNCTION *F) {
  return IsBridge(F) ? Read16(F, PCI_BRIDGE_CONTROL_OFFSET) : 0;
}

// The attributes a register of this function holds, which Get reads back from the
// registers themselves; the others (a device's own VGA decode, the memory attributes) are
// what was last enabled.
UINT64 RegisterHeld(const BOARD_PCI_FUNCTION *F) {
  UINT64 Held = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER |
                EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO;
  if (IsBridge(F)) {
    Held |= EFI_PCI_IO_ATTRIBUTE_ISA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY |
            EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;
  }
  return Held;
}

UINT64 Current(const BOARD_PCI_ATTRIBUTES *State, const BOARD_PCI_FUNCTION *F) {
  UINT64 Held = RegisterHeld(F);
  return (RegisterAttributes(Read16(F, PCI_COMMAND_OFFSET), BridgeControlOf(F)) & Held) |
         (State->Unheld & ~Held);
}

// Enables or disables Attributes; EFI_UNSUPPORTED when the function cannot.
EFI_STATUS Change(BOARD_PCI_ATTRIBUTES *State, BOARD_PCI_FUNCTION *F,
                  EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes) {
  UINT64 Supports = State->Supports;
  if ((Attributes & DEVICE_ENABLE) == DEVICE_ENABLE) {
    Attributes &= Supports;
  }
  // The 10-bit and 16-bit VGA decodes exclude each other.
  if ((Attributes & VGA_IO_ANY) != 0 && (Attributes & VGA_IO_16_ANY) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & Supports) != Attributes) {
    return EFI_UNSUPPORTED;
  }
  UINT16 Command = 0, BridgeControl = 0;
  RegisterBits(F, Attributes, &Command, &BridgeControl);
  UINT16 OldCommand = Read16(F, PCI_COMMAND_OFFSET);
  UINT16 OldBridgeControl = BridgeControlOf(F);
  BOOLEAN Enable = Operation == EfiPciIoAttributeOperationEnable;
  Write16(F, PCI_COMMAND_OFFSET, Enable ? OldCommand | Command : OldCommand & ~Command);
  if (IsBridge(F)) {
    Write16(F, PCI_BRIDGE_CONTROL_OFFSET,
            Enable ? OldBridgeControl | BridgeControl : OldBridgeControl & ~BridgeControl);
  }
  State->Unheld = Enable ? State->Unheld | Attributes : State->Unheld & ~Attributes;
  return EFI_SUCCESS;
}

UINT64 Supported(const BOARD_PCI_FUNCTION *F) {
  UINT16 Command = Read16(F, PCI_COMMAND_OFFSET);
  UINT16 Decoders = (UINT16)(Command & (PCI_COMMAND_IO_SPACE | PCI_COMMAND_MEMORY_SPACE |
                                        PCI_COMMAND_BUS_MASTER | PCI_COMMAND_VGA_PALETTE_SNOOP)) |
                    BarDecoders(F);
  UINT64 Supports = ALWAYS_SUPPORTED | RegisterAttributes(Decoders, 0);
  UINT16 Class = Read16(F, PCI_CLASS_WORD_OFFSET);
  if (IsBridge(F)) {
    // A bridge forwards the legacy ranges its bridge control can enable.
    Supports |= RegisterAttributes(0, BridgeControlOf(F)) | EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO |
                EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO;
  } else if (Class == PCI_CLASS_DISPLAY_VGA && F->Config[PCI_PROG_IF_OFFSET] == PCI_PROG_IF_VGA) {
    Supports |= EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO;
  } else if (Class == PCI_CLASS_STORAGE_IDE) {
    Supports |= EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO | EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO;
  } else if (Class == PCI_CLASS_BRIDGE_ISA) {
    Supports |= EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO | EFI_PCI_IO_ATTRIBUTE_ISA_IO;
  }
  return Supports;
}

} // namespace

VOID PciAttributesInitialize(BOARD_PCI_ATTRIBUTES *State, const BOARD_PCI_FUNCTION *Function,
                             BOOLEAN EmbeddedRom) {
  State->Supports = Supported(Function);
  State->Unheld = EmbeddedRom ? EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM : 0;
}

EFI_STATUS PciAttributesOperate(BOARD_PCI_ATTRIBUTES *State, BOARD_PCI_FUNCTION *Function,
                                EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                                UINT64 *Result) {
  switch (Operation) {
  case EfiPciIoAttributeOperationGet:
  case EfiPciIoAttributeOperationSupported:
    if (Result == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    *Result = Operation == EfiPciIoAttributeOperationGet ? Current(State, Function) : State->Supports;
    return EFI_SUCCESS;
  case EfiPciIoAttributeOperationEnable:
  case EfiPciIoAttributeOperationDisable:
    return Change(State, Function, Operation, Attributes);
  case EfiPciIoAttributeOperationSet:
    // Exactly Attributes afterwards: what it names on, the rest of what is supported off.
    if (EFI_ERROR(Change(State, Function, EfiPciIoAttributeOperationEnable, Attributes)) ||
        EFI_ERROR(
            Change(State, Function, EfiPciIoAttributeOperationDisable, ~Attributes & State->Supports))) {
      return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
  default:
    return EFI_INVALID_PARAMETER;
  }
}
