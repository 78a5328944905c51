// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Explain.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "BoardFile.h"
#include "BoardSchema.h"
#include "Boundary.h"
#include "Bounds.h"
#include "DataArea.h"
#include "DecisionsWorker.h"
#include "DisplayContext.h"
#include "Driver.h"
#include "ImageView.h"
#include "PciConfig.h"
#include "ReasonText.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

constexpr size_t NONE = ~(size_t)0;
constexpr uint8_t INDEX_NONE = DEVICE_INDEX_NONE;
constexpr uint16_t SUBSYSTEM_REGISTER = 0x4C;
constexpr uint16_t ROM_SIGNATURE = 0xAA55;
constexpr uint32_t PCIR = Signature32("PCIR");
constexpr uint32_t PB2_ = Signature32("PB2_");
constexpr uint32_t PBC_ = Signature32("PBC_");
constexpr uint64_t ROM_SINGLE_IMAGE_MAX = 0x10000;
constexpr size_t ROM_DATA_STRUCTURE_POINTER = 0x18;
constexpr size_t ROM_IMAGE_LENGTH_FIELD = 0x10;
constexpr size_t ROM_LENGTH_BYTE = 2;
constexpr uint64_t ROM_UNIT = 512;
constexpr uint32_t SCAN_ROM_CAPTURE =
    SCAN_FLAG_SWITCHABLE | SCAN_FLAG_DISCRETE_ROM | SCAN_FLAG_SWITCHABLE_ALT;
constexpr uint32_t SCAN_HYBRID = SCAN_FLAG_SWITCHABLE | SCAN_FLAG_SWITCHABLE_ALT;

std::string Text(const ojson &J) {
  return J.is_string() ? J.get<std::string>() : J.dump();
}

std::string NameText(uint32_t Name) {
  if (Name == 0) {
    return "none";
  }
  std::string Text;
  for (int I = 0; I < 4; I++) {
    char C = (char)(Name >> (8 * I));
    Text += (C >= 0x20 && C < 0x7F) ? C : '?';
  }
  return Text;
}

DISPLAY_DEVICE_ENTRY EntryAt(const std::vector<uint8_t> &Table, unsigned Index) {
  DISPLAY_DEVICE_ENTRY Entry{};
  size_t Offset = offsetof(DISPLAY_DEVICE_TABLE, Entry) + Index * sizeof(DISPLAY_DEVICE_ENTRY);
  if (RangeInside(Offset, sizeof(Entry), Table.size())) {
    std::memcpy(&Entry, Table.data() + Offset, sizeof(Entry));
  } else {
    Entry.Flags = 0; // past a short table the walk has nothing more
  }
  return Entry;
}

std::string KindText(const DISPLAY_DEVICE_ENTRY &E) {
  return IsDiscreteEntry(&E) ? "discrete" : "integrated";
}

// The platform model over a private copy of a board image: every read and write answers
// as it did for the driver, because it is the same code over the same bytes.
class Model {
public:
  explicit Model(const std::vector<uint8_t> &Image) : Bytes(Image), Board(new BOARD) {
    BOARD *Current = gBoard;
    Ok = Bytes.size() >= sizeof(BOARD_IMAGE) && BoardInitialize(Board.get(), (BOARD_IMAGE *)Bytes.data());
    gBoard = Current; // the model answers through This only; the world's board stays current
  }
  bool Ok = false;
  PLATFORM_TABLE_PROTOCOL *P() { return &Board->Protocol; }
  BOARD_IMAGE *Image() { return (BOARD_IMAGE *)Bytes.data(); }
  uint16_t Read16(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register) {
    return Ok ? P()->PciRead16(P(), Bus, Device, Function, Register) : 0xFFFF;
  }
  uint8_t Read8(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register) {
    return Ok ? P()->PciRead8(P(), Bus, Device, Function, Register) : 0xFF;
  }
  uint32_t Read32(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register) {
    return Ok ? P()->PciRead32(P(), Bus, Device, Function, Register) : 0xFFFFFFFF;
  }
  void Write32(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Register, uint32_t Value) {
    if (Ok) {
      P()->PciWrite32(P(), Bus, Device, Function, Register, Value);
    }
  }
  uint32_t AcpiName(TABLE_DEVFN Port) {
    return Ok ? P()->GetAcpiDeviceName(P(), Port.Device(), Port.Function()) : 0;
  }
  uint8_t Gpe(uint8_t Source) { return Ok ? P()->GetGpeNumber(P(), Source) : 0; }
  // Applies a traced configuration write of the boot (so later reads see what the driver saw).
  void Replay(const BOARD_TRACE_ENTRY &T) {
    if (!Ok) {
      return;
    }
    if (T.Op == TracePciWrite && T.Width == 4) {
      P()->PciWrite32(P(), T.Bus, T.Device, T.Function, T.Register, (UINT32)T.Value);
    } else if (T.Op == TracePciWrite && T.Width == 1) {
      P()->PciWrite8(P(), T.Bus, T.Device, T.Function, T.Register, (UINT8)T.Value);
    } else if (T.Op == TracePciAnd || T.Op == TracePciOr) {
      P()->PciWrite8(P(), T.Bus, T.Device, T.Function, T.Register, (UINT8)T.Extra);
    }
  }

private:
  std::vector<uint8_t> Bytes;
  std::unique_ptr<BOARD> Board;
};

struct Warning {
  std::string Code, Message, Fix;
};

// One word of an installed table's patch context, with what it means and where it came from.
struct Word {
  size_t Index;
  const char *Name;
  uint32_t Value;
  std::string Source;
  bool IsName = false;
  uint32_t Placeholder = 0; // the template name it replaces when it is a name, 0 if none
  int PortDevice = -1;      // the root port whose name it is, when it is one
  int PortFunction = -1;
};

struct Installation {
  std::string Id;
  std::vector<Word> Words;
  SSDT_PATCH_CONTEXT Context{};
};

struct ScanEntry {
  unsigned Index = 0;
  DISPLAY_DEVICE_ENTRY Listed{};
  bool Found = false;
  bool OtherVendor = false;
  uint8_t Bus = 0, Depth = 0;
  std::string Where; // BB:DD.F the device was read at, or ""
  std::string Reason;
  ojson Values = ojson::object();
  int Slot = -1;
  std::string Capture;
};

class Explainer {
public:
  explicit Explainer(const BootOutcome &Outcome)
      : O(Outcome), Before(Outcome.BoardBefore), After(Outcome.BoardAfter), M(Outcome.BoardBefore) {}

  Explanation Run();

private:
  const BootOutcome &O;
  ImageView Before, After;
  Model M;
  std::vector<Warning> Warnings;
  std::vector<std::string> Mismatches;

  // Where in the trace the scan and the worker began (NONE: they did not run).
  size_t ScanAt = NONE, WorkerAt = NONE, WorkerDoneAt = NONE;
  uint32_t ScanStartFlags = 0;
  std::vector<ScanEntry> Entries;
  bool Scanned = false;
  int IntegratedCaptured = -1, DiscreteCaptured = -1;
  bool OtherVendorFound = false;
  uint32_t FoldedScanFlags = 0;

  // What the worker saw.
  bool WorkerRan = false;
  std::string WorkerReason, TemplatesReason;
  uint32_t StartFlags = 0, FinalFlags = 0, WorkerScanFlags = 0;
  std::vector<uint8_t> WorkerTable;
  std::vector<uint8_t> Config;
  std::vector<uint8_t> Context;
  uint8_t Integrated = INDEX_NONE, Discrete = INDEX_NONE;
  WorkerFacts WorkerEvents;
  std::vector<Installation> Installed;
  bool Pcd = false;

  size_t PostCodeAt(uint32_t Code) const {
    for (size_t I = 0; I < O.Trace.size(); I++) {
      if (O.Trace[I].Op == TracePostCode && O.Trace[I].Value == Code) {
        return I;
      }
    }
    return NONE;
  }
  int StepIndex(BOARD_STEP Step) const {
    for (size_t I = 0; I < O.Steps.size(); I++) {
      if (O.Steps[I].Step == Step) {
        return (int)I;
      }
    }
    return -1;
  }
  // The step during which trace entry Index was recorded; where the world does not say,
  // the first step of kind Fallback after the driver was loaded.
  int StepOfTrace(size_t Index, BOARD_STEP Fallback) const {
    bool Known = false;
    for (size_t I = 0; I < O.Steps.size(); I++) {
      Known = Known || O.Steps[I].TraceEnd != 0;
      if (O.Steps[I].TraceEnd > Index) {
        return (int)I;
      }
    }
    if (Known || Index == NONE) {
      return -1;
    }
    int Loaded = StepIndex(BoardStepLoadDriver);
    for (size_t I = Loaded < 0 ? 0 : (size_t)Loaded; I < O.Steps.size(); I++) {
      if (O.Steps[I].Step == Fallback) {
        return (int)I;
      }
    }
    return -1;
  }
  uint64_t PcdValue(uint32_t Token) const {
    if (!Pcd) {
      return 0;
    }
    for (uint32_t I = 0; I < Before.H().PcdCount && I < BOARD_MAX_PCDS; I++) {
      if (Before.H().Pcd[I].Token == Token) {
        return Before.H().Pcd[I].Value;
      }
    }
    return 0;
  }
  const DISPLAY_CONFIG_TABLE *Cfg() const {
    return Config.size() >= sizeof(DISPLAY_CONFIG_TABLE) ? (const DISPLAY_CONFIG_TABLE *)Config.data()
                                                         : nullptr;
  }
  const DISPLAY_FEATURE_CONTEXT *Ctx() const {
    return Context.size() == sizeof(DISPLAY_FEATURE_CONTEXT) ? (const DISPLAY_FEATURE_CONTEXT *)Context.data()
                                                             : nullptr;
  }
  void Warn(std::string Code, std::string Message, std::string Fix) {
    Warnings.push_back({std::move(Code), std::move(Message), std::move(Fix)});
  }
  void Mismatch(const std::string &Text) { Mismatches.push_back(Text); }
  // "the boot stopped at the fault in FillDisplayDataArea", for what a stopped boot never reached.
  std::string Stopped(const std::string &Who = "the boot") const {
    std::string Function = O.Boundary.Happened ? BoundaryFaultFunction(O.Boundary) : "";
    return !Function.empty()     ? Who + " stopped at the fault in " + Function
           : O.Boundary.Happened ? Who + " stopped at the fault (" + O.Boundary.Text() + ")"
           : O.Failure.empty()   ? Who + " stopped"
                                 : Who + " stopped: " + O.Failure;
  }

  ojson ExplainScan();
  std::string OtherVendorTail() const;
  std::string HybridScanFlagsCause() const;
  ojson ExplainRom();
  void CheckSubsystemIds(const DecisionSource &Source);
  WorkerFacts WorkerFactsWithoutEvents(int Ready) const;
  ojson ExplainTemplates();
  void PortTableWarnings();
  void RomWarnings();
  void MmioWrapWarnings();
  void HalfWorkWarnings();
  void CheckSsdts();
};

// ---- The scan ------------------------------------------------------------------------------------

ojson Explainer::ExplainScan() {
  ojson Out;
  std::vector<uint8_t> Table = Before.Table(DISPLAY_DEVICE_TABLE_SIGNATURE);
  if (ScanAt == NONE) {
    std::string Why = !O.Ran              ? "not reached: " + Stopped()
                      : !O.EntryRan       ? "the driver never ran"
                      : O.Context.empty() ? "the driver entry failed before it published its context"
                      : StepIndex(BoardStepInstallTrigger) < 0
                          ? "the sequence never installs the scan trigger"
                          : "the scan trigger's notification never ran";
    Out["ran"] = false;
    Out["reason"] = Why;
    Out["entries"] = ojson::array();
    return Out;
  }
  Out["ran"] = true;
  if (!Before.HasTable(DISPLAY_DEVICE_TABLE_SIGNATURE)) {
    Out["reason"] = "no device table ($A81): nothing is scanned";
    Out["entries"] = ojson::array();
    return Out;
  }
  Scanned = true;
  bool DiscretePrimaryRequested = (ScanStartFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) != 0;
  // PlatformFlags bits folded into ScanFlags as the scan starts.
  const std::pair<uint32_t, uint32_t> Folds[] = {{PLATFORM_FLAG_SWITCHABLE_MASK, SCAN_FLAG_SWITCHABLE},
                                                 {PLATFORM_FLAG_SWITCHABLE_ALT, SCAN_FLAG_SWITCHABLE_ALT},
                                                 {PLATFORM_FLAG_DISCRETE_ROM, SCAN_FLAG_DISCRETE_ROM},
                                                 {PLATFORM_FLAG_ROM_HOOK, SCAN_FLAG_ROM_HOOK},
                                                 {PLATFORM_FLAG_D3_COLD, SCAN_FLAG_D3_COLD}};
  for (const auto &[Platform, Scan] : Folds) {
    if (ScanStartFlags & Platform) {
      FoldedScanFlags |= Scan;
    }
  }
  Out["startFlags"] = Bits(ScanStartFlags, PlatformFlagNames());
  ojson List = ojson::array();
  for (unsigned I = 0; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
    ScanEntry S;
    S.Index = I;
    S.Listed = EntryAt(Table, I);
    S.Listed.Flags &= DISPLAY_DEVICE_SCAN_CLEAR_MASK;
    const DISPLAY_DEVICE_ENTRY &E = S.Listed;
    ojson J;
    J["entry"] = I;
    if ((E.Flags & DISPLAY_DEVICE_VALID) == 0) {
      J["kind"] = nullptr;
      J["found"] = false;
      J["reason"] = "VALID clear: the list ends here";
      List.push_back(J);
      break;
    }
    J["kind"] = KindText(E);
    uint8_t Device = E.DeviceDevFn.Device(), Function = E.DeviceDevFn.Function();
    uint8_t Bus = 0, DepthCode = 0;
    std::string Path;
    bool Probed = true;
    if (E.RootPortDevFn.Device() == 0) {
      Path = "on bus 0 (no root port)";
    } else {
      uint8_t RpDev = E.RootPortDevFn.Device(), RpFn = E.RootPortDevFn.Function();
      std::string Rp = Pci(0, RpDev, RpFn);
      uint16_t RpVendor = M.Read16(0, RpDev, RpFn, PCI_VENDOR_ID_OFFSET);
      S.Values["rootPort"] = Rp;
      S.Values["rootPortVendor"] = Hex(RpVendor, 4);
      if (RpVendor == PCI_VENDOR_NONE || RpVendor == PCI_VENDOR_ZERO) {
        S.Reason = "nothing at its root port " + Rp + " (vendor reads " + Hex(RpVendor, 4) + ")";
        Probed = false;
      } else if (!IsGraphicsVendor(RpVendor)) {
        S.Reason = "its root port " + Rp + " is of vendor " + Hex(RpVendor, 4) +
                   ", not the driver's own (0x1002, 0x1022): nothing below it is looked at";
        Probed = false;
      } else {
        Bus = M.Read8(0, RpDev, RpFn, PCI_BRIDGE_SECONDARY_BUS_OFFSET);
        Path = "below root port " + Rp + " (secondary bus " + Hex(Bus, 2) + ")";
        for (int Level = 0; Level < 2; Level++) {
          if (M.Read16(Bus, 0, 0, PCI_CLASS_WORD_OFFSET) != PCI_CLASS_BRIDGE_P2P) {
            break;
          }
          DepthCode |= Level == 0 ? 0x01 : 0x02;
          uint8_t Next = M.Read8(Bus, 0, 0, PCI_BRIDGE_SECONDARY_BUS_OFFSET);
          Path += ", bridge " + Pci(Bus, 0, 0) + " to bus " + Hex(Next, 2);
          Bus = Next;
        }
      }
    }
    if (Probed) {
      uint16_t Class = M.Read16(Bus, Device, Function, PCI_CLASS_WORD_OFFSET);
      uint16_t Vendor = M.Read16(Bus, Device, Function, PCI_VENDOR_ID_OFFSET);
      S.Where = Pci(Bus, Device, Function);
      S.Values["location"] = S.Where;
      S.Values["vendor"] = Hex(Vendor, 4);
      S.Values["class"] = Hex(Class, 4);
      if (Vendor == PCI_VENDOR_NONE || Vendor == PCI_VENDOR_ZERO) {
        S.Reason = "nothing at " + S.Where + " " + Path + " (vendor reads " + Hex(Vendor, 4) + ")";
      } else if ((Class & PCI_BASE_CLASS_MASK) != PCI_CLASS_DISPLAY) {
        S.Reason = S.Where + " " + Path + " is class " + Hex(Class, 4) + ", not a display device (0x03xx)";
        if (Class == PCI_CLASS_BRIDGE_P2P && DepthCode == 0x03) {
          S.Reason += ": a third bridge; the scan follows at most two bridges below a root port";
        }
      } else {
        S.Found = true;
        S.Bus = Bus;
        S.Depth = DepthCode;
        S.OtherVendor = !IsGraphicsVendor(Vendor);
        S.Reason = "found at " + S.Where + " " + Path + ", vendor " + Hex(Vendor, 4) + ", class " +
                   Hex(Class, 4) + ", bridge depth " + std::to_string(DepthCode);
        if (S.OtherVendor) {
          OtherVendorFound = true;
          S.Reason += "; vendor " + Hex(Vendor, 4) +
                      " is not the driver's own (0x1002, 0x1022), so it is marked OTHER_VENDOR: "
                      "REGISTER_MASK is cleared and the register-mask and mailbox steps are off";
        }
      }
    }
    if (S.Found && I < DISPLAY_DEVICE_CAPTURE_SLOTS) {
      bool Discrete = IsDiscreteEntry(&E);
      int &First = Discrete ? DiscreteCaptured : IntegratedCaptured;
      if (First < 0) {
        First = (int)I;
        S.Slot = (int)I;
        S.Capture =
            "captured into slot " + std::to_string(I) + " (the first present " + KindText(E) + " entry)";
      } else {
        S.Capture =
            "not captured: entry " + std::to_string(First) + " is the first " + KindText(E) + " entry";
      }
    } else if (S.Found) {
      S.Capture = "not captured: only entries 0..2 have capture slots";
    }
    J["found"] = S.Found;
    J["reason"] = S.Reason;
    J["values"] = S.Values;
    if (!S.Capture.empty()) {
      J["capture"] = S.Capture;
    }
    Entries.push_back(S);
    List.push_back(J);
  }
  // Which entry is primary, as the scan marks it.
  std::string Primary;
  if (IntegratedCaptured >= 0 && !DiscretePrimaryRequested) {
    Primary = "entry " + std::to_string(IntegratedCaptured) + " (the captured integrated device; " +
              FlagState("start flags", ScanStartFlags, PLATFORM_FLAG_DISCRETE_PRIMARY) + ")";
  } else if (DiscreteCaptured >= 0 && DiscretePrimaryRequested) {
    Primary = "entry " + std::to_string(DiscreteCaptured) + " (the captured discrete device; " +
              FlagState("start flags", ScanStartFlags, PLATFORM_FLAG_DISCRETE_PRIMARY) + ")";
  } else if (IntegratedCaptured < 0 && DiscreteCaptured < 0) {
    Primary = "none captured: the first present entry of the kind PlatformFlags asks for, if any";
  } else {
    Primary = "none marked by the capture: " +
              FlagState("start flags", ScanStartFlags, PLATFORM_FLAG_DISCRETE_PRIMARY) +
              " asks for the other kind";
  }
  Out["primary"] = Primary;
  if (OtherVendorFound) {
    Out["otherVendor"] = OtherVendorTail();
  }
  Out["entries"] = List;
  bool AnyFound = false;
  for (const ScanEntry &S : Entries) {
    AnyFound = AnyFound || S.Found;
  }
  if (!AnyFound) {
    Warn("no-display-device",
         "no listed display device was found on the PCI bus: the driver captures nothing, writes no "
         "subsystem ID and installs only the tables whose rules need no present device",
         "point a deviceTable entry's device (and rootPort) at a function of class 0x03xx in "
         "functions/bridges");
  }

  // Did the driver find what the explanation finds?
  std::vector<uint8_t> Now = After.Table(DISPLAY_DEVICE_TABLE_SIGNATURE);
  for (const ScanEntry &S : Entries) {
    DISPLAY_DEVICE_ENTRY A = EntryAt(Now, S.Index);
    std::string At = "entry " + std::to_string(S.Index) + ": ";
    if (IsPresentEntry(&A) != S.Found) {
      Mismatch(At + "explained " + (S.Found ? "found" : "not found") + ", the driver " +
               (IsPresentEntry(&A) ? "marked it PRESENT" : "did not mark it PRESENT"));
    }
    if (S.Found && (EntryBus(&A) != S.Bus || (EntryBridgeDepth(&A) & 0x3) != S.Depth)) {
      Mismatch(At + "explained bus " + Hex(S.Bus, 2) + " depth " + std::to_string(S.Depth) +
               ", the driver wrote bus " + Hex(EntryBus(&A), 2) + " depth " +
               std::to_string(EntryBridgeDepth(&A)));
    }
    if (S.Found && S.OtherVendor && (A.Flags & DISPLAY_DEVICE_OTHER_VENDOR) == 0) {
      Mismatch(At + "explained OTHER_VENDOR, the driver did not set it");
    }
  }
  return Out;
}

// What a device of another vendor changes in the rest of the scan: with both kinds
// captured the scan stops there; otherwise its common tail runs, and of its register steps
// only the mask and mailbox steps look at the vendor.
std::string Explainer::OtherVendorTail() const {
  if (IntegratedCaptured >= 0 && DiscreteCaptured >= 0) {
    return "both kinds were captured and a device is OTHER_VENDOR: the scan stops after the capture, so no "
           "option ROM is captured and no GPU register step runs";
  }
  std::string Update;
  if ((ScanStartFlags & PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE) == 0) {
    Update =
        "not asked for: " + FlagState("start flags", ScanStartFlags, PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE);
  } else if ((ScanStartFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) != 0) {
    Update = "not run: " + FlagState("start flags", ScanStartFlags, PLATFORM_FLAG_DISCRETE_PRIMARY);
  } else {
    Update =
        "it runs (" + FlagState("start flags", ScanStartFlags, PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE) + ")";
  }
  return "the scan's common tail runs with the register-mask and mailbox steps off; the register update "
         "step does not look at the vendor: " +
         Update;
}

// Why ScanFlags holds no hybrid bit when the worker reads it: the scan never set one (it
// sets them from PlatformFlags as it starts), or its common tail cleared them.
std::string Explainer::HybridScanFlagsCause() const {
  if (!Scanned) {
    return "the scan did not run before the worker";
  }
  if ((FoldedScanFlags & SCAN_HYBRID) == 0) {
    return "the scan never set them: PlatformFlags bits 0..2 SWITCHABLE_0..2 and bit 19 SWITCHABLE_ALT were "
           "clear when it started (" +
           Hex(ScanStartFlags, 8) + ")";
  }
  if (IntegratedCaptured < 0 || DiscreteCaptured < 0) {
    return "the scan set them from PlatformFlags and its common tail cleared them: it did not capture both "
           "devices";
  }
  return "the scan set them from PlatformFlags and left them; they were cleared before the worker read them";
}

// ---- The option ROM ------------------------------------------------------------------------------

ojson Explainer::ExplainRom() {
  ojson Out;
  // The context as the scan left it (the worker's view may predate the scan).
  const DISPLAY_FEATURE_CONTEXT *C = O.Context.size() == sizeof(DISPLAY_FEATURE_CONTEXT)
                                         ? (const DISPLAY_FEATURE_CONTEXT *)O.Context.data()
                                         : nullptr;
  bool Captured = C != nullptr && C->RomValid != 0;
  Out["captured"] = Captured;
  Out["handedOver"] = O.RomRecordHandedOver;
  std::string Why;
  bool Expected = false; // the explanation says a ROM is captured
  bool Called = false;   // the explanation says the capture runs (and hands a record over)
  uint64_t ExpectedSize = 0;
  const BOARD_PCI_FUNCTION *Function = nullptr;
  bool DiscretePrimaryRequested = (ScanStartFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) != 0;
  if (!Scanned) {
    Why = "the scan did not run";
  } else if (IntegratedCaptured < 0 || DiscreteCaptured < 0) {
    Why = std::string("the scan did not capture both an integrated and a discrete device (") +
          (IntegratedCaptured < 0 && DiscreteCaptured < 0 ? "neither an integrated nor a discrete"
           : IntegratedCaptured < 0                       ? "no integrated"
                                                          : "no discrete") +
          " entry found in entries 0..2): the ROM is captured only on a board with both";
  } else if (OtherVendorFound) {
    Why = "a device of another vendor was found (OTHER_VENDOR): the ROM is not captured";
    for (const ScanEntry &S : Entries) {
      if (S.Found && S.OtherVendor) {
        Why = "entry " + std::to_string(S.Index) + " at " + S.Where + " is of vendor " +
              Text(S.Values["vendor"]) + ", not the driver's own (OTHER_VENDOR): the ROM is not captured";
        break;
      }
    }
  } else if ((FoldedScanFlags & SCAN_ROM_CAPTURE) == 0) {
    Why = "none of PlatformFlags SWITCHABLE_0..2, DISCRETE_ROM, SWITCHABLE_ALT is set (" +
          Hex(ScanStartFlags, 8) + "): the ROM is not asked for";
  } else if (DiscretePrimaryRequested) {
    Why = FlagState("start flags", ScanStartFlags, PLATFORM_FLAG_DISCRETE_PRIMARY) +
          ": the discrete device is primary and keeps its own ROM";
  } else {
    Called = true;
    // Capture slot 1 names the function whose PCI I/O instance is searched for.
    PCI_ADDRESS Slot = C != nullptr ? C->DeviceAddress[DISCRETE_SLOT] : PCI_ADDRESS{};
    std::string Loc = Pci(Slot.Bus, Slot.DevFn.Device(), Slot.DevFn.Function());
    Out["location"] = Loc;
    Function = Before.Function(Slot.Bus, Slot.DevFn.Device(), Slot.DevFn.Function());
    int Scan = StepOfTrace(ScanAt, BoardStepInstallTrigger);
    int PciIoStep = StepIndex(BoardStepInstallPciIo);
    bool HandlesThere =
        Function != nullptr && (Function->Flags & (BOARD_PCI_HAS_PCI_IO | BOARD_PCI_REAL_DEVICE)) != 0 &&
        (Scan < 0 || (PciIoStep >= 0 && PciIoStep <= Scan) || (Function->Flags & BOARD_PCI_REAL_DEVICE));
    if (!HandlesThere) {
      Why = "no PCI I/O instance at " + Loc + " when the scan ran" +
            (Function == nullptr ? std::string(" (no function there)")
             : (Function->Flags & BOARD_PCI_HAS_PCI_IO) == 0
                 ? std::string(" (the function has pciIo false)")
                 : std::string(" (installPciIo comes after the scan)"));
    } else if (Config16(*Function, PCI_VENDOR_ID_OFFSET) == PCI_VENDOR_NONE) {
      Why = "the vendor ID of " + Loc + " reads 0xFFFF through PCI I/O";
    } else {
      uint64_t Size = Function->RomSizeReported;
      std::vector<uint8_t> Rom = Before.Blob(Function->Rom);
      Out["romSize"] = Size;
      if ((Function->Flags & BOARD_PCI_REAL_DEVICE) != 0) {
        Why = "the ROM of QEMU's own device at " + Loc + ", as OVMF's PCI I/O reports it";
        Expected = Captured; // the real device's ROM is not in the board image
        ExpectedSize = C != nullptr ? C->RomSize : 0;
      } else if (Rom.empty() || Size == 0) {
        Why = "PCI I/O at " + Loc + " reports no ROM (RomSize " + std::to_string(Size) + ")";
      } else if (Size > ROM_SINGLE_IMAGE_MAX) {
        size_t Pointer = Load<uint16_t>(Rom, ROM_DATA_STRUCTURE_POINTER);
        uint64_t Field = (uint64_t)Pointer + ROM_IMAGE_LENGTH_FIELD;
        if (!RangeInside(Field, 2, Size) || !RangeInside(Field, 2, Rom.size())) {
          Why = "RomSize " + std::to_string(Size) + " is over 64 KiB and the PCI data structure offset " +
                Hex(Pointer, 4) + " points outside the ROM: no usable first image";
        } else {
          uint64_t First = Load<uint16_t>(Rom, Field) * ROM_UNIT;
          ExpectedSize = First < Size ? First : Size;
          Expected = ExpectedSize != 0;
          Why = "RomSize " + std::to_string(Size) + " is over 64 KiB: only the first image is kept, " +
                std::to_string(Load<uint16_t>(Rom, Field)) +
                " units of 512 bytes = " + std::to_string(ExpectedSize) + " bytes (image length at " +
                Hex(Field, 4) + ")";
          if (!Expected) {
            Why += ": an empty first image, so no ROM";
          }
        }
      } else {
        Expected = true;
        ExpectedSize = Size;
        Why = "the ROM of " + Loc + ", " + std::to_string(Size) + " bytes (at most 64 KiB: kept whole)";
      }
      if (Expected && !Captured && O.RomRecordHandedOver && C != nullptr && C->RomAddress == 0) {
        Why += "; the image does not lie wholly below 4 GiB, so it is published as none";
        Expected = false;
        ExpectedSize = 0;
      }
    }
  }
  Out["reason"] = Why;
  if (C != nullptr) {
    Out["romSize"] = C->RomSize;
  }
  // A failing service on the capture's path (fault injection) changes what it does; the
  // explanation assumes the services work.
  bool FaultsInjected = false;
  for (const ServiceCall &Call : O.Services) {
    bool OnPath = Call.Service == "AllocatePool" || Call.Service == "LocateHandleBuffer" ||
                  Call.Service == "HandleProtocol" || Call.Service.rfind("PciIo", 0) == 0;
    FaultsInjected = FaultsInjected || (OnPath && (Call.Status & 0x8000000000000000ULL) != 0);
  }
  if (Scanned && !FaultsInjected) {
    if (Expected != Captured) {
      Mismatch(std::string("option ROM: explained ") + (Expected ? "captured" : "not captured") +
               ", the driver " + (Captured ? "captured it" : "did not"));
    } else if (Captured && C != nullptr && C->RomSize != ExpectedSize) {
      Mismatch("option ROM: explained " + std::to_string(ExpectedSize) + " bytes, the driver kept " +
               std::to_string(C->RomSize));
    }
    if (Called != O.RomRecordHandedOver && StepIndex(BoardStepInstallTrigger) >= 0) {
      Mismatch(std::string("option ROM: explained the record ") +
               (Called ? "handed over" : "not handed over") + ", the driver " +
               (O.RomRecordHandedOver ? "handed it over" : "did not"));
    }
  }

  // The data area's copy: RomImageSize comes from the ROM's byte 2, the copy from what was captured.
  if (Captured && O.DataArea.size() >= sizeof(DISPLAY_DATA_AREA) && Function != nullptr) {
    std::vector<uint8_t> Rom = Before.Blob(Function->Rom);
    if (Rom.size() > ROM_LENGTH_BYTE && C != nullptr) {
      uint64_t Claimed = Rom[ROM_LENGTH_BYTE] * ROM_UNIT;
      uint64_t Copied = Claimed <= ROM_IMAGE_COPY_MAX ? (Claimed < C->RomSize ? Claimed : C->RomSize) : 0;
      if (Claimed > Copied) {
        Warn(
            "rom-image-size",
            "RomImageSize in the data area says " + std::to_string(Claimed) +
                " bytes (ROM byte 2 = " + std::to_string(Rom[ROM_LENGTH_BYTE]) + " units) but " +
                std::to_string(Copied) + " bytes were copied" +
                (Claimed > ROM_IMAGE_COPY_MAX ? " (over the 64 KiB copy)" : " (the captured ROM is shorter)"),
            "make the ROM's byte 2 match its image, or the ROM as long as byte 2 says");
      }
    }
  }
  return Out;
}

// ---- Phase 3: the SSDTs --------------------------------------------------------------------------

// A context word's index and its name, the driver's own enumerator (SsdtPatch.h) without "Word".
#define CONTEXT_WORD(Name) Name##Word, #Name

Word NameWord(size_t Index, const char *Name, uint32_t Value, const std::string &Source,
              uint32_t Placeholder) {
  Word W{Index, Name, Value, Source};
  W.IsName = true;
  W.Placeholder = Placeholder;
  return W;
}

ojson Explainer::ExplainTemplates() {
  const DISPLAY_CONFIG_TABLE *Config = Cfg();
  const DISPLAY_FEATURE_CONTEXT *C = Ctx();
  auto Entry = [&](uint8_t I) { return EntryAt(WorkerTable, I); };
  auto Valid = [](uint8_t I) { return I < DISPLAY_DEVICE_MAX_ENTRIES; };
  auto PortName = [&](const DISPLAY_DEVICE_ENTRY &E, size_t Index, const char *Name, uint32_t Placeholder) {
    uint32_t Value = M.AcpiName(E.RootPortDevFn);
    Word W =
        NameWord(Index, Name, Value,
                 "GetAcpiDeviceName(" + Pci(0, E.RootPortDevFn.Device(), E.RootPortDevFn.Function()) + ")",
                 Placeholder);
    W.PortDevice = E.RootPortDevFn.Device();
    W.PortFunction = E.RootPortDevFn.Function();
    return W;
  };
  auto Install = [&](const char *Id, std::vector<Word> Words) {
    Installation I;
    I.Id = Id;
    for (const Word &W : Words) {
      I.Context.Word[W.Index] = W.Value;
    }
    I.Words = std::move(Words);
    Installed.push_back(std::move(I));
  };
  bool HasOwnDiscrete = Valid(Discrete) && (Entry(Discrete).Flags & DISPLAY_DEVICE_OTHER_VENDOR) == 0;
  bool RomMethod = C != nullptr && C->RomValid != 0 && (WorkerScanFlags & SCAN_ROM_CAPTURE) != 0 &&
                   (FinalFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) == 0;
  std::string RomMethodWhy =
      std::string("ROM ") + (C != nullptr && C->RomValid ? "captured" : "not captured") + ", ScanFlags " +
      Hex(WorkerScanFlags, 2) + ", " + FlagState("final flags", FinalFlags, PLATFORM_FLAG_DISCRETE_PRIMARY);
  auto IntegratedWords = [&](const DISPLAY_DEVICE_ENTRY &E, bool WithDiscrete) {
    std::vector<Word> W;
    if (WithDiscrete) {
      W.push_back(PortName(Entry(Discrete), CONTEXT_WORD(IntegratedDiscreteRootPortName), PB2_));
    } else {
      W.push_back({CONTEXT_WORD(IntegratedDiscreteRootPortName), 0, "no discrete entry"});
    }
    W.push_back({CONTEXT_WORD(RomMethodEnabled), RomMethod ? 1u : 0u, RomMethodWhy});
    if (E.RootPortDevFn.Device() != 0) {
      W.push_back(PortName(E, CONTEXT_WORD(IntegratedRootPortName), PBC_));
    } else {
      W.push_back({CONTEXT_WORD(IntegratedRootPortName), 0, "no root port (device on bus 0)"});
    }
    return W;
  };

  bool NoSsdts = WorkerRan && (Config->Options & CONFIG_OPTION_NO_SSDTS) != 0;
  if (WorkerRan && !NoSsdts) {
    for (uint8_t I = 0; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
      DISPLAY_DEVICE_ENTRY E = Entry(I);
      if ((E.Flags & DISPLAY_DEVICE_VALID) == 0) {
        break;
      }
      if (!IsPresentEntry(&E)) {
        continue;
      }
      bool IsDiscrete = IsDiscreteEntry(&E);
      bool Bridged = EntryBridgeDepth(&E) != 0;
      bool OnRoot = E.RootPortDevFn.Device() == 0;
      bool D3 = (E.Flags & DISPLAY_DEVICE_D3_COLD) && (StartFlags & PLATFORM_FLAG_D3_COLD);
      if (IsDiscrete && I == Discrete) {
        Word Name = PortName(E, CONTEXT_WORD(DiscreteRootPortName), PB2_);
        std::string D3Why = std::string("entry D3_COLD ") +
                            ((E.Flags & DISPLAY_DEVICE_D3_COLD) ? "set" : "clear") + ", " +
                            FlagState("start flags", StartFlags, PLATFORM_FLAG_D3_COLD);
        Install(Bridged ? "KTBDFDG2" : "KTBDFDG1",
                {Name, {CONTEXT_WORD(PowerResourcesEnabled), D3 ? 1u : 0u, D3Why}});
        if (D3) {
          std::vector<Word> W;
          Word N = Name;
          N.Index = D3RootPortNameWord;
          N.Name = "D3RootPortName";
          W.push_back(N);
          bool Other = (E.Flags & DISPLAY_DEVICE_OTHER_VENDOR) != 0;
          uint8_t Bus = EntryBus(&E);
          W.push_back({CONTEXT_WORD(D3ColdConfig), E.D3ColdConfig, "device-table entry byte 9"});
          W.push_back({CONTEXT_WORD(D3RootPortDevice), E.RootPortDevFn.Device(), "entry RootPortDevFn"});
          W.push_back({CONTEXT_WORD(D3RootPortFunction), E.RootPortDevFn.Function(), "entry RootPortDevFn"});
          W.push_back({CONTEXT_WORD(D3Bus), Bus, "entry bus, from the scan"});
          W.push_back({CONTEXT_WORD(D3Function0SubsystemIds), Other ? 0 : M.Read32(Bus, 0, 0, 0x2C),
                       Other ? "0: OTHER_VENDOR" : "dword 0x2C of " + Pci(Bus, 0, 0)});
          W.push_back({CONTEXT_WORD(D3Function1SubsystemIds), Other ? 0 : M.Read32(Bus, 0, 1, 0x2C),
                       Other ? "0: OTHER_VENDOR" : "dword 0x2C of " + Pci(Bus, 0, 1)});
          W.push_back({CONTEXT_WORD(D3DeviceInfoPending), 1, "always 1"});
          const char *Groups[] = {"D3RootPortRegisters", "D3SecondBridgeRegisters", "D3ThirdBridgeRegisters"};
          const char *Pending[] = {"D3RootPortRegistersPending", "D3SecondBridgeRegistersPending",
                                   "D3ThirdBridgeRegistersPending"};
          static_assert(
              D3RootPortRegistersPendingWord == D3RootPortRegistersWord + BRIDGE_REGISTER_COUNT &&
              D3SecondBridgeRegistersPendingWord == D3SecondBridgeRegistersWord + BRIDGE_REGISTER_COUNT &&
              D3ThirdBridgeRegistersPendingWord == D3ThirdBridgeRegistersWord + BRIDGE_REGISTER_COUNT);
          const size_t Starts[] = {D3RootPortRegistersWord, D3SecondBridgeRegistersWord,
                                   D3ThirdBridgeRegistersWord};
          for (int G = 0; G < 3; G++) {
            const BRIDGE_REGISTERS *R = C == nullptr ? nullptr
                                        : G == 0     ? &C->RootPortRegisters[DISCRETE_SLOT]
                                        : G == 1     ? &C->SecondBridgeRegisters[DISCRETE_SLOT]
                                                     : &C->ThirdBridgeRegisters[DISCRETE_SLOT];
            for (unsigned K = 0; K < BRIDGE_REGISTER_COUNT; K++) {
              W.push_back({Starts[G] + K, Groups[G], R ? R->Dword[K] : 0,
                           "capture slot 1, dword " + std::to_string(K)});
            }
            W.push_back({Starts[G] + (unsigned)BRIDGE_REGISTER_COUNT, Pending[G], 1, "always 1"});
          }
          for (unsigned K = 0; K < DEVICE_REGISTER_COUNT; K++) {
            W.push_back({D3DeviceRegistersWord + K, "D3DeviceRegisters",
                         C ? C->DeviceRegisters[DISCRETE_SLOT].Dword[(K + 1) % DEVICE_REGISTER_COUNT] : 0,
                         "capture slot 1, device dword " + std::to_string((K + 1) % DEVICE_REGISTER_COUNT)});
          }
          W.push_back({CONTEXT_WORD(D3DeviceRegistersPending), 1, "always 1"});
          W.push_back({CONTEXT_WORD(D3ColdPcdValue), PcdValue(PCD_D3_COLD_VALUE) != 0 ? 1u : 0u, "PCD 3"});
          Install("KTBD3CLD", W);
        }
      } else if (Valid(Discrete) && I == Integrated) {
        Install(OnRoot ? "KTBDFIG1" : "KTBDFIG2", IntegratedWords(E, true));
      } else if (Discrete == INDEX_NONE && I == Integrated) {
        Install(OnRoot ? "KTBDFIG3" : "KTBDFIG4", IntegratedWords(E, false));
      }
      if ((FinalFlags & PLATFORM_FLAG_DISCRETE_AUX_TABLES) && IsDiscrete && I == Discrete) {
        if (!Bridged && (E.Flags & DISPLAY_DEVICE_OTHER_VENDOR)) {
          continue;
        }
        Install(Bridged ? "CDFAADG2" : "CDFAADG1", {PortName(E, CONTEXT_WORD(DiscreteRootPortName), PB2_)});
      } else if (!IsDiscrete && I == Integrated) {
        std::vector<Word> W;
        if (!OnRoot) {
          W.push_back(PortName(E, CONTEXT_WORD(IntegratedRootPortName), PBC_));
        }
        Install(OnRoot ? "CDFAAIG1" : "CDFAAIG2", W);
      }
    }
    if (Integrated == INDEX_NONE && HasOwnDiscrete) {
      Install("KTBDFIG5", {PortName(Entry(Discrete), CONTEXT_WORD(IntegratedDiscreteRootPortName), PB2_)});
    }
    if (Config->OvtpGpeSource != CONFIG_GPE_NONE && HasOwnDiscrete) {
      uint8_t Gpe = M.Gpe(Config->OvtpGpeSource);
      char Name[5];
      std::snprintf(Name, sizeof(Name), "_L%02X", Gpe);
      Install("DFDGOVTP",
              {NameWord(CONTEXT_WORD(GpeMethodName), Signature32(Name),
                        "GetGpeNumber(" + Hex(Config->OvtpGpeSource, 2) + ") = " + Hex(Gpe, 2), 0)});
    }
    if (Config->CnevGpeSource != CONFIG_GPE_NONE && (WorkerScanFlags & SCAN_HYBRID) && HasOwnDiscrete) {
      uint8_t Gpe = M.Gpe(Config->CnevGpeSource);
      char Name[5];
      std::snprintf(Name, sizeof(Name), "_L%02X", Gpe);
      Install("DFDGCNEV",
              {NameWord(CONTEXT_WORD(GpeMethodName), Signature32(Name),
                        "GetGpeNumber(" + Hex(Config->CnevGpeSource, 2) + ") = " + Hex(Gpe, 2), 0),
               PortName(Entry(Discrete), CONTEXT_WORD(GpeRootPortName), PB2_)});
    }
    if ((Config->MuxOptions & CONFIG_MUX_INSTALL_TABLE) && Valid(Integrated) && HasOwnDiscrete) {
      DISPLAY_DEVICE_ENTRY D = Entry(Discrete);
      auto Chars = [&](int From) {
        return (uint32_t)Config->MuxHardwareId[From] | (uint32_t)Config->MuxHardwareId[From + 1] << 8 |
               (uint32_t)Config->MuxHardwareId[From + 2] << 16 |
               (uint32_t)Config->MuxHardwareId[From + 3] << 24;
      };
      Install("KTBSMMUX",
              {PortName(D, CONTEXT_WORD(MuxDiscreteRootPortName), PB2_),
               PortName(Entry(Integrated), CONTEXT_WORD(MuxIntegratedRootPortName), PBC_),
               {CONTEXT_WORD(MuxPowerDeviceId), D.PowerDeviceId, "discrete entry powerDeviceId"},
               {CONTEXT_WORD(MuxPowerMode), D.PowerMode, "discrete entry powerMode"},
               {CONTEXT_WORD(MuxHardwareId), Chars(0), "MuxHardwareId (config bytes 511..514)"},
               {MuxHardwareIdWord + 1, "MuxHardwareId", Chars(4), "MuxHardwareId (config bytes 515..518)"},
               {CONTEXT_WORD(MuxRenameFlags), Config->MuxRenameFlags, "MuxRenameFlags (config byte 521)"}});
      for (int K = 0; K < 8; K++) {
        if (Config->MuxHardwareId[K] == 0) {
          Warn("mux-hardware-id",
               "MuxHardwareId holds a NUL byte at character " + std::to_string(K) +
                   ": KTBSMMUX publishes a hardware ID the operating system cannot match",
               "give configTable.MuxHardwareId eight printable characters");
          break;
        }
      }
    }
  }

  // A decision for every template, with the rule that let it in or kept it out.
  auto Where = [&](const std::string &Id) {
    for (size_t K = 0; K < Installed.size(); K++) {
      if (Installed[K].Id == Id) {
        return (int)K;
      }
    }
    return -1;
  };
  std::string IntegratedText =
      Valid(Integrated) ? "integrated index " + std::to_string(Integrated) : "no integrated entry";
  std::string DiscreteText =
      Valid(Discrete) ? "discrete index " + std::to_string(Discrete) : "no discrete entry";
  auto DiscreteState = [&]() -> std::string {
    if (!Valid(Discrete)) {
      return "there is no discrete entry (discrete index none)";
    }
    DISPLAY_DEVICE_ENTRY D = Entry(Discrete);
    if (!IsPresentEntry(&D)) {
      return "the discrete index " + std::to_string(Discrete) +
             " names an entry that is not PRESENT (the scan did not find it)";
    }
    return "";
  };
  auto OwnDiscreteState = [&]() -> std::string {
    std::string S = Valid(Discrete) ? "" : "there is no discrete entry";
    if (S.empty() && (Entry(Discrete).Flags & DISPLAY_DEVICE_OTHER_VENDOR)) {
      S = "the discrete entry " + std::to_string(Discrete) + " is OTHER_VENDOR (not the driver's own vendor)";
    }
    return S;
  };
  auto Depth = [&](uint8_t I) {
    DISPLAY_DEVICE_ENTRY E = Entry(I);
    return (unsigned)EntryBridgeDepth(&E);
  };
  // Which of a pair the integrated entry's root port chose.
  auto RootPortRule = [&](bool WantsPort, const char *Instead) {
    DISPLAY_DEVICE_ENTRY E = Entry(Integrated);
    std::string At = "the integrated entry " + std::to_string(Integrated);
    return (WantsPort ? At + " has no root port (root-port device 0)"
                      : At + " sits behind root port " +
                            Pci(0, E.RootPortDevFn.Device(), E.RootPortDevFn.Function())) +
           ": " + Instead + " instead";
  };
  auto Why = [&](const std::string &Id) -> std::string {
    if (!WorkerRan) {
      return TemplatesReason.empty() ? WorkerReason : TemplatesReason;
    }
    if (NoSsdts) {
      return "config byte 16 bit 1 (NO_SSDTS) is set: no SSDT is installed";
    }
    std::string D = DiscreteState(), Own = OwnDiscreteState();
    if (Id == "KTBDFDG1" || Id == "KTBDFDG2") {
      if (!D.empty()) {
        return D;
      }
      return "the discrete entry " + std::to_string(Discrete) + " has bridge depth " +
             std::to_string(Depth(Discrete)) +
             (Id == "KTBDFDG1" ? " (not 0): KTBDFDG2 instead" : ": KTBDFDG1 instead");
    }
    if (Id == "KTBD3CLD") {
      if (!D.empty()) {
        return D;
      }
      DISPLAY_DEVICE_ENTRY E = Entry(Discrete);
      if ((E.Flags & DISPLAY_DEVICE_D3_COLD) == 0) {
        return "the discrete entry " + std::to_string(Discrete) + " has no D3_COLD flag";
      }
      return FlagState("start flags", StartFlags, PLATFORM_FLAG_D3_COLD);
    }
    if (Id.rfind("KTBDFIG", 0) == 0 && Id != "KTBDFIG5") {
      if (!Valid(Integrated)) {
        return "there is no present integrated entry";
      }
      bool WithDiscrete = Valid(Discrete);
      bool Wants12 = Id == "KTBDFIG1" || Id == "KTBDFIG2";
      if (Wants12 != WithDiscrete) {
        return WithDiscrete ? "there is a " + DiscreteText + ": KTBDFIG1/2 instead"
                            : "there is no discrete entry: KTBDFIG3/4 instead";
      }
      bool WantsPort = Id == "KTBDFIG2" || Id == "KTBDFIG4";
      return RootPortRule(WantsPort, WithDiscrete ? (WantsPort ? "KTBDFIG1" : "KTBDFIG2")
                                                  : (WantsPort ? "KTBDFIG3" : "KTBDFIG4"));
    }
    if (Id == "KTBDFIG5") {
      if (Valid(Integrated)) {
        return "there is an " + IntegratedText + " (KTBDFIG5 is for boards without one)";
      }
      return Own;
    }
    if (Id == "CDFAADG1" || Id == "CDFAADG2") {
      if ((FinalFlags & PLATFORM_FLAG_DISCRETE_AUX_TABLES) == 0) {
        bool AllHold = false;
        std::string State = AuxTablesState(WorkerEvents, AllHold);
        return FlagState("final flags", FinalFlags, PLATFORM_FLAG_DISCRETE_AUX_TABLES) +
               ": the worker sets it only with MuxOptions bit 5, both indices valid and a discrete entry "
               "that is "
               "not OTHER_VENDOR; here " +
               State;
      }
      if (!D.empty()) {
        return D;
      }
      if (Id == "CDFAADG1" && Depth(Discrete) == 0) {
        return "the discrete entry is OTHER_VENDOR and has bridge depth 0";
      }
      return "the discrete entry " + std::to_string(Discrete) + " has bridge depth " +
             std::to_string(Depth(Discrete)) +
             (Id == "CDFAADG1" ? " (not 0): CDFAADG2 instead" : ": CDFAADG1 instead");
    }
    if (Id == "CDFAAIG1" || Id == "CDFAAIG2") {
      if (!Valid(Integrated)) {
        return "there is no present integrated entry";
      }
      return RootPortRule(Id == "CDFAAIG2", Id == "CDFAAIG2" ? "CDFAAIG1" : "CDFAAIG2");
    }
    if (Id == "DFDGOVTP") {
      if (Config->OvtpGpeSource == CONFIG_GPE_NONE) {
        return "OvtpGpeSource (config byte 18) is 0xFF (none)";
      }
      return Own;
    }
    if (Id == "DFDGCNEV") {
      if (Config->CnevGpeSource == CONFIG_GPE_NONE) {
        return "CnevGpeSource (config byte 20) is 0xFF (none)";
      }
      if ((WorkerScanFlags & SCAN_HYBRID) == 0) {
        return "ScanFlags " + Bits(WorkerScanFlags, ScanFlagNames()) +
               " has neither bit 0 SWITCHABLE nor bit 4 SWITCHABLE_ALT: " + HybridScanFlagsCause();
      }
      return Own;
    }
    if (Id == "KTBSMMUX") {
      if ((Config->MuxOptions & CONFIG_MUX_INSTALL_TABLE) == 0) {
        return "MuxOptions bit 4 is clear (" + Hex(Config->MuxOptions, 2) + ")";
      }
      if (!Valid(Integrated)) {
        return "there is no present integrated entry";
      }
      return Own;
    }
    return "";
  };
  static const char *const Ids[] = {"KTBDFIG1", "KTBDFIG2", "KTBDFIG3", "KTBDFIG4", "KTBDFIG5",
                                    "CDFAAIG1", "CDFAAIG2", "KTBDFDG1", "KTBDFDG2", "KTBD3CLD",
                                    "CDFAADG1", "CDFAADG2", "DFDGOVTP", "DFDGCNEV", "KTBSMMUX"};
  // Placeholder and its source -> the tables that keep it.
  std::map<std::tuple<std::string, std::string, int, int>, std::vector<std::string>> Unpatched;
  ojson Out = ojson::array();
  for (const char *Id : Ids) {
    ojson T;
    T["oemTableId"] = Id;
    int K = Where(Id);
    T["installed"] = K >= 0;
    if (K < 0) {
      std::string Reason = Why(Id);
      T["reason"] = Reason.empty() ? "its rule does not hold" : Reason;
      Out.push_back(T);
      continue;
    }
    const Installation &I = Installed[(size_t)K];
    T["order"] = K + 1;
    ojson Words = ojson::array();
    for (const Word &W : I.Words) {
      ojson J = {{"word", W.Index}, {"name", W.Name}, {"value", Hex(W.Value, 8)}};
      if (W.IsName) {
        J["text"] = NameText(W.Value);
      }
      J["source"] = W.Source;
      Words.push_back(J);
    }
    T["context"] = Words;
    T["otherWords"] = "0";
    // A name word of 0 leaves its placeholder, which the operating system then looks up.
    for (const Word &W : I.Words) {
      if (!W.IsName || W.Value != 0 || W.Placeholder == 0) {
        continue;
      }
      for (const PublishedSsdt &P : O.Ssdts) {
        if (P.OemTableId != I.Id || P.Table.empty()) {
          continue;
        }
        std::string Segment = NameText(W.Placeholder);
        bool Kept =
            std::search(P.Table.begin(), P.Table.end(), Segment.begin(), Segment.end()) != P.Table.end();
        if (Kept) {
          Unpatched[{Segment, W.Source, W.PortDevice, W.PortFunction}].push_back(I.Id);
        }
        break;
      }
    }
    Out.push_back(T);
  }
  for (const auto &[Key, Tables] : Unpatched) {
    const auto &[Placeholder, Source, Device, Function] = Key;
    std::string List;
    for (const std::string &Id : Tables) {
      List += (List.empty() ? "" : ", ") + Id;
    }
    std::string Entry = Device < 0
                            ? std::string("{\"device\", \"function\", \"name\"} for that root port")
                            : "{\"device\": " + std::to_string(Device) +
                                  ", \"function\": " + std::to_string(Function) + ", \"name\": \"...\"}";
    Warn(
        "unpatched-name",
        List + (Tables.size() == 1 ? " keeps" : " keep") + " the placeholder " + Placeholder + ": " + Source +
            " gave no name, so the operating system will fail to resolve a scope or path ending in " +
            Placeholder,
        "add " + Entry + " to acpiNames, with the name the board's DSDT gives that root port" +
            (Device == 0 ? " (the entry has no root port, so the driver asks for the name of 00:00.0)" : ""));
  }
  return Out;
}

void Explainer::CheckSsdts() {
  std::vector<std::string> Made;
  for (const PublishedSsdt &P : O.Ssdts) {
    Made.push_back(P.OemTableId);
  }
  std::vector<std::string> Explained;
  for (const Installation &I : Installed) {
    Explained.push_back(I.Id);
  }
  if (Made != Explained) {
    std::string A, B;
    for (const std::string &S : Explained) {
      A += (A.empty() ? "" : " ") + S;
    }
    for (const std::string &S : Made) {
      B += (B.empty() ? "" : " ") + S;
    }
    Mismatch("SSDTs: explained [" + A + "], the driver installed [" + B + "]");
    return;
  }
  for (size_t K = 0; K < Installed.size(); K++) {
    const std::vector<uint32_t> &Given = O.Ssdts[K].ContextWords;
    if (Given.size() != SSDT_PATCH_CONTEXT_WORDS) {
      continue; // this world does not carry the words
    }
    for (unsigned W = 0; W < SSDT_PATCH_CONTEXT_WORDS; W++) {
      if (Given[W] != Installed[K].Context.Word[W]) {
        Mismatch(Installed[K].Id + ": explained word " + std::to_string(W) + " = " +
                 Hex(Installed[K].Context.Word[W], 8) + ", the driver handed over " + Hex(Given[W], 8));
      }
    }
  }
}

// ---- A worker without events --------------------------------------------------------------------

// A firmware world that boots the RELEASE image has no events. Until its DEBUG image's log
// gives them, the templates take the worker's choices from what it left: the flags from the
// world, the indices by the driver's rule over the device table it read.
WorkerFacts Explainer::WorkerFactsWithoutEvents(int Ready) const {
  WorkerFacts W;
  W.Started = W.Ran = Cfg() != nullptr && !WorkerTable.empty();
  W.StartFlags = StartFlags;
  W.ScanFlags = WorkerScanFlags;
  W.FinalFlags =
      Ready >= 0 && (size_t)Ready < O.Steps.size() ? O.Steps[(size_t)Ready].PlatformFlags : StartFlags;
  W.MuxOptions = Cfg() != nullptr ? Cfg()->MuxOptions : 0;
  W.AuxTablesSet = (W.FinalFlags & PLATFORM_FLAG_DISCRETE_AUX_TABLES) != 0;
  auto First = [&](bool MustBePresent) {
    for (unsigned I = 0; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
      DISPLAY_DEVICE_ENTRY E = EntryAt(WorkerTable, I);
      if (EndsDeviceWalk(&E)) {
        break;
      }
      if (IsDiscreteEntry(&E) && (!MustBePresent || IsPresentEntry(&E))) {
        return (uint8_t)I;
      }
    }
    return INDEX_NONE;
  };
  for (unsigned I = 0; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
    DISPLAY_DEVICE_ENTRY E = EntryAt(WorkerTable, I);
    if (EndsDeviceWalk(&E)) {
      break;
    }
    if (IsPresentEntry(&E) && !IsDiscreteEntry(&E)) {
      W.Integrated = (uint8_t)I;
    } else if (IsPresentEntry(&E) && (E.Flags & DISPLAY_DEVICE_PRIMARY)) {
      W.Discrete = (uint8_t)I;
    }
  }
  W.Discrete = W.Discrete != INDEX_NONE ? W.Discrete : First(true) != INDEX_NONE ? First(true) : First(false);
  W.DiscreteFlags = W.Discrete != INDEX_NONE ? EntryAt(WorkerTable, W.Discrete).Flags : 0;
  return W;
}

// ---- Subsystem IDs ---------------------------------------------------------------------------------

// The writes the driver's events tell, against the writes the world saw it make; the
// model takes the world's, so the SSDT words that read subsystem IDs see what the driver left.
void Explainer::CheckSubsystemIds(const DecisionSource &Source) {
  std::vector<std::pair<std::string, uint32_t>> Told, Made;
  for (const DECISION_RECORD &E : Source.Events) {
    if (E.Event == DecisionSsidWrite && (E.C & SSID_WRITE_DONE) != 0) {
      Told.push_back({Pci(E.A >> 16, (E.A >> 8) & 0xFF, E.A & 0xFF), E.B});
    }
  }
  for (size_t I = WorkerAt; I < O.Trace.size() && I < WorkerDoneAt; I++) {
    const BOARD_TRACE_ENTRY &T = O.Trace[I];
    if (T.Op == TracePciWrite && T.Register == SUBSYSTEM_REGISTER) {
      M.Write32(T.Bus, T.Device, T.Function, SUBSYSTEM_REGISTER, (uint32_t)T.Value);
      Made.push_back({Pci(T.Bus, T.Device, T.Function), (uint32_t)T.Value});
    }
  }
  bool HasEvents = std::any_of(Source.Events.begin(), Source.Events.end(),
                               [](const DECISION_RECORD &E) { return E.Event == DecisionSsidPass; });
  if (HasEvents && Told != Made && O.TraceDropped == 0 && Source.Dropped == 0) {
    std::ostringstream Text;
    Text << "subsystem IDs: the events tell " << Told.size() << " writes, the driver made " << Made.size();
    for (size_t I = 0; I < std::max(Made.size(), Told.size()); I++) {
      if (I >= Made.size() || I >= Told.size() || Made[I] != Told[I]) {
        Text << " (first difference at write " << I << ")";
        break;
      }
    }
    Mismatch(Text.str());
  }
}

// What boots but silently does less than the board asks for: a listed device the scan
// does not find, D3-cold asked for with the PCD that enables it unset, subsystem IDs
// switched off, a root-port name no entry uses.
void Explainer::HalfWorkWarnings() {
  bool AnyFound = false;
  for (const ScanEntry &S : Entries) {
    AnyFound = AnyFound || S.Found;
  }
  for (const ScanEntry &S : Entries) {
    if (S.Found || !AnyFound) {
      continue; // no-display-device says it once for all
    }
    bool Port = S.Values.contains("rootPortVendor") && !S.Values.contains("location");
    Warn("device-not-found",
         "deviceTable entry " + std::to_string(S.Index) + " (" + KindText(S.Listed) +
             ") is listed but not found: " + S.Reason +
             "; the driver captures, names and publishes nothing for it",
         Port ? "give the entry's rootPort a root port of vendor 0x1002 or 0x1022 in bridges, or list the "
                "device "
                "without a rootPort when it sits on bus 0"
              : "point the entry's device (and rootPort) at a function of class 0x03xx in functions, or "
                "remove the "
                "entry");
  }
  for (const Installation &I : Installed) {
    if (I.Id == "KTBD3CLD" && I.Context.Word[D3ColdPcdValueWord] == 0) {
      Warn(
          "d3-cold-pcd-unset",
          "D3-cold is asked for (the discrete entry's D3_COLD flag and PlatformFlags D3_COLD) but PCD 3 is " +
              std::string(Pcd ? "unset (FALSE)" : "unreadable (no PCD protocol)") +
              ": KTBD3CLD is installed with M500's byte 0, so its D3EN returns Zero and the operating system "
              "never powers the device off",
          "set \"pcd\": {\"3\": 1}, or clear the entry's D3_COLD flag when D3-cold is not wanted");
    }
  }
  if (WorkerRan && Cfg() != nullptr && Cfg()->SsidWriteEnable == 0 && AnyFound) {
    Warn("ssid-write-disabled",
         "configTable SsidWriteEnable (byte 484) is 0: no subsystem ID is written to any display device, so "
         "the operating system sees the devices' own (often zero) subsystem IDs",
         "set configTable.SsidWriteEnable to 1 (and SubsystemId or the PCDs to the IDs wanted)");
  }
  for (uint32_t N = 0; N < Before.H().AcpiNameCount && N < BOARD_MAX_ACPI_NAMES; N++) {
    const BOARD_ACPI_NAME &A = Before.H().AcpiName[N];
    bool Used = false;
    for (const Installation &I : Installed) {
      for (const Word &W : I.Words) {
        Used = Used || (W.PortDevice == A.Device && W.PortFunction == A.Function);
      }
    }
    if (!Used) {
      std::string Name(reinterpret_cast<const char *>(&A.Name), 4);
      Warn("unused-acpi-name",
           "acpiNames gives " + Pci(0, A.Device, A.Function) + " the name " + ShownText(Name) +
               ", but no installed table asks for it: the driver asks names only for the root ports of the "
               "entries whose tables it installs (an integrated entry on bus 0 asks 00:00.0 for KTBSMMUX), "
               "so this "
               "one is never used",
           "name the root port an entry's rootPort gives, or remove the row");
    }
  }
}

// ---- Port tables -------------------------------------------------------------------------------

// What each ROM image of the board holds, whatever the driver did with it: the driver
// checks neither signature, by design; the operating system's loader will.
void Explainer::RomWarnings() {
  for (uint32_t I = 0; I < Before.H().FunctionCount && I < BOARD_MAX_FUNCTIONS; I++) {
    const BOARD_PCI_FUNCTION &F = Before.H().Function[I];
    std::vector<uint8_t> Rom = Before.Blob(F.Rom);
    if (Rom.empty() || (F.Flags & BOARD_PCI_REAL_DEVICE) != 0) {
      continue;
    }
    std::string Loc = Pci(F.Bus, F.Device, F.Function);
    if (Rom.size() < 2 || Load<uint16_t>(Rom, 0) != ROM_SIGNATURE) {
      Warn("rom-signature",
           "the option ROM of " + Loc + " does not start with the 0x55 0xAA signature" +
               (Rom.size() >= 2 ? " (it starts " + Hex(Rom[0], 2) + " " + Hex(Rom[1], 2) + ")"
                                : std::string()) +
               ": the driver hands it over anyway, the loader that runs it will refuse it",
           "give functions[].rom a real option-ROM image, or a generated one ({\"units\": N})");
      continue;
    }
    size_t Pointer =
        Rom.size() > ROM_DATA_STRUCTURE_POINTER + 1 ? Load<uint16_t>(Rom, ROM_DATA_STRUCTURE_POINTER) : 0;
    if (!RangeInside(Pointer, 4, Rom.size()) || Load<uint32_t>(Rom, Pointer) != PCIR) {
      Warn("rom-pcir",
           "the option ROM of " + Loc + " points at " + Hex(Pointer, 4) +
               " for its PCI data structure, which does not start with \"PCIR\"",
           "fix the ROM image's word at offset 0x18 or the structure it points at");
    }
  }
}

// An MMIO access below a device's 32-bit memory BAR, a short way past 4 GiB from it: the
// base plus a register offset wrapped in 32 bits. The model answers any address; on a
// real board that access lands wherever the low address is, RAM as likely as not.
void Explainer::MmioWrapWarnings() {
  constexpr uint64_t FOUR_GIB = 1ull << 32;
  constexpr uint64_t REGISTER_WINDOW = 16 << 20; // farther than a register offset reaches
  constexpr uint8_t BAR_IO_OR_64BIT = 0x07;      // I/O space, or the 64-bit type
  constexpr uint16_t PCI_BAR0_OFFSET = 0x10;
  constexpr uint16_t PCI_BRIDGE_LAST_BAR_OFFSET = 0x14; // a type-1 header has two
  constexpr uint16_t PCI_HEADER_TYPE_OFFSET = 0x0E;
  std::set<std::string> Told;
  for (const BOARD_TRACE_ENTRY &T : O.Trace) {
    if (T.Op != TraceMmioRead && T.Op != TraceMmioWrite && T.Op != TraceMmioAnd &&
        T.Op != TraceMmioAndThenOr) {
      continue;
    }
    for (uint32_t I = 0; I < Before.H().FunctionCount && I < BOARD_MAX_FUNCTIONS; I++) {
      const BOARD_PCI_FUNCTION &F = Before.H().Function[I];
      bool Bridge = (F.Config[PCI_HEADER_TYPE_OFFSET] & 0x7F) == 1;
      for (uint16_t Bar = PCI_BAR0_OFFSET; Bar <= (Bridge ? PCI_BRIDGE_LAST_BAR_OFFSET : PCI_BAR5_OFFSET);
           Bar += 4) {
        uint32_t Raw;
        std::memcpy(&Raw, F.Config + Bar, sizeof(Raw));
        uint64_t Base = Raw & ~PCI_BAR_ATTRIBUTE_BITS;
        if ((Raw & BAR_IO_OR_64BIT) != 0 || Base == 0 || T.Address >= Base || T.Address >= FOUR_GIB ||
            T.Address + FOUR_GIB - Base > REGISTER_WINDOW) {
          continue;
        }
        std::string Where = "the memory BAR at " + Hex(Bar, 2) + " of " + Pci(F.Bus, F.Device, F.Function);
        if (!Told.insert(Where + Hex(T.Address)).second) {
          continue;
        }
        Warn("mmio-wrap",
             "the driver reached MMIO " + Hex(T.Address, 8) + " through " + Where + " (" + Hex(Raw, 8) +
                 "): its base plus the register offset " + Hex(T.Address + FOUR_GIB - Base) +
                 " wraps past 4 GiB, so on a real board the access lands at a low address (RAM, as likely as "
                 "not)",
             "give the BAR a base low enough for the device's registers to lie below 4 GiB");
      }
    }
  }
}

void Explainer::PortTableWarnings() {
  struct Layout {
    uint32_t Signature;
    const char *Key;
    size_t Size;
  };
  const Layout Layouts[] = {{PCIE_PORT_TABLE_SIGNATURE, "pciePorts", sizeof(PCIE_PORT_ENTRY)},
                            {PCIE_PORT_TABLE_EX_SIGNATURE, "pciePortsEx", sizeof(PCIE_PORT_ENTRY_EX)}};
  for (const Layout &L : Layouts) {
    std::vector<uint8_t> Table = Before.Table(L.Signature);
    for (size_t Offset = PCIE_PORT_TABLE_HEADER_SIZE; RangeInside(Offset, L.Size, Table.size());
         Offset += L.Size) {
      int32_t Control = Load<int32_t>(Table, Offset);
      uint8_t Device, Function;
      if (L.Signature == PCIE_PORT_TABLE_SIGNATURE) {
        Device = Table[Offset + offsetof(PCIE_PORT_ENTRY, Device)] & 0x1F;
        Function = Table[Offset + offsetof(PCIE_PORT_ENTRY, Function)] & 0x07;
      } else {
        Device =
            (Table[Offset + offsetof(PCIE_PORT_ENTRY_EX, DeviceBits)] >> PCIE_PORT_EX_DEVICE_SHIFT) & 0x1F;
        Function = Table[Offset + offsetof(PCIE_PORT_ENTRY_EX, FunctionBits)] & PCIE_PORT_EX_FUNCTION_MASK;
      }
      if (Before.Function(0, Device, Function) == nullptr) {
        Warn("empty-port",
             std::string(L.Key) + " entry " +
                 std::to_string((Offset - PCIE_PORT_TABLE_HEADER_SIZE) / L.Size) + " names " +
                 Pci(0, Device, Function) + ", where there is no function",
             "list only root ports that exist, or add the root port to bridges");
      }
      if (Control & PCIE_PORT_LAST_ENTRY) {
        break;
      }
    }
  }
}

Explanation Explainer::Run() {
  Explanation Out;
  if (!Before.Valid) {
    Out.Decisions = nullptr;
    Out.Warnings = ojson::array();
    return Out;
  }
  Pcd = (Before.H().Protocols & BOARD_HAS_PCD) != 0;
  ScanAt = PostCodeAt(POST_CODE_SCAN_START);
  WorkerAt = PostCodeAt(POST_CODE_PUBLISH_START);
  WorkerDoneAt = PostCodeAt(POST_CODE_PUBLISH_DONE);
  Context = O.Context;
  bool WorkerFirst = WorkerAt != NONE && (ScanAt == NONE || WorkerAt < ScanAt);
  int Ready =
      WorkerAt != NONE ? StepOfTrace(WorkerAt, BoardStepReadyToBoot) : StepIndex(BoardStepReadyToBoot);
  // What the worker started from: the state the step before ready-to-boot left.
  StartFlags = Ready > 0 ? O.Steps[(size_t)Ready - 1].PlatformFlags : Before.PlatformFlags();
  WorkerScanFlags = Ready > 0 ? O.Steps[(size_t)Ready - 1].ScanFlags : 0;
  WorkerTable = Ready > 0 && !O.Steps[(size_t)Ready - 1].DeviceTable.empty()
                    ? O.Steps[(size_t)Ready - 1].DeviceTable
                    : Before.Table(DISPLAY_DEVICE_TABLE_SIGNATURE);
  ScanStartFlags = Before.PlatformFlags();
  if (WorkerFirst && Ready >= 0 && (size_t)Ready < O.Steps.size()) {
    ScanStartFlags = O.Steps[(size_t)Ready].PlatformFlags;
  }
  if (WorkerFirst && !Context.empty()) {
    Context.assign(sizeof(DISPLAY_FEATURE_CONTEXT), 0); // the worker saw no capture yet
  }

  ojson D;
  ojson Scan = ExplainScan();
  ojson Rom = ExplainRom();
  RomWarnings();
  PortTableWarnings();
  MmioWrapWarnings();

  Config = Before.Table(DISPLAY_CONFIG_TABLE_SIGNATURE);
  // The worker's sections come from its events; the templates still read its choices here.
  DecisionSource Source = DecisionSourceOf(O);
  WorkerEvents = ReadWorkerEvents(Source);
  WorkerRan = WorkerEvents.Ran;
  WorkerReason = WorkerEvents.Reason;
  if (!O.Ran && (WorkerAt == NONE || WorkerDoneAt == NONE || WorkerDoneAt < WorkerAt)) {
    // A boot that stopped before the SSDT phase ended says nothing of what it would have done.
    WorkerRan = false;
    TemplatesReason = "not reached: " + Stopped();
  }
  if (!WorkerEvents.Started && WorkerAt != NONE && WorkerDoneAt != NONE && WorkerAt < WorkerDoneAt) {
    WorkerEvents = WorkerFactsWithoutEvents(Ready);
    WorkerRan = WorkerEvents.Ran;
  }
  if (WorkerRan) {
    StartFlags = WorkerEvents.StartFlags;
    FinalFlags = WorkerEvents.FinalFlags;
    WorkerScanFlags = WorkerEvents.ScanFlags;
    Integrated = WorkerEvents.Integrated;
    Discrete = WorkerEvents.Discrete;
    // Later reads see the configuration writes the boot made before the worker.
    for (size_t I = 0; I < WorkerAt && I < O.Trace.size(); I++) {
      M.Replay(O.Trace[I]);
    }
    CheckSubsystemIds(Source);
  }
  ojson Templates = ExplainTemplates();
  CheckSsdts();
  HalfWorkWarnings();
  D["scan"] = Scan;
  D["optionRom"] = Rom;
  D["worker"] = WorkerDecisions(Source);
  D["subsystemIds"] = SubsystemIdDecisions(Source);
  D["templates"] = Templates;
  D["platformTable"] = PlatformTableDecisions(Source);
  D["check"] = {{"agrees", Mismatches.empty()}, {"differences", Mismatches}};
  Out.Decisions = D;
  Out.Warnings = ojson::array();
  for (const Warning &W : Warnings) {
    Out.Warnings.push_back({{"code", W.Code}, {"message", W.Message}, {"fix", W.Fix}});
  }
  Out.Mismatches = Mismatches;
  return Out;
}

} // namespace

Explanation Explain(const BootOutcome &Outcome) {
  return Explainer(Outcome).Run();
}

} // namespace df
