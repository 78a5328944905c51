// SPDX-License-Identifier: BSD-2-Clause-Patent
// From what the tree holds to a board: the topology the board reader accepts, within
// the board's limits, the device table proposed from it, and the text written.
#include "DumpImport.h"
#include "ImportRead.h"

#include "Board.h"
#include "BoardFile.h"
#include "Bounds.h"
#include "DisplayTables.h"
#include "FileRead.h"
#include "FileWrite.h"
#include "OptionRomLayout.h"
#include "PciConfig.h"
#include "TempFolder.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace df {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// Text the board file can hold: file names and the bytes of a file that could not be
// read as a number are any bytes, while a board's strings are UTF-8 without NUL. Bytes
// that are not UTF-8 and control characters are shown as \xNN.
std::string BoardText(const std::string &Text) {
  std::string Out;
  // EscapeInvalidUtf8 runs first, so bytes from 0x80 up that reach this loop belong to valid UTF-8
  // and are copied as they are. Only control characters and DEL are left to escape: a tab becomes
  // \x09.
  for (char C : EscapeInvalidUtf8(Text)) {
    // Without the cast, a platform with signed char would see the bytes of a multi-byte character
    // as negative, hence below 0x20, and escape them.
    if ((unsigned char)C < 0x20 || C == 0x7F) {
      static const char Digits[] = "0123456789ABCDEF";
      Out += "\\x";
      Out += Digits[(unsigned char)C >> 4];
      Out += Digits[(unsigned char)C & 0xF];
    } else {
      Out += C;
    }
  }
  return Out;
}

constexpr size_t BOARD_CONFIG_ROW = 16; // bytes a line, as lspci -xxx shows them
constexpr size_t FLAT_OBJECT_MAX = 100; // an object of plain values up to this long stays on one line

// Digits is a minimum, padded with zeros: Hex(0x1F, 4) is "0x001F", and a wider value is printed
// whole. The longest result, "0x" with 16 digits, fits Text.
std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, (unsigned long long)Value);
  return Text;
}

// substr(2) drops the "0x" of each ID, and the shift drops the programming interface: class
// 0x030000 is shown as 0x0300.
std::string Ids(const ImportedFunction &F) {
  return Hex(F.Vendor, 4).substr(2) + ":" + Hex(F.DeviceId, 4).substr(2) + ", class " + Hex(F.Class >> 8, 4);
}

std::string Named(const ImportedFunction &F) {
  return F.Location() + (F.AcpiPath.empty() ? "" : " (" + F.AcpiPath + ")");
}

// The functions whose bus a kept bridge leads to, in bus order (a bridge's secondary bus
// is above its own, so every bridge comes before the functions below it).
std::vector<ImportedFunction> KeepReachable(const std::vector<ImportedFunction> &In,
                                            std::vector<ImportGap> *Gaps) {
  std::vector<ImportedFunction> Kept;
  std::map<unsigned, std::string> Secondaries; // bus -> the bridge that leads to it
  for (const ImportedFunction &F : In) {
    // The board reader takes a function of the bridge class for a bridge whatever its
    // header says; one whose header is not a bridge's has no bus numbers to give it.
    const uint32_t ConfigClass =
        F.Config.size() > PCI_CLASS_WORD_OFFSET + 1
            ? (uint32_t)(F.Config[PCI_CLASS_WORD_OFFSET] | F.Config[PCI_CLASS_WORD_OFFSET + 1] << 8)
            : F.Class >> 8;
    if (!F.Bridge && ((F.Class >> 8) == PCI_CLASS_BRIDGE_P2P || ConfigClass == PCI_CLASS_BRIDGE_P2P)) {
      Gaps->push_back(
          {F.Path, "left out: its class is a PCI-to-PCI bridge's (0x0604) but its header type is " +
                       Hex(F.Config.size() > PCI_HEADER_TYPE_OFFSET
                               ? F.Config[PCI_HEADER_TYPE_OFFSET] & PCI_HEADER_TYPE_MASK
                               : 0,
                           2) +
                       ", not a bridge's 0x01, so it has no bus numbers a board can give it"});
      continue;
    }
    if (F.Bus != 0 && Secondaries.count(F.Bus) == 0) {
      Gaps->push_back({F.Path, "left out: bus " + std::to_string(F.Bus) +
                                   " is the secondary bus of no imported "
                                   "bridge"});
      continue;
    }
    if (F.Bridge) {
      if (F.Secondary <= F.Bus) {
        Gaps->push_back({F.Path, "bridge left out: its secondary bus " + std::to_string(F.Secondary) +
                                     " is not above its own bus (not configured)"});
        continue;
      }
      auto Other = Secondaries.find(F.Secondary);
      if (Other != Secondaries.end()) {
        Gaps->push_back({F.Path, "bridge left out: bus " + std::to_string(F.Secondary) +
                                     " is already the secondary bus of " + Other->second});
        continue;
      }
      Secondaries[F.Secondary] = F.Location();
    }
    Kept.push_back(F);
  }
  return Kept;
}

// At most BOARD_MAX_FUNCTIONS, the display functions and the bridges above them first.
std::vector<ImportedFunction> KeepWithinLimits(const std::vector<ImportedFunction> &In,
                                               std::vector<ImportGap> *Gaps) {
  // Expects the output of KeepReachable: BridgeOf.at below would throw for a bus that no bridge in
  // In leads to.
  std::map<unsigned, size_t> BridgeOf; // secondary bus -> index
  for (size_t I = 0; I < In.size(); I++) {
    if (In[I].Bridge) {
      BridgeOf[In[I].Secondary] = I;
    }
  }
  std::vector<bool> Keep(In.size());
  size_t Count = 0;
  // Takes a function together with the bridges above it, or not at all, so a kept function never
  // loses its way up to bus 0.
  auto Take = [&](size_t I) {
    // For a function on bus 3 behind 02:00.0 and 00:01.0, Chain gets three indices: the function,
    // the bridge to bus 3, then the bridge to bus 2, which sits on bus 0 and ends the walk.
    std::vector<size_t> Chain{I};
    while (In[Chain.back()].Bus != 0) {
      Chain.push_back(BridgeOf.at(In[Chain.back()].Bus));
    }
    // Bridges that an earlier function brought in are not counted again: if both bridges of that
    // example are kept, the function costs one place and not three.
    size_t New = 0;
    for (size_t J : Chain) {
      New += Keep[J] ? 0 : 1;
    }
    if (Count + New > BOARD_MAX_FUNCTIONS) {
      Gaps->push_back({In[I].Path, "left out: a board holds at most " + std::to_string(BOARD_MAX_FUNCTIONS) +
                                       " PCI functions and bridges together (display functions and the "
                                       "bridges above them are kept first)"});
      // Leaves only this function out. The loops go on, and a later one that needs fewer new
      // places may still fit.
      return;
    }
    for (size_t J : Chain) {
      Keep[J] = true;
    }
    Count += New;
  };
  for (size_t I = 0; I < In.size(); I++) {
    if (In[I].IsDisplay()) {
      Take(I);
    }
  }
  for (size_t I = 0; I < In.size(); I++) {
    // Skips bridges already kept for a display function, and display functions refused in the
    // first loop, which would otherwise be reported twice.
    if (!Keep[I] && !In[I].IsDisplay()) {
      Take(I);
    }
  }
  // Copies by index from In, so the result is in bus order again although display functions were
  // taken first.
  std::vector<ImportedFunction> Out;
  for (size_t I = 0; I < In.size(); I++) {
    if (Keep[I]) {
      Out.push_back(In[I]);
    }
  }
  return Out;
}

// The pointer leads into Functions and holds only while that vector is unchanged; nullptr when no
// function has this address.
const ImportedFunction *Find(const std::vector<ImportedFunction> &Functions, unsigned Bus, unsigned Device,
                             unsigned Function) {
  for (const ImportedFunction &F : Functions) {
    if (F.Bus == Bus && F.Device == Device && F.Function == Function) {
      return &F;
    }
  }
  return nullptr;
}

// Returns nullptr for bus 0, since a kept bridge's secondary bus is above its own and so never 0.
// For other buses at most one bridge matches, as KeepReachable refuses a second.
const ImportedFunction *BridgeTo(const std::vector<ImportedFunction> &Functions, unsigned Bus) {
  for (const ImportedFunction &F : Functions) {
    if (F.Bridge && F.Secondary == Bus) {
      return &F;
    }
  }
  return nullptr;
}

// Leaves the bus out. Root ports and integrated devices are on bus 0, and a discrete device's bus
// follows from its root port.
ojson DevFn(const ImportedFunction &F) {
  ojson J;
  J["device"] = F.Device;
  J["function"] = F.Function;
  return J;
}

// The bus the scan reads an entry's device on: the root port's secondary bus, then
// through a PCI-to-PCI bridge at device 0 function 0, at most twice.
unsigned ScanBus(const std::vector<ImportedFunction> &Functions, const ImportedFunction &RootPort) {
  // Example: a root port with secondary bus 1, a bridge at 01:00.0 to bus 2 and one at 02:00.0 to
  // bus 3 give 3. A further bridge at 03:00.0 would not be followed, so a device behind it is not
  // where the scan looks.
  unsigned Bus = RootPort.Secondary;
  for (int Level = 0; Level < 2; Level++) {
    const ImportedFunction *Below = Find(Functions, Bus, 0, 0);
    // A type-1 header is not enough: the base class and sub-class must also be those of a
    // PCI-to-PCI bridge. The shift drops the programming interface.
    if (Below == nullptr || !Below->Bridge || (Below->Class >> 8) != PCI_CLASS_BRIDGE_P2P) {
      break;
    }
    Bus = Below->Secondary;
  }
  return Bus;
}

// The device table: the display functions on bus 0 as integrated entries, then those
// behind a root port as discrete entries with their root port.
ojson ProposeDeviceTable(const std::vector<ImportedFunction> &Functions, ImportResult *R) {
  // Expects the list that KeepReachable and KeepWithinLimits leave. The table is returned; what
  // the engineer must check goes to R as guesses, warnings and gaps.
  std::vector<const ImportedFunction *> Integrated, Discrete;
  for (const ImportedFunction &F : Functions) {
    if (F.IsDisplay()) {
      (F.Bus == 0 ? Integrated : Discrete).push_back(&F);
    }
  }
  R->DisplayDevices = Integrated.size() + Discrete.size();
  ojson Table = ojson::array();
  if (R->DisplayDevices == 0) {
    R->Warnings.push_back(
        "no display device found: no display-class function (base class 0x03) is on the PCI "
        "bus, so the device table is empty");
    return Table;
  }
  std::vector<const ImportedFunction *> Order = Integrated;
  Order.insert(Order.end(), Discrete.begin(), Discrete.end());
  for (const ImportedFunction *F : Order) {
    // Taken before the entry is pushed, so the number in the messages is the index the entry gets
    // in the table.
    std::string Entry = "entry " + std::to_string(Table.size());
    // Only the table entry is dropped; the function itself stays in the board. The loop goes on so
    // that each further display function gets its own gap.
    if (Table.size() == DISPLAY_DEVICE_MAX_ENTRIES) {
      R->Gaps.push_back({F->Path, "display function not listed: the device table holds " +
                                      std::to_string(DISPLAY_DEVICE_MAX_ENTRIES) + " entries"});
      continue;
    }
    if (!IsGraphicsVendor(F->Vendor)) {
      R->Warnings.push_back(Entry + ": vendor " + Hex(F->Vendor, 4) +
                            " is another vendor's: the scan marks the entry OTHER_VENDOR and, when it "
                            "captures an integrated and a discrete entry, stops before ROM capture and the "
                            "GPU register steps");
    }
    ojson J;
    if (F->Bus == 0) {
      J["kind"] = "integrated";
      J["device"] = DevFn(*F);
      R->Guesses.push_back(Entry + " integrated: " + Named(*F) + ", " + Ids(*F) +
                           ", a display function on bus 0");
      Table.push_back(J);
      continue;
    }
    // The nearest bridge comes first and the root port last. The kept list has a bridge for each
    // bus other than 0, so Chain is not empty and its last element is on bus 0; Chain.back() below
    // depends on both.
    std::vector<const ImportedFunction *> Chain; // bridges from the device up to the root port
    for (const ImportedFunction *Up = BridgeTo(Functions, F->Bus); Up != nullptr;
         Up = BridgeTo(Functions, Up->Bus)) {
      Chain.push_back(Up);
      if (Up->Bus == 0) {
        break;
      }
    }
    const ImportedFunction *Port = Chain.back();
    J["kind"] = "discrete";
    J["rootPort"] = DevFn(*Port);
    J["device"] = DevFn(*F);
    std::string Through;
    // The decrement comes before the body, so the root port at the end of Chain is passed over and
    // the bridges are named from the top down. A chain of three visits 1, then 0; a chain of one
    // visits nothing.
    for (size_t I = Chain.size() - 1; I-- > 0;) {
      Through += (Through.empty() ? ", through bridge " : " and ") + Named(*Chain[I]);
    }
    R->Guesses.push_back(Entry + " discrete: " + Named(*F) + ", " + Ids(*F) + ", behind root port " +
                         Named(*Port) + Through);
    if (!IsGraphicsVendor(Port->Vendor)) {
      R->Warnings.push_back(Entry +
                            ": the scan follows a root port only when its vendor ID is the graphics "
                            "vendor's (0x1002 or 0x1022); root port " +
                            Port->Location() + " has " + Hex(Port->Vendor, 4) +
                            ", so the entry will read absent");
    }
    // Checked before ScanBus, whose answer has no meaning here: the entry counts as one without a
    // root port, so the bus below the port is not scanned.
    if (Port->Device == 0) {
      R->Warnings.push_back(Entry +
                            ": the device table takes a root port at device 0 for none; the scan will "
                            "look for " +
                            F->Location() + " on bus 0");
    } else if (ScanBus(Functions, *Port) != F->Bus) {
      R->Warnings.push_back(Entry + ": the scan looks for the device on bus " +
                            std::to_string(ScanBus(Functions, *Port)) +
                            " (below the root port, through at most two bridges at device 0 function 0), not "
                            "on its bus " +
                            std::to_string(F->Bus));
    }
    if (Port->AcpiPath.empty()) {
      R->Warnings.push_back(Entry + ": root port " + Port->Location() +
                            " has no ACPI name in the tables read: the driver is told name 0 for it");
    }
    Table.push_back(J);
  }
  return Table;
}

// The bus-0 locations whose names the driver asks for with this device table: each
// discrete entry's root port. 00:00.0, which the mux table names the integrated side by,
// is asked only once configTable turns the mux on (byte 22 bit 4), which is left to fill.
std::set<std::pair<unsigned, unsigned>> AskedNames(const ojson &Table) {
  std::set<std::pair<unsigned, unsigned>> Asked;
  for (const ojson &Entry : Table) {
    if (Entry["kind"] == "discrete" && Entry.contains("rootPort")) {
      Asked.insert(
          {Entry["rootPort"]["device"].get<unsigned>(), Entry["rootPort"]["function"].get<unsigned>()});
    }
  }
  return Asked;
}

std::string DevFnText(unsigned Device, unsigned Function) {
  return Hex(Device, 2).substr(2) + "." + std::to_string(Function);
}

// The names the driver asks for with this device table (AskedNames); every other
// function the tables name is said as seen, not named, since a name no table asks for is
// a warning of every boot.
ojson AcpiNames(const std::vector<ImportedFunction> &Functions, const ojson &Table, ImportResult *R) {
  std::set<std::pair<unsigned, unsigned>> Asked = AskedNames(Table);
  ojson Names = ojson::array();
  for (const ImportedFunction &F : Functions) {
    if (F.Bus != 0 || F.AcpiPath.empty()) {
      continue;
    }
    if (Asked.count({F.Device, F.Function}) == 0) {
      bool Mux = F.Device == 0 && F.Function == 0;
      R->Seen.push_back(
          F.AcpiPath + " at " + F.Location() +
          (Mux ? ": not named; the mux table asks it once configTable turns the mux on (add the "
                 "acpiNames row then)"
               : ": not named, no display entry of the device table uses it"));
      continue;
    }
    if (Names.size() == BOARD_MAX_ACPI_NAMES) {
      R->Gaps.push_back({F.Path, "ACPI name " + F.AcpiPath + " not kept: a board holds " +
                                     std::to_string(BOARD_MAX_ACPI_NAMES) + " names"});
      continue;
    }
    ojson J = DevFn(F);
    J["name"] = F.AcpiPath.substr(F.AcpiPath.size() - 4);
    Names.push_back(J);
  }
  for (const ImportedFunction &F : Functions) {
    if (F.Bus != 0 && F.Bridge && !F.AcpiPath.empty()) {
      R->Read.push_back("bridge " + F.Location() + " is " + F.AcpiPath +
                        " (a board names root ports only; not in the board)");
    }
  }
  return Names;
}

// Where the board is finally written: Output, or its symlink's target. The files beside
// the board are named after it and go in its folder, so the board is read whole there.
fs::path LandsAt(const std::string &Output) {
  bool Link = false;
  std::string Problem;
  return WriteTarget(Output, &Link, &Problem);
}

std::string RomFileName(const std::string &Output, const ImportedFunction &F) {
  std::string Stem = LandsAt(Output).stem().string();
  char Where[16];
  std::snprintf(Where, sizeof(Where), "%02x-%02x.%u", F.Bus, F.Device, F.Function);
  return Stem + "." + Where + ".rom";
}

ojson FunctionJson(const ImportedFunction &F, const ImportOptions &Options, ImportResult *R) {
  ojson J;
  J["bus"] = F.Bus;
  J["device"] = F.Device;
  J["function"] = F.Function;
  J["vendor"] = Hex(F.Vendor, 4);
  J["deviceId"] = Hex(F.DeviceId, 4);
  if (F.Bridge) {
    J["secondary"] = F.Secondary;
    if (F.Subordinate >= F.Secondary) {
      J["subordinate"] = F.Subordinate;
    } else {
      R->Warnings.push_back(F.Location() + ": subordinate bus " + std::to_string(F.Subordinate) +
                            " is below the secondary bus; the board's default is used");
    }
  } else {
    J["class"] = Hex(F.Class >> 8, 4);
    J["revision"] = Hex(F.Revision, 2);
  }
  size_t Size = std::min<size_t>(F.Config.size(), BOARD_CONFIG_SPACE_SIZE);
  if (Size > 0) {
    ojson Rows = ojson::object();
    // Every byte read: a copy cut short mid-row keeps its last bytes as a shorter row.
    for (size_t Row = 0; Row < Size; Row += BOARD_CONFIG_ROW) {
      ojson Bytes = ojson::array();
      const size_t RowEnd = RangeInside(Row, BOARD_CONFIG_ROW, Size) ? Row + BOARD_CONFIG_ROW : Size;
      for (size_t I = Row; I < RowEnd; I++) {
        Bytes.push_back(Hex(F.Config[I], 2));
      }
      Rows[Hex(Row, 2)] = Bytes;
    }
    J["config"] = Rows;
  }
  if (F.Rom.empty() && F.RomBarSize != 0) {
    constexpr uint64_t ROM_UNIT = OPTION_ROM_LENGTH_UNIT, ROM_UNITS_MAX = 255, ROM_SIZE_MAX = 16 << 20;
    uint64_t Size = std::min(F.RomBarSize, ROM_SIZE_MAX);
    J["rom"] = {{"units", std::max<uint64_t>(1, std::min(Size / ROM_UNIT, ROM_UNITS_MAX))}, {"size", Size}};
    R->Guesses.push_back(F.Location() + "'s option ROM: the dump gives its BAR's size (" +
                         std::to_string(F.RomBarSize) + " bytes), not its content; a generated image of " +
                         (Size < F.RomBarSize ? std::to_string(Size) + " bytes, the most a board's ROM holds,"
                                              : std::string("that size")) +
                         " stands in");
  }
  if (!F.Rom.empty()) {
    if (Options.Output.empty()) {
      R->Gaps.push_back({F.Path + "/rom",
                         "the ROM was read but not kept: give -o FILE to write it beside the "
                         "board"});
    } else if (std::string Name = RomFileName(Options.Output, F); EscapeInvalidUtf8(Name) != Name) {
      R->Gaps.push_back(
          {F.Path + "/rom", "the ROM was read but not kept: its file is named after the board's, " +
                                EscapeInvalidUtf8(Name) +
                                ", which is not UTF-8 and so cannot be named in the board"});
    } else {
      J["rom"] = {{"file", Name}};
      R->RomFiles.emplace_back(Name, F.Rom);
      R->Read.push_back(F.Location() + "'s option ROM (" + std::to_string(F.Rom.size()) + " bytes) as " +
                        Name);
    }
  }
  return J;
}

// Begins with a space and gives "" for an empty list, so the pieces can be joined without leaving
// gaps: two warnings a and b give " Warnings: a; b.".
std::string Sentences(const std::string &Title, const std::vector<std::string> &Items) {
  if (Items.empty()) {
    return "";
  }
  std::string Text = " " + Title + ": ";
  for (size_t I = 0; I < Items.size(); I++) {
    Text += (I == 0 ? "" : "; ") + Items[I];
  }
  return Text + ".";
}

const char *LEFT_TO_FILL =
    "Left to fill in by hand (docs/boards.md, boards/REFERENCE.md): platformFlags, the display configuration "
    "table (configTable), each device entry's flags, group and power fields, powerSteps, pciePorts, the SSID "
    "tables, pcd and gpe.";

std::string Count(size_t N, const std::string &What) {
  return std::to_string(N) + " " + What + (N == 1 ? "" : "s");
}

bool Scalar(const ojson &J) {
  return !J.is_object() && !J.is_array();
}

// Appends J without indenting its first line or ending its last, because the caller has already
// written the key or the padding before it. Indent is the depth of the closing bracket; members go
// two spaces deeper.
void Write(const ojson &J, int Indent, std::string *Out) {
  std::string Pad(Indent + 2, ' ');
  if (J.is_array()) {
    // An array of plain values stays on one line whatever its length, which keeps a row of 16
    // configuration bytes together.
    bool Flat = std::all_of(J.begin(), J.end(), [](const ojson &E) { return Scalar(E); });
    if (Flat || J.empty()) {
      std::string Items;
      for (const ojson &E : J) {
        Items += (Items.empty() ? "" : ", ") + E.dump();
      }
      *Out += "[" + Items + "]";
      return;
    }
    *Out += "[\n";
    for (size_t I = 0; I < J.size(); I++) {
      *Out += Pad;
      Write(J[I], Indent + 2, Out);
      *Out += I + 1 < J.size() ? ",\n" : "\n";
    }
    *Out += std::string(Indent, ' ') + "]";
  } else if (J.is_object()) {
    // Members is built only for an object of plain values. One that holds arrays or objects, or
    // comes out longer than FLAT_OBJECT_MAX, is written with a member on each line.
    bool Flat = std::all_of(J.begin(), J.end(), [](const ojson &E) { return Scalar(E); });
    std::string Members;
    for (auto It = J.begin(); Flat && It != J.end(); ++It) {
      // Dumping the key as a JSON value gives it its quotes and escapes.
      Members += (Members.empty() ? "" : ", ") + ojson(It.key()).dump() + ": " + It.value().dump();
    }
    if (J.empty() || (Flat && Members.size() <= FLAT_OBJECT_MAX)) {
      *Out += "{" + Members + "}";
      return;
    }
    *Out += "{\n";
    size_t I = 0;
    for (auto It = J.begin(); It != J.end(); ++It, ++I) {
      *Out += Pad + ojson(It.key()).dump() + ": ";
      Write(It.value(), Indent + 2, Out);
      *Out += I + 1 < J.size() ? ",\n" : "\n";
    }
    *Out += std::string(Indent, ' ') + "}";
  } else {
    *Out += J.dump();
  }
}

// Writes Bytes to Path whole or not at all, and only where a file may be replaced.
void WriteWhole(const fs::path &Path, const std::string &Bytes) {
  // An empty string means success. The path is escaped for the message because a file name can be
  // any bytes.
  const std::string Problem = WriteOutputFile(Path.string(), Bytes);
  if (!Problem.empty()) {
    throw std::runtime_error("cannot write " + EscapeInvalidUtf8(Path.string()) + ": " + Problem);
  }
}

} // namespace

ImportResult ImportSystem(const ImportOptions &Options) {
  bool Dumps = !Options.Lspci.empty() || !Options.AcpiDump.empty();
  ImportRead Read = Dumps ? ReadDumps(Options) : ReadSystemTree(Options);
  ImportResult R;
  R.Gaps = Read.Gaps;
  R.Read = Read.Read;
  R.Warnings = Read.Warnings;
  R.Functions = KeepWithinLimits(KeepReachable(Read.Functions, &R.Gaps), &R.Gaps);
  if (!Options.Lspci.empty() && R.Functions.empty()) {
    R.Refusal = "none of the PCI functions in " + Options.Lspci +
                " can be put in a board (each is named above): a board of none would start nothing";
  }

  ojson Functions = ojson::array(), Bridges = ojson::array();
  for (const ImportedFunction &F : R.Functions) {
    (F.Bridge ? Bridges : Functions).push_back(FunctionJson(F, Options, &R));
  }
  ojson Table = ProposeDeviceTable(R.Functions, &R);
  ojson Names = AcpiNames(R.Functions, Table, &R);
  if (R.Functions.empty()) {
    // Without functions there is no display entry to name a root port for: each device
    // the host bridge holds is said, by its _ADR, for the engineer who adds the entries.
    std::map<uint32_t, std::string> First;
    for (const auto &[Adr, Path] : Read.BusZeroNames) {
      std::string At = DevFnText(Adr >> 16, Adr & 0xFFFF);
      auto [It, New] = First.emplace(Adr, Path);
      R.Seen.push_back(
          Path + " at " + At +
          (New ? "" : " (after " + It->second + ", declared first at " + At + ", the one to name it by)"));
    }
  }
  std::string TablesFile;
  if (!Read.Tables.empty()) {
    if (Options.Output.empty()) {
      R.Gaps.push_back({Read.TablesFrom,
                        "the tables were read but not kept: give -o FILE to write them beside "
                        "the board"});
    } else {
      // Written beside the board with the ROMs, as acpidump's text.
      TablesFile = LandsAt(Options.Output).stem().string() + ".acpidump";
      fs::path Beside = LandsAt(Options.Output).parent_path() / TablesFile;
      std::error_code Error;
      if (!Options.AcpiDump.empty() && fs::equivalent(Beside, Options.AcpiDump, Error)) {
        throw ImportError("the board's tables go to " + Beside.string() + ", which is the dump being read (" +
                          Options.AcpiDump + "): give -o a board file of another name");
      }
      std::string Text = AcpiDumpText(Read.Tables);
      R.RomFiles.emplace_back(TablesFile, std::vector<uint8_t>(Text.begin(), Text.end()));
      const size_t Dsdts = (size_t)std::count_if(Read.Tables.begin(), Read.Tables.end(),
                                                 [](const AcpiTable &T) { return T.Signature == "DSDT"; });
      R.Read.push_back(std::string(Dsdts != 0 ? "the DSDT" : "no DSDT") + " and " +
                       Count(Read.Tables.size() - Dsdts, "SSDT") + " of " + Read.TablesFrom + ", kept as " +
                       TablesFile + ", the board's acpiTables");
    }
  }

  std::vector<std::string> Gaps;
  for (const ImportGap &Gap : R.Gaps) {
    Gaps.push_back(Gap.Path + ": " + Gap.Reason);
  }
  std::string Root = Dumps ? Read.Origin : Options.Root.empty() ? "/" : Options.Root;
  const bool NoFunctions = Dumps && Options.Lspci.empty();
  R.Board["description"] = BoardText(
      "Started by ./boot import from " + Root + ": " +
      (NoFunctions ? std::string("no PCI function (no lspci dump)")
                   : Count(Functions.size(), "PCI function") + " and " + Count(Bridges.size(), "bridge") +
                         (Dumps ? " from lspci's dump" : " from sysfs") + " with their configuration bytes") +
      ", " + Count(Names.size(), "ACPI name") + " from the DSDT and SSDTs read, and a device table " +
      "proposed from the topology." + Sentences("Guesses to check", R.Guesses) +
      Sentences("Warnings", R.Warnings) + Sentences("Not imported", Gaps) + " " + LEFT_TO_FILL);
  R.Board["functions"] = Functions;
  R.Board["bridges"] = Bridges;
  R.Board["deviceTable"] = Table;
  R.Board["acpiNames"] = Names;
  if (!TablesFile.empty()) {
    R.Board["acpiTables"] = TablesFile;
  }
  return R;
}

std::string ImportedBoardText(const ojson &Board) {
  std::string Text;
  Write(Board, 0, &Text);
  return Text + "\n";
}

std::string ImportSummary(const ImportResult &R) {
  std::ostringstream Out;
  for (const std::string &Line : R.Read) {
    Out << "import: read " << Line << "\n";
  }
  Out << "import: " << R.Functions.size() << " functions in the board, " << R.DisplayDevices
      << " of them display devices\n";
  for (const std::string &Line : R.Guesses) {
    Out << "import: guess: " << Line << "\n";
  }
  for (const std::string &Line : R.Warnings) {
    Out << "import: warning: " << Line << "\n";
  }
  for (const std::string &Line : R.Seen) {
    Out << "import: seen " << Line << "\n";
  }
  for (const ImportGap &Gap : R.Gaps) {
    Out << "import: skipped " << Gap.Path << ": " << Gap.Reason << "\n";
  }
  Out << "import: " << LEFT_TO_FILL << "\n";
  return EscapeInvalidUtf8(Out.str());
}

void WriteImportedBoard(const ImportResult &R, const std::string &Output) {
  std::string Text = ImportedBoardText(R.Board);
  if (Output.empty()) {
    ParseBoardText(Text, "(standard output)", ".");
    return;
  }
  fs::path Board = Output;
  fs::path Dir = LandsAt(Output).has_parent_path() ? LandsAt(Output).parent_path() : fs::path(".");
  if (R.RomFiles.empty()) {
    ParseBoardText(Text, Output, Dir.string());
    WriteWhole(Board, Text);
    return;
  }
  // The board is read with its files in a folder of their own first, so a board the
  // reader refuses changes nothing beside it. The folder is a run's own in the temporary
  // folder: a run killed outright leaves nothing beside the user's files.
  {
    const RunFolder Staged("dfimport");
    const fs::path Stage = Staged.Path();
    for (const auto &File : R.RomFiles) {
      WriteWhole(Stage / File.first, std::string(File.second.begin(), File.second.end()));
    }
    ParseBoardText(Text, Output, Stage.string());
  }
  // Then the files themselves: each whole or not at all. Should one fail, the files this
  // run made go again; a file that was there (replaced under --force) is never removed.
  std::vector<fs::path> Made;
  try {
    for (const auto &File : R.RomFiles) {
      struct stat Info;
      const bool Existed = lstat((Dir / File.first).c_str(), &Info) == 0;
      WriteWhole(Dir / File.first, std::string(File.second.begin(), File.second.end()));
      if (!Existed) {
        Made.push_back(Dir / File.first);
      }
    }
    WriteWhole(Board, Text);
  } catch (const std::exception &Error) {
    std::error_code Ignored;
    for (const fs::path &Path : Made) {
      fs::remove(Path, Ignored);
    }
    throw std::runtime_error(Error.what());
  }
}

std::vector<std::string> ImportedFilesBeside(const ImportResult &R, const std::string &Output) {
  std::vector<std::string> Files;
  const fs::path Dir = LandsAt(Output).parent_path();
  for (const auto &File : R.RomFiles) {
    Files.push_back((Dir / File.first).string());
  }
  return Files;
}

} // namespace df
