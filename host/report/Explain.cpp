// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Explain.h"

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
#include "Decisions.h"
#include "DecisionsScan.h"
#include "DecisionsTemplates.h"
#include "DisplayContext.h"
#include "Driver.h"
#include "ImageView.h"
#include "OptionRomLayout.h"
#include "PciConfig.h"
#include "ReasonText.h"

namespace df {

using ojson = nlohmann::ordered_json;

namespace {

constexpr size_t NONE = ~(size_t)0;
constexpr uint8_t INDEX_NONE = DEVICE_INDEX_NONE;
constexpr uint16_t SUBSYSTEM_REGISTER = 0x4C;

std::string Text(const ojson &J) {
  return J.is_string() ? J.get<std::string>() : J.dump();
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
  // The scan as its events tell it, and its section.
  ScanSummary ScanDone;
  ojson ScanSection;

  // What the worker saw.
  bool WorkerRan = false;
  std::string WorkerReason;
  uint32_t StartFlags = 0, FinalFlags = 0;
  std::vector<uint8_t> WorkerTable;
  std::vector<uint8_t> Config;
  std::vector<uint8_t> Context;
  uint8_t Integrated = INDEX_NONE, Discrete = INDEX_NONE;
  std::vector<std::string> IndexReasons;
  TemplateEvents Templates; // the SSDT step as its events tell it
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

  void ScanWarnings();
  bool AnyEntryFound() const {
    for (const ojson &S : ScanSection["entries"]) {
      if (S["found"].get<bool>()) {
        return true;
      }
    }
    return false;
  }
  std::string AuxTablesRule() const;
  std::string AuxTablesState(bool &AllHold) const;
  void RomImageSizeWarning();
  void ChooseIndices();
  ojson ExplainSubsystemIds();
  ojson ExplainPlatformBytes();
  void PortTableWarnings();
  void RomWarnings();
  void MmioWrapWarnings();
  void HalfWorkWarnings();
  void TemplateWarnings();
  const TemplateDecision *InstalledTemplate(const char *Id) const {
    for (const TemplateDecision &T : Templates.Tables) {
      if (T.Installed && OemTableIdText(T.Rule->OemTableId) == Id) {
        return &T;
      }
    }
    return nullptr;
  }
};

// ---- The scan ------------------------------------------------------------------------------------

// ---- The scan and its option ROM: warnings about the board file ------------------------------

void Explainer::ScanWarnings() {
  if (ScanDone.Ran && !ScanSection["entries"].empty() && !AnyEntryFound()) {
    Warn("no-display-device",
         "no listed display device was found on the PCI bus: the driver captures nothing, writes no "
         "subsystem ID and installs only the tables whose rules need no present device",
         "point a deviceTable entry's device (and rootPort) at a function of class 0x03xx in "
         "functions/bridges");
  }
}

// The data area's copy of the captured ROM: RomImageSize comes from the ROM's byte 2, the
// copy from what was captured, so a board ROM whose byte 2 claims more than that is told.
void Explainer::RomImageSizeWarning() {
  const DISPLAY_FEATURE_CONTEXT *C = O.Context.size() == sizeof(DISPLAY_FEATURE_CONTEXT)
                                         ? (const DISPLAY_FEATURE_CONTEXT *)O.Context.data()
                                         : nullptr;
  if (C == nullptr || C->RomValid == 0 || O.DataArea.size() < sizeof(DISPLAY_DATA_AREA)) {
    return;
  }
  PCI_ADDRESS Slot = C->DeviceAddress[DISCRETE_SLOT];
  const BOARD_PCI_FUNCTION *Function = Before.Function(Slot.Bus, Slot.DevFn.Device(), Slot.DevFn.Function());
  std::vector<uint8_t> Rom = Function != nullptr ? Before.Blob(Function->Rom) : std::vector<uint8_t>();
  if (Rom.size() <= OPTION_ROM_LENGTH_OFFSET) {
    return;
  }
  uint64_t Claimed = Rom[OPTION_ROM_LENGTH_OFFSET] * OPTION_ROM_LENGTH_UNIT;
  uint64_t Copied = Claimed <= ROM_IMAGE_COPY_MAX ? (Claimed < C->RomSize ? Claimed : C->RomSize) : 0;
  if (Claimed > Copied) {
    Warn("rom-image-size",
         "RomImageSize in the data area says " + std::to_string(Claimed) +
             " bytes (ROM byte 2 = " + std::to_string(Rom[OPTION_ROM_LENGTH_OFFSET]) + " units) but " +
             std::to_string(Copied) + " bytes were copied" +
             (Claimed > ROM_IMAGE_COPY_MAX ? " (over the 64 KiB copy)" : " (the captured ROM is shorter)"),
         "make the ROM's byte 2 match its image, or the ROM as long as byte 2 says");
  }
}

// ---- Phase 1: the device indices -----------------------------------------------------------------

void Explainer::ChooseIndices() {
  const DISPLAY_CONFIG_TABLE *Config = Cfg();
  FinalFlags = StartFlags;
  for (unsigned I = 0; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
    DISPLAY_DEVICE_ENTRY E = EntryAt(WorkerTable, I);
    if (EndsDeviceWalk(&E)) {
      break;
    }
    if (!IsPresentEntry(&E)) {
      continue;
    }
    if (!IsDiscreteEntry(&E)) {
      Integrated = (uint8_t)I;
    } else if (E.Flags & DISPLAY_DEVICE_PRIMARY) {
      Discrete = (uint8_t)I;
    }
  }
  auto FirstDiscrete = [&](bool MustBePresent) -> uint8_t {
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
  if (Integrated == INDEX_NONE) {
    FinalFlags |= PLATFORM_FLAG_DISCRETE_PRIMARY;
    IndexReasons.push_back("no present integrated entry: DISCRETE_PRIMARY (bit 8) is set");
  } else {
    IndexReasons.push_back("integrated index " + std::to_string(Integrated) +
                           ": the last present entry of kind 0");
  }
  if (Discrete != INDEX_NONE) {
    IndexReasons.push_back("discrete index " + std::to_string(Discrete) +
                           ": the last present discrete entry marked PRIMARY");
  } else {
    Discrete = FirstDiscrete(true);
    if (Discrete != INDEX_NONE) {
      IndexReasons.push_back("discrete index " + std::to_string(Discrete) +
                             ": no discrete entry is PRIMARY, the first present one");
    } else {
      FinalFlags &= ~PLATFORM_FLAG_DISCRETE_PRIMARY;
      Discrete = FirstDiscrete(false);
      IndexReasons.push_back(
          Discrete == INDEX_NONE
              ? "no discrete entry at all before the list end: discrete index none; DISCRETE_PRIMARY cleared"
              : "discrete index " + std::to_string(Discrete) +
                    ": no discrete entry is present, the first listed one (not PRESENT); DISCRETE_PRIMARY "
                    "cleared");
    }
  }
  if (Config != nullptr && (Config->MuxOptions & CONFIG_MUX_ALLOW_AUX_TABLES) && Integrated != INDEX_NONE &&
      Discrete != INDEX_NONE && (EntryAt(WorkerTable, Discrete).Flags & DISPLAY_DEVICE_OTHER_VENDOR) == 0) {
    FinalFlags |= PLATFORM_FLAG_DISCRETE_AUX_TABLES;
  }
  IndexReasons.push_back(AuxTablesRule());
  if ((Before.H().Protocols & BOARD_NO_MAIN_TABLE) != 0) {
    FinalFlags = 0;
    IndexReasons.push_back(
        "the platform protocol has no main table (MainTable NULL): PlatformFlags read as 0 "
        "and the worker's writes to them are dropped, so the final flags are 0");
  }
}

// The three conditions under which the worker sets DISCRETE_AUX_TABLES (bit 7), each
// with its state on this board; "" when every one holds.
std::string Explainer::AuxTablesState(bool &AllHold) const {
  const DISPLAY_CONFIG_TABLE *Config = Cfg();
  bool Mux = Config != nullptr && (Config->MuxOptions & CONFIG_MUX_ALLOW_AUX_TABLES) != 0;
  bool Both = Integrated != INDEX_NONE && Discrete != INDEX_NONE;
  bool Other =
      Discrete != INDEX_NONE && (EntryAt(WorkerTable, Discrete).Flags & DISPLAY_DEVICE_OTHER_VENDOR) != 0;
  AllHold = Mux && Both && !Other;
  return (Config == nullptr ? std::string("no display configuration table")
                            : std::string("MuxOptions bit 5 ") + (Mux ? "set" : "clear") + " (" +
                                  Hex(Config->MuxOptions, 2) + ")") +
         ", " +
         (Both                                                 ? "both indices valid"
          : Integrated == INDEX_NONE && Discrete == INDEX_NONE ? "integrated and discrete index none"
          : Integrated == INDEX_NONE                           ? "integrated index none"
                                                               : "discrete index none") +
         (Discrete == INDEX_NONE ? ""
          : Other                ? ", the discrete entry is OTHER_VENDOR"
                                 : ", the discrete entry is not OTHER_VENDOR");
}

std::string Explainer::AuxTablesRule() const {
  bool AllHold = false;
  std::string State = AuxTablesState(AllHold);
  return State + (AllHold ? ": DISCRETE_AUX_TABLES (bit 7) is set"
                          : ": DISCRETE_AUX_TABLES (bit 7) is not set (it needs all three)");
}

// ---- Phase 2: subsystem IDs ------------------------------------------------------------------------

ojson Explainer::ExplainSubsystemIds() {
  const DISPLAY_CONFIG_TABLE *Config = Cfg();
  ojson Passes = ojson::array();
  std::vector<std::pair<std::string, uint32_t>> Writes; // explained, in order
  bool Enabled = Config->SsidWriteEnable != 0;
  uint32_t PcdDiscrete = (uint32_t)PcdValue(PCD_DISCRETE_SUBSYSTEM_ID);
  uint32_t PcdCompanion = (uint32_t)PcdValue(PCD_COMPANION_SUBSYSTEM_ID);
  std::vector<uint8_t> SsidDevices = Before.Table(SSID_DEVICE_TABLE_SIGNATURE);
  std::vector<uint8_t> Inherit = Before.Table(SSID_INHERIT_TABLE_SIGNATURE);
  bool HasSsidDevices = Before.HasTable(SSID_DEVICE_TABLE_SIGNATURE);
  bool HasInherit = Before.HasTable(SSID_INHERIT_TABLE_SIGNATURE);
  std::string Disabled = Enabled ? "" : " (not written: SsidWriteEnable, config byte 484, is 0)";
  auto Write = [&](std::vector<std::string> &Lines, uint8_t Bus, uint8_t Device, uint8_t Function,
                   uint32_t Value, const std::string &Why) {
    std::string Loc = Pci(Bus, Device, Function);
    Lines.push_back(Loc + " <- " + Hex(Value, 8) + ": " + Why + Disabled);
    if (Enabled) {
      M.Write32(Bus, Device, Function, SUBSYSTEM_REGISTER, Value);
      Writes.push_back({Loc, Value});
    }
  };
  auto Walk = [&](auto Visit) {
    for (unsigned I = 0; I < DISPLAY_DEVICE_MAX_ENTRIES; I++) {
      DISPLAY_DEVICE_ENTRY E = EntryAt(WorkerTable, I);
      if (EndsDeviceListWalk(&E)) {
        break;
      }
      Visit(I, E);
    }
  };
  auto Companion = [&](const DISPLAY_DEVICE_ENTRY &E) -> uint16_t {
    uint8_t F = E.DeviceDevFn.Function();
    return F < PCI_MAX_FUNCTION
               ? M.Read16(EntryBus(&E), E.DeviceDevFn.Device(), (uint8_t)(F + 1), PCI_DEVICE_ID_OFFSET)
               : PCI_VENDOR_NONE;
  };

  // Pass 1.
  {
    std::vector<std::string> Lines;
    Walk([&](unsigned I, const DISPLAY_DEVICE_ENTRY &E) {
      std::string At = "entry " + std::to_string(I) + ": ";
      if (!IsPresentEntry(&E) || !IsDiscreteEntry(&E) || (E.Flags & DISPLAY_DEVICE_OTHER_VENDOR)) {
        Lines.push_back(At +
                        (!IsPresentEntry(&E)    ? "not present"
                         : !IsDiscreteEntry(&E) ? "integrated"
                                                : "OTHER_VENDOR") +
                        ": not a pass-1 entry");
        return;
      }
      uint8_t B = EntryBus(&E), D = E.DeviceDevFn.Device(), F = E.DeviceDevFn.Function();
      uint16_t Id = M.Read16(B, D, F, PCI_DEVICE_ID_OFFSET);
      uint16_t CompanionId = Companion(E);
      if (PcdDiscrete == 0) {
        Lines.push_back(At + "PCD 10 is 0: nothing for the function");
      } else if (Id == PCI_VENDOR_NONE) {
        Lines.push_back(At + Pci(B, D, F) + " is absent");
      } else {
        Write(Lines, B, D, F, PcdDiscrete, "PCD 10");
      }
      if (PcdCompanion == 0) {
        Lines.push_back(At + "PCD 9 is 0: nothing for the companion function");
      } else if (CompanionId == PCI_VENDOR_NONE) {
        Lines.push_back(At + "no companion function at " + Pci(B, D, F + 1));
      } else {
        Write(Lines, B, D, (uint8_t)(F + 1), PcdCompanion, "PCD 9 (companion)");
      }
    });
    Passes.push_back({{"pass", "pcd"},
                      {"values", {{"pcd10", Hex(PcdDiscrete, 8)}, {"pcd9", Hex(PcdCompanion, 8)}}},
                      {"lines", Lines}});
  }
  // Pass 2.
  {
    std::vector<std::string> Lines;
    ojson Pass = {{"pass", "vendor"}};
    if (Config->Options & CONFIG_OPTION_SKIP_VENDOR_SSID) {
      Lines.push_back(
          "skipped: config byte 16 bit 0 (SKIP_VENDOR_SSID) is set" +
          std::string((StartFlags & PLATFORM_FLAG_SSID_INHERIT) && HasInherit && Inherit.size() > 6 &&
                              Inherit[6] != 0
                          ? " (by the worker: SSID_INHERIT with $A83 mode " + std::to_string(Inherit[6]) + ")"
                          : " (by the board)"));
    } else {
      uint32_t Base = (StartFlags & (PLATFORM_FLAG_SWITCHABLE_MASK | PLATFORM_FLAG_SWITCHABLE_ALT))
                          ? 0x01240000
                      : (StartFlags & PLATFORM_FLAG_DISCRETE_ROM)
                          ? ((FinalFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) ? 0x01250000 : 0x01260000)
                          : 0x01230000;
      std::string BaseWhy = (StartFlags & (PLATFORM_FLAG_SWITCHABLE_MASK | PLATFORM_FLAG_SWITCHABLE_ALT))
                                ? "a SWITCHABLE flag is set"
                            : (StartFlags & PLATFORM_FLAG_DISCRETE_ROM)
                                ? std::string("DISCRETE_ROM with DISCRETE_PRIMARY ") +
                                      ((FinalFlags & PLATFORM_FLAG_DISCRETE_PRIMARY) ? "set" : "clear")
                                : "no SWITCHABLE or DISCRETE_ROM flag";
      Pass["values"] = {{"base", Hex(Base, 8)}, {"why", BaseWhy}};
      Walk([&](unsigned I, const DISPLAY_DEVICE_ENTRY &E) {
        std::string At = "entry " + std::to_string(I) + ": ";
        if (!IsPresentEntry(&E) || (E.Flags & DISPLAY_DEVICE_OTHER_VENDOR)) {
          Lines.push_back(At + (!IsPresentEntry(&E) ? "not present" : "OTHER_VENDOR") +
                          ": not a pass-2 entry");
          return;
        }
        uint8_t B = EntryBus(&E), D = E.DeviceDevFn.Device(), F = E.DeviceDevFn.Function();
        uint16_t Vendor = M.Read16(B, D, F, PCI_VENDOR_ID_OFFSET);
        uint16_t Id = M.Read16(B, D, F, PCI_DEVICE_ID_OFFSET);
        uint16_t CompanionId = Companion(E);
        uint32_t Value = Base | Vendor;
        if (!HasSsidDevices) {
          if (PcdDiscrete == 0) {
            Write(Lines, B, D, F, Value,
                  "base " + Hex(Base, 8) + " | vendor " + Hex(Vendor, 4) +
                      " (no $A82: every present function)");
          } else {
            Lines.push_back(At + "no $A82 and PCD 10 is non-zero: nothing written");
          }
          return;
        }
        bool Any = false;
        for (unsigned J = 0; J < SSID_DEVICE_MAX_ENTRIES; J++) {
          size_t Offset = offsetof(SSID_DEVICE_TABLE, Entry) + J * sizeof(SSID_DEVICE_ENTRY);
          if (!RangeInside(Offset, 4, SsidDevices.size())) {
            break;
          }
          SSID_DEVICE_ENTRY L = Load<SSID_DEVICE_ENTRY>(SsidDevices, Offset);
          if (L.VendorId == SSID_LIST_END) {
            break;
          }
          if (L.VendorId == Vendor && L.DeviceId == Id) {
            Write(Lines, B, D, F, Value,
                  "$A82 entry " + std::to_string(J) + " lists " + Hex(Vendor, 4) + ":" + Hex(Id, 4));
            Any = true;
          }
          if (CompanionId != PCI_VENDOR_NONE && L.VendorId == Vendor && L.DeviceId == CompanionId) {
            Write(Lines, B, D, (uint8_t)(F + 1), Value,
                  "$A82 entry " + std::to_string(J) + " lists the companion " + Hex(Vendor, 4) + ":" +
                      Hex(CompanionId, 4));
            Any = true;
          }
        }
        if (!Any) {
          Lines.push_back(At + Hex(Vendor, 4) + ":" + Hex(Id, 4) + " is not listed in $A82: nothing written");
        }
      });
    }
    Pass["lines"] = Lines;
    Passes.push_back(Pass);
  }
  // Pass 3.
  {
    std::vector<std::string> Lines;
    ojson Pass = {{"pass", "inherit"}};
    uint8_t Mode = Inherit.size() > 6 ? Inherit[6] : 0;
    if ((StartFlags & PLATFORM_FLAG_SSID_INHERIT) == 0) {
      Lines.push_back("skipped: " + FlagState("start flags", StartFlags, PLATFORM_FLAG_SSID_INHERIT));
    } else if (!HasInherit) {
      Lines.push_back("skipped: no ssidInherit table ($A83)");
    } else if (Mode > 1) {
      Lines.push_back("nothing: $A83 mode " + std::to_string(Mode) + " is neither 0 nor 1");
    } else {
      auto EntryBytes = [&](unsigned J) {
        std::vector<uint8_t> B(5, 0xFF);
        size_t Offset = offsetof(SSID_INHERIT_TABLE, Entry) + J * 5;
        for (size_t K = 0; K < 5 && Offset + K < Inherit.size(); K++) {
          B[K] = Inherit[Offset + K];
        }
        return B;
      };
      auto FindDevice = [&](uint16_t Vendor, uint16_t Id, uint8_t Kind) -> int {
        for (unsigned J = 0; J < SSID_INHERIT_MAX_ENTRIES; J++) {
          std::vector<uint8_t> B = EntryBytes(J);
          uint16_t V = (uint16_t)(B[0] | B[1] << 8), D = (uint16_t)(B[2] | B[3] << 8);
          if (V == SSID_LIST_END) {
            break;
          }
          if (V == Vendor && D == Id && B[4] == Kind) {
            return (int)J;
          }
        }
        return -1;
      };
      uint32_t Inherited = 0xFFFF0000;
      Walk([&](unsigned I, const DISPLAY_DEVICE_ENTRY &E) {
        if (!IsPresentEntry(&E) || IsDiscreteEntry(&E)) {
          return;
        }
        uint8_t B = EntryBus(&E), D = E.DeviceDevFn.Device(), F = E.DeviceDevFn.Function();
        if (Mode == 0) {
          uint16_t Vendor = M.Read16(B, D, F, PCI_VENDOR_ID_OFFSET),
                   Id = M.Read16(B, D, F, PCI_DEVICE_ID_OFFSET);
          int J = FindDevice(Vendor, Id, 0);
          if (J >= 0) {
            Inherited = (uint32_t)Id << 16;
          }
          Lines.push_back("integrated entry " + std::to_string(I) + " " + Hex(Vendor, 4) + ":" + Hex(Id, 4) +
                          (J >= 0
                               ? " is $A83 entry " + std::to_string(J) + ": inherits device ID " + Hex(Id, 4)
                               : " is not listed as integrated in $A83"));
        } else {
          uint16_t Ss = M.Read16(B, D, F, PCI_SUBSYSTEM_ID_OFFSET);
          Inherited = (uint32_t)Ss << 16;
          Lines.push_back("integrated entry " + std::to_string(I) + " has subsystem ID " + Hex(Ss, 4));
        }
      });
      Pass["values"] = {{"mode", Mode}, {"inherited", Hex(Inherited, 8)}};
      if (Inherited == 0xFFFF0000) {
        Lines.push_back("no value to inherit (0xFFFF0000): nothing written");
      } else {
        uint16_t Replacement = Inherit.size() >= 178 ? Load<uint16_t>(Inherit, 176) : 0;
        Walk([&](unsigned I, const DISPLAY_DEVICE_ENTRY &E) {
          if (!IsPresentEntry(&E) || !IsDiscreteEntry(&E)) {
            return;
          }
          uint8_t B = EntryBus(&E), D = E.DeviceDevFn.Device(), F = E.DeviceDevFn.Function();
          std::string At = "discrete entry " + std::to_string(I) + " ";
          if (Mode == 0) {
            uint16_t Vendor = M.Read16(B, D, F, PCI_VENDOR_ID_OFFSET);
            uint16_t Ssv = M.Read16(B, D, F, PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
            uint16_t Id = M.Read16(B, D, F, PCI_DEVICE_ID_OFFSET);
            int J = FindDevice(Vendor, Id, 1);
            if (J >= 0) {
              Write(Lines, B, D, F, Inherited | Ssv,
                    "inherited " + Hex(Inherited, 8) + " | its subsystem vendor " + Hex(Ssv, 4));
            } else {
              Lines.push_back(At + Hex(Vendor, 4) + ":" + Hex(Id, 4) + " is not listed as discrete in $A83");
            }
          } else {
            uint16_t Id = M.Read16(B, D, F, PCI_DEVICE_ID_OFFSET);
            uint16_t Ssv = M.Read16(B, D, F, PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
            uint8_t Rev = M.Read8(B, D, F, PCI_REVISION_ID_OFFSET);
            if (Replacement != 0 && Replacement != SSID_LIST_END) {
              Ssv = Replacement;
            }
            bool Listed = false;
            for (unsigned J = 0; J < SSID_INHERIT_MAX_ENTRIES; J++) {
              std::vector<uint8_t> X = EntryBytes(J);
              uint16_t Did = (uint16_t)(X[0] | X[1] << 8), Sid = (uint16_t)(X[3] | X[4] << 8);
              if (Did == SSID_LIST_END) {
                break;
              }
              if (X[2] == Rev && Sid == (uint16_t)(Inherited >> 16) && Did == Id) {
                Listed = true;
                break;
              }
            }
            if (Listed) {
              Write(Lines, B, D, F, Inherited | Ssv,
                    "inherited " + Hex(Inherited, 8) + " | subsystem vendor " + Hex(Ssv, 4));
            } else {
              Lines.push_back(At + "device " + Hex(Id, 4) + " revision " + Hex(Rev, 2) +
                              " with subsystem ID " + Hex(Inherited >> 16, 4) + " is not listed in $A83");
            }
          }
        });
      }
    }
    Pass["lines"] = Lines;
    Passes.push_back(Pass);
  }

  // The writes the driver made, in order.
  std::vector<std::pair<std::string, uint32_t>> Made;
  for (size_t I = WorkerAt; I < O.Trace.size() && I < WorkerDoneAt; I++) {
    const BOARD_TRACE_ENTRY &T = O.Trace[I];
    if (T.Op == TracePciWrite && T.Register == SUBSYSTEM_REGISTER) {
      Made.push_back({Pci(T.Bus, T.Device, T.Function), (uint32_t)T.Value});
    }
  }
  if (Made != Writes && O.TraceDropped == 0) {
    std::ostringstream Text;
    Text << "subsystem IDs: explained " << Writes.size() << " writes, the driver made " << Made.size();
    for (size_t I = 0; I < std::max(Made.size(), Writes.size()); I++) {
      if (I >= Made.size() || I >= Writes.size() || Made[I] != Writes[I]) {
        Text << " (first difference at write " << I << ")";
        break;
      }
    }
    Mismatch(Text.str());
  }
  return Passes;
}

// ---- The SSDTs: what the installed tables will do on this board -------------------------------

// A name word of 0 leaves its placeholder, which the operating system then looks up; a
// hardware ID with a NUL byte is one it cannot match. Read from the SSDT step's events and
// the tables the world published.
void Explainer::TemplateWarnings() {
  const DISPLAY_CONFIG_TABLE *Config = Cfg();
  if (InstalledTemplate("KTBSMMUX") != nullptr && Config != nullptr) {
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
  // Placeholder and the root port that gave no name -> the tables that keep it.
  std::map<std::tuple<std::string, int, int>, std::vector<std::string>> Unpatched;
  for (const TemplateDecision &T : Templates.Tables) {
    std::string Id = OemTableIdText(T.Rule->OemTableId);
    for (const TemplateWord &W : T.Words) {
      const SSDT_WORD_NAME *Name = ContextWordName(T.Rule->Layout, W.Index);
      if (W.Source != SsdtWordRootPortName || W.Value != 0 || Name == nullptr || Name->Placeholder == 0) {
        continue;
      }
      std::string Segment(reinterpret_cast<const char *>(&Name->Placeholder), 4);
      for (const PublishedSsdt &P : O.Ssdts) {
        if (P.OemTableId != Id || P.Table.empty()) {
          continue;
        }
        if (std::search(P.Table.begin(), P.Table.end(), Segment.begin(), Segment.end()) != P.Table.end()) {
          TABLE_DEVFN Port{(uint8_t)(W.Argument >> 8)};
          Unpatched[{Segment, Port.Device(), Port.Function()}].push_back(Id);
        }
        break;
      }
    }
  }
  for (const auto &[Key, Tables] : Unpatched) {
    const auto &[Placeholder, Device, Function] = Key;
    std::string List;
    for (const std::string &Id : Tables) {
      List += (List.empty() ? "" : ", ") + Id;
    }
    Warn(
        "unpatched-name",
        List + (Tables.size() == 1 ? " keeps" : " keep") + " the placeholder " + Placeholder +
            ": GetAcpiDeviceName(" + Pci(0, Device, Function) +
            ") gave no name, so the operating system will fail to resolve a scope or path ending in " +
            Placeholder,
        "add {\"device\": " + std::to_string(Device) + ", \"function\": " + std::to_string(Function) +
            ", \"name\": \"...\"} to acpiNames, with the name the board's DSDT gives that root port" +
            (Device == 0 ? " (the entry has no root port, so the driver asks for the name of 00:00.0)" : ""));
  }
}

// ---- The platform-table bytes the driver writes -----------------------------------------------------

ojson Explainer::ExplainPlatformBytes() {
  ojson Out;
  std::vector<uint8_t> CfgBefore = Before.Table(DISPLAY_CONFIG_TABLE_SIGNATURE);
  std::vector<uint8_t> CfgAfter = After.Table(DISPLAY_CONFIG_TABLE_SIGNATURE);
  uint32_t FlagsBefore = Before.PlatformFlags(), FlagsAfter = After.PlatformFlags();
  ojson Flags;
  Flags["before"] = Bits(FlagsBefore, PlatformFlagNames());
  Flags["after"] = Bits(FlagsAfter, PlatformFlagNames());
  ojson Changes = ojson::array();
  uint32_t Changed = FlagsBefore ^ FlagsAfter;
  for (int Bit = 0; Bit < 32; Bit++) {
    uint32_t Mask = 1u << Bit;
    if ((Changed & Mask) == 0) {
      continue;
    }
    bool Set = (FlagsAfter & Mask) != 0;
    std::string Why;
    if (Mask == PLATFORM_FLAG_DISCRETE_PRIMARY) {
      Why = Set ? "the scan found a discrete device and no integrated one, or the worker found no present "
                  "integrated entry"
                : "the scan captured an integrated device and no discrete one, or the worker found no "
                  "present discrete entry";
    } else if (Mask == PLATFORM_FLAG_DISCRETE_AUX_TABLES && Set) {
      Why = "the worker: MuxOptions bit 5 with both indices and a discrete entry that is not OTHER_VENDOR";
    } else if (Mask == PLATFORM_FLAG_REGISTER_MASK && !Set) {
      Why = "the scan found a device of another vendor";
    } else if (Bit < 8 && !Set) {
      Why = "the scan did not capture both devices: its common tail clears bits 0..7";
    } else {
      Why = "changed during the boot";
    }
    Changes.push_back({{"bit", Bit}, {"name", FlagName(Mask)}, {"now", Set ? "set" : "clear"}, {"why", Why}});
  }
  Flags["changes"] = Changes;
  Out["platformFlags"] = Flags;
  if (CfgBefore.size() < sizeof(DISPLAY_CONFIG_TABLE) || CfgAfter.size() < sizeof(DISPLAY_CONFIG_TABLE)) {
    Out["configTable"] = nullptr;
    return Out;
  }
  const DISPLAY_CONFIG_TABLE *B = (const DISPLAY_CONFIG_TABLE *)CfgBefore.data();
  const DISPLAY_CONFIG_TABLE *A = (const DISPLAY_CONFIG_TABLE *)CfgAfter.data();
  ojson Config;
  bool Bit0 = (A->Options & CONFIG_OPTION_SKIP_VENDOR_SSID) != 0;
  std::vector<uint8_t> Inherit = Before.Table(SSID_INHERIT_TABLE_SIGNATURE);
  Config["byte16bit0"] = {{"before", (B->Options & CONFIG_OPTION_SKIP_VENDOR_SSID) != 0},
                          {"after", Bit0},
                          {"why", (B->Options & CONFIG_OPTION_SKIP_VENDOR_SSID) ? "set by the board"
                                  : Bit0
                                      ? "set by the worker: SSID_INHERIT with $A83 mode " +
                                            std::to_string(Inherit.size() > 6 ? Inherit[6] : 0) + " (not 0)"
                                  : !WorkerRan ? "the worker did not run"
                                  : (StartFlags & PLATFORM_FLAG_SSID_INHERIT) == 0
                                      ? "left clear: start flags SSID_INHERIT is clear"
                                  : Inherit.empty() ? "left clear: no $A83 table"
                                                    : "left clear: $A83 mode is 0"}};
  Config["bytes480to483"] = {{"before", Hex(B->Pcd650Value, 8)},
                             {"after", Hex(A->Pcd650Value, 8)},
                             {"why", !WorkerRan ? "the worker did not run"
                                     : Pcd      ? "the worker stores PCD 650"
                                                : "kept: there is no PCD protocol"}};
  std::string SnapBefore, SnapAfter;
  for (size_t I = 0; I < sizeof(B->PcdSnapshot); I++) {
    char Two[4];
    std::snprintf(Two, sizeof(Two), "%02X", B->PcdSnapshot[I]);
    SnapBefore += Two;
    std::snprintf(Two, sizeof(Two), "%02X", A->PcdSnapshot[I]);
    SnapAfter += Two;
  }
  Config["bytes526to550"] = {
      {"before", SnapBefore},
      {"after", SnapAfter},
      {"why", Pcd ? "PCDs 845 (4 bytes), 846 (8), 847 (8), 848 (5), little-endian, copied when the "
                    "scan trigger is installed"
                  : "kept: there is no PCD protocol"}};
  Out["configTable"] = Config;
  return Out;
}

// What boots but silently does less than the board asks for: a listed device the scan
// does not find, D3-cold asked for with the PCD that enables it unset, subsystem IDs
// switched off, a root-port name no entry uses.
void Explainer::HalfWorkWarnings() {
  bool AnyFound = AnyEntryFound();
  for (const ojson &S : ScanSection["entries"]) {
    if (S["found"].get<bool>() || S["kind"].is_null() || !AnyFound) {
      continue; // no-display-device says it once for all
    }
    bool Port = S["values"].contains("rootPortVendor") && !S["values"].contains("location");
    Warn("device-not-found",
         "deviceTable entry " + Text(S["entry"]) + " (" + Text(S["kind"]) + ") is listed but not found: " +
             Text(S["reason"]) + "; the driver captures, names and publishes nothing for it",
         Port ? "give the entry's rootPort a root port of vendor 0x1002 or 0x1022 in bridges, or list the "
                "device "
                "without a rootPort when it sits on bus 0"
              : "point the entry's device (and rootPort) at a function of class 0x03xx in functions, or "
                "remove the "
                "entry");
  }
  const TemplateDecision *D3Cold = InstalledTemplate("KTBD3CLD");
  for (const TemplateWord &W : D3Cold != nullptr ? D3Cold->Words : std::vector<TemplateWord>()) {
    if (W.Index == D3ColdPcdValueWord && W.Value == 0) {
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
  // Which names the tables used, the events say; a world whose image records none knows
  // nothing of it.
  bool EventsKnown = !O.DecisionEvents.empty() || O.DecisionEventsDropped != 0;
  for (uint32_t N = 0; EventsKnown && N < Before.H().AcpiNameCount && N < BOARD_MAX_ACPI_NAMES; N++) {
    const BOARD_ACPI_NAME &A = Before.H().AcpiName[N];
    bool Used = false;
    for (const TemplateDecision &T : Templates.Tables) {
      for (const TemplateWord &W : T.Words) {
        TABLE_DEVFN Port{(uint8_t)(W.Argument >> 8)};
        Used = Used || (W.Source == SsdtWordRootPortName && Port.Device() == A.Device &&
                        Port.Function() == A.Function);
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
    if (Rom.size() < 2 || Load<uint16_t>(Rom, 0) != OPTION_ROM_SIGNATURE) {
      Warn("rom-signature",
           "the option ROM of " + Loc + " does not start with the 0x55 0xAA signature" +
               (Rom.size() >= 2 ? " (it starts " + Hex(Rom[0], 2) + " " + Hex(Rom[1], 2) + ")"
                                : std::string()) +
               ": the driver hands it over anyway, the loader that runs it will refuse it",
           "give functions[].rom a real option-ROM image, or a generated one ({\"units\": N})");
      continue;
    }
    size_t Pointer = Rom.size() > OPTION_ROM_DATA_STRUCTURE_OFFSET + 1
                         ? Load<uint16_t>(Rom, OPTION_ROM_DATA_STRUCTURE_OFFSET)
                         : 0;
    if (!RangeInside(Pointer, 4, Rom.size()) ||
        Load<uint32_t>(Rom, Pointer) != OPTION_ROM_DATA_STRUCTURE_SIGNATURE) {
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
  WorkerTable = Ready > 0 && !O.Steps[(size_t)Ready - 1].DeviceTable.empty()
                    ? O.Steps[(size_t)Ready - 1].DeviceTable
                    : Before.Table(DISPLAY_DEVICE_TABLE_SIGNATURE);
  if (WorkerFirst && !Context.empty()) {
    Context.assign(sizeof(DISPLAY_FEATURE_CONTEXT), 0); // the worker saw no capture yet
  }

  ojson D;
  DecisionSource Source = DecisionSourceOf(O);
  ScanDone = SummarizeScan(Source);
  ScanSection = ScanDecisions(Source);
  ojson Rom = OptionRomDecisions(Source);
  ScanWarnings();
  RomImageSizeWarning();
  RomWarnings();
  PortTableWarnings();
  MmioWrapWarnings();

  Config = Before.Table(DISPLAY_CONFIG_TABLE_SIGNATURE);
  ojson Worker;
  if (!O.Ran && (WorkerAt == NONE || WorkerDoneAt == NONE || WorkerDoneAt < WorkerAt)) {
    // A boot that stopped says nothing of what the rest would have done.
    WorkerReason = WorkerAt == NONE ? "not reached: " + Stopped() : Stopped("the worker");
  } else if (WorkerAt == NONE) {
    WorkerReason = Ready < 0           ? "the sequence has no readyToBoot step: the worker never runs"
                   : O.Context.empty() ? "the driver context was never published: the worker never runs"
                                       : "the ready-to-boot notification did not run the worker";
  } else if (WorkerDoneAt == NONE || WorkerDoneAt < WorkerAt) {
    WorkerReason =
        "no display data area (protocols.dataArea false or its DataArea NULL): the worker stopped at once";
  } else if (Cfg() == nullptr) {
    WorkerReason =
        "no display configuration table ($A80, configTable null): the worker stopped after the data area";
  } else if (!Before.HasTable(DISPLAY_DEVICE_TABLE_SIGNATURE)) {
    WorkerReason = "no device table ($A81, deviceTable null): the worker stopped after the data area";
  } else {
    WorkerRan = true;
  }
  Worker["ran"] = WorkerRan;
  Worker["reason"] = WorkerRan ? "ran: data area, subsystem IDs and SSDTs" : WorkerReason;
  ojson Ssids = ojson::array();
  if (WorkerRan) {
    // Later reads see the configuration writes the boot made before the worker.
    for (size_t I = 0; I < WorkerAt && I < O.Trace.size(); I++) {
      M.Replay(O.Trace[I]);
    }
    DISPLAY_CONFIG_TABLE *Writable = (DISPLAY_CONFIG_TABLE *)Config.data();
    std::vector<uint8_t> Inherit = Before.Table(SSID_INHERIT_TABLE_SIGNATURE);
    if ((StartFlags & PLATFORM_FLAG_SSID_INHERIT) && !Inherit.empty() && Inherit.size() > 6 &&
        Inherit[6] != 0) {
      Writable->Options |= CONFIG_OPTION_SKIP_VENDOR_SSID;
    }
    ChooseIndices();
    Worker["startFlags"] = Bits(StartFlags, PlatformFlagNames());
    Worker["finalFlags"] = Bits(FinalFlags, PlatformFlagNames());
    Worker["integratedIndex"] = Integrated == INDEX_NONE ? ojson(nullptr) : ojson(Integrated);
    Worker["discreteIndex"] = Discrete == INDEX_NONE ? ojson(nullptr) : ojson(Discrete);
    Worker["indices"] = IndexReasons;
    if ((size_t)Ready < O.Steps.size() && O.Steps[(size_t)Ready].PlatformFlags != FinalFlags &&
        !WorkerFirst) {
      Mismatch("PlatformFlags after the worker: explained " + Hex(FinalFlags, 8) + ", the driver left " +
               Hex(O.Steps[(size_t)Ready].PlatformFlags, 8));
    }
    Ssids = ExplainSubsystemIds();
  }
  Templates = ReadTemplateEvents(Source);
  TemplateWarnings();
  HalfWorkWarnings();
  D["scan"] = ScanSection;
  D["optionRom"] = Rom;
  D["worker"] = Worker;
  D["subsystemIds"] = Ssids;
  D["templates"] = TemplateDecisions(Source);
  D["platformTable"] = ExplainPlatformBytes();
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
