// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BoardBuilder.h"

#include <cstring>
#include <stdexcept>

#include "Bounds.h"
#include "OptionRomLayout.h"

namespace df {

namespace {
// PCI class 06, subclass 04. Bridge writes it as one word at 0x0A, so the subclass lands in the
// lower byte.
constexpr uint16_t CLASS_BRIDGE = 0x0604;
constexpr uint8_t HEADER_TYPE_BRIDGE = 0x01;
} // namespace

namespace {
// Rounds up to a multiple of BOARD_ARENA_ALIGN and leaves a multiple unchanged; with an alignment
// of 16, 20 becomes 32 and 32 stays 32.
size_t ArenaAlign(size_t Value) {
  return (Value + BOARD_ARENA_ALIGN - 1) / BOARD_ARENA_ALIGN * BOARD_ARENA_ALIGN;
}
} // namespace

// Pads the arena so that the blob starts on an aligned offset. Offsets count from the start of the
// arena, not of the image, so the header's size does not enter into them.
BOARD_BLOB BoardImageWriter::Place(const std::vector<uint8_t> &Bytes) {
  Arena.resize(ArenaAlign(Arena.size()), 0);
  BOARD_BLOB Blob{(uint32_t)Arena.size(), (uint32_t)Bytes.size()};
  Arena.insert(Arena.end(), Bytes.begin(), Bytes.end());
  return Blob;
}

// Aligns the end of the blob instead of its start, so Image adds no padding if it is the last one
// placed. With an alignment of 16, a 20-byte arena and 10 new bytes, the end rounds from 30 to 32
// and the blob starts at 22. Empty input gives a zeroed blob.
BOARD_BLOB BoardImageWriter::PlaceAtEnd(const std::vector<uint8_t> &Bytes) {
  size_t Size = Bytes.size();
  Arena.resize(ArenaAlign(Arena.size() + Size) - Size, 0);
  BOARD_BLOB Blob = Size == 0 ? BOARD_BLOB{} : BOARD_BLOB{(uint32_t)Arena.size(), (uint32_t)Size};
  Arena.insert(Arena.end(), Bytes.begin(), Bytes.end());
  return Blob;
}

// Takes the header by value, so the sizes are filled in on a copy. The arena is padded first
// because both sizes are computed from its final length, and the result is the header followed
// directly by the arena.
std::vector<uint8_t> BoardImageWriter::Image(BOARD_IMAGE Header) {
  Arena.resize(ArenaAlign(Arena.size()), 0);
  Header.ArenaSize = (uint32_t)Arena.size();
  Header.TotalSize = (uint32_t)(sizeof(BOARD_IMAGE) + Arena.size());
  std::vector<uint8_t> Bytes(sizeof(BOARD_IMAGE));
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  Bytes.insert(Bytes.end(), Arena.begin(), Arena.end());
  return Bytes;
}

BoardBuilder::BoardBuilder() {
  // Has to come before the defaults below, which it would otherwise wipe. It also sets the counts
  // to zero, which the appending methods start from.
  std::memset(&Image, 0, sizeof(Image));
  Image.Magic = BOARD_IMAGE_MAGIC;
  Image.Version = BOARD_IMAGE_VERSION;
  Image.SystemTableRevision = EFI_2_70_SYSTEM_TABLE_REVISION;
  Image.Protocols = BOARD_HAS_ALL;
  Image.DataAreaFill = 0xA5;
  // Each source maps to its own number until Gpe changes it.
  for (unsigned I = 0; I < 256; I++) {
    Image.GpeNumber[I] = (uint8_t)I;
  }
  Sequence({BoardStepLoadDriver, BoardStepInstallPciIo, BoardStepInstallTrigger, BoardStepOptionRomHook,
            BoardStepReadyToBoot});
}

// Replaces the whole flag word. To add one flag, read the word with the getter, combine it and
// pass it back. The main table is a byte array here, so the field is reached by its offset and
// copied.
BoardBuilder &BoardBuilder::PlatformFlags(uint32_t Flags) {
  std::memcpy(Image.MainTable + offsetof(PLATFORM_MAIN_TABLE, PlatformFlags), &Flags, sizeof(Flags));
  return *this;
}

uint32_t BoardBuilder::PlatformFlags() const {
  uint32_t Flags;
  std::memcpy(&Flags, Image.MainTable + offsetof(PLATFORM_MAIN_TABLE, PlatformFlags), sizeof(Flags));
  return Flags;
}

// Replaces the mask, including the bit TscTable sets; a mask given after TscTable needs to contain
// BOARD_HAS_TSC_TABLE to keep the record announced.
BoardBuilder &BoardBuilder::Protocols(uint32_t Mask) {
  Image.Protocols = Mask;
  return *this;
}

BoardBuilder &BoardBuilder::Revision(uint32_t SystemTableRevision) {
  Image.SystemTableRevision = SystemTableRevision;
  return *this;
}

BoardBuilder &BoardBuilder::DataAreaFill(uint8_t Fill) {
  Image.DataAreaFill = Fill;
  return *this;
}

BoardBuilder &BoardBuilder::Sequence(const std::vector<BOARD_STEP> &Steps) {
  // Checked before anything is cleared, so a sequence that is too long leaves the earlier one in
  // place.
  if (Steps.size() > BOARD_MAX_STEPS) {
    throw std::length_error("too many boot steps");
  }
  // Clears the steps of an earlier, longer sequence that the loop would not overwrite.
  std::memset(Image.Step, 0, sizeof(Image.Step));
  for (size_t I = 0; I < Steps.size(); I++) {
    Image.Step[I] = Steps[I];
  }
  return *this;
}

// Finds or creates the function on segment 0. The reference points into this builder's own fixed
// array, so adding functions later does not move it.
BOARD_PCI_FUNCTION &BoardBuilder::Function(uint8_t Bus, uint8_t Device, uint8_t Function) {
  return SegmentFunction(0, Bus, Device, Function);
}

namespace {
// A register of Width bytes at Register, inside the configuration space.
uint8_t *ConfigRegister(BOARD_PCI_FUNCTION &Pci, uint16_t Register, size_t Width) {
  // The whole access has to fit, not just its first byte: a two-byte write at the last offset
  // throws.
  if (!RangeInside(Register, Width, sizeof(Pci.Config))) {
    throw std::out_of_range("configuration register " + std::to_string(Register) + " of " +
                            std::to_string(Width) + " bytes lies outside the " +
                            std::to_string(sizeof(Pci.Config)) + "-byte configuration space");
  }
  return Pci.Config + Register;
}
} // namespace

BoardBuilder &BoardBuilder::Config8(uint8_t Bus, uint8_t Device, uint8_t Fn, uint16_t Register,
                                    uint8_t Value) {
  *ConfigRegister(Function(Bus, Device, Fn), Register, sizeof(Value)) = Value;
  return *this;
}
BoardBuilder &BoardBuilder::Config16(uint8_t Bus, uint8_t Device, uint8_t Fn, uint16_t Register,
                                     uint16_t Value) {
  // memcpy puts no alignment demand on the register offset. Function runs before the range check,
  // so a bad register still leaves the function created.
  std::memcpy(ConfigRegister(Function(Bus, Device, Fn), Register, sizeof(Value)), &Value, sizeof(Value));
  return *this;
}
BoardBuilder &BoardBuilder::Config32(uint8_t Bus, uint8_t Device, uint8_t Fn, uint16_t Register,
                                     uint32_t Value) {
  std::memcpy(ConfigRegister(Function(Bus, Device, Fn), Register, sizeof(Value)), &Value, sizeof(Value));
  return *this;
}

// Fills in the vendor at 0x00, the device at 0x02 and the class word at 0x0A. Other registers keep
// their values, which are zero for a new function.
BoardBuilder &BoardBuilder::Device(uint8_t Bus, uint8_t Device, uint8_t Fn, uint16_t VendorId,
                                   uint16_t DeviceId, uint16_t ClassWord) {
  Config16(Bus, Device, Fn, 0x00, VendorId);
  Config16(Bus, Device, Fn, 0x02, DeviceId);
  Config16(Bus, Device, Fn, 0x0A, ClassWord);
  return *this;
}

// Writes the three bus numbers of a bridge header: primary at 0x18, which is the bus the bridge
// sits on, secondary at 0x19 and subordinate at 0x1A. A Subordinate of 0 stands for the secondary
// bus itself: a bridge on bus 1 with Secondary 2 gets 1, 2, 2.
BoardBuilder &BoardBuilder::Bridge(uint8_t Bus, uint8_t Device, uint8_t Fn, uint16_t VendorId,
                                   uint8_t Secondary, uint8_t Subordinate) {
  Config16(Bus, Device, Fn, 0x00, VendorId);
  Config16(Bus, Device, Fn, 0x0A, CLASS_BRIDGE);
  Config8(Bus, Device, Fn, 0x0E, HEADER_TYPE_BRIDGE);
  Config8(Bus, Device, Fn, 0x18, Bus);
  Config8(Bus, Device, Fn, 0x19, Secondary);
  Config8(Bus, Device, Fn, 0x1A, Subordinate != 0 ? Subordinate : Secondary);
  return *this;
}

BoardBuilder &BoardBuilder::Rom(uint8_t Bus, uint8_t Device, uint8_t Fn, const std::vector<uint8_t> &Bytes,
                                uint64_t ReportedSize) {
  return Rom(Function(Bus, Device, Fn), Bytes, ReportedSize);
}

// Looks the address up before adding it, so repeated calls for one address work on the same entry
// and the board holds no duplicates. An existing entry is returned as it is, with its
// configuration intact.
BOARD_PCI_FUNCTION &BoardBuilder::SegmentFunction(uint16_t Segment, uint8_t Bus, uint8_t Device, uint8_t Fn) {
  for (uint32_t I = 0; I < Image.FunctionCount; I++) {
    BOARD_PCI_FUNCTION &Pci = Image.Function[I];
    if (Pci.Segment == Segment && Pci.Bus == Bus && Pci.Device == Device && Pci.Function == Fn) {
      return Pci;
    }
  }
  if (Image.FunctionCount == BOARD_MAX_FUNCTIONS) {
    throw std::length_error("too many PCI functions");
  }
  BOARD_PCI_FUNCTION &Pci = Image.Function[Image.FunctionCount++];
  // New entries start zeroed, and PCI I/O is the only flag they get here.
  std::memset(&Pci, 0, sizeof(Pci));
  Pci.Segment = Segment;
  Pci.Bus = Bus;
  Pci.Device = Device;
  Pci.Function = Fn;
  Pci.Flags = BOARD_PCI_HAS_PCI_IO;
  return Pci;
}

BoardBuilder &BoardBuilder::Rom(BOARD_PCI_FUNCTION &Pci, const std::vector<uint8_t> &Bytes,
                                uint64_t ReportedSize) {
  unsigned Index = (unsigned)(&Pci - Image.Function);
  Roms[Index] = Bytes;
  // UINT64_MAX means the real length is reported. Another value, even 0, is reported as given and
  // can differ from the bytes stored.
  Pci.RomSizeReported = ReportedSize == UINT64_MAX ? Bytes.size() : ReportedSize;
  return *this;
}

// Units goes into the headers as given, while the buffer gets at least one unit: Units 0 without a
// TotalSize yields a one-unit ROM whose length fields say 0. A nonzero TotalSize sets the buffer
// size alone.
std::vector<uint8_t> BoardBuilder::MakeRom(uint16_t VendorId, uint16_t DeviceId, uint8_t Units,
                                           size_t TotalSize) {
  size_t Size = TotalSize != 0 ? TotalSize : (size_t)(Units != 0 ? Units : 1) * OPTION_ROM_LENGTH_UNIT;
  std::vector<uint8_t> Rom(Size, 0);
  for (size_t I = 0; I < Size; I++) {
    // Gives neighbouring bytes different values (3, 10, 17, ...), repeating every 256 bytes. The
    // header fields below overwrite parts of it, so the fill has to come first.
    Rom[I] = (uint8_t)(I * 7 + 3);
  }
  const uint16_t DataOffset = 0x40;
  const uint16_t Signature = OPTION_ROM_SIGNATURE;
  const uint32_t DataSignature = OPTION_ROM_DATA_STRUCTURE_SIGNATURE;
  std::memcpy(&Rom[0], &Signature, 2);
  Rom[OPTION_ROM_LENGTH_OFFSET] = Units;
  // The header points to the data structure, so this value and the writes relative to DataOffset
  // have to agree.
  std::memcpy(&Rom[OPTION_ROM_DATA_STRUCTURE_OFFSET], &DataOffset, 2);
  std::memcpy(&Rom[DataOffset], &DataSignature, 4);
  std::memcpy(&Rom[DataOffset + 4], &VendorId, 2);
  std::memcpy(&Rom[DataOffset + 6], &DeviceId, 2);
  // 0x18 is the length of the data structure itself; the image length next to it counts units, as
  // the byte in the ROM header does.
  uint16_t Length = 0x18, ImageUnits = Units;
  std::memcpy(&Rom[DataOffset + 0x0A], &Length, 2);
  std::memcpy(&Rom[DataOffset + OPTION_ROM_IMAGE_LENGTH_OFFSET], &ImageUnits, 2);
  Rom[DataOffset + 0x15] = 0x80; // last image
  return Rom;
}

// Finds or creates a table. An existing one is grown with zeros if it is smaller than Size and
// never shrunk, so callers can rely on at least Size bytes. Growing can move the bytes, so do not
// keep pointers into a table across calls.
std::vector<uint8_t> &BoardBuilder::Table(uint32_t Signature, size_t Size) {
  for (auto &Entry : Tables) {
    if (Entry.first == Signature) {
      if (Entry.second.size() < Size) {
        Entry.second.resize(Size, 0);
      }
      return Entry.second;
    }
  }
  if (Tables.size() == BOARD_MAX_TABLES) {
    throw std::length_error("too many platform tables");
  }
  Tables.emplace_back(Signature, std::vector<uint8_t>(Size, 0));
  std::vector<uint8_t> &Bytes = Tables.back().second;
  if (Size >= 4) {
    std::memcpy(Bytes.data(), &Signature, 4); // the header carries its signature, as platforms do
  }
  return Bytes;
}

// Only looks, whereas Table would create the missing table.
bool BoardBuilder::HasTable(uint32_t Signature) const {
  for (auto &Entry : Tables) {
    if (Entry.first == Signature) {
      return true;
    }
  }
  return false;
}

BoardBuilder &BoardBuilder::RemoveTable(uint32_t Signature) {
  for (auto It = Tables.begin(); It != Tables.end(); ++It) {
    if (It->first == Signature) {
      // erase invalidates the iterator, so the loop must end here. Nothing is missed, as Table
      // adds a signature only when it is absent.
      Tables.erase(It);
      break;
    }
  }
  return *this;
}

// Creates the configuration table on first use. at() throws std::out_of_range for an offset beyond
// the table instead of writing outside it.
BoardBuilder &BoardBuilder::ConfigByte(size_t Offset, uint8_t Value) {
  Table(DISPLAY_CONFIG_TABLE_SIGNATURE, sizeof(DISPLAY_CONFIG_TABLE)).at(Offset) = Value;
  return *this;
}

BoardBuilder &BoardBuilder::ConfigBytes(size_t Offset, const std::vector<uint8_t> &Bytes) {
  // The local reference hides the method's name, hence this->.
  std::vector<uint8_t> &Table = this->Table(DISPLAY_CONFIG_TABLE_SIGNATURE, sizeof(DISPLAY_CONFIG_TABLE));
  if (!RangeInside(Offset, Bytes.size(), Table.size())) {
    throw std::out_of_range("configuration-table bytes at " + std::to_string(Offset) + " lie outside its " +
                            std::to_string(Table.size()) + " bytes");
  }
  std::memcpy(Table.data() + Offset, Bytes.data(), Bytes.size());
  return *this;
}

BoardBuilder &BoardBuilder::Entry(unsigned Index, const DISPLAY_DEVICE_ENTRY &Value) {
  std::vector<uint8_t> &Bytes = Table(DISPLAY_DEVICE_TABLE_SIGNATURE, sizeof(DISPLAY_DEVICE_TABLE));
  uint64_t Offset = offsetof(DISPLAY_DEVICE_TABLE, Entry);
  // Index is widened before 1 is added, so the largest unsigned value cannot wrap to a count of 0
  // and pass. Entry 1 needs room for two entries after the offset.
  if (!ArrayInside(Offset, (uint64_t)Index + 1, sizeof(Value), Bytes.size())) {
    throw std::out_of_range("device entry " + std::to_string(Index) + " lies outside the device table");
  }
  std::memcpy(Bytes.data() + Offset + Index * sizeof(Value), &Value, sizeof(Value));
  return *this;
}

// Reads without creating the table. A missing table or an index outside it gives an all-zero
// entry, where Entry would throw.
DISPLAY_DEVICE_ENTRY BoardBuilder::EntryAt(unsigned Index) const {
  DISPLAY_DEVICE_ENTRY Value{};
  uint64_t Offset = offsetof(DISPLAY_DEVICE_TABLE, Entry);
  for (auto &Entry : Tables) {
    if (Entry.first == DISPLAY_DEVICE_TABLE_SIGNATURE &&
        ArrayInside(Offset, (uint64_t)Index + 1, sizeof(Value), Entry.second.size())) {
      std::memcpy(&Value, Entry.second.data() + Offset + Index * sizeof(Value), sizeof(Value));
    }
  }
  return Value;
}

// Appends without looking for the address, so a second call with the same address adds a second
// register rather than changing the first.
BoardBuilder &BoardBuilder::Mmio(uint64_t Address, uint32_t Value) {
  if (Image.MmioCount == BOARD_MAX_MMIO) {
    throw std::length_error("too many MMIO registers");
  }
  BOARD_MMIO_REGISTER &Register = Image.Mmio[Image.MmioCount++];
  std::memset(&Register, 0, sizeof(Register));
  Register.Address = Address;
  Register.Value = Value;
  Register.Kind = BoardMmioPlain;
  return *this;
}

BoardBuilder &BoardBuilder::Mailbox(uint64_t Address, const std::vector<BOARD_MMIO_PHASE> &Phases) {
  // Checked before Mmio adds the register, so a refused mailbox leaves nothing behind.
  if (Phases.size() > BOARD_MAX_MMIO_PHASES) {
    throw std::length_error("too many mailbox phases");
  }
  Mmio(Address, 0);
  // Mmio has just appended the register, so it is the last one; here it is turned from a plain
  // register into a mailbox.
  BOARD_MMIO_REGISTER &Register = Image.Mmio[Image.MmioCount - 1];
  Register.Kind = BoardMmioMailbox;
  Register.PhaseCount = (uint32_t)Phases.size();
  for (size_t I = 0; I < Phases.size(); I++) {
    Register.Phase[I] = Phases[I];
  }
  return *this;
}

// A token that is already present gets the new value, so setting it again works even when the list
// is full.
BoardBuilder &BoardBuilder::Pcd(uint32_t Token, uint64_t Value) {
  for (uint32_t I = 0; I < Image.PcdCount; I++) {
    if (Image.Pcd[I].Token == Token) {
      Image.Pcd[I].Value = Value;
      return *this;
    }
  }
  if (Image.PcdCount == BOARD_MAX_PCDS) {
    throw std::length_error("too many PCD tokens");
  }
  Image.Pcd[Image.PcdCount++] = BOARD_PCD{Token, 0, Value};
  return *this;
}

BoardBuilder &BoardBuilder::AcpiName(uint8_t Device, uint8_t Function, const std::string &Name) {
  if (Name.size() != 4) {
    throw std::invalid_argument("an ACPI name has four characters");
  }
  if (Image.AcpiNameCount == BOARD_MAX_ACPI_NAMES) {
    throw std::length_error("too many ACPI names");
  }
  uint32_t Value;
  // The characters keep their order in memory. On a little-endian host "GFX0" becomes 0x30584647.
  std::memcpy(&Value, Name.data(), 4);
  Image.AcpiName[Image.AcpiNameCount++] = BOARD_ACPI_NAME{Device, Function, 0, Value};
  return *this;
}

// Source is a byte, so it cannot index outside the 256 numbers.
BoardBuilder &BoardBuilder::Gpe(uint8_t Source, uint8_t Number) {
  Image.GpeNumber[Source] = Number;
  return *this;
}

// Appends in call order; a leaf given twice is stored twice. Msr and RomRequest work the same way.
BoardBuilder &BoardBuilder::Cpuid(uint32_t Leaf, uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx) {
  if (Image.CpuidCount == BOARD_MAX_CPUID) {
    throw std::length_error("too many CPUID leaves");
  }
  Image.Cpuid[Image.CpuidCount++] = BOARD_CPUID{Leaf, Eax, Ebx, Ecx, Edx};
  return *this;
}

BoardBuilder &BoardBuilder::Msr(uint32_t Index, uint64_t Value) {
  if (Image.MsrCount == BOARD_MAX_MSR) {
    throw std::length_error("too many MSRs");
  }
  Image.Msr[Image.MsrCount++] = BOARD_MSR{Index, 0, Value};
  return *this;
}

BoardBuilder &BoardBuilder::RomRequest(uint32_t PciAddress, uint8_t Flags) {
  if (Image.RomRequestCount == BOARD_MAX_ROM_REQUESTS) {
    throw std::length_error("too many option-ROM requests");
  }
  Image.RomRequest[Image.RomRequestCount++] = BOARD_ROM_REQUEST{PciAddress, Flags, {}};
  return *this;
}

BoardBuilder &BoardBuilder::TscTable(const TSC_FREQUENCY_RECORD &Record) {
  // Sets the record's bit together with the record and leaves the other protocol bits alone.
  Image.Protocols |= BOARD_HAS_TSC_TABLE;
  Image.TscRecord = Record;
  return *this;
}

// Works on a copy of the header, so the builder stays unchanged and can be modified and built
// again. Tables are placed first, then the ROMs, and each blob's arena position is noted in the
// entry it belongs to.
std::vector<uint8_t> BoardBuilder::Build() const {
  BOARD_IMAGE Header = Image;
  BoardImageWriter Writer;
  Header.TableCount = (uint32_t)Tables.size();
  for (size_t I = 0; I < Tables.size(); I++) {
    Header.Table[I].Signature = Tables[I].first;
    Header.Table[I].Data = Writer.Place(Tables[I].second);
  }
  for (auto &Rom : Roms) {
    // The key is the function index that Rom stored, so the blob lands in the matching function.
    Header.Function[Rom.first].Rom = Writer.Place(Rom.second);
  }
  return Writer.Image(Header);
}

DISPLAY_DEVICE_ENTRY MakeEntry(uint32_t Flags, uint8_t Kind, uint8_t RootPortDevFn, uint8_t DeviceDevFn,
                               uint8_t PowerDeviceId, uint8_t PowerMode, uint8_t D3ColdConfig) {
  // Starts from zero, so fields not set below are 0.
  DISPLAY_DEVICE_ENTRY Entry{};
  Entry.Flags = Flags;
  Entry.Kind = Kind;
  Entry.RootPortDevFn.Raw = RootPortDevFn;
  Entry.DeviceDevFn.Raw = DeviceDevFn;
  Entry.PowerDeviceId = PowerDeviceId;
  Entry.PowerMode = PowerMode;
  Entry.D3ColdConfig = D3ColdConfig;
  return Entry;
}

// Lays out an integrated device at 0:1.0 and a discrete one at 2:0.0, reached through the root
// port 0:8.1 and the bridge 1:0.0. Returned by value, so a caller can change it before Build.
BoardBuilder SmallTwoDeviceBoard() {
  BoardBuilder B;
  B.Device(0, 1, 0, 0x1002, 0x1636, 0x0300);
  B.Bridge(0, 8, 1, 0x1022, 1);
  B.Bridge(1, 0, 0, 0x1002, 2);
  B.Device(2, 0, 0, 0x1002, 0x73FF, 0x0300);
  B.Rom(2, 0, 0, BoardBuilder::MakeRom(0x1002, 0x73FF, 0x40));
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_INTEGRATED, 0, TableDevFn(1, 0)));
  // The entry names the root port (8, 1) and the device (0, 0) but no bus. Changing the discrete
  // path above means changing these two as well.
  B.Entry(1,
          MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_DISCRETE, TableDevFn(8, 1), TableDevFn(0, 0)));
  B.ConfigByte(18, CONFIG_GPE_NONE).ConfigByte(20, CONFIG_GPE_NONE);
  B.PlatformFlags(PLATFORM_FLAG_DISCRETE_ROM);
  return B;
}

} // namespace df
