// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PciDevicePath.h"

#include "PciConfig.h"

namespace {

constexpr UINT8 DEVICE_PATH_TYPE_HARDWARE = 0x01;
constexpr UINT8 DEVICE_PATH_SUBTYPE_PCI = 0x01;
constexpr UINT8 DEVICE_PATH_SUBTYPE_VENDOR = 0x04;
constexpr UINT8 DEVICE_PATH_TYPE_ACPI = 0x02;
constexpr UINT8 DEVICE_PATH_SUBTYPE_ACPI = 0x01;
constexpr UINT8 DEVICE_PATH_TYPE_END = 0x7F;
constexpr UINT8 DEVICE_PATH_SUBTYPE_END_ENTIRE = 0xFF;
constexpr UINTN ACPI_NODE_SIZE = 12; // header, HID, UID
constexpr UINTN PCI_NODE_SIZE = 6;   // header, function, device
constexpr UINTN VENDOR_NODE_SIZE = 4 + sizeof(EFI_GUID);
constexpr UINTN END_NODE_SIZE = 4;
// PNP0A03, a PCI root bridge, in the compressed EISA form the ACPI node carries.
constexpr UINT32 PCI_ROOT_HID = 0x0A0341D0;
// With BOARD_PCI_PATH_MAX at 84 this gives (84 - 12 - 20 - 4) / 6 = 8 levels. The vendor node's
// room is set aside even when no vendor is given, so the longest path still fits in 84 bytes.
constexpr UINTN MAX_LEVELS =
    (BOARD_PCI_PATH_MAX - ACPI_NODE_SIZE - VENDOR_NODE_SIZE - END_NODE_SIZE) / PCI_NODE_SIZE;

VOID Header(UINT8 *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node[0] = Type;
  Node[1] = SubType;
  // The length is stored low byte first and counts the 4 header bytes, because a walker adds it to
  // the node's address to reach the next node.
  Node[2] = (UINT8)Length;
  Node[3] = (UINT8)(Length >> 8);
}

// The bridge of the board whose secondary bus is Bus; NULL when none is.
const BOARD_PCI_FUNCTION *BridgeTo(const BOARD_IMAGE *Image, const BOARD_PCI_FUNCTION *Function, UINT8 Bus) {
  for (UINT32 I = 0; I < Image->FunctionCount; I++) {
    const BOARD_PCI_FUNCTION &F = Image->Function[I];
    // Function itself is skipped, so a bridge whose secondary bus equals its own bus is not taken
    // for its own parent.
    if (&F != Function && F.Segment == Function->Segment &&
        (F.Config[PCI_HEADER_TYPE_OFFSET] & PCI_HEADER_TYPE_MASK) == PCI_HEADER_TYPE_BRIDGE &&
        F.Config[PCI_BRIDGE_SECONDARY_BUS_OFFSET] == Bus) {
      return &F;
    }
  }
  return NULL;
}

} // namespace

UINTN BoardPciDevicePath(const BOARD_IMAGE *Image, const BOARD_PCI_FUNCTION *Function, const EFI_GUID *Vendor,
                         UINT8 *Out, UINTN Size) {
  // The chain from the function up to the root bus, leaf first.
  const BOARD_PCI_FUNCTION *Chain[MAX_LEVELS];
  UINTN Levels = 0;
  // The climb ends on bus 0 or at a bus that no bridge leads to. The level bound keeps the writes
  // inside Chain and also ends the loop if bridges lead to each other in a circle.
  for (const BOARD_PCI_FUNCTION *F = Function; F != NULL && Levels < MAX_LEVELS;
       F = F->Bus == 0 ? NULL : BridgeTo(Image, F, F->Bus)) {
    Chain[Levels++] = F;
  }
  UINTN Total =
      ACPI_NODE_SIZE + Levels * PCI_NODE_SIZE + (Vendor != NULL ? VENDOR_NODE_SIZE : 0) + END_NODE_SIZE;
  // The size is checked before the first write, so a refused call leaves Out as it was. A function
  // on bus 1 behind one bridge needs 12 + 2 * 6 + 4 = 28 bytes without a vendor.
  if (Out == NULL || Size < Total) {
    return 0;
  }
  Header(Out, DEVICE_PATH_TYPE_ACPI, DEVICE_PATH_SUBTYPE_ACPI, ACPI_NODE_SIZE);
  for (UINTN I = 0; I < 4; I++) {
    Out[4 + I] = (UINT8)(PCI_ROOT_HID >> (8 * I));
    Out[8 + I] = 0; // the root bridge of bus 0
  }
  UINT8 *Node = Out + ACPI_NODE_SIZE;
  for (UINTN I = Levels; I-- > 0; Node += PCI_NODE_SIZE) {
    Header(Node, DEVICE_PATH_TYPE_HARDWARE, DEVICE_PATH_SUBTYPE_PCI, PCI_NODE_SIZE);
    Node[4] = Chain[I]->Function;
    Node[5] = Chain[I]->Device;
  }
  if (Vendor != NULL) {
    Header(Node, DEVICE_PATH_TYPE_HARDWARE, DEVICE_PATH_SUBTYPE_VENDOR, VENDOR_NODE_SIZE);
    const UINT8 *Guid = (const UINT8 *)Vendor;
    for (UINTN I = 0; I < sizeof(EFI_GUID); I++) {
      Node[4 + I] = Guid[I];
    }
    Node += VENDOR_NODE_SIZE;
  }
  Header(Node, DEVICE_PATH_TYPE_END, DEVICE_PATH_SUBTYPE_END_ENTIRE, END_NODE_SIZE);
  return Total;
}
