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
#include "DecisionFacts.h"
#include "DecisionLog.h"
#include "Decisions.h"
#include "DecisionsScan.h"
#include "DecisionsTemplates.h"
#include "DecisionsWorker.h"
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
constexpr uint16_t SUBSYSTEM_REGISTER = 0x4C;

std::string Text(const ojson &J) {
  return J.is_string() ? J.get<std::string>() : J.dump();
}

// A warning half-works when the operating system will meet something on this board that
// fails (a name it cannot resolve, a table or method that fails, an ID it cannot match,
// D3-cold asked for but never used, an access that lands elsewhere, a device the board has
// that the driver does not serve); it is a note when the driver did what the board file
// asks and nothing it published fails. A half-working warning makes the boot exit 1.
constexpr bool HALF_WORKS = true, NOTE = false;

struct Warning {
  std::string Code, Message, Fix;
  bool HalfWorks;
};

class Explainer {
public:
  explicit Explainer(const BootOutcome &Outcome) : O(Outcome), Before(Outcome.BoardBefore) {}

  Explanation Run();

private:
  const BootOutcome &O;
  ImageView Before;
  std::vector<Warning> Warnings;
  std::vector<std::string> Mismatches;

  // Where in the trace the worker began and ended (NONE: it did not).
  size_t WorkerAt = NONE, WorkerDoneAt = NONE;
  // The scan as its events tell it.
  ScanSummary ScanDone;
  ScanFacts Scan;

  // What the worker saw.
  bool WorkerRan = false;
  std::vector<uint8_t> Config;
  WorkerFacts WorkerEvents;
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
  const DISPLAY_CONFIG_TABLE *Cfg() const {
    return Config.size() >= sizeof(DISPLAY_CONFIG_TABLE) ? (const DISPLAY_CONFIG_TABLE *)Config.data()
                                                         : nullptr;
  }
  void Warn(std::string Code, std::string Message, std::string Fix, bool HalfWorks) {
    Warnings.push_back({std::move(Code), std::move(Message), std::move(Fix), HalfWorks});
  }
  void Mismatch(const std::string &Text) { Mismatches.push_back(Text); }

  void ScanWarnings();
  // The scan section lists an entry: the table has one, or its first entry ends the walk.
  bool AnyEntryListed() const {
    return Scan.HasTable() &&
           (!Scan.Entries.empty() || (Scan.WalkEnd && Scan.WalkEnd->Entry < DISPLAY_DEVICE_MAX_ENTRIES));
  }
  bool AnyEntryFound() const {
    for (const auto &[Index, E] : Scan.Entries) {
      if (Scan.Found(Index)) {
        return true;
      }
    }
    return false;
  }
  void RomImageSizeWarning();
  void CheckSubsystemIds(const DecisionSource &Source);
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
  if (ScanDone.Ran && AnyEntryListed() && !AnyEntryFound()) {
    Warn("no-display-device",
         "no listed display device was found on the PCI bus: the driver captures nothing, writes no "
         "subsystem ID and installs only the tables whose rules need no present device",
         "point a deviceTable entry's device (and rootPort) at a function of class 0x03xx in "
         "functions/bridges",
         HALF_WORKS);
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
         "make the ROM's byte 2 match its image, or the ROM as long as byte 2 says",
         // Over 64 KiB the driver copies nothing by rule, on every board; a byte 2 that
         // claims more than the ROM holds is the ROM's own fault.
         Claimed > ROM_IMAGE_COPY_MAX ? NOTE : HALF_WORKS);
  }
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
             "give configTable.MuxHardwareId eight printable characters", HALF_WORKS);
        break;
      }
    }
  }
  // A table the driver installed that the platform refused as AML: the patch left bytes
  // that no longer parse, so the operating system never sees the table.
  for (const PublishedSsdt &P : O.Ssdts) {
    if (P.Table.empty() && P.Status == EFI_VOLUME_CORRUPTED) {
      Warn("ssdt-not-parsed",
           P.OemTableId + " is installed by the driver but not published: " + P.Error +
               "; the operating system gets none of it",
           P.OemTableId == "KTBSMMUX"
               ? "give configTable.MuxHardwareId (bytes " +
                     std::to_string(offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId)) + ".." +
                     std::to_string(offsetof(DISPLAY_CONFIG_TABLE, MuxHardwareId) +
                                    sizeof(DISPLAY_CONFIG_TABLE::MuxHardwareId) - 1) +
                     ") ASCII characters only: an AML string holds no byte above 0x7F"
               : std::string(
                     "check the configuration bytes the table is patched from (see its patches under SSDTs)"),
           HALF_WORKS);
    }
  }
  // A root-port placeholder left in a table the driver published: the operating system
  // fails to resolve it on any platform. Read from the published bytes, so every world
  // that published the same tables says the same; the root port the driver asked a name
  // for is the SSDT step's.
  std::map<std::tuple<uint32_t, int, int, uint32_t>, std::vector<std::string>> Unpatched;
  for (const PublishedSsdt &P : O.Ssdts) {
    for (uint32_t Placeholder : RootPortPlaceholders()) {
      std::string Segment(reinterpret_cast<const char *>(&Placeholder), 4);
      if (std::search(P.Table.begin(), P.Table.end(), Segment.begin(), Segment.end()) == P.Table.end()) {
        continue;
      }
      int Device = -1, Function = -1;
      uint32_t Given = 0; // the name the driver was given for it
      for (const TemplateDecision &T : Templates.Tables) {
        for (const TemplateWord &W :
             OemTableIdText(T.Rule->OemTableId) == P.OemTableId ? T.Words : std::vector<TemplateWord>()) {
          const SSDT_WORD_NAME *Name = ContextWordName(T.Rule->Layout, W.Index);
          if (W.Source == SsdtWordRootPortName && Name != nullptr && Name->Placeholder == Placeholder) {
            TABLE_DEVFN Port{(uint8_t)DecodeDecisionValue<DecisionValueEntryPort>(W.Argument).RootPortDevFn};
            Device = Port.Device();
            Function = Port.Function();
            Given = W.Value;
          }
        }
      }
      Unpatched[{Placeholder, Device, Function, Given}].push_back(P.OemTableId);
    }
  }
  for (const auto &[Key, Tables] : Unpatched) {
    const auto &[Value, Device, Function, Given] = Key;
    std::string Placeholder(reinterpret_cast<const char *>(&Value), 4);
    std::string List;
    for (const std::string &Id : Tables) {
      List += (List.empty() ? "" : ", ") + Id;
    }
    std::string Side = Value == SSDT_DISCRETE_PORT_PLACEHOLDER ? "discrete" : "integrated";
    bool Known = Device >= 0;
    Warn("unpatched-name",
         List + (Tables.size() == 1 ? " keeps" : " keep") + " the placeholder " + Placeholder +
             (!Known       ? std::string()
              : Given == 0 ? ": GetAcpiDeviceName(" + Pci(0, Device, Function) + ") gave no name"
                           : ": GetAcpiDeviceName(" + Pci(0, Device, Function) + ") gave " +
                                 ShownText(std::string(reinterpret_cast<const char *>(&Given), 4)) +
                                 ", yet the driver left the placeholder") +
             ", so the operating system will fail to resolve a scope or path ending in " + Placeholder +
             " on any platform",
         Known
             ? "add {\"device\": " + std::to_string(Device) + ", \"function\": " + std::to_string(Function) +
                   ", \"name\": \"...\"} to acpiNames, with the name the board's DSDT gives that root port" +
                   (Device == 0 ? " (the " + Side +
                                      " entry has no root port, so the driver asks for the name of 00:00.0)"
                                : std::string())
             : "add the root port of the " + Side +
                   " entry to acpiNames, with the name the board's DSDT gives that root port",
         HALF_WORKS);
  }
}

// ---- Subsystem IDs ---------------------------------------------------------------------------------

// The writes the driver's events tell, against the writes the world saw it make; the
// model takes the world's, so the SSDT words that read subsystem IDs see what the driver left.
void Explainer::CheckSubsystemIds(const DecisionSource &Source) {
  std::vector<std::pair<std::string, uint32_t>> Told, Made;
  for (const DECISION_RECORD &E : Source.Events) {
    if (auto W = DecodeDecision<DecisionSsidWrite>(E); E.Event == DecisionSsidWrite && W.Written) {
      Told.push_back({Pci(W.Bus, W.Device, W.Function), W.Value});
    }
  }
  for (size_t I = WorkerAt; I < O.Trace.size() && I < WorkerDoneAt; I++) {
    const BOARD_TRACE_ENTRY &T = O.Trace[I];
    if (T.Op == TracePciWrite && T.Register == SUBSYSTEM_REGISTER) {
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
// does not find, D3-cold asked for with the PCD that enables it unset; and the notes of
// what the board asked for itself: subsystem IDs switched off, a root-port name no entry
// uses.
void Explainer::HalfWorkWarnings() {
  bool AnyFound = AnyEntryFound();
  for (const auto &[Index, Entry] : Scan.Entries) {
    ojson S = ScanEntryDecision(Index, Entry);
    if (S["found"].get<bool>() || S["kind"].is_null() || !AnyFound) {
      continue; // no-display-device says it once for all
    }
    bool Port = S["values"].contains("rootPortVendor") && !S["values"].contains("location");
    // A device the board lacks leaves nothing unserved; one that is there and not followed does.
    bool Absent = S["values"].value(Port ? "rootPortVendor" : "vendor", "") == "0xFFFF";
    Warn("device-not-found",
         "deviceTable entry " + Text(S["entry"]) + " (" + Text(S["kind"]) + ") is listed but not found: " +
             Text(S["reason"]) + "; the driver captures, names and publishes nothing for it",
         Port ? "give the entry's rootPort a root port of vendor 0x1002 or 0x1022 in bridges, or list the "
                "device "
                "without a rootPort when it sits on bus 0"
              : "point the entry's device (and rootPort) at a function of class 0x03xx in functions, or "
                "remove the "
                "entry",
         Absent ? NOTE : HALF_WORKS);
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
          "set \"pcd\": {\"3\": 1}, or clear the entry's D3_COLD flag when D3-cold is not wanted",
          HALF_WORKS);
    }
  }
  if (WorkerRan && Cfg() != nullptr && Cfg()->SsidWriteEnable == 0 && AnyFound) {
    Warn("ssid-write-disabled",
         "configTable SsidWriteEnable (byte 484) is 0: no subsystem ID is written to any display device, so "
         "the operating system sees the devices' own (often zero) subsystem IDs",
         "set configTable.SsidWriteEnable to 1 (and SubsystemId or the PCDs to the IDs wanted)", NOTE);
  }
  // Which names the tables used, the events say; a world whose image records none knows
  // nothing of it.
  bool EventsKnown = !O.DecisionEvents.empty() || O.DecisionEventsDropped != 0;
  for (uint32_t N = 0; EventsKnown && N < Before.H().AcpiNameCount && N < BOARD_MAX_ACPI_NAMES; N++) {
    const BOARD_ACPI_NAME &A = Before.H().AcpiName[N];
    bool Used = false;
    for (const TemplateDecision &T : Templates.Tables) {
      for (const TemplateWord &W : T.Words) {
        TABLE_DEVFN Port{(uint8_t)DecodeDecisionValue<DecisionValueEntryPort>(W.Argument).RootPortDevFn};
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
           "name the root port an entry's rootPort gives, or remove the row", NOTE);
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
           "give functions[].rom a real option-ROM image, or a generated one ({\"units\": N})", HALF_WORKS);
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
           "fix the ROM image's word at offset 0x18 or the structure it points at", HALF_WORKS);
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
             "give the BAR a base low enough for the device's registers to lie below 4 GiB", HALF_WORKS);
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
             "list only root ports that exist, or add the root port to bridges", NOTE);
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
  WorkerAt = PostCodeAt(POST_CODE_PUBLISH_START);
  WorkerDoneAt = PostCodeAt(POST_CODE_PUBLISH_DONE);

  DecisionSource Source = DecisionSourceOf(O);
  DecisionFacts Facts(Source);
  ojson D = DecisionsFromEvents(Facts);
  ScanDone = SummarizeScan(Facts);
  Scan = Facts.Scan;
  ScanWarnings();
  RomImageSizeWarning();
  RomWarnings();
  PortTableWarnings();
  MmioWrapWarnings();

  Config = Before.Table(DISPLAY_CONFIG_TABLE_SIGNATURE);
  // The worker's sections come from its events; the warnings read its choices here.
  WorkerEvents = Facts.Worker;
  WorkerRan = WorkerEvents.Ran;
  if (!O.Ran && (WorkerAt == NONE || WorkerDoneAt == NONE || WorkerDoneAt < WorkerAt)) {
    // A boot that stopped before the SSDT phase ended says nothing of what it would have done.
    WorkerRan = false;
  }
  if (WorkerRan) {
    CheckSubsystemIds(Source);
  }
  Templates = Facts.Templates;
  TemplateWarnings();
  HalfWorkWarnings();
  // Both checks in one: the firmware's events against the host world's, where there are
  // two sets, and the events against what the world saw the driver write.
  D["check"] = DecisionCheck(O);
  for (const std::string &M : Mismatches) {
    D["check"]["differences"].push_back(M);
  }
  D["check"]["agrees"] = D["check"]["differences"].empty();
  Out.Decisions = D;
  Out.Warnings = ojson::array();
  for (const Warning &W : Warnings) {
    Out.Warnings.push_back(
        {{"code", W.Code}, {"message", W.Message}, {"fix", W.Fix}, {"halfWorks", W.HalfWorks}});
  }
  Out.Mismatches = Mismatches;
  return Out;
}

} // namespace

Explanation Explain(const BootOutcome &Outcome) {
  return Explainer(Outcome).Run();
}

} // namespace df
