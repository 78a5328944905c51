// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading a Linux system tree: the PCI functions of sysfs and the ACPI names the DSDT and
// SSDTs give them. Every file that cannot be used becomes a gap with its path and why.
#include "ImportRead.h"

#include "Bounds.h"
#include "OsCheck.h"
#include "PciConfig.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace df {

namespace fs = std::filesystem;

namespace {

// Bounds the text of a number attribute, as ReadNumber loads it; the other limits bound
// configuration space, ROMs and ACPI tables in the same way, through ReadBytes.
constexpr size_t ATTRIBUTE_MAX = 4096;
constexpr size_t CONFIG_MAX = 4096;  // PCI Express extended configuration space
constexpr size_t CONFIG_HEADER = 64; // what sysfs shows a reader without root rights
constexpr size_t ROM_MAX = 16 << 20; // the board reader's bound on a ROM file
constexpr size_t TABLE_MAX = 16 << 20;
// The file system type that statfs reports for sysfs; OnSysfs compares against it.
constexpr long SYSFS_MAGIC = 0x62656572;
constexpr size_t CONFIG_SPACE = 256;                          // what the board holds of each function
constexpr size_t CLASS_DWORD_OFFSET = PCI_REVISION_ID_OFFSET; // revision, then the 24-bit class code
// Drops the revision from the dword: the bytes C1 00 00 03 read as 0x030000C1, and shifted by 8
// they give class 0x030000.
constexpr unsigned CLASS_SHIFT = 8;
constexpr size_t HEADER_TYPE_OFFSET = 0x0E;
// Without the mask, a multi-function bridge, whose header type reads 0x81, would not compare equal
// to HEADER_TYPE_BRIDGE.
constexpr uint8_t HEADER_TYPE_MASK = 0x7F; // bit 7: multi-function
constexpr uint8_t HEADER_TYPE_BRIDGE = 1;
constexpr size_t SUBORDINATE_BUS_OFFSET = PCI_BRIDGE_SECONDARY_BUS_OFFSET + 1;
// The low word of an _ADR that stands for all functions of its device.
constexpr uint32_t ADR_ANY_FUNCTION = 0xFFFF;

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Value);
  return Text;
}

// The hint about root is added for the two errors that mean missing rights, since many of the
// files read here are open to root alone.
std::string ErrorText(int Error) {
  std::string Text = std::strerror(Error);
  if (Error == EACCES || Error == EPERM) {
    Text += " (needs root)";
  }
  return Text;
}

// Reads a regular file of at most Max bytes. False with *Why set (and *Errno, when the
// system refused) when it cannot be read; a FIFO or device is never opened for reading.
bool ReadBytes(const fs::path &Path, size_t Max, std::vector<uint8_t> *Out, std::string *Why,
               int *Errno = nullptr) {
  // Out is emptied first and again on the failures after a partial read, so a caller never sees
  // half a file. *Errno stays 0 when the refusal is this function's own, such as for size or file
  // type, which lets ReadRom pick out the system's errors.
  Out->clear();
  if (Errno != nullptr) {
    *Errno = 0;
  }
  // O_NONBLOCK lets open return at once on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The type is then checked on the open descriptor,
  // so it is the type of the very file that would be read.
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat St {};
  if (Fd < 0 || fstat(Fd, &St) != 0) {
    // Saved before close, which may change errno.
    int Error = errno;
    if (Fd >= 0) {
      close(Fd);
    }
    if (Errno != nullptr) {
      *Errno = Error;
    }
    *Why = "cannot open it: " + ErrorText(Error);
    return false;
  }
  if (!S_ISREG(St.st_mode)) {
    close(Fd);
    *Why = S_ISDIR(St.st_mode) ? "it is a directory, not a file" : "it is not a regular file";
    return false;
  }
  // Reads to the end of the file instead of relying on st_size, because sysfs reports sizes that
  // need not match what a read delivers.
  uint8_t Buffer[65536];
  for (;;) {
    ssize_t Got = read(Fd, Buffer, sizeof(Buffer));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      int Error = errno;
      close(Fd);
      if (Errno != nullptr) {
        *Errno = Error;
      }
      *Why = "cannot read it: " + ErrorText(Error);
      Out->clear();
      return false;
    }
    if (Got == 0) {
      break;
    }
    // Tested before the bytes are added, so Out never grows past Max; a file of exactly Max bytes
    // is accepted.
    if (!RangeInside(Out->size(), (size_t)Got, Max)) {
      close(Fd);
      *Why = "it is larger than " + std::to_string(Max) + " bytes";
      Out->clear();
      return false;
    }
    Out->insert(Out->end(), Buffer, Buffer + Got);
  }
  close(Fd);
  return true;
}

// False as well when statfs fails, so the enable write in ReadRom is attempted only where the file
// system is known to be sysfs, not in a copied tree.
bool OnSysfs(const fs::path &Path) {
  struct statfs Fs {};
  return statfs(Path.c_str(), &Fs) == 0 && (long)Fs.f_type == SYSFS_MAGIC;
}

// Writes Text to a sysfs attribute; false with *Why set.
bool WriteAttribute(const fs::path &Path, const char *Text, std::string *Why) {
  // Opened without O_CREAT, so a missing attribute is an error and no file is made in its place.
  int Fd = open(Path.c_str(), O_WRONLY | O_CLOEXEC);
  if (Fd < 0) {
    *Why = "cannot open it for the enable write: " + ErrorText(errno);
    return false;
  }
  ssize_t Length = (ssize_t)std::strlen(Text);
  // The value goes out in a single write, because sysfs takes a write as the whole new value; a
  // short count is therefore a failure and is not continued.
  bool Ok = write(Fd, Text, (size_t)Length) == Length;
  if (!Ok) {
    *Why = "the enable write failed: " + ErrorText(errno);
  }
  close(Fd);
  return Ok;
}

// A sysfs number attribute ("0x1002\n") of at most Max.
bool ReadNumber(const fs::path &Path, uint64_t Max, uint64_t *Value, std::string *Why) {
  std::vector<uint8_t> Bytes;
  if (!ReadBytes(Path, ATTRIBUTE_MAX, &Bytes, Why)) {
    return false;
  }
  std::string Text(Bytes.begin(), Bytes.end());
  // The kernel ends an attribute with a newline, which the test for leftover characters below
  // would otherwise refuse.
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) {
    Text.pop_back();
  }
  char *End = nullptr;
  errno = 0;
  // Base 16 accepts the digits with or without "0x". errno is zeroed beforehand because strtoull
  // reports overflow through it alone and does not reset it.
  unsigned long long Parsed = Text.empty() ? 0 : std::strtoull(Text.c_str(), &End, 16);
  // The search for '-' is needed because strtoull accepts a sign and wraps the result:
  // "-FFFFFFFFFFFFFFFF" would come out as 1 and pass the range test.
  if (Text.empty() || errno != 0 || End == nullptr || *End != '\0' || Parsed > Max ||
      Text.find('-') != std::string::npos) {
    *Why = "expected a hex number up to " + std::to_string(Max) + ", got \"" + Text.substr(0, 40) + "\"";
    return false;
  }
  *Value = Parsed;
  return true;
}

// "DDDD:BB:DD.F"; false for any other name.
bool ParseSysfsName(const std::string &Name, unsigned *Domain, unsigned *Bus, unsigned *Device,
                    unsigned *Function) {
  // "0000:03:00.0" has 12 characters. The length test rules out short fields, which %4x and %2x
  // would accept, and Tail catches leftovers: one more character would make sscanf return 5
  // instead of 4. The outputs may be written even when the answer is false.
  char Tail = 0;
  return Name.size() == 12 &&
         std::sscanf(Name.c_str(), "%4x:%2x:%2x.%1x%c", Domain, Bus, Device, Function, &Tail) == 4 &&
         *Device <= 31 && *Function <= 7;
}

// One of a function's identification attributes: the sysfs file, else the header bytes.
bool ReadIdentity(const fs::path &Dir, const char *Attribute, uint64_t Max,
                  const std::vector<uint8_t> &Config, size_t Offset, size_t Width, unsigned Shift,
                  uint64_t *Value, ImportRead *Out) {
  // The sysfs file wins when it can be read. For class, the caller passes a width of 4 and a shift
  // of 8, so the header value compared or used is the upper 24 bits of that dword.
  std::string Why;
  if (ReadNumber(Dir / Attribute, Max, Value, &Why)) {
    // A mismatch is a warning and not a failure: *Value stays what sysfs said. Without a full
    // header there is nothing to compare, and the test is skipped.
    if (Config.size() >= CONFIG_HEADER && ((uint64_t)Little(Config, Offset, Width) >> Shift) != *Value) {
      Out->Warnings.push_back((Dir / Attribute).string() + " says " + Hex(*Value) +
                              " but configuration space holds " +
                              Hex((uint64_t)Little(Config, Offset, Width) >> Shift) +
                              " (Linux adjusted it); the board's configuration bytes keep the hardware's");
    }
    return true;
  }
  if (Config.size() >= CONFIG_HEADER) {
    *Value = (uint64_t)Little(Config, Offset, Width) >> Shift;
    // A gap is recorded although the function succeeds, so the report shows that the value came
    // from the second source.
    Out->Gaps.push_back({(Dir / Attribute).string(), Why + "; taken from configuration space"});
    return true;
  }
  Out->Gaps.push_back({(Dir / Attribute).string(), Why});
  return false;
}

// Fills F->Rom or records why it stays empty. It returns nothing, so a ROM that cannot be read
// never keeps its function off the board.
void ReadRom(const fs::path &Dir, const ImportOptions &Options, ImportedFunction *F, ImportRead *Out) {
  fs::path Rom = Dir / "rom";
  std::error_code Ignored;
  // A missing file is not a gap: a function without an option ROM has no such attribute.
  if (!fs::exists(Rom, Ignored)) {
    return;
  }
  std::string Why;
  int Error = 0;
  // This first read is enough for a copied tree that holds the ROM as an ordinary file. An empty
  // read is no success and goes on to the gap at the end.
  if (ReadBytes(Rom, ROM_MAX, &F->Rom, &Why, &Error) && !F->Rom.empty()) {
    return;
  }
  // sysfs answers EINVAL until the attribute is enabled: the one write this command makes
  // under ROOT, and only when asked to, on sysfs itself (never into a copied tree).
  if (Error == EINVAL && OnSysfs(Rom)) {
    if (!Options.ReadRoms) {
      Out->Gaps.push_back({Rom.string(), "reading the ROM needs an enable write to this attribute: rerun as "
                                         "root with --read-roms"});
      return;
    }
    std::string WriteWhy;
    if (!WriteAttribute(Rom, "1", &WriteWhy)) {
      Out->Gaps.push_back({Rom.string(), WriteWhy});
      return;
    }
    bool Read = ReadBytes(Rom, ROM_MAX, &F->Rom, &Why, &Error);
    std::string DisableWhy;
    // Written whether or not the read worked, so that a failed read does not leave the ROM
    // enabled. When this write fails, a ROM already read is still kept and the user gets a
    // warning.
    if (!WriteAttribute(Rom, "0", &DisableWhy)) {
      Out->Warnings.push_back(Rom.string() +
                              ": the ROM attribute could not be disabled again: " + DisableWhy);
    }
    if (Read && !F->Rom.empty()) {
      return;
    }
  }
  F->Rom.clear();
  if (Error == EIO) {
    Why = "no option ROM image answers (" + ErrorText(Error) + ")";
  }
  Out->Gaps.push_back({Rom.string(), Why.empty() ? "the ROM reads empty" : Why});
}

// One function's folder; false (with the gap recorded) when it cannot be imported.
bool ReadFunction(const fs::path &Dir, unsigned Bus, unsigned Device, unsigned Function,
                  const ImportOptions &Options, ImportedFunction *F, ImportRead *Out) {
  F->Path = Dir.string();
  F->Bus = (uint8_t)Bus;
  F->Device = (uint8_t)Device;
  F->Function = (uint8_t)Function;
  std::string Why;
  // A bad configuration file does not stop the import, as the IDs can still come from sysfs. By
  // size: 40 bytes are dropped, 64 give the header alone, 128 are kept as a short copy, and 256 or
  // more pass without a gap.
  if (!ReadBytes(Dir / "config", CONFIG_MAX, &F->Config, &Why)) {
    Out->Gaps.push_back({(Dir / "config").string(), Why});
  } else if (F->Config.size() < CONFIG_HEADER) {
    Out->Gaps.push_back({(Dir / "config").string(), "only " + std::to_string(F->Config.size()) +
                                                        " bytes, less than the 64-byte header"});
    // Cleared so that from here on a Config that is not empty holds at least 64 bytes; the header
    // type and bus number bytes are indexed below on the strength of that.
    F->Config.clear();
  } else if (F->Config.size() == CONFIG_HEADER) {
    Out->Gaps.push_back(
        {(Dir / "config").string(), "bytes 64 to " + std::to_string(CONFIG_SPACE - 1) +
                                        " of configuration space cannot be read (needs root); the board has "
                                        "the header only"});
  } else if (F->Config.size() < CONFIG_SPACE) {
    // Linux shows 64 bytes (without root), 256 or 4096: any other size is a copy cut short.
    Out->Gaps.push_back({(Dir / "config").string(),
                         "the file ends after " + std::to_string(F->Config.size()) + " bytes, short of the " +
                             std::to_string(CONFIG_SPACE) +
                             " Linux shows with root rights (a copy cut short?); the board has bytes 0 to " +
                             std::to_string(F->Config.size() - 1) + " and the board's defaults after them"});
  }
  uint64_t Vendor = 0, DeviceId = 0, Class = 0, Revision = 0;
  // The chain stops at the first value that is unknown from both sources, so later attributes are
  // not read and do not add gaps of their own.
  if (!ReadIdentity(Dir, "vendor", 0xFFFF, F->Config, PCI_VENDOR_ID_OFFSET, 2, 0, &Vendor, Out) ||
      !ReadIdentity(Dir, "device", 0xFFFF, F->Config, PCI_DEVICE_ID_OFFSET, 2, 0, &DeviceId, Out) ||
      !ReadIdentity(Dir, "class", 0xFFFFFF, F->Config, CLASS_DWORD_OFFSET, 4, CLASS_SHIFT, &Class, Out)) {
    Out->Gaps.push_back({Dir.string(), "the function is left out: its vendor, device or class is unknown"});
    return false;
  }
  // Unlike the three above, an unknown revision does not cost the function its place: it becomes
  // 0, and ReadIdentity has recorded the gap.
  if (!ReadIdentity(Dir, "revision", 0xFF, F->Config, PCI_REVISION_ID_OFFSET, 1, 0, &Revision, Out)) {
    Revision = 0;
  }
  if (Vendor == PCI_VENDOR_NONE || Vendor == PCI_VENDOR_ZERO) {
    Out->Gaps.push_back(
        {Dir.string(), "the function is left out: vendor ID " + Hex(Vendor) + " means no function answers"});
    return false;
  }
  // The casts lose nothing: sysfs values were held to the limits passed above, and header values
  // are no wider than their fields, 24 bits for the class after its shift.
  F->Vendor = (uint16_t)Vendor;
  F->DeviceId = (uint16_t)DeviceId;
  F->Class = (uint32_t)Class;
  F->Revision = (uint8_t)Revision;
  if (!F->Config.empty()) {
    // The two bus numbers are copied whatever the header type is, but they mean bus numbers in a
    // bridge header alone, so Bridge must be tested before they are used, as AssignAcpiPaths does.
    F->Bridge = (F->Config[HEADER_TYPE_OFFSET] & HEADER_TYPE_MASK) == HEADER_TYPE_BRIDGE;
    F->Secondary = F->Config[PCI_BRIDGE_SECONDARY_BUS_OFFSET];
    F->Subordinate = F->Config[SUBORDINATE_BUS_OFFSET];
  } else if ((F->Class >> CLASS_SHIFT) == PCI_CLASS_BRIDGE_P2P) {
    Out->Gaps.push_back({Dir.string(), "the bridge is left out: its bus numbers are in configuration space, "
                                       "which could not be read"});
    return false;
  }
  if (F->IsDisplay()) {
    ReadRom(Dir, Options, F, Out);
  }
  return true;
}

// ---- ACPI ------------------------------------------------------------------------------------

std::string Parent(const std::string &Path) {
  // "\_SB.PCI0.GPP0" gives "\_SB.PCI0"; a path without a dot, such as "\_SB", gives the root "\".
  size_t Dot = Path.rfind('.');
  return Dot == std::string::npos ? "\\" : Path.substr(0, Dot);
}

// The names of all tables merged. Devices keeps the order of the tables and may hold a path twice.
// Hids is looked up by device path, Integers by the full path of the object, as in
// "\_SB.PCI0._BBN".
struct Namespace {
  std::vector<std::string> Devices;
  std::map<std::string, std::string> Hids;
  std::map<std::string, uint64_t> Integers;
};

// The DSDT and SSDTs as iasl disassembles them, each named by where it came from.
void ReadNamespace(const std::vector<AcpiTable> &Tables, Namespace *Ns, ImportRead *Out) {
  std::vector<std::vector<uint8_t>> Bytes;
  for (const AcpiTable &T : Tables) {
    Bytes.push_back(T.Bytes);
  }
  std::vector<TableNamespace> Read = DisassembleNamespaces(Bytes);
  for (size_t I = 0; I < Tables.size(); I++) {
    const std::string &Name = Tables[I].Source;
    if (!Read[I].Error.empty()) {
      // A table that fails costs its own names alone; the others are still merged.
      Out->Gaps.push_back({Name, "iasl cannot disassemble it: " + Read[I].Error});
      continue;
    }
    Out->Read.push_back(Name + " (" + std::to_string(Tables[I].Bytes.size()) + " bytes, " +
                        std::to_string(Read[I].Devices.size()) +
                        (Read[I].Devices.size() == 1 ? " device)" : " devices)"));
    Ns->Devices.insert(Ns->Devices.end(), Read[I].Devices.begin(), Read[I].Devices.end());
    // insert does not replace an entry that is there, so when two tables give the same path, the
    // earlier table's value stands. The order of Tables therefore matters here.
    Ns->Hids.insert(Read[I].Hids.begin(), Read[I].Hids.end());
    Ns->Integers.insert(Read[I].Integers.begin(), Read[I].Integers.end());
  }
}

// The tables folder: the DSDT and SSDTs Linux shows, those the firmware gave (kept as the
// board's acpiTables) and those its methods loaded since ("dynamic": named from, not
// kept, as the platform's methods load them again).
void ReadTables(const fs::path &Root, const ImportOptions &Options, Namespace *Ns, ImportRead *Out) {
  fs::path Dir = Root / "sys/firmware/acpi/tables";
  std::error_code Error;
  if (!fs::is_directory(Dir, Error)) {
    Out->Gaps.push_back({Dir.string(), "no such folder: no ACPI names are imported"});
    return;
  }
  std::vector<AcpiTable> Static, Dynamic;
  // Follows the firmware's own tables alone: a bad file in "dynamic" leaves it true, because those
  // tables are not kept with the board.
  bool AllRead = true;
  for (const fs::path &Folder : {Dir, Dir / "dynamic"}) {
    std::vector<fs::path> Here;
    // A missing "dynamic" folder sets Error in the constructor, and the loop then does not run;
    // Error is cleared at the end of the round, so the absence passes without a gap.
    for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) {
      std::string Name = It->path().filename().string();
      if (Name == "DSDT" || Name.compare(0, 4, "SSDT") == 0) {
        Here.push_back(It->path());
      }
    }
    // SSDT1, SSDT2, ..., SSDT10: Linux numbers them in the order the firmware lists them.
    std::sort(Here.begin(), Here.end(), [](const fs::path &A, const fs::path &B) {
      std::string NameA = A.filename().string(), NameB = B.filename().string();
      // Comparing the length first puts SSDT2 before SSDT10, which plain text order would reverse.
      // DSDT, the shortest name, comes first, so its values win when ReadNamespace merges.
      return std::make_pair(NameA.size(), NameA) < std::make_pair(NameB.size(), NameB);
    });
    for (const fs::path &Table : Here) {
      std::vector<uint8_t> Bytes;
      std::string Why;
      if (ReadBytes(Table, TABLE_MAX, &Bytes, &Why)) {
        Why = CheckAcpiTable(Bytes);
      }
      // The bytes are touched only after CheckAcpiTable found no problem; the four-byte signature
      // is then held against the start of the name, so SSDT12 must hold "SSDT".
      if (Why.empty() &&
          std::string(Bytes.begin(), Bytes.begin() + 4) != Table.filename().string().substr(0, 4)) {
        Why = "its signature is not its name's";
      }
      if (!Why.empty()) {
        Out->Gaps.push_back({Table.string(), Why});
        AllRead = AllRead && Folder != Dir;
        continue;
      }
      std::string Signature(Bytes.begin(), Bytes.begin() + 4);
      (Folder == Dir ? Static : Dynamic).push_back({Table.string(), Signature, Bytes});
    }
    Error.clear();
  }
  if (Static.empty() && Dynamic.empty()) {
    Out->Gaps.push_back(
        {Dir.string(), "holds no DSDT or SSDT that could be read: no ACPI names are imported"});
  }
  std::vector<AcpiTable> Kept = PlatformTables(Static, Options.KeepDriverTables, Out);
  // Names come from the kept tables first and then from the dynamic ones, so a dynamic table adds
  // names but does not override an integer the firmware's tables gave.
  std::vector<AcpiTable> Named = Kept;
  for (const AcpiTable &T : PlatformTables(Dynamic, Options.KeepDriverTables, Out)) {
    Named.push_back(T);
  }
  // These are pointers and not copies, so Kept must stay unchanged until the tables have been
  // copied into Out->Tables below.
  std::vector<const AcpiTable *> Ordered;
  std::string Why = NamespaceTables(Kept, &Ordered);
  if (!AllRead || !Why.empty()) {
    // A namespace without one of the machine's tables would not be the machine's.
    if (!Kept.empty()) {
      // All or nothing: with SSDT3 unreadable, SSDT1 and SSDT2 are not kept either. The names are
      // still read from whatever could be loaded.
      Out->Gaps.push_back({Dir.string(), "the tables are not kept as the board's acpiTables: " +
                                             (Why.empty() ? "not every DSDT and SSDT could be read" : Why)});
    }
  } else {
    for (const AcpiTable *T : Ordered) {
      Out->Tables.push_back(*T);
    }
    Out->TablesFrom = Dir.string();
  }
  ReadNamespace(Named, Ns, Out);
}

// The PCI host bridges of segment 0, bus 0: where bus 0's devices are declared.
std::vector<std::string> HostBridgesOfBusZero(const Namespace &Ns) {
  std::vector<std::string> HostBridges;
  // A host bridge without _BBN or _SEG counts as bus 0 or segment 0; one with _BBN 0x20 is passed
  // over. Hids is a sorted map, so the result is in path order, not in order of declaration.
  for (const auto &Hid : Ns.Hids) {
    auto Bbn = Ns.Integers.find(Hid.first + "._BBN");
    auto Seg = Ns.Integers.find(Hid.first + "._SEG");
    if ((Hid.second == "PNP0A08" || Hid.second == "PNP0A03") &&
        (Bbn == Ns.Integers.end() || Bbn->second == 0) && (Seg == Ns.Integers.end() || Seg->second == 0)) {
      HostBridges.push_back(Hid.first);
    }
  }
  return HostBridges;
}

// The ACPI device below Scope whose _ADR names Device and Function, or "".
std::string ChildByAddress(const Namespace &Ns, const std::vector<std::string> &Scopes,
                           const ImportedFunction &F, ImportRead *Out) {
  std::vector<std::string> Found;
  for (const std::string &Device : Ns.Devices) {
    auto Adr = Ns.Integers.find(Device + "._ADR");
    // Compares the direct parent, so a device deeper below a scope is not taken for one of that
    // bus.
    if (Adr == Ns.Integers.end() || std::find(Scopes.begin(), Scopes.end(), Parent(Device)) == Scopes.end()) {
      continue;
    }
    // _ADR holds the device in its high word and the function in its low word: 0x00010002 is
    // device 1, function 2, and 0x0001FFFF matches any function of device 1.
    uint64_t Address = Adr->second;
    if ((Address >> 16) == F.Device &&
        ((Address & 0xFFFF) == F.Function || (Address & 0xFFFF) == ADR_ANY_FUNCTION) &&
        std::find(Found.begin(), Found.end(), Device) == Found.end()) {
      // A path that Devices lists twice is added once, so repeats do not set off the warning about
      // several matches. On a real tie, the first in table order wins.
      Found.push_back(Device);
    }
  }
  if (Found.size() > 1) {
    std::string Others;
    for (size_t I = 1; I < Found.size(); I++) {
      Others += (I > 1 ? ", " : "") + Found[I];
    }
    Out->Warnings.push_back(F.Location() + ": several ACPI devices have its _ADR; took " + Found[0] +
                            ", not " + Others);
  }
  return Found.empty() ? "" : Found[0];
}

// What the host bridges of bus 0 hold directly, in declaration order, each path once.
void BusZeroDevices(const Namespace &Ns, ImportRead *Out) {
  // Works from the ACPI side alone: a device is listed even when no imported function sits at its
  // address.
  std::vector<std::string> HostBridges = HostBridgesOfBusZero(Ns);
  std::set<std::string> Taken;
  for (const std::string &Device : Ns.Devices) {
    auto Adr = Ns.Integers.find(Device + "._ADR");
    // The limits 7 and 31 leave out whole-device addresses, whose low word is 0xFFFF, and also
    // make the cast to 32 bits lossless. Taken.insert stands last, so a path is marked as seen
    // only once it has passed the other tests.
    if (Adr != Ns.Integers.end() &&
        std::find(HostBridges.begin(), HostBridges.end(), Parent(Device)) != HostBridges.end() &&
        (Adr->second & 0xFFFF) <= 7 && (Adr->second >> 16) <= 31 && Taken.insert(Device).second) {
      Out->BusZeroNames.emplace_back((uint32_t)Adr->second, Device);
    }
  }
}

// Names bus 0 below the host bridges of bus 0, then each bridge's secondary bus below
// the bridge's own device object.
void AssignAcpiPaths(const Namespace &Ns, std::vector<ImportedFunction> *Functions, ImportRead *Out) {
  std::vector<std::string> HostBridges = HostBridgesOfBusZero(Ns);
  if (HostBridges.empty()) {
    if (!Ns.Devices.empty()) {
      Out->Warnings.push_back("no ACPI device is the PCI host bridge of bus 0 (_HID PNP0A08 or PNP0A03): no "
                              "function is named");
    }
    return;
  }
  // Maps a bus to the ACPI paths whose children sit on it. If the bridge 00:01.1 is named
  // \_SB.PCI0.GPP0 and has secondary bus 3, that path becomes the scope of bus 3, and 03:00.0 is
  // then looked up among its children.
  std::map<unsigned, std::vector<std::string>> BusScopes{{0, HostBridges}};
  // Parents come before their buses when the functions are in bus order, and a bridge's
  // secondary bus is above its own.
  for (ImportedFunction &F : *Functions) {
    auto Scopes = BusScopes.find(F.Bus);
    if (Scopes == BusScopes.end()) {
      // No named bridge leads to this bus, so the function keeps an empty AcpiPath, and so does
      // whatever lies behind it.
      continue;
    }
    F.AcpiPath = ChildByAddress(Ns, Scopes->second, F, Out);
    if (F.Bridge && !F.AcpiPath.empty()) {
      BusScopes[F.Secondary].push_back(F.AcpiPath);
    }
  }
}

} // namespace

// Width bytes at Offset, little-endian; 0 when they are not all there.
uint32_t Little(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width) {
  uint32_t Value = 0;
  if (!RangeInside(Offset, Width, Bytes.size())) {
    return 0;
  }
  // The lowest address holds the lowest byte: 02 10 gives 0x1002. Width must not exceed 4, the
  // size of Value.
  for (size_t I = 0; I < Width; I++) {
    Value |= (uint32_t)Bytes[Offset + I] << (8 * I);
  }
  return Value;
}

// Filters without reordering, which keeps the table order that the merging of names depends on.
// Tables of other signatures are dropped silently, while the driver's own are named in a gap.
std::vector<AcpiTable> PlatformTables(const std::vector<AcpiTable> &Tables, bool KeepDriverTables,
                                      ImportRead *Out) {
  std::vector<AcpiTable> Kept;
  for (const AcpiTable &T : Tables) {
    if (T.Signature != "DSDT" && T.Signature != "SSDT") {
      continue;
    }
    if (IsDriverTable(T) && !KeepDriverTables) {
      Out->Gaps.push_back({TableName(T),
                           "the driver's own table, its output from an earlier boot of a machine "
                           "that runs it: left out of acpiTables and of the names "
                           "(--keep-driver-tables keeps it)"});
      continue;
    }
    Kept.push_back(T);
  }
  return Kept;
}

// Takes the same last steps as ReadSystemTree for tables that did not come from its folder.
// Out->Functions must already be filled and in bus order, or functions behind a bridge may stay
// unnamed.
void NameFromTables(const std::vector<AcpiTable> &Tables, ImportRead *Out) {
  Namespace Ns;
  ReadNamespace(Tables, &Ns, Out);
  AssignAcpiPaths(Ns, &Out->Functions, Out);
  BusZeroDevices(Ns, Out);
}

// Gives bus, device and function, as in "03:00.0", in upper-case hex; the segment is not part of
// it, since the board has segment 0 only.
std::string ImportedFunction::Location() const {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%02X:%02X.%u", Bus, Device, Function);
  return Text;
}

// Throws ImportError when the tree itself cannot be used; trouble with a single function or table
// becomes a gap and the import goes on. Functions are read before the ACPI names, because
// AssignAcpiPaths needs their bridge flags and secondary buses.
ImportRead ReadSystemTree(const ImportOptions &Options) {
  fs::path Root = Options.Root.empty() ? fs::path("/") : fs::path(Options.Root);
  std::error_code Error;
  if (!fs::is_directory(Root, Error)) {
    throw ImportError(Root.string() + ": not a directory" + (Error ? ": " + Error.message() : ""));
  }
  ImportRead Out;
  fs::path Devices = Root / "sys/bus/pci/devices";
  // A board of nothing helps no one: a folder without sysfs is a mistaken ROOT.
  if (!fs::is_directory(Devices, Error)) {
    throw ImportError(Root.string() +
                      " is not a Linux system tree (or sysfs is not mounted there): " + Devices.string() +
                      " is no folder; give / or a copy of a machine's tree, or --lspci and "
                      "--acpidump with a target's dumps");
  }
  {
    std::vector<std::pair<std::string, fs::path>> Entries;
    for (fs::directory_iterator It(Devices, Error), End; !Error && It != End; It.increment(Error)) {
      Entries.emplace_back(It->path().filename().string(), It->path());
    }
    // A listing that breaks off is recorded, and the entries found before it are still imported.
    if (Error) {
      Out.Gaps.push_back({Devices.string(), "cannot list it: " + Error.message()});
    }
    // A directory is listed in no set order. The names have fixed-width hex fields, so sorting
    // them as text puts the functions in bus order, which AssignAcpiPaths needs in order to meet a
    // bridge before the bus behind it.
    std::sort(Entries.begin(), Entries.end());
    for (const auto &Entry : Entries) {
      unsigned Domain = 0, Bus = 0, Device = 0, Function = 0;
      if (!ParseSysfsName(Entry.first, &Domain, &Bus, &Device, &Function)) {
        Out.Gaps.push_back({Entry.second.string(), "not a PCI function's name (DDDD:BB:DD.F)"});
        continue;
      }
      if (Domain != 0) {
        Out.Gaps.push_back({Entry.second.string(),
                            "PCI segment " + std::to_string(Domain) + ": the board has segment 0 only"});
        continue;
      }
      // The entries in sysfs are links to the device folders, and is_directory follows them; a
      // link that a copy left dangling ends here as a gap.
      if (!fs::is_directory(Entry.second, Error)) {
        Out.Gaps.push_back({Entry.second.string(), "not a folder"});
        Error.clear();
        continue;
      }
      // A new object for each entry, so a function that ReadFunction gave up on halfway leaves
      // nothing behind in the next one.
      ImportedFunction F;
      if (ReadFunction(Entry.second, Bus, Device, Function, Options, &F, &Out)) {
        Out.Functions.push_back(std::move(F));
      }
    }
    Out.Read.push_back(Devices.string() + " (" + std::to_string(Out.Functions.size()) + " functions)");
  }
  Namespace Ns;
  ReadTables(Root, Options, &Ns, &Out);
  AssignAcpiPaths(Ns, &Out.Functions, &Out);
  BusZeroDevices(Ns, &Out);
  return Out;
}

} // namespace df
