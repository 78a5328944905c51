// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "BoardFile.h"
#include "Boundary.h"
#include "Bounds.h"
#include "DisplayContext.h"
#include "Emu.h"
#include "Explain.h"
#include "FileWrite.h"
#include "ImageView.h"
#include "Symbols.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

// The whole word is kept as "value" beside the decoded names, so a bit that the name list does not
// cover can still be read from the hex. Flags(0x00080008, ...) gives the value "0x00080008",
// padded to eight digits.
ojson Flags(uint32_t Value, const std::vector<BitName> &Names) {
  ojson Out;
  Out["value"] = Hex(Value, 8);
  Out["bits"] = DecodeBits(Value, Names);
  return Out;
}

// Reduces an address or handle to whether it is zero, which keeps two reports of the same boot
// comparable. The ROM record and the hook's images go through it as well as the context's
// pointers.
std::string Presence(uint64_t Pointer) {
  return Pointer != 0 ? "present" : "NULL";
}

// A kind that is neither constant is still called discrete, with its number in brackets, so the
// reader sees that the value was unusual. DeviceEntries shows such a kind as the bare number
// instead.
std::string KindName(uint8_t Kind) {
  return Kind == DISPLAY_DEVICE_KIND_INTEGRATED ? "integrated"
         : Kind == DISPLAY_DEVICE_KIND_DISCRETE ? "discrete"
                                                : "discrete (kind " + std::to_string(Kind) + ")";
}

// ---- Device table -------------------------------------------------------------------------

// Entries up to and including the first one that ends the walk, at most eight.
ojson DeviceEntries(const std::vector<uint8_t> &Table) {
  ojson Out = ojson::array();
  // The entry size and the table's own length are checked on every turn, so a truncated table
  // lists just its whole entries and an empty one gives an empty array.
  for (unsigned I = 0; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
    size_t Offset = offsetof(DISPLAY_DEVICE_TABLE, Entry) + I * sizeof(DISPLAY_DEVICE_ENTRY);
    if (!RangeInside(Offset, sizeof(DISPLAY_DEVICE_ENTRY), Table.size())) {
      break;
    }
    DISPLAY_DEVICE_ENTRY E = Load<DISPLAY_DEVICE_ENTRY>(Table, Offset);
    ojson Entry;
    Entry["index"] = I;
    // "value" holds the full word. Only "bits" is replaced below, with the group, bus and
    // bridge-depth bits masked out so that DecodeBits does not report them as flags.
    Entry["flags"] = Flags(E.Flags, DeviceFlagNames());
    // Group, bus and bridge depth are fields of the word, shown as such.
    Entry["flags"]["bits"] = DecodeBits(
        E.Flags & ~(DISPLAY_DEVICE_GROUP_MASK | DISPLAY_DEVICE_BUS_MASK | DISPLAY_DEVICE_BRIDGE_DEPTH_MASK),
        DeviceFlagNames());
    Entry["kind"] = E.Kind == DISPLAY_DEVICE_KIND_INTEGRATED ? ojson("integrated")
                    : E.Kind == DISPLAY_DEVICE_KIND_DISCRETE ? ojson("discrete")
                                                             : ojson(E.Kind);
    // Device number 0 alone means that the entry names no root port; the function number is not
    // looked at in that case.
    Entry["rootPort"] = E.RootPortDevFn.Device() == 0 ? ojson(nullptr)
                                                      : ojson{{"device", E.RootPortDevFn.Device()},
                                                              {"function", E.RootPortDevFn.Function()}};
    Entry["device"] = {{"device", E.DeviceDevFn.Device()}, {"function", E.DeviceDevFn.Function()}};
    Entry["bus"] = EntryBus(&E);
    Entry["bridgeDepth"] = EntryBridgeDepth(&E);
    Entry["group"] = (E.Flags & DISPLAY_DEVICE_GROUP_MASK) >> DISPLAY_DEVICE_GROUP_SHIFT;
    Entry["powerDeviceId"] = E.PowerDeviceId;
    Entry["powerMode"] = E.PowerMode;
    Entry["d3ColdConfig"] = E.D3ColdConfig;
    Out.push_back(Entry);
    // Tested after the push, so the entry that ends the walk is itself shown. Devices tests before
    // its push and leaves that entry out.
    if (EndsDeviceWalk(&E)) {
      break;
    }
  }
  return Out;
}

// Which listed device was found where, from the table after the boot and the board.
ojson Devices(const std::vector<uint8_t> &After, const ImageView &Board) {
  ojson Out = ojson::array();
  // The walk has the same offsets and limit as DeviceEntries, so "entry" here and "index" there
  // number the same table slots.
  for (unsigned I = 0; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
    size_t Offset = offsetof(DISPLAY_DEVICE_TABLE, Entry) + I * sizeof(DISPLAY_DEVICE_ENTRY);
    if (!RangeInside(Offset, sizeof(DISPLAY_DEVICE_ENTRY), After.size())) {
      break;
    }
    DISPLAY_DEVICE_ENTRY E = Load<DISPLAY_DEVICE_ENTRY>(After, Offset);
    // The terminating entry describes no device, so it must be recognised before anything of it is
    // reported.
    if (EndsDeviceWalk(&E)) {
      break;
    }
    ojson D;
    D["entry"] = I;
    D["kind"] = KindName(E.Kind);
    bool Present = IsPresentEntry(&E);
    D["present"] = Present;
    D["primary"] = (E.Flags & DISPLAY_DEVICE_PRIMARY) != 0;
    D["rootPort"] = E.RootPortDevFn.Device() == 0
                        ? ojson(nullptr)
                        : ojson(Pci(0, E.RootPortDevFn.Device(), E.RootPortDevFn.Function()));
    uint8_t Depth = EntryBridgeDepth(&E);
    // Depth is folded to three values: 0 and 1 stand as they are, and any larger depth is reported
    // as 2.
    D["bridgesBelowRootPort"] = Depth == 0 ? 0 : Depth == 1 ? 1 : 2;
    // Location and IDs are given only for an entry marked present; for the others the keys stay,
    // with null, so that each device object has the same shape.
    if (Present) {
      uint8_t Bus = EntryBus(&E);
      D["location"] = Pci(Bus, E.DeviceDevFn.Device(), E.DeviceDevFn.Function());
      // The bus comes from the table as it was after the boot, but the function is looked up in
      // the board image passed in. If the board has no function at that address, the location is
      // still shown and both IDs are null.
      const BOARD_PCI_FUNCTION *F = Board.Function(Bus, E.DeviceDevFn.Device(), E.DeviceDevFn.Function());
      D["vendor"] = F != nullptr ? ojson(Hex(Config16(*F, 0x00), 4)) : ojson(nullptr);
      D["deviceId"] = F != nullptr ? ojson(Hex(Config16(*F, 0x02), 4)) : ojson(nullptr);
    } else {
      D["location"] = nullptr;
      D["vendor"] = nullptr;
      D["deviceId"] = nullptr;
    }
    D["otherVendor"] = (E.Flags & DISPLAY_DEVICE_OTHER_VENDOR) != 0;
    Out.push_back(D);
  }
  return Out;
}

ojson Topology(const ImageView &Board) {
  ojson Out = ojson::array();
  // Valid is tested first because H() is read only for a valid image. The count comes from the
  // image, so the second bound keeps a count that is too large from indexing past the Function
  // array.
  for (uint32_t I = 0; Board.Valid && I < Board.H().FunctionCount && I < BOARD_MAX_FUNCTIONS; I++) {
    const BOARD_PCI_FUNCTION &F = Board.H().Function[I];
    ojson P;
    P["location"] = Pci(F.Bus, F.Device, F.Function);
    P["vendor"] = Hex(Config16(F, 0x00), 4);
    P["deviceId"] = Hex(Config16(F, 0x02), 4);
    // Offset 0x0A of PCI configuration space holds the subclass and 0x0B the base class, so the
    // little-endian word reads as base class then subclass. 0x0604 is a PCI-to-PCI bridge.
    uint16_t Class = Config16(F, 0x0A);
    P["class"] = Hex(Class, 4);
    if (Class == 0x0604) {
      // In a bridge's header, byte 0x19 is the secondary bus number. Other header types use that
      // byte differently, hence the class test.
      P["secondaryBus"] = F.Config[0x19];
    }
    P["pciIo"] = (F.Flags & BOARD_PCI_HAS_PCI_IO) != 0;
    P["romSize"] = F.Rom.Size;
    Out.push_back(P);
  }
  return Out;
}

// ---- Flags through the boot ---------------------------------------------------------------

ojson FlagHistory(const BootOutcome &Outcome, const ImageView &Before) {
  ojson Steps = ojson::array();
  // These point into Outcome.Steps, which outlives them, so no snapshot is copied.
  const StepSnapshot *AfterScan = nullptr, *AfterWorker = nullptr;
  for (const StepSnapshot &Snap : Outcome.Steps) {
    ojson S;
    S["step"] = StepName(Snap.Step);
    S["platformFlags"] = Flags(Snap.PlatformFlags, PlatformFlagNames());
    // Null says that no context was published at this step; a zero word would read as a context
    // with no flags set.
    S["scanFlags"] = Snap.ContextPublished ? Flags(Snap.ScanFlags, ScanFlagNames()) : ojson(nullptr);
    Steps.push_back(S);
    // AfterScan ends as the last snapshot before the first ReadyToBoot, and AfterWorker as the
    // last ReadyToBoot snapshot. With steps A, B, ReadyToBoot, C, they are B and ReadyToBoot, and
    // C shows up only in "steps".
    if (Snap.Step == BoardStepReadyToBoot) {
      AfterWorker = &Snap;
    } else if (AfterWorker == nullptr) {
      AfterScan = &Snap;
    }
  }
  ojson Out;
  ojson Platform, Scan;
  Platform["before"] = Before.Valid ? Flags(Before.PlatformFlags(), PlatformFlagNames()) : ojson(nullptr);
  Scan["before"] = nullptr; // no context exists before the driver runs
  // Fills the same key in both objects, so that platformFlags and scanFlags keep matching columns.
  // A step that was never reached gives null in both.
  auto Put = [&](const char *Key, const StepSnapshot *Snap) {
    Platform[Key] = Snap != nullptr ? Flags(Snap->PlatformFlags, PlatformFlagNames()) : ojson(nullptr);
    Scan[Key] =
        Snap != nullptr && Snap->ContextPublished ? Flags(Snap->ScanFlags, ScanFlagNames()) : ojson(nullptr);
  };
  Put("afterScan", AfterScan);
  Put("afterWorker", AfterWorker);
  Out["platformFlags"] = Platform;
  Out["scanFlags"] = Scan;
  Out["steps"] = Steps;
  return Out;
}

// ---- Hardware operations ------------------------------------------------------------------

ojson Hardware(const BootOutcome &Outcome, ojson *SubsystemIds, uint64_t *PciReads) {
  // One pass over the trace gives three results: the operations in order, the subsystem ID writes
  // and the number of PCI reads. Both out parameters are reset here, so the caller need not
  // initialise them.
  ojson Out = ojson::array();
  *SubsystemIds = ojson::array();
  *PciReads = 0;
  for (const BOARD_TRACE_ENTRY &T : Outcome.Trace) {
    ojson Op;
    // Fills the keys the PCI operations share. It writes into this turn's Op, so it has to be
    // called before the operation's own keys if the key order is to hold.
    auto PciTarget = [&](const char *Name) {
      Op["op"] = Name;
      Op["width"] = T.Width;
      Op["location"] = Pci(T.Bus, T.Device, T.Function);
      Op["register"] = Hex(T.Register, 2);
    };
    switch (T.Op) {
    case TracePciRead:
      // Reads are counted and not listed. The continue leaves the switch and moves on to the next
      // trace entry, so the half-built Op is dropped.
      ++*PciReads;
      continue;
    case TracePciWrite:
      PciTarget("pciWrite");
      // Width is in bytes and a byte takes two hex digits, so a 2-byte write is padded to four
      // digits.
      Op["value"] = Hex(T.Value, T.Width * 2);
      break;
    case TracePciAnd:
      PciTarget("pciAnd");
      // For the read-modify-write operations the trace keeps the operand in Value and the
      // resulting register content in Extra.
      Op["mask"] = Hex(T.Value, T.Width * 2);
      Op["result"] = Hex(T.Extra, T.Width * 2);
      break;
    case TracePciOr:
      PciTarget("pciOr");
      Op["mask"] = Hex(T.Value, T.Width * 2);
      Op["result"] = Hex(T.Extra, T.Width * 2);
      break;
    case TraceMmioRead:
    case TraceMmioWrite:
      Op["op"] = T.Op == TraceMmioRead ? "mmioRead" : "mmioWrite";
      Op["address"] = Hex(T.Address, 8);
      Op["value"] = Hex(T.Value, 8);
      // For a plain MMIO access Extra is a marker, and zero means modelled. In the AND and OR
      // operations the same field carries the result, so "modelled" is given only here.
      Op["modelled"] = T.Extra == 0;
      break;
    case TraceMmioAnd:
      Op["op"] = "mmioAnd";
      Op["address"] = Hex(T.Address, 8);
      Op["mask"] = Hex(T.Value, 8);
      Op["result"] = Hex(T.Extra, 8);
      break;
    case TraceMmioAndThenOr:
      Op["op"] = "mmioAndThenOr";
      Op["address"] = Hex(T.Address, 8);
      // Both 32-bit operands share the 64-bit Value: the AND mask in the low half, the OR bits in
      // the high half. 0x00000001FFFFFFF0 gives mask 0xFFFFFFF0 and or 0x00000001.
      Op["mask"] = Hex(T.Value & 0xFFFFFFFF, 8);
      Op["or"] = Hex(T.Value >> 32, 8);
      Op["result"] = Hex(T.Extra, 8);
      break;
    case TraceSetGpio:
      Op["op"] = "gpio";
      Op["pin"] = Hex(T.Address, 8);
      Op["value"] = T.Value;
      break;
    case TraceStall:
      Op["op"] = "stall";
      Op["microseconds"] = T.Value;
      break;
    default:
      // Trace entries of other kinds are not hardware operations for this list. Post codes fall
      // through here too, and JsonReport collects them in its own loop.
      continue;
    }
    std::string Caller = DriverCallerName(T.Caller, T.OuterCaller, Outcome.World, Outcome.DriverImage);
    Op["caller"] = Caller.empty() ? ojson(nullptr) : ojson(Caller);
    // A 4-byte write to register 0x4C is also recorded as a subsystem ID, with the vendor in the
    // low half: 0x12345678 gives vendor 0x5678 and ID 0x1234. The write stays in the operation
    // list as well. Narrower writes and the AND/OR operations are not counted as ID writes.
    if (T.Op == TracePciWrite && T.Register == 0x4C && T.Width == 4) {
      ojson Id;
      Id["location"] = Pci(T.Bus, T.Device, T.Function);
      Id["value"] = Hex(T.Value, 8);
      Id["subsystemVendorId"] = Hex(T.Value & 0xFFFF, 4);
      Id["subsystemId"] = Hex(T.Value >> 16, 4);
      Id["caller"] = Op["caller"];
      SubsystemIds->push_back(Id);
    }
    Out.push_back(Op);
  }
  return Out;
}

// ---- Data area ------------------------------------------------------------------------------

enum class FieldKind { U8, U16, U32, Address, PlatformFlags, Attributes, Bytes };
// Offset and Size mark the bytes a field owns in the data area, and Kind picks how they are
// printed. Size must cover what the Kind loads (2 bytes for U16 and Address, 4 for U32,
// PlatformFlags and Attributes), because only Offset and Size are checked against the area before
// the load.
struct DataField {
  std::string Name;
  size_t Offset;
  size_t Size;
  FieldKind Kind;
};

// Built once, on the first call, and shared afterwards. The order here is the order in the report.
// A field of DISPLAY_DATA_AREA that is not listed has its written bytes reported as unnamed, so a
// new field needs a line here.
const std::vector<DataField> &DataFields() {
  static const std::vector<DataField> Fields = [] {
    std::vector<DataField> F;
// Offsets are taken from the structure itself, so they follow a change of layout without an edit
// here.
#define DF_AT(Field) offsetof(DISPLAY_DATA_AREA, Field)
    F.push_back({"PlatformFlagsCopy", DF_AT(PlatformFlagsCopy), 4, FieldKind::PlatformFlags});
    F.push_back({"RootPort0Address", DF_AT(RootPort0Address), 2, FieldKind::Address});
    F.push_back({"Device0Address", DF_AT(Device0Address), 2, FieldKind::Address});
    F.push_back({"RootPort1Address", DF_AT(RootPort1Address), 2, FieldKind::Address});
    F.push_back({"Device1Address", DF_AT(Device1Address), 2, FieldKind::Address});
    F.push_back({"RootPort1Register68", DF_AT(RootPort1Register68), 1, FieldKind::U8});
    F.push_back({"MarkerByte", DF_AT(MarkerByte), 1, FieldKind::U8});
    F.push_back({"FeatureFlags0", DF_AT(FeatureFlags0), 4, FieldKind::U32});
    F.push_back({"FeatureFlags1", DF_AT(FeatureFlags1), 4, FieldKind::U32});
    F.push_back({"FeatureFlags2", DF_AT(FeatureFlags2), 4, FieldKind::U32});
    F.push_back({"FeatureFlags3", DF_AT(FeatureFlags3), 4, FieldKind::U32});
    F.push_back({"FeatureFlags4", DF_AT(FeatureFlags4), 4, FieldKind::U32});
    F.push_back({"FeatureCode", DF_AT(FeatureCode), 4, FieldKind::U32});
    // offsetof on the inner structure counts from the list's own start, so the list's offset in
    // the data area is added to each of its fields.
    size_t List = DF_AT(PresentDeviceList);
    F.push_back({"PresentDeviceList.Count", List + offsetof(PRESENT_DEVICE_LIST, Count), 2, FieldKind::U16});
    F.push_back(
        {"PresentDeviceList.EntrySize", List + offsetof(PRESENT_DEVICE_LIST, EntrySize), 2, FieldKind::U16});
    // Every slot is listed whatever the Count in the data area says. DataAreaReport leaves out the
    // slots still holding the fill pattern, and a slot written beyond Count remains visible.
    for (size_t I = 0; I < DEVICE_LIST_MAX_ENTRIES; I++) {
      size_t At = List + offsetof(PRESENT_DEVICE_LIST, Entry) + I * sizeof(PRESENT_DEVICE_LIST_ENTRY);
      std::string Name = "PresentDeviceList.Entry[" + std::to_string(I) + "].";
      F.push_back({Name + "Attributes", At + offsetof(PRESENT_DEVICE_LIST_ENTRY, Attributes), 4,
                   FieldKind::Attributes});
      F.push_back({Name + "Bus", At + offsetof(PRESENT_DEVICE_LIST_ENTRY, Bus), 2, FieldKind::U16});
      F.push_back({Name + "Device", At + offsetof(PRESENT_DEVICE_LIST_ENTRY, Device), 2, FieldKind::U16});
    }
    F.push_back({"RomImageSize", DF_AT(RomImageSize), 4, FieldKind::U32});
    // The entry spans the largest copy the area can hold, not the size of this boot's ROM. How
    // much was really written is worked out from the fill pattern.
    F.push_back({"RomImageCopy", DF_AT(RomImageCopy), ROM_IMAGE_COPY_MAX, FieldKind::Bytes});
    // The two blocks have the same layout, so each pair gives only the name prefix and the block's
    // start.
    for (auto Block : {std::make_pair("SizedBlock0", DF_AT(SizedBlock0)),
                       std::make_pair("SizedBlock1", DF_AT(SizedBlock1))}) {
      F.push_back({std::string(Block.first) + ".Size", Block.second + offsetof(SIZED_BLOCK7, Size), 2,
                   FieldKind::U16});
      F.push_back({std::string(Block.first) + ".Data", Block.second + offsetof(SIZED_BLOCK7, Data), 7,
                   FieldKind::Bytes});
    }
    size_t Discrete = DF_AT(DiscreteDeviceList);
    F.push_back(
        {"DiscreteDeviceList.Count", Discrete + offsetof(DISCRETE_DEVICE_LIST, Count), 2, FieldKind::U16});
    F.push_back({"DiscreteDeviceList.EntrySize", Discrete + offsetof(DISCRETE_DEVICE_LIST, EntrySize), 2,
                 FieldKind::U16});
    // The same scheme as for the present devices, with this list's own entry layout: group and
    // bus, and no attributes word.
    for (size_t I = 0; I < DEVICE_LIST_MAX_ENTRIES; I++) {
      size_t At = Discrete + offsetof(DISCRETE_DEVICE_LIST, Entry) + I * sizeof(DISCRETE_DEVICE_LIST_ENTRY);
      std::string Name = "DiscreteDeviceList.Entry[" + std::to_string(I) + "].";
      F.push_back({Name + "Group", At + offsetof(DISCRETE_DEVICE_LIST_ENTRY, Group), 2, FieldKind::U16});
      F.push_back({Name + "Bus", At + offsetof(DISCRETE_DEVICE_LIST_ENTRY, Bus), 2, FieldKind::U16});
    }
    F.push_back({"SizedBlock2.Size", DF_AT(SizedBlock2) + offsetof(SIZED_BLOCK2, Size), 2, FieldKind::U16});
    // Its two data bytes are shown as one 16-bit number, unlike the seven-byte blocks, which are
    // shown byte by byte.
    F.push_back({"SizedBlock2.Data", DF_AT(SizedBlock2) + offsetof(SIZED_BLOCK2, Data), 2, FieldKind::U16});
#undef DF_AT
    return F;
  }();
  return Fields;
}

// Gives two digits a byte with single spaces between: 0x0A, 0xFF becomes "0A FF". Size 0 gives an
// empty string without reading Bytes, so the data pointer of an empty vector may be passed.
std::string HexBytes(const uint8_t *Bytes, size_t Size) {
  std::string Out;
  char Text[4];
  for (size_t I = 0; I < Size; I++) {
    std::snprintf(Text, sizeof(Text), "%02X", Bytes[I]);
    Out += (I != 0 ? " " : "") + std::string(Text);
  }
  return Out;
}

// Which bytes the driver wrote, told by comparing with the provider's fill pattern (a
// byte written with the fill value itself cannot be told apart and counts as unwritten).
ojson DataAreaReport(const BootOutcome &Outcome, const ImageView &Before) {
  ojson Out;
  Out["present"] = !Outcome.DataArea.empty();
  // The fill value is stored in the board image, so without a valid image no byte can be told
  // written from unwritten, and only "present" is reported.
  if (Outcome.DataArea.empty() || !Before.Valid) {
    return Out;
  }
  const std::vector<uint8_t> &Area = Outcome.DataArea;
  uint8_t Fill = Before.H().DataAreaFill;
  Out["fill"] = Hex(Fill, 2);
  // One mark for each byte of the area. The loop over the fields sets it, and the search for stray
  // writes below depends on that loop having finished.
  std::vector<bool> Named(Area.size(), false);
  ojson Fields = ojson::array();
  for (const DataField &F : DataFields()) {
    // A field that does not fit wholly in the area is skipped before its bytes are marked. Any of
    // them that lie inside and were written then appear among the unnamed bytes.
    if (!RangeInside(F.Offset, F.Size, Area.size())) {
      continue;
    }
    // Written counts the bytes that differ from the fill; Extent ends just past the last of them.
    // With fill 0xFF, the bytes 55 AA FF 01 give Written 3 and Extent 4.
    size_t Written = 0, Extent = 0;
    for (size_t I = 0; I < F.Size; I++) {
      Named[F.Offset + I] = true;
      if (Area[F.Offset + I] != Fill) {
        Written++;
        Extent = I + 1;
      }
    }
    // Only a field with no differing byte is left out. One that was written in part is shown
    // whole, its remaining fill bytes included in the value.
    if (Written == 0) {
      continue;
    }
    ojson Field;
    Field["name"] = F.Name;
    Field["offset"] = F.Offset;
    const uint8_t *Bytes = &Area[F.Offset];
    switch (F.Kind) {
    case FieldKind::U8:
      Field["value"] = Hex(Bytes[0], 2);
      break;
    case FieldKind::U16:
      Field["value"] = Hex(Load<uint16_t>(Area, F.Offset), 4);
      break;
    case FieldKind::U32:
      Field["value"] = Hex(Load<uint32_t>(Area, F.Offset), 8);
      break;
    case FieldKind::PlatformFlags:
      Field["value"] = Hex(Load<uint32_t>(Area, F.Offset), 8);
      Field["bits"] = DecodeBits(Load<uint32_t>(Area, F.Offset), PlatformFlagNames());
      break;
    case FieldKind::Attributes: {
      uint32_t Value = Load<uint32_t>(Area, F.Offset);
      Field["value"] = Hex(Value, 8);
      Field["bits"] = DecodeBits(Value, {{PRESENT_ATTRIBUTE_SWITCHABLE_PRIMARY, "SWITCHABLE_PRIMARY"},
                                         {PRESENT_ATTRIBUTE_PRIMARY, "PRIMARY"}});
      break;
    }
    case FieldKind::Address: {
      uint16_t Value = Load<uint16_t>(Area, F.Offset);
      // The high byte is the bus and the low byte the device and function: 0x0108 is bus 1, devfn
      // 0x08. A word of 0 counts as no address and gives null, so bus 0, device 0, function 0
      // cannot be shown here.
      PCI_DEVFN DevFn{(uint8_t)Value};
      Field["value"] = Hex(Value, 4);
      Field["pci"] = Value == 0 ? ojson(nullptr) : ojson(Pci(Value >> 8, DevFn.Device(), DevFn.Function()));
      break;
    }
    case FieldKind::Bytes:
      // Short byte fields are printed in full; a longer one would swamp the report, so it is
      // summarised.
      if (F.Size <= 32) {
        Field["value"] = HexBytes(Bytes, F.Size);
      } else {
        // The ROM copy: how much was written, and whether it is the discrete device's ROM.
        Field["bytesWritten"] = Written;
        Field["extent"] = Extent;
        ojson Matches = nullptr;
        for (uint32_t I = 0; I < Before.H().FunctionCount && I < BOARD_MAX_FUNCTIONS; I++) {
          std::vector<uint8_t> Rom = Before.Blob(Before.H().Function[I].Rom);
          // Only the part both sides have is compared, so a copy cut short still matches its
          // source, as does one whose last bytes equal the fill. A function without a ROM gives
          // length 0 and must be refused, since comparing zero bytes succeeds for anything. With
          // equal ROMs on two functions, the first in board order is named.
          size_t Compare = std::min(Rom.size(), Extent);
          if (Compare != 0 && std::memcmp(Rom.data(), Bytes, Compare) == 0) {
            const BOARD_PCI_FUNCTION &P = Before.H().Function[I];
            Matches = Pci(P.Bus, P.Device, P.Function);
            break;
          }
        }
        Field["romOf"] = Matches;
      }
      break;
    }
    Fields.push_back(Field);
  }
  Out["fieldsWritten"] = Fields;
  // Writes outside every named field are not expected; show them so that they are seen.
  ojson Stray = ojson::array();
  for (size_t I = 0; I < Area.size(); I++) {
    if (Named[I] || Area[I] == Fill) {
      continue;
    }
    size_t Start = I;
    while (I < Area.size() && !Named[I] && Area[I] != Fill) {
      I++;
    }
    // "length" is the full run, while "bytes" shows at most its first 16.
    Stray.push_back({{"offset", Start},
                     {"length", I - Start},
                     {"bytes", HexBytes(&Area[Start], std::min<size_t>(I - Start, 16))}});
  }
  Out["unnamedBytesWritten"] = Stray;
  return Out;
}

// ---- Context, ROM, SSDTs, pool ------------------------------------------------------------------

ojson ContextReport(const BootOutcome &Outcome) {
  ojson Out;
  const std::vector<uint8_t> &C = Outcome.Context;
  // The size must match exactly, since the bytes are copied over a whole structure below. Anything
  // else, an empty vector included, yields only "published": false.
  Out["published"] = C.size() == sizeof(DISPLAY_FEATURE_CONTEXT);
  if (C.size() != sizeof(DISPLAY_FEATURE_CONTEXT)) {
    return Out;
  }
  DISPLAY_FEATURE_CONTEXT Ctx;
  std::memcpy(&Ctx, C.data(), sizeof(Ctx));
  Out["revision"] = Ctx.Revision;
  // Pointers differ from run to run and world to world; only whether they are set is shown.
  Out["platformTable"] = Presence((uint64_t)(uintptr_t)Ctx.PlatformTable);
  Out["configTable"] = Presence((uint64_t)(uintptr_t)Ctx.ConfigTable);
  Out["deviceTable"] = Presence((uint64_t)(uintptr_t)Ctx.DeviceTable);
  Out["ssidDeviceTable"] = Presence((uint64_t)(uintptr_t)Ctx.SsidDeviceTable);
  Out["ssidInheritTable"] = Presence((uint64_t)(uintptr_t)Ctx.SsidInheritTable);
  Out["scanFlags"] = Flags(Ctx.ScanFlags, ScanFlagNames());
  ojson Slots = ojson::array();
  for (size_t I = 0; I < DISPLAY_DEVICE_CAPTURE_SLOTS; I++) {
    const PCI_ADDRESS &Root = Ctx.RootPortAddress[I];
    const PCI_ADDRESS &Device = Ctx.DeviceAddress[I];
    // A slot counts as captured when either address is filled in. A captured slot can therefore
    // have a null root port, while its device is printed whenever the slot is not empty.
    bool Empty = IsEmptyAddress(Root) && IsEmptyAddress(Device);
    ojson Slot;
    Slot["slot"] = I;
    Slot["captured"] = !Empty;
    Slot["rootPort"] = IsEmptyAddress(Root)
                           ? ojson(nullptr)
                           : ojson(Pci(Root.Bus, Root.DevFn.Device(), Root.DevFn.Function()));
    Slot["device"] =
        Empty ? ojson(nullptr) : ojson(Pci(Device.Bus, Device.DevFn.Device(), Device.DevFn.Function()));
    Slots.push_back(Slot);
  }
  Out["slots"] = Slots;
  Out["subsystemBase"] = Hex(Ctx.SubsystemBase, 8);
  Out["inheritedSubsystemId"] = Hex(Ctx.InheritedSubsystemId, 8);
  return Out;
}

ojson OptionRomReport(const BootOutcome &Outcome, const ImageView &Before) {
  ojson Out;
  // The context is checked for its exact size again because this section is built independently of
  // ContextReport. Without a context "captured" is null, and the record and the hook requests are
  // still reported.
  if (Outcome.Context.size() == sizeof(DISPLAY_FEATURE_CONTEXT)) {
    DISPLAY_FEATURE_CONTEXT Ctx;
    std::memcpy(&Ctx, Outcome.Context.data(), sizeof(Ctx));
    Out["captured"] = {
        {"romAddress", Presence(Ctx.RomAddress)}, {"romSize", Ctx.RomSize}, {"romValid", Ctx.RomValid}};
  } else {
    Out["captured"] = nullptr;
  }
  // Both the handover and the exact size are required before the bytes are read as a record.
  if (Outcome.RomRecordHandedOver && Outcome.RomRecord.size() == sizeof(DISPLAY_ROM_RECORD)) {
    DISPLAY_ROM_RECORD Record;
    std::memcpy(&Record, Outcome.RomRecord.data(), sizeof(Record));
    Out["record"] = {{"imageAddress", Presence(Record.ImageAddress)},
                     {"imageSize", Record.ImageSize},
                     {"handle", Presence(Record.Handle)}};
  } else {
    Out["record"] = nullptr;
  }
  ojson Hook = ojson::array();
  for (size_t I = 0; I < Outcome.RomHookResults.size(); I++) {
    ojson Request;
    // Results are matched to the board's requests by position. A result beyond the requests keeps
    // its outcome but has no location or flags.
    if (Before.Valid && I < Before.H().RomRequestCount && I < BOARD_MAX_ROM_REQUESTS) {
      const BOARD_ROM_REQUEST &R = Before.H().RomRequest[I];
      // The address has the bus in bits 20 to 27, the device in bits 15 to 19 and the function in
      // bits 12 to 14. 0x00108000 is bus 1, device 1, function 0.
      Request["location"] =
          Pci((R.PciAddress >> 20) & 0xFF, (R.PciAddress >> 15) & 0x1F, (R.PciAddress >> 12) & 7);
      Request["flags"] = Hex(R.RequestFlags, 2);
    }
    uint32_t Result = Outcome.RomHookResults[I];
    // A return value that is neither of the two known answers is shown as its number rather than
    // forced into one of them.
    Request["result"] = Result == OPTION_ROM_HANDLED       ? "handled"
                        : Result == OPTION_ROM_NOT_HANDLED ? "not handled"
                                                           : Hex(Result);
    // The image list may be shorter than the list of results; null then means that nothing was
    // recorded, as opposed to "NULL" for a zero pointer.
    Request["image"] =
        I < Outcome.RomHookImages.size() ? ojson(Presence(Outcome.RomHookImages[I])) : ojson(nullptr);
    Hook.push_back(Request);
  }
  Out["hookRequests"] = Hook;
  return Out;
}

// The characters ACPI allows in a name segment. A digit may not come first, which NameSegmentAt
// checks for itself because this test sees one character at a time.
bool IsNameChar(uint8_t C) {
  return (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}

// The four-character name segment of the published table that holds a changed run, or
// -1. Name strings are runs of name characters made of whole segments, so a run whose
// length is a multiple of four is cut into segments from its start.
long NameSegmentAt(const std::vector<uint8_t> &Table, size_t Offset, size_t Length) {
  // A name segment is four bytes, so a longer change cannot lie within one. The range check also
  // makes the table accesses below valid.
  if (Length == 0 || Length > 4 || !RangeInside(Offset, Length, Table.size())) {
    return -1;
  }
  // Start and End grow outwards from the change to the whole run of name characters around it.
  size_t Start = Offset, End = Offset;
  while (Start > 0 && IsNameChar(Table[Start - 1])) {
    Start--;
  }
  while (End < Table.size() && IsNameChar(Table[End])) {
    End++;
  }
  // If End falls short of the change, the change holds a byte that is no name character. If the
  // run is not a multiple of four, some neighbouring byte merely looks like a name character and
  // the segment borders cannot be known.
  if (End < Offset + Length || (End - Start) % 4 != 0) {
    return -1;
  }
  // Rounds down to a segment border counted from the run's start. For a run at 100 to 111 and a
  // one-byte change at 111, this is 100 + 11 / 4 * 4 = 108.
  size_t Segment = Start + (Offset - Start) / 4 * 4;
  // A change that crosses into the next segment belongs to no single name: four bytes at 110 in
  // that run would end at 114, past 112. A segment that starts with a digit is not an ACPI name.
  if (Offset + Length > Segment + 4 || (Table[Segment] >= '0' && Table[Segment] <= '9')) {
    return -1;
  }
  return (long)Segment;
}

// Empty input is not printable, so a patch with nothing on one side is shown as bytes and not as
// an empty text.
bool Printable(const std::vector<uint8_t> &Bytes) {
  for (uint8_t C : Bytes) {
    if (C < 0x20 || C >= 0x7F) {
      return false;
    }
  }
  return !Bytes.empty();
}

ojson SsdtReport(const BootOutcome &Outcome) {
  ojson Out = ojson::array();
  for (const PublishedSsdt &T : Outcome.Ssdts) {
    ojson S;
    S["oemTableId"] = T.OemTableId;
    S["status"] = StatusName(T.Status);
    // Judged by whether table bytes were kept, not by the status, which is reported beside it.
    S["published"] = !T.Table.empty();
    S["length"] = T.Table.size();
    S["error"] = T.Error.empty() ? ojson(nullptr) : ojson(T.Error);
    // Runs one unchanged byte apart are one change (a string of which one character stayed).
    std::vector<SsdtPatch> Runs;
    for (const SsdtPatch &P : T.Patches) {
      if (!Runs.empty() && !T.Table.empty()) {
        SsdtPatch &Last = Runs.back();
        size_t End = Last.Offset + Last.After.size();
        // The patch must begin where the last run ends or one byte later; an overlapping or
        // earlier one stays separate. Patches at 0x40 (2 bytes) and 0x43 (1 byte) have End 0x42,
        // so they become one 4-byte change at 0x40. The last run's two sides must be equally long,
        // or the bytes added to them would no longer line up.
        if (P.Offset >= End && P.Offset <= End + 1 && RangeInside(P.Offset, P.After.size(), T.Table.size()) &&
            Last.Before.size() == Last.After.size()) {
          // Runs at most once, for the single unchanged byte between the two patches. It goes into
          // both sides, as it was the same before and after.
          for (size_t I = End; I < P.Offset; I++) {
            Last.Before.push_back(T.Table[I]);
            Last.After.push_back(T.Table[I]);
          }
          Last.Before.insert(Last.Before.end(), P.Before.begin(), P.Before.end());
          Last.After.insert(Last.After.end(), P.After.begin(), P.After.end());
          continue;
        }
      }
      // Runs holds copies, so the merging above never alters the patches in Outcome.
      Runs.push_back(P);
    }
    ojson Patches = ojson::array();
    for (const SsdtPatch &P : Runs) {
      ojson Patch;
      Patch["offset"] = Hex(P.Offset, 4);
      long Segment = NameSegmentAt(T.Table, P.Offset, P.After.size());
      if (Segment >= 0 && P.Before.size() == P.After.size()) {
        // The table holds the patched bytes, so New is read straight from it and Old is New with
        // the changed bytes put back. A change of "PEG" to "GPP" in front of an unchanged "0"
        // gives old "PEG0" and new "GPP0".
        std::string New(T.Table.begin() + Segment, T.Table.begin() + Segment + 4), Old = New;
        for (size_t I = 0; I < P.Before.size(); I++) {
          Old[P.Offset - Segment + I] = (char)P.Before[I];
        }
        bool OldIsName = true;
        for (char C : Old) {
          OldIsName = OldIsName && IsNameChar((uint8_t)C);
        }
        // If the earlier bytes were no name, the segment is given up, and the patch falls through
        // to the text or bytes form below.
        Segment = OldIsName ? Segment : -1;
        if (Segment >= 0) {
          // Moves the offset back from the first changed byte to the start of the segment, to
          // agree with the four characters shown.
          Patch["offset"] = Hex((uint64_t)Segment, 4);
          Patch["kind"] = "name";
          Patch["old"] = Old;
          Patch["new"] = New;
        }
      }
      // Both sides must be printable for the text form; otherwise both are given in hex, so that
      // old and new can be compared in one notation.
      if (Segment < 0 && Printable(P.Before) && Printable(P.After)) {
        Patch["kind"] = "text";
        Patch["old"] = std::string(P.Before.begin(), P.Before.end());
        Patch["new"] = std::string(P.After.begin(), P.After.end());
      } else if (Segment < 0) {
        Patch["kind"] = "bytes";
        Patch["old"] = HexBytes(P.Before.data(), P.Before.size());
        Patch["new"] = HexBytes(P.After.data(), P.After.size());
      }
      Patches.push_back(Patch);
    }
    S["patches"] = Patches;
    Out.push_back(S);
  }
  return Out;
}

// A label recorded with the block wins. Without one the block is recognised by memory type and
// exact size together, so a change to one of these structures changes what is recognised here.
std::string PoolLabel(const PoolBlock &Block) {
  if (!Block.What.empty()) {
    return Block.What;
  }
  if (Block.MemoryType == EfiRuntimeServicesData && Block.Size == sizeof(DISPLAY_FEATURE_CONTEXT)) {
    return "driver context";
  }
  if (Block.MemoryType == EfiRuntimeServicesData && Block.Size == sizeof(TSC_FREQUENCY_RECORD)) {
    return "TSC record";
  }
  if (Block.MemoryType == EfiBootServicesData && Block.Size == sizeof(DISPLAY_ROM_RECORD)) {
    return "ROM record";
  }
  return "unknown";
}

// A reach past a table or ROM names the driver function that made it.
std::string ReportedFailure(const BootOutcome &Outcome) {
  // Only a failure whose text is the boundary fault's own is replaced by the fuller line. If the
  // boot failed for another reason, that reason stands, even when a boundary fault also happened.
  if (!Outcome.Boundary.Happened || Outcome.Failure != Outcome.Boundary.Text()) {
    return Outcome.Failure;
  }
  return BoundaryFaultLine(Outcome.Boundary);
}

// The minor revision is a decimal of two digits (2.07 is 7, 2.70 is 70), as a board file reads it.
std::string RevisionText(uint32_t Revision) {
  // The major number is in the upper 16 bits and the minor in the lower: 0x00020046 has minor 70
  // and gives "2.70", while 0x00020007 needs the added zero to give "2.07".
  uint32_t Minor = Revision & 0xFFFF;
  return std::to_string(Revision >> 16) + "." + (Minor < 10 ? "0" : "") + std::to_string(Minor);
}

// A default-constructed ojson is null, so an absent text differs from any real one in the report.
ojson OrNull(const std::string &Text) {
  return Text.empty() ? ojson() : ojson(Text);
}

ojson NamespaceErrors(const std::vector<NamespaceError> &Errors, bool WithFix) {
  ojson Out = ojson::array();
  for (const NamespaceError &E : Errors) {
    ojson J = {{"table", OrNull(E.Table)},
               {"object", OrNull(E.Object)},
               {"status", OrNull(E.Status)},
               {"message", E.Message}};
    // Only errors from running a method or name carry these keys; load errors leave them out
    // altogether instead of giving null.
    if (!E.Method.empty()) {
      J["method"] = E.Method;
      J["arguments"] = E.Arguments;
    }
    // The two keys appear together as soon as one of them has a text, the other then being null.
    if (!E.FirstDeclared.empty() || !E.Consequence.empty()) {
      J["firstDeclared"] = OrNull(E.FirstDeclared);
      J["consequence"] = OrNull(E.Consequence);
    }
    if (WithFix) {
      J["fix"] = OrNull(E.Fix);
    }
    Out.push_back(J);
  }
  return Out;
}

// q35 stands in for the platform of a board that brings no tables: what it lacks says
// nothing certain of the driver.
const char *const STAND_IN_WHY =
    "the board brings no ACPI tables (acpiTables), so q35's namespace, as QEMU builds it for the board's "
    "qemu arguments, stands in for its platform: what the stand-in lacks is a note, not a verdict on the "
    "driver's tables";
// SetNamespaceSeverity looks for the words "import --acpidump" to tell whether a fix already gives
// this advice, so they must stay in this text if it is reworded.
const char *const STAND_IN_FIX =
    "give the board its own tables: ./boot import --acpidump FILE -o BOARD.json on the machine's acpidump "
    "output (or acpiTables naming its DSDT and SSDTs), and the check judges them for real";

ojson NamespaceReport(const BootOutcome &Outcome) {
  // Null means that the check was not asked for. A check that was tried and could not run gives an
  // object with "ran" false and its failure.
  if (!Outcome.NamespaceChecked) {
    return nullptr;
  }
  const NamespaceResult &N = Outcome.Namespace;
  ojson Evaluation = nullptr;
  // Errors are reported even when the evaluation did not count as run; null is left for the case
  // with neither a run nor an error. The seconds are rounded to milliseconds.
  if (N.Evaluated || !N.Evaluation.empty()) {
    Evaluation = {{"ran", N.Evaluated},
                  {"methodsRun", N.MethodsRun()},
                  {"namesEvaluated", N.NamesEvaluated()},
                  {"runs", N.Runs.size()},
                  {"seconds", std::round(N.EvaluationSeconds * 1000) / 1000},
                  {"supplied", N.Supplied},
                  {"dataArea", OrNull(N.DataArea)},
                  {"failures", NamespaceErrors(N.Evaluation, true)}};
  }
  return {
      {"ran", N.Ran},
      {"passed", N.Passed()},
      {"namespace", OrNull(N.Namespace)},
      {"standIn", N.Namespace == "qemu" ? ojson({{"why", STAND_IN_WHY}, {"fix", STAND_IN_FIX}}) : ojson()},
      {"failure", OrNull(N.Failure)},
      {"tables", N.Tables},
      {"driver", NamespaceErrors(N.Driver, true)},
      {"platform", NamespaceErrors(N.Platform, false)},
      {"evaluation", Evaluation},
      {"platformLog", N.PlatformLog}};
}

// Every namespace warning of the board's own namespace is charged to the driver's tables
// and half-works; over the stand-in it is a note. A check that could not run judges
// nothing. One rule, whatever the world.
void SetNamespaceSeverity(ojson &Warnings, const NamespaceResult &N) {
  for (ojson &W : Warnings) {
    std::string Code = W["code"].get<std::string>();
    // rfind with position 0 can match only at the start, so this is a prefix test. Warnings with
    // other codes keep the severity they came with.
    if (Code.rfind("namespace-", 0) != 0) {
      continue;
    }
    bool StandIn = N.Namespace != "board";
    // The key is written even when false, because HalfWorks counts a warning without it as
    // half-working.
    W["halfWorks"] = !StandIn && Code != "namespace-not-run";
    // The prefix test keeps a message that already opens with "on q35" from being given the same
    // introduction twice.
    if (StandIn && Code != "namespace-not-run" && W["message"].get<std::string>().rfind("on q35", 0) != 0) {
      W["message"] = "on q35 standing in for the board's platform: " + W["message"].get<std::string>();
      std::string Fix = W["fix"].get<std::string>();
      if (Fix.find("import --acpidump") == std::string::npos) { // a fix that names it already says so
        W["fix"] = Fix + "; or " + STAND_IN_FIX;
      }
    }
  }
}

ojson NamespaceWarnings(const BootOutcome &Outcome) {
  ojson Out = ojson::array();
  if (!Outcome.NamespaceChecked) {
    return Out;
  }
  const NamespaceResult &N = Outcome.Namespace;
  if (!N.Ran) {
    // The fix depends on the wording of the failure: one that mentions acpica-tools is taken as
    // the program missing, anything else as tables that ACPICA would not load.
    bool Missing = N.Failure.find("acpica-tools") != std::string::npos;
    Out.push_back({{"code", "namespace-not-run"},
                   {"message", "the published tables were not loaded into an ACPI namespace: " + N.Failure},
                   {"fix", Missing ? "install Debian's acpica-tools (scripts/deps.sh does)"
                                   : "give the board tables ACPICA loads (acpiTables)"}});
  }
  // One warning an error and fix, with every table that earned it.
  std::vector<std::pair<const NamespaceError *, std::string>> Grouped;
  for (const NamespaceError &E : N.Driver) {
    // Errors are the same when message and fix both match. Status, first declaration and
    // consequence are then taken from the first error of the group.
    auto Same = std::find_if(Grouped.begin(), Grouped.end(), [&](const auto &G) {
      return G.first->Message == E.Message && G.first->Fix == E.Fix;
    });
    std::string Table = E.Table.empty() ? "the driver's tables" : E.Table;
    // A new group takes the general name when its error names no table. An unnamed error joining
    // an existing group adds nothing to the list of tables.
    if (Same == Grouped.end()) {
      Grouped.emplace_back(&E, Table);
    } else if (!E.Table.empty()) {
      Same->second += ", " + Table;
    }
  }
  for (const auto &[E, Tables] : Grouped) {
    std::string Code = E->Status == "AE_ALREADY_EXISTS" ? "namespace-exists"
                       : E->Status == "AE_NOT_FOUND"    ? "namespace-not-found"
                                                        : "namespace-error";
    // The verb follows the subject: one named table "does", while a list with a comma or the
    // general "the driver's tables" takes "do".
    Out.push_back(
        {{"code", Code},
         {"message", Tables + " " +
                         (Tables.find(',') == std::string::npos && !E->Table.empty() ? "does" : "do") +
                         " not load whole in ACPICA: " + E->Message +
                         (E->FirstDeclared.empty() ? "" : "; declared first by " + E->FirstDeclared) +
                         (E->Consequence.empty() ? "" : ", so " + E->Consequence)},
         {"fix", E->Fix.empty() ? std::string("read ACPICA's message; the table is the driver's") : E->Fix}});
  }
  // A method or name of a published table that fails when run: what the operating
  // system calls fails the same way.
  for (const NamespaceError &E : N.Evaluation) {
    // The error holds only a path, so the runs are searched to learn whether it was a method. A
    // path that no run lists as a method is reported as a name.
    bool Method = std::any_of(N.Runs.begin(), N.Runs.end(),
                              [&](const NamespaceEvaluation &R) { return R.Path == E.Method && R.IsMethod; });
    std::string Code = E.Method.empty() ? "namespace-evaluation-incomplete"
                       : Method         ? "namespace-method-fails"
                                        : "namespace-name-fails";
    std::string Called = E.Method.empty()      ? ""
                         : E.Arguments.empty() ? E.Method
                                               : E.Method + " (" + E.Arguments + ")";
    // An error without a method concerns the evaluation as a whole, so its message stands alone.
    // Otherwise the ACPI status is preferred to the message, followed by the object it struck.
    Out.push_back({{"code", Code},
                   {"message", E.Method.empty() ? E.Message
                                                : E.Table + "'s " + Called + " fails when run: " +
                                                      (E.Status.empty() ? E.Message : E.Status) +
                                                      (E.Object.empty() ? "" : " on " + E.Object)},
                   {"fix", E.Fix.empty() ? std::string("read ACPICA's message") : E.Fix}});
  }
  return Out;
}

} // namespace

ojson JsonReport(const BootOutcome &Outcome, const std::string &Board) {
  // The topology, the ROMs and the fill value are taken from the image before the boot; the later
  // image supplies only the device table as the driver left it.
  ImageView Before(Outcome.BoardBefore);
  ImageView After(Outcome.BoardAfter);
  ojson R;
  R["schema"] = REPORT_SCHEMA;
  R["version"] = REPORT_SCHEMA_VERSION;
  R["board"] = Board;
  R["world"] = Outcome.World;
  R["firmwareWorld"] = Outcome.FirmwareWorld.empty() ? ojson() : ojson(Outcome.FirmwareWorld);
  R["ran"] = Outcome.Ran;
  // The test is on the raw failure text, and ReportedFailure only chooses the wording, so a boot
  // that did not fail gives null.
  R["failure"] = Outcome.Failure.empty() ? ojson(nullptr) : ojson(ReportedFailure(Outcome));
  R["boundaryFault"] = BoundaryFaultReport(Outcome.Boundary);
  R["entry"] = {{"ran", Outcome.EntryRan},
                {"status", Outcome.EntryRan ? ojson(StatusName(Outcome.EntryStatus)) : ojson(nullptr)}};
  R["systemTableRevision"] = RevisionText(Outcome.SystemTableRevision);
  ojson Sequence = ojson::array();
  for (const StepSnapshot &Snap : Outcome.Steps) {
    Sequence.push_back(StepName(Snap.Step));
  }
  R["sequence"] = Sequence;
  ojson Codes = ojson::array();
  for (const BOARD_TRACE_ENTRY &T : Outcome.Trace) {
    if (T.Op == TracePostCode) {
      Codes.push_back(Hex(T.Value, 3));
    }
  }
  R["postCodes"] = Codes;
  R["pci"] = Topology(Before);
  std::vector<uint8_t> TableBefore = Before.Table(DISPLAY_DEVICE_TABLE_SIGNATURE);
  std::vector<uint8_t> TableAfter = After.Table(DISPLAY_DEVICE_TABLE_SIGNATURE);
  // The entries come from the table after the boot, since the driver may have filled them in, and
  // the vendor and device IDs from the board before it.
  R["devices"] = Devices(TableAfter, Before);
  R["deviceTable"] = {{"present", Before.HasTable(DISPLAY_DEVICE_TABLE_SIGNATURE)},
                      {"before", DeviceEntries(TableBefore)},
                      {"after", DeviceEntries(TableAfter)}};
  R["flags"] = FlagHistory(Outcome, Before);
  R["context"] = ContextReport(Outcome);
  ojson SubsystemIds;
  uint64_t PciReads = 0;
  // This call fills SubsystemIds and PciReads, so it must come before both are stored below.
  R["hardware"] = Hardware(Outcome, &SubsystemIds, &PciReads);
  R["pciReads"] = PciReads;
  R["traceDropped"] = Outcome.TraceDropped;
  R["stallMicroseconds"] = Outcome.StallMicroseconds;
  R["optionRom"] = OptionRomReport(Outcome, Before);
  R["dataArea"] = DataAreaReport(Outcome, Before);
  R["subsystemIds"] = SubsystemIds;
  R["ssdts"] = SsdtReport(Outcome);
  Explanation Why = Explain(Outcome);
  R["decisions"] = Why.Decisions;
  // Only the first part of the warnings; the namespace check's are appended near the end, before
  // the severities are set.
  R["warnings"] = Why.Warnings;
  R["debugMessages"] = Outcome.DebugMessages;
  ojson Pool = ojson::array();
  for (const PoolBlock &Block : Outcome.PoolLive) {
    Pool.push_back(
        {{"memoryType", MemoryTypeName(Block.MemoryType)}, {"size", Block.Size}, {"what", PoolLabel(Block)}});
  }
  R["pool"] = Pool;
  // The record is decoded only at its exact size. A table that is present with another size is
  // reported as null, like an absent one.
  if (Outcome.TscTablePresent && Outcome.TscTable.size() == sizeof(TSC_FREQUENCY_RECORD)) {
    TSC_FREQUENCY_RECORD Tsc;
    std::memcpy(&Tsc, Outcome.TscTable.data(), sizeof(Tsc));
    R["tscTable"] = {{"tscFrequency", Tsc.TscFrequency},
                     {"pstateDefinition", Hex(Tsc.PstateDefinition, 16)},
                     {"currentPstate", Tsc.CurrentPstate},
                     {"powerFeatures", Hex(Tsc.PowerFeatures, 8)}};
  } else {
    R["tscTable"] = nullptr;
  }
  if (Outcome.OsBooted) {
    ojson Checks = ojson::array();
    for (const OsCheck &C : Outcome.Os.Checks) {
      Checks.push_back({{"check", C.Check}, {"passed", C.Passed}, {"detail", C.Detail}});
    }
    R["operatingSystem"] = {{"ran", Outcome.Os.Ran},
                            {"passed", Outcome.Os.Passed()},
                            {"failure", Outcome.Os.Failure.empty() ? ojson() : ojson(Outcome.Os.Failure)},
                            {"checks", Checks}};
  } else {
    // ReportExitStatus reads this null as "no operating system was booted" and does not hold it
    // against the run.
    R["operatingSystem"] = nullptr;
  }
  R["namespace"] = NamespaceReport(Outcome);
  for (const ojson &W : NamespaceWarnings(Outcome)) {
    R["warnings"].push_back(W);
  }
  // Has to follow the loop above, as it works on the finished list, and covers any warning from
  // Explain with a namespace code too. When no check was made the result's own namespace value
  // still decides.
  SetNamespaceSeverity(R["warnings"], Outcome.Namespace);
  return R;
}

bool HalfWorks(const ojson &Report) {
  for (const ojson &W : Report.value("warnings", ojson::array())) {
    // A warning that does not say otherwise counts as half-working, so a mere note must carry
    // "halfWorks": false. One counted warning is enough for true, and a report without warnings
    // gives false.
    if (W.value("halfWorks", true)) {
      return true;
    }
  }
  return false;
}

int ReportExitStatus(const ojson &Report) {
  // value() returns a temporary here, and binding it to a const reference keeps it alive to the
  // end of the function. A missing key and a stored null both arrive as null.
  const ojson &Os = Report.value("operatingSystem", ojson());
  bool OsTookThem = Os.is_null() || Os.value("passed", false);
  // The conjunction binds before the conditional, so 0 needs all three: the boot ran, no warning
  // half-works, and the operating system passed or was not booted. A report without "ran" gives 1.
  return Report.value("ran", false) && !HalfWorks(Report) && OsTookThem ? 0 : 1;
}

void AddBoardWarnings(ojson &Report, const std::vector<BoardFileWarning> &Warnings) {
  // The board file's warnings are put in front and the report's own follow in their order. They
  // are marked as notes, so adding them does not change the exit status.
  ojson All = ojson::array();
  for (const BoardFileWarning &W : Warnings) {
    // What the board file itself says (a ROM read from outside its folder) is a note.
    All.push_back({{"code", W.Code},
                   {"message", "at " + W.Path + ": " + W.Message},
                   {"fix", W.Fix},
                   {"halfWorks", false}});
  }
  // A report with no warnings array is accepted and ends up with the board file's warnings alone.
  if (Report.contains("warnings") && Report["warnings"].is_array()) {
    for (const ojson &W : Report["warnings"]) {
      All.push_back(W);
    }
  }
  Report["warnings"] = All;
}

std::vector<std::string> WriteSsdtFiles(const BootOutcome &Outcome, const std::string &Directory) {
  // Creates only the last part of the path, so the parent directory must exist. A directory that
  // is already there is used as it is, and files of the same name in it are not checked for
  // beforehand.
  if (mkdir(Directory.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create the directory " + Directory + ": " + std::strerror(errno));
  }
  std::vector<std::string> Files;
  int Index = 0;
  for (const PublishedSsdt &T : Outcome.Ssdts) {
    // Counted before empty tables are skipped, so the number in a file name is the table's place
    // in the report's "ssdts", from 1. If the second of three is empty, the files are 01- and 03-.
    Index++;
    if (T.Table.empty()) {
      continue;
    }
    std::string Id;
    for (char C : T.OemTableId) {
      // Anything but an ASCII letter or digit becomes an underscore, so spaces or slashes in the
      // ID cannot change the path. IDs that become equal this way still differ by their number.
      Id += (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') ? C : '_';
    }
    char Prefix[8];
    std::snprintf(Prefix, sizeof(Prefix), "%02d-", Index);
    std::string File = Directory + "/" + Prefix + Id + ".aml";
    const std::string Problem = WriteOutputFile(File, T.Table.data(), T.Table.size());
    if (!Problem.empty()) {
      // The first failed write ends the work with an exception; the files written before it stay
      // on disk, and their names are not returned.
      throw std::runtime_error("cannot write " + File + ": " + Problem);
    }
    Files.push_back(File);
  }
  return Files;
}

} // namespace df
