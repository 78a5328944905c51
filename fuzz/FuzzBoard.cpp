// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FuzzBoard.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>

#include "BoardBuilder.h"
#include "BoardFile.h"
#include "DisplayPcds.h"
#include "Explain.h"
#include "HostBoot.h"
#include "Outcome.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace df::fuzz {

namespace {

// The layouts of the tables whose walks a capacity bounds: a table shorter than this is
// the platform's breach of the contract, a reach past a table this long the driver's.
struct TableCapacity {
  uint32_t Signature;
  size_t Size;
};
// A signature that is neither here nor in MARKED_TABLES has no known length, so PlatformBreach
// blames the driver for a reach past such a table, and EditTableSize treats its layout as 0 bytes.
const TableCapacity CAPACITIES[] = {
    {DISPLAY_CONFIG_TABLE_SIGNATURE, sizeof(DISPLAY_CONFIG_TABLE)},
    {DISPLAY_DEVICE_TABLE_SIGNATURE, sizeof(DISPLAY_DEVICE_TABLE)},
    {POWER_STEP_TABLE_SIGNATURE, sizeof(POWER_STEP_TABLE)},
    {SSID_DEVICE_TABLE_SIGNATURE, sizeof(SSID_DEVICE_TABLE)},
    {SSID_INHERIT_TABLE_SIGNATURE, sizeof(SSID_INHERIT_TABLE)},
};
// Tables walked to the entry that says it is the last; their length is given nowhere.
const uint32_t MARKED_TABLES[] = {PCIE_PORT_TABLE_SIGNATURE, PCIE_PORT_TABLE_EX_SIGNATURE};

// Bounds the faults one board carries: a fifth fault pushes out the oldest.
constexpr size_t MAX_FAULTS = 4;

// A board that reaches the paths the default board does not: port tables, SSID tables,
// power steps, a discrete mailbox, D3 cold, the ROM hook.
std::vector<uint8_t> RichBoard() {
  BoardBuilder B;
  B.Device(0, 1, 0, 0x1002, 0x1636, 0x0300);
  B.Device(0, 1, 1, 0x1002, 0x1637, 0x0403);
  B.Bridge(0, 8, 1, 0x1022, 1);
  B.Bridge(1, 0, 0, 0x1002, 2);
  B.Device(2, 0, 0, 0x1002, 0x73FF, 0x0300);
  B.Device(2, 0, 1, 0x1002, 0xAB28, 0x0403);
  // The low four bits of a memory BAR are flags, so 0xFE00000C at offset 0x18 means base
  // 0xFE000000, the address the mailbox below is given. In the same way 0xFD000000 at offset 0x24
  // of 0, 1, 0 is the address of a plain register below.
  B.Config32(2, 0, 0, 0x10, 0xE000000C)
      .Config32(2, 0, 0, 0x18, 0xFE00000C)
      .Config32(2, 0, 0, 0x24, 0xFE800000);
  B.Config32(0, 1, 0, 0x10, 0xD000000C).Config32(0, 1, 0, 0x24, 0xFD000000);
  B.Rom(2, 0, 0, BoardBuilder::MakeRom(0x1002, 0x73FF, 0x40));
  B.Rom(0, 1, 0, BoardBuilder::MakeRom(0x1002, 0x1636, 0x20));
  B.Entry(0, MakeEntry(DISPLAY_DEVICE_VALID, DISPLAY_DEVICE_KIND_INTEGRATED, 0, TableDevFn(1, 0)));
  B.Entry(1, MakeEntry(DISPLAY_DEVICE_VALID | DISPLAY_DEVICE_D3_COLD, DISPLAY_DEVICE_KIND_DISCRETE,
                       TableDevFn(8, 1), TableDevFn(0, 0), 1, 1, 3));
  B.ConfigByte(18, 3).ConfigByte(20, 4).ConfigByte(22, 0x37);
  B.PlatformFlags(PLATFORM_FLAG_DISCRETE_ROM | PLATFORM_FLAG_ROM_HOOK | PLATFORM_FLAG_DISCRETE_AUX_TABLES |
                  PLATFORM_FLAG_SSID_INHERIT | PLATFORM_FLAG_D3_COLD |
                  PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE | PLATFORM_FLAG_DISCRETE_MAILBOX |
                  PLATFORM_FLAG_REGISTER_MASK | 0x2);

  // The bytes of each table are filled in before the next Table call, so no reference into the
  // builder is used after another table has been added.
  std::vector<uint8_t> &Steps = B.Table(POWER_STEP_TABLE_SIGNATURE, sizeof(POWER_STEP_TABLE));
  // Two steps and the end entry; copying sizeof(Step) carries the end mark along, which is what
  // closes the list inside the larger table.
  const POWER_STEP_ENTRY Step[] = {
      {1, 1, 0, 17, 1, 0, 0}, {1, 1, 1, 18, 0, 1, 0}, {POWER_DEVICE_END, 0, 0, 0, 0, 0, 0}};
  std::memcpy(Steps.data() + offsetof(POWER_STEP_TABLE, Step), Step, sizeof(Step));

  for (uint32_t Signature : {PCIE_PORT_TABLE_SIGNATURE, PCIE_PORT_TABLE_EX_SIGNATURE}) {
    bool Ex = Signature == PCIE_PORT_TABLE_EX_SIGNATURE;
    size_t Entry = Ex ? sizeof(PCIE_PORT_ENTRY_EX) : sizeof(PCIE_PORT_ENTRY);
    // Sized for exactly two entries, so a walk that ignores the mark on the second one runs off
    // the end of the table at once.
    std::vector<uint8_t> &Ports = B.Table(Signature, PCIE_PORT_TABLE_HEADER_SIZE + 2 * Entry);
    for (int I = 0; I < 2; I++) {
      uint8_t *At = Ports.data() + PCIE_PORT_TABLE_HEADER_SIZE + I * Entry;
      // Only the second entry carries the last mark, which makes a walk pass over one ordinary
      // entry before it stops.
      int32_t Control = I == 1 ? PCIE_PORT_LAST_ENTRY : 0;
      // Copied to the very start of the entry, so this relies on the control word being the first
      // field in both entry layouts. A byte copy also needs no alignment of the entry's address.
      std::memcpy(At, &Control, sizeof(Control));
      if (Ex) {
        // Both layouts describe device 8 with functions 1 and 2; the extended one keeps the device
        // number shifted within a byte, the plain one has a byte for each. Function 1 is the
        // bridge declared at 0, 8, 1.
        At[offsetof(PCIE_PORT_ENTRY_EX, DeviceBits)] = (uint8_t)(8 << PCIE_PORT_EX_DEVICE_SHIFT);
        At[offsetof(PCIE_PORT_ENTRY_EX, FunctionBits)] = (uint8_t)(1 + I);
      } else {
        At[offsetof(PCIE_PORT_ENTRY, Device)] = 8;
        At[offsetof(PCIE_PORT_ENTRY, Function)] = (uint8_t)(1 + I);
      }
    }
  }

  std::vector<uint8_t> &Ssid = B.Table(SSID_DEVICE_TABLE_SIGNATURE, sizeof(SSID_DEVICE_TABLE));
  const SSID_DEVICE_ENTRY Devices[] = {{0x1002, 0x73FF}, {0x1002, 0x1636}, {SSID_LIST_END, SSID_LIST_END}};
  std::memcpy(Ssid.data() + offsetof(SSID_DEVICE_TABLE, Entry), Devices, sizeof(Devices));
  std::vector<uint8_t> &Inherit = B.Table(SSID_INHERIT_TABLE_SIGNATURE, sizeof(SSID_INHERIT_TABLE));
  const SSID_INHERIT_DEVICE_ENTRY Inherited[] = {{0x1002, 0x73FF, SSID_INHERIT_KIND_DISCRETE},
                                                 {SSID_LIST_END, SSID_LIST_END, 0}};
  std::memcpy(Inherit.data() + offsetof(SSID_INHERIT_TABLE, Entry), Inherited, sizeof(Inherited));
  const uint16_t Vendor = 0x17AA;
  std::memcpy(Inherit.data() + offsetof(SSID_INHERIT_TABLE, SubsystemVendorId), &Vendor, sizeof(Vendor));

  B.Mailbox(0xFE000000, {{0, 0x1}, {2, 0x80000002}, {0, 0x3}});
  B.Mmio(0xFE000010, 0x12345678);
  B.Mmio(0xFD000000, 0);
  B.Pcd(845, 1).Pcd(846, 2).Pcd(847, 3).Pcd(848, 4).Pcd(3, 1).Pcd(9, 0x17AA).Pcd(10, 0x3801).Pcd(650, 1);
  B.AcpiName(8, 1, "GPP0").AcpiName(1, 0, "GFX0").Gpe(3, 0x17).Gpe(4, 0x18);
  B.RomRequest(BoardBuilder::RomRequestAddress(0, 1, 0), 0xFF);
  // ReadyToBoot comes twice, so whatever the driver does at that event is also tried on a board
  // where it has already happened.
  B.Sequence({BoardStepInstallPciIo, BoardStepLoadDriver, BoardStepInstallTrigger, BoardStepOptionRomHook,
              BoardStepReadyToBoot, BoardStepReadyToBoot});
  return B.Build();
}

// Images and Names run in parallel: the name at an index belongs to the image at the same index.
// The two built-in boards go in first, so the list is not empty even when neither folder can be
// read, and BoardFromInput can take a remainder by its size.
struct Bases {
  std::vector<std::vector<uint8_t>> Images;
  std::vector<std::string> Names;
  Bases() {
    Images.push_back(SmallTwoDeviceBoard().Build());
    Names.push_back("builtin-default");
    Images.push_back(RichBoard());
    Names.push_back("builtin-rich");
    // The shipped boards, then the boards that break the platform's contract.
    for (const char *Folder : {"/boards", "/tests/fixtures/contract"}) {
      AddFolder(std::string(DF_SOURCE_DIR) + Folder);
    }
  }
  void AddFolder(const std::string &Folder) {
    std::vector<std::string> Files;
    // A folder that cannot be opened adds no boards and is not an error.
    if (DIR *Dir = opendir(Folder.c_str())) {
      while (dirent *Entry = readdir(Dir)) {
        std::string Name = Entry->d_name;
        // More than five characters are required, so a file called just ".json" is passed over
        // while "a.json" is taken.
        if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".json") == 0) {
          Files.push_back(Name);
        }
      }
      closedir(Dir);
    }
    // readdir gives no fixed order. Sorting makes an input's first byte choose the same board on
    // each run with the same files; adding or removing a file shifts the boards after it and so
    // changes what saved inputs mean.
    std::sort(Files.begin(), Files.end());
    for (const std::string &Name : Files) {
      try {
        // Loading may throw, and it does so before either vector has grown, which keeps images and
        // names in step.
        Images.push_back(LoadBoardFile(Folder + "/" + Name).Image());
        Names.push_back(Name);
      } catch (const std::exception &) {
        // a board file being written, or one that shows a refusal: not a base
      }
    }
  }
};

const Bases &TheBases() {
  // Built on the first call and kept for the life of the process. The fuzz target for whole boots
  // makes that call while initializing, so the folders are not read during its first input.
  static const Bases B;
  return B;
}

template <class T> void Put(uint8_t *At, T Value) {
  std::memcpy(At, &Value, sizeof(Value));
}

// Reads Count bytes whatever the region's size, and drops those that fall past its end. With Size
// 10, Offset 8 and Count 4, four input bytes are used and only positions 8 and 9 change. An empty
// region is never written, so Data is not touched then.
void WriteBytes(ByteReader &In, uint8_t *Data, size_t Size, size_t Offset, size_t Count) {
  for (size_t I = 0; I < Count; I++) {
    uint8_t Byte = In.U8();
    if (Offset + I < Size) {
      Data[Offset + I] = Byte;
    }
  }
}

// PCD tokens the driver reads; an edit picks one of these or any token.
uint32_t PcdToken(uint8_t Pick) {
  return DISPLAY_PCDS[Pick % DISPLAY_PCD_COUNT].Token;
}

// Decodes one edit: a byte for its kind, then whatever that kind reads. Two pairings must hold
// after each edit: Tables has one element for each of the header's TableCount entries, and Roms
// one for each of its FunctionCount functions, since Image() indexes them by those counts.
void ApplyEdit(EditableBoard &Board, ByteReader &In) {
  BOARD_IMAGE &H = Board.Header;
  switch ((EDIT_KIND)(In.U8() % EditKinds)) {
  case EditMainTable: {
    size_t Offset = In.U8() % BOARD_MAIN_TABLE_SIZE;
    WriteBytes(In, H.MainTable, BOARD_MAIN_TABLE_SIZE, Offset, In.U8() % 8 + 1);
    break;
  }
  case EditConfigSpace: {
    if (H.FunctionCount == 0) {
      break;
    }
    BOARD_PCI_FUNCTION &F = H.Function[In.U8() % H.FunctionCount];
    size_t Offset = In.U8();
    WriteBytes(In, F.Config, BOARD_CONFIG_SPACE_SIZE, Offset, In.U8() % 8 + 1);
    break;
  }
  case EditTable: {
    if (Board.Tables.empty()) {
      break;
    }
    std::vector<uint8_t> &T = Board.Tables[In.U8() % Board.Tables.size()];
    // An empty table must skip the remainder, which would divide by zero; WriteBytes then reads
    // its bytes and stores none.
    size_t Offset = T.empty() ? 0 : In.U16() % T.size();
    WriteBytes(In, T.data(), T.size(), Offset, In.U8() % 16 + 1);
    break;
  }
  case EditTableFill: {
    if (Board.Tables.empty()) {
      break;
    }
    std::vector<uint8_t> &T = Board.Tables[In.U8() % Board.Tables.size()];
    size_t Offset = T.empty() ? 0 : In.U16() % T.size();
    size_t Count = In.U16();
    uint8_t Fill = In.U8();
    // Changes a long run for a few input bytes, where EditTable needs one byte for each position.
    // The run is cut at the table's end: size 100, offset 90 and count 50 fill positions 90 to 99.
    for (size_t I = Offset; I < T.size() && I < Offset + Count; I++) {
      T[I] = Fill;
    }
    break;
  }
  case EditRom: {
    if (H.FunctionCount == 0) {
      break;
    }
    std::vector<uint8_t> &R = Board.Roms[In.U8() % H.FunctionCount];
    size_t Offset = R.empty() ? 0 : In.U16() % R.size();
    WriteBytes(In, R.data(), R.size(), Offset, In.U8() % 8 + 1);
    break;
  }
  case EditRomSize: {
    if (H.FunctionCount == 0) {
      break;
    }
    uint32_t Index = In.U8() % H.FunctionCount;
    uint8_t How = In.U8();
    std::vector<uint8_t> &R = Board.Roms[Index];
    // Bit 0 decides whether the image is replaced and the bits above it choose the reported size.
    // For How = 7 the image is new and (7 >> 1) % 8 = 3 picks one byte less than the image holds.
    if (How & 1) {
      // A new image (at most 128 KiB) from a valid header, or none.
      size_t Size = (In.U16() % 257) * 512;
      R = Size == 0 ? std::vector<uint8_t>()
                    : BoardBuilder::MakeRom(In.U16(), In.U16(), (uint8_t)(In.U8() | 1), Size);
      // Forces the exact length chosen above, whatever length MakeRom returned; added bytes are
      // zero.
      R.resize(Size, 0);
    }
    // What PCI I/O's RomSize says, apart from what the image holds.
    uint64_t Image = R.size();
    // All eight candidates are computed before one is chosen, so this step uses 1 + 4 + 8 = 13
    // input bytes whichever is picked. An image of 0 bytes reports 0 instead of wrapping below
    // zero.
    const uint64_t REPORTED[] = {Image,   0,       Image + In.U8(), Image > 0 ? Image - 1 : 0,
                                 0x10000, 0x10001, In.U32(),        In.U64()};
    H.Function[Index].RomSizeReported = REPORTED[(How >> 1) % (sizeof(REPORTED) / sizeof(REPORTED[0]))];
    break;
  }
  case EditMmio: {
    // An index equal to the count stands for a new register: with three registers, 0 to 2 edit one
    // and 3 appends. A full array drops the append. The ACPI name, CPUID and MSR edits use the
    // same scheme.
    uint32_t Index = In.U8() % (H.MmioCount + 1);
    if (Index == H.MmioCount) {
      if (H.MmioCount == BOARD_MAX_MMIO) {
        break;
      }
      H.MmioCount++;
      // Cleared first, because the edit below sets the kind and phases only when bit 1 of What is
      // set.
      H.Mmio[Index] = {};
      H.Mmio[Index].Address = In.U32() & ~3u;
    }
    BOARD_MMIO_REGISTER &M = H.Mmio[Index];
    uint8_t What = In.U8();
    if (What & 1) {
      // Moves the register within its 64 KiB window and keeps it 4-byte aligned, so it stays near
      // the addresses the board already uses: 0xFE000010 with 0x0123 becomes 0xFE000120.
      M.Address = (M.Address & ~0xFFFFull) | (In.U16() & ~3u);
    }
    M.Value = In.U32();
    if (What & 2) {
      M.Kind = (What & 4) ? BoardMmioMailbox : BoardMmioPlain;
      M.PhaseCount = In.U8() % (BOARD_MAX_MMIO_PHASES + 1);
      for (uint32_t P = 0; P < M.PhaseCount; P++) {
        uint8_t Ready = In.U8();
        // A byte of 0xFF gives the largest count the field can hold, a register that stays unready
        // for any practical wait; other bytes give 0 to 7 reads.
        M.Phase[P].ReadsUntilReady = Ready == 0xFF ? 0xFFFFFFFF : Ready % 8;
        M.Phase[P].Value = In.U32();
      }
    }
    break;
  }
  case EditPcd: {
    uint8_t Pick = In.U8();
    // Picks 0 to 199 name a token from the driver's list, and the remaining 56 of 256 take any
    // 16-bit token.
    uint32_t Token = Pick < 200 ? PcdToken(Pick) : In.U16();
    uint64_t Value = In.U64();
    uint32_t I = 0;
    // Looks for the token first, so setting a PCD again replaces its value instead of adding a
    // second entry. A new token is dropped when the array is full.
    while (I < H.PcdCount && H.Pcd[I].Token != Token) {
      I++;
    }
    if (I == H.PcdCount) {
      if (H.PcdCount == BOARD_MAX_PCDS) {
        break;
      }
      H.PcdCount++;
    }
    H.Pcd[I].Token = Token;
    H.Pcd[I].Value = Value;
    break;
  }
  case EditAcpiName: {
    uint32_t I = In.U8() % (H.AcpiNameCount + 1);
    if (I == H.AcpiNameCount) {
      if (H.AcpiNameCount == BOARD_MAX_ACPI_NAMES) {
        break;
      }
      H.AcpiNameCount++;
    }
    H.AcpiName[I].Device = In.U8() % 32;
    H.AcpiName[I].Function = In.U8() % 8;
    // Four raw bytes, so the name need not be made of characters that ACPI allows.
    H.AcpiName[I].Name = In.U32();
    break;
  }
  case EditGpe: {
    uint8_t Source = In.U8();
    H.GpeNumber[Source] = In.U8();
    break;
  }
  case EditFunction: {
    // A further function, a copy of an existing one somewhere else, or new flags.
    uint8_t What = In.U8();
    if ((What & 1) && H.FunctionCount < BOARD_MAX_FUNCTIONS) {
      BOARD_PCI_FUNCTION &F = H.Function[H.FunctionCount];
      F = H.FunctionCount > 0 ? H.Function[In.U8() % H.FunctionCount] : BOARD_PCI_FUNCTION{};
      // The copied function must not keep the other's ROM blob: its own entry in Roms starts
      // empty, and Image() rebuilds the blob from that. The reported size is cleared to agree.
      F.Rom = {};
      F.RomSizeReported = 0;
      F.Segment = (What & 2) ? In.U8() % 2 : 0;
      F.Bus = In.U8() % 8;
      F.Device = In.U8() % 32;
      F.Function = In.U8() % 8;
      F.Flags = In.U8() & (BOARD_PCI_HAS_PCI_IO);
      H.FunctionCount++;
      // Grows together with FunctionCount, since both the ROM edits and Image() index Roms by
      // function.
      Board.Roms.emplace_back();
    } else if (H.FunctionCount > 0) {
      BOARD_PCI_FUNCTION &F = H.Function[In.U8() % H.FunctionCount];
      F.Flags = In.U8() & BOARD_PCI_HAS_PCI_IO;
    }
    break;
  }
  case EditWorld: {
    uint8_t What = In.U8();
    if (What & 1) {
      H.Protocols = In.U8() & (BOARD_HAS_ALL | BOARD_HAS_TSC_TABLE | BOARD_NO_MAIN_TABLE);
    }
    if (What & 2) {
      // UEFI puts the major version in the upper 16 bits and the minor in the lower, so (2 << 16)
      // | 31 is 2.3.1 and (1 << 16) | 10 is 1.10. The arbitrary value is read from the input even
      // when another entry is picked.
      const uint32_t REVISIONS[] = {EFI_2_70_SYSTEM_TABLE_REVISION, (2 << 16) | 31, (2 << 16) | 30,
                                    (1 << 16) | 10, In.U32()};
      H.SystemTableRevision = REVISIONS[In.U8() % 5];
    }
    if (What & 4) {
      H.DataAreaFill = In.U8();
    }
    if (What & 8) {
      // A start-up order; the driver is loaded once at most, as firmware does.
      size_t Count = In.U8() % BOARD_MAX_STEPS;
      bool Loaded = false;
      size_t Out = 0;
      for (size_t I = 0; I < Count; I++) {
        BOARD_STEP Step = (BOARD_STEP)(In.U8() % (BoardStepReadyToBoot + 1));
        // Skipped steps leave no gap, because Out moves only when a step is stored. An end step in
        // the middle would hide the steps after it.
        if (Step == BoardStepEnd || (Step == BoardStepLoadDriver && Loaded)) {
          continue;
        }
        Loaded = Loaded || Step == BoardStepLoadDriver;
        H.Step[Out++] = Step;
      }
      // Clears what is left of the earlier order. Count is at most BOARD_MAX_STEPS - 1, so at
      // least one end step closes the list.
      for (size_t I = Out; I < BOARD_MAX_STEPS; I++) {
        H.Step[I] = BoardStepEnd;
      }
    }
    break;
  }
  case EditRomRequest: {
    H.RomRequestCount = In.U8() % (BOARD_MAX_ROM_REQUESTS + 1);
    for (uint32_t I = 0; I < H.RomRequestCount; I++) {
      uint8_t How = In.U8();
      H.RomRequest[I].PciAddress =
          (How & 1) ? In.U32() : BoardBuilder::RomRequestAddress(In.U8() % 4, In.U8() % 32, In.U8() % 8);
      H.RomRequest[I].RequestFlags = In.U8();
    }
    break;
  }
  case EditCpu: {
    uint8_t What = In.U8();
    if (What & 1) {
      uint8_t *Tsc = (uint8_t *)&H.TscRecord;
      WriteBytes(In, Tsc, sizeof(H.TscRecord), In.U8() % sizeof(H.TscRecord), In.U8() % 8 + 1);
    } else if (What & 2) {
      uint32_t I = In.U8() % (H.CpuidCount + 1);
      // When the array is full the count stays as it is, the index still equals it, and the check
      // below drops the edit.
      if (I == H.CpuidCount && H.CpuidCount < BOARD_MAX_CPUID) {
        H.CpuidCount++;
      }
      if (I < H.CpuidCount) {
        const uint32_t LEAVES[] = {0x80000001, 0x80000007, 0, 1};
        H.Cpuid[I] = {LEAVES[In.U8() % 4], In.U32(), In.U32(), In.U32(), In.U32()};
      }
    } else {
      uint32_t I = In.U8() % (H.MsrCount + 1);
      if (I == H.MsrCount && H.MsrCount < BOARD_MAX_MSR) {
        H.MsrCount++;
      }
      if (I < H.MsrCount) {
        // Covers the ten registers 0xC0010063 to 0xC001006C.
        H.Msr[I] = {0xC0010063 + In.U8() % 10, 0, In.U64()};
      }
    }
    break;
  }
  case EditTableSize: {
    // The low two bits choose the action: 0 removes a table, 1 takes one the driver asks for, 2
    // and 3 take one already there. The next two bits choose the new size. A board with no tables
    // goes to the second action whatever the bits say, as there is nothing to remove or index.
    uint8_t How = In.U8();
    if ((How & 3) == 0 && !Board.Tables.empty()) {
      // Removed: the platform has no such table.
      uint32_t Index = In.U8() % Board.Tables.size();
      Board.Tables.erase(Board.Tables.begin() + Index);
      // Moves the header entries down as the erase did for the bytes, so each signature stays with
      // its own contents.
      for (uint32_t I = Index; I + 1 < H.TableCount; I++) {
        H.Table[I] = H.Table[I + 1];
      }
      H.TableCount--;
      break;
    }
    std::vector<uint8_t> *T = nullptr;
    uint32_t Signature = 0;
    if ((How & 3) == 1 || Board.Tables.empty()) {
      // Added: one the driver asks for, if the board lacks it.
      const uint32_t KNOWN[] = {DISPLAY_CONFIG_TABLE_SIGNATURE, DISPLAY_DEVICE_TABLE_SIGNATURE,
                                POWER_STEP_TABLE_SIGNATURE,     SSID_DEVICE_TABLE_SIGNATURE,
                                SSID_INHERIT_TABLE_SIGNATURE,   PCIE_PORT_TABLE_SIGNATURE,
                                PCIE_PORT_TABLE_EX_SIGNATURE};
      Signature = KNOWN[In.U8() % (sizeof(KNOWN) / sizeof(KNOWN[0]))];
      for (uint32_t I = 0; I < H.TableCount; I++) {
        if (H.Table[I].Signature == Signature) {
          // A table that is already there is resized instead of being added under the same
          // signature.
          T = &Board.Tables[I];
        }
      }
      if (T == nullptr) {
        if (H.TableCount == BOARD_MAX_TABLES) {
          break;
        }
        H.Table[H.TableCount] = {};
        H.Table[H.TableCount++].Signature = Signature;
        Board.Tables.emplace_back();
        // Taken after the append, which may move the elements and leave an earlier pointer
        // dangling.
        T = &Board.Tables.back();
      }
    } else {
      uint32_t Index = In.U8() % Board.Tables.size();
      T = &Board.Tables[Index];
      Signature = H.Table[Index].Signature;
    }
    size_t Layout = 0;
    // Stays 0 for the port tables, which have no fixed layout; the sizes below must therefore not
    // divide by it.
    for (const TableCapacity &C : CAPACITIES) {
      Layout = C.Signature == Signature ? C.Size : Layout;
    }
    // Any size: none, a little short of the layout, the layout, or anything up to 2 KiB.
    uint16_t Pick = In.U16();
    // The third choice runs from 0 to Layout - 1: for a layout of 100 and a Pick of 250 it is 100
    // - 1 - 50 = 49.
    const size_t SIZES[] = {0, Layout, Layout > 0 ? Layout - 1 - Pick % Layout : 0, (size_t)(Pick % 2048)};
    // Shrinking keeps the leading bytes; growing fills the added ones with the byte read here.
    T->resize(SIZES[(How >> 2) % 4], In.U8());
    break;
  }
  case EditFault: {
    if (Board.Faults.size() == MAX_FAULTS) {
      Board.Faults.erase(Board.Faults.begin());
    }
    const FailingService &F = FailingServices()[In.U8() % FailingServices().size()];
    // The call number runs from 1 to 8, so the first call can fail but there is no call number 0.
    Board.Faults.push_back({F.Service, (unsigned)(In.U8() % 8 + 1), F.Status});
    break;
  }
  // The remainder above never gives this value; the case lets the switch name each enumerator.
  case EditKinds:
    break;
  }
}

} // namespace

// Expects a well-formed image, as the base boards are: neither its length nor the blob ranges are
// checked here. Blob offsets count from the end of the header, not from the start of the image.
EditableBoard EditableBoard::FromImage(const std::vector<uint8_t> &Image) {
  EditableBoard Board;
  std::memcpy(&Board.Header, Image.data(), sizeof(BOARD_IMAGE));
  const uint8_t *Arena = Image.data() + sizeof(BOARD_IMAGE);
  for (uint32_t I = 0; I < Board.Header.TableCount; I++) {
    const BOARD_BLOB &Blob = Board.Header.Table[I].Data;
    Board.Tables.emplace_back(Arena + Blob.Offset, Arena + Blob.Offset + Blob.Size);
  }
  for (uint32_t I = 0; I < Board.Header.FunctionCount; I++) {
    const BOARD_BLOB &Blob = Board.Header.Function[I].Rom;
    Board.Roms.emplace_back(Arena + Blob.Offset, Arena + Blob.Offset + Blob.Size);
  }
  return Board;
}

// Lays the blobs out afresh, because edits change sizes and leave the header's old offsets stale.
// It works on a copy of the header, and an empty table or ROM gets a zeroed blob. Faults are not
// part of the image, so a caller passes them to BootAndCheck separately.
std::vector<uint8_t> EditableBoard::Image() const {
  BOARD_IMAGE H = Header;
  BoardImageWriter Writer;
  for (uint32_t I = 0; I < H.TableCount; I++) {
    H.Table[I].Data = Tables[I].empty() ? BOARD_BLOB{} : Writer.Place(Tables[I]);
  }
  for (uint32_t I = 0; I < H.FunctionCount; I++) {
    H.Function[I].Rom = Roms[I].empty() ? BOARD_BLOB{} : Writer.Place(Roms[I]);
  }
  return Writer.Image(H);
}

namespace {

// The abort is what makes libFuzzer count the input as a crash and save it.
[[noreturn]] void Finding(const char *Target, const std::string &What) {
  std::fprintf(stderr, "%s finding: %s\n", Target, What.c_str());
  std::abort();
}

// The blocks the driver keeps for the whole boot.
bool Kept(const PoolBlock &Block) {
  // Blocks are known only by memory type and size, so another block matching both would pass here.
  // BootAndCheck limits that by accepting each such pair once.
  return (Block.MemoryType == EfiRuntimeServicesData &&
          (Block.Size == sizeof(DISPLAY_FEATURE_CONTEXT) || Block.Size == sizeof(TSC_FREQUENCY_RECORD))) ||
         (Block.MemoryType == EfiBootServicesData && Block.Size == sizeof(DISPLAY_ROM_RECORD));
}

bool Listed(uint32_t Signature, const uint32_t *List, size_t Count) {
  for (size_t I = 0; I < Count; I++) {
    if (List[I] == Signature) {
      return true;
    }
  }
  return false;
}

// Whether a reach past a region is the platform's breach: the board gave less than the
// driver may read. A reach past a table as long as its layout, or past a ROM whose
// reported size the image holds, is the driver's own fault.
bool PlatformBreach(const BOARD_IMAGE &H, const BoundaryFault &Reach) {
  // A negative index means the reach was not past a region of that sort. When both are negative
  // the answer is false, and the failure becomes a finding.
  if (Reach.Table >= 0) {
    uint32_t Signature = H.Table[Reach.Table].Signature;
    // With no length given anywhere, running off the end means the last mark was not met, which is
    // the platform's fault at any size.
    if (Listed(Signature, MARKED_TABLES, sizeof(MARKED_TABLES) / sizeof(MARKED_TABLES[0]))) {
      return true;
    }
    for (const TableCapacity &C : CAPACITIES) {
      if (C.Signature == Signature) {
        // Strictly less: a table exactly as long as its layout was given in full, so a reach past
        // it is the driver's.
        return Reach.Size < C.Size;
      }
    }
    return false;
  }
  if (Reach.Function >= 0) {
    const BOARD_PCI_FUNCTION &F = H.Function[Reach.Function];
    return F.RomSizeReported > F.Rom.Size;
  }
  return false;
}

// Whether every fixed-size table is as long as its layout and every ROM holds what its
// PCI I/O instance reports: the boards the report's explanation is made for.
bool WithinContract(const BOARD_IMAGE &H) {
  // Port tables are not judged here, since a missing last mark cannot be told from their size. For
  // ROMs, reporting less than the image holds is within the contract.
  for (uint32_t I = 0; I < H.TableCount; I++) {
    for (const TableCapacity &C : CAPACITIES) {
      if (C.Signature == H.Table[I].Signature && H.Table[I].Data.Size < C.Size) {
        return false;
      }
    }
  }
  for (uint32_t I = 0; I < H.FunctionCount; I++) {
    if (H.Function[I].RomSizeReported > H.Function[I].Rom.Size) {
      return false;
    }
  }
  return true;
}

} // namespace

void BootAndCheck(const std::vector<uint8_t> &Image, const std::vector<Fault> &Faults, const char *Target) {
  HostOptions Options;
  Options.Faults = Faults;
  HostWorld World(Image, Options);
  if (!World.Valid()) {
    // Edits are meant to keep the image well formed, so a refusal points at the edits or the
    // writer, not at the driver.
    Finding(Target, "an edited board is not well formed");
  }
  World.RunSequence();
  // Checked before the failure, so that a boot excused by a platform breach still has its misuse
  // reported.
  if (!World.Core().Misuse().empty()) {
    Finding(Target, "misuse: " + World.Core().Misuse().front());
  }
  const std::string &Failure = World.Failure();
  static const bool Verbose = std::getenv("DF_FUZZ_VERBOSE") != nullptr;
  if (Verbose) {
    std::fprintf(stderr, "%s: %s\n", Target, Failure.empty() ? "boot ended" : Failure.c_str());
  }
  if (!Failure.empty()) {
    // A failure is excused only if a reach past a region was recorded and that reach is the
    // platform's breach; any other failure is a finding.
    if (!World.Boundary().Happened || !PlatformBreach(*World.Image(), World.Boundary())) {
      Finding(Target, Failure);
    }
    return; // abandoned mid-boot: what is still allocated says nothing
  }
  bool FreeFailed = false;
  for (const Fault &F : Faults) {
    FreeFailed = FreeFailed || F.Service == "FreePool";
  }
  if (FreeFailed) {
    return; // a block whose release failed stays, as it would in firmware
  }
  BootOutcome Out = World.Outcome();
  std::map<std::pair<uint32_t, uint64_t>, int> Seen;
  for (const PoolBlock &Block : Out.PoolLive) {
    // The count rises only for blocks the driver may keep, and a second block of the same type and
    // size is a leak: one TSC record passes, two do not.
    if (!Kept(Block) || ++Seen[std::make_pair(Block.MemoryType, Block.Size)] > 1) {
      Finding(Target, "pool kept: " + std::to_string(Block.Size) + " bytes of type " +
                          std::to_string(Block.MemoryType));
    }
  }
  // The report's explanation of the boot must predict what the driver did. It explains a
  // board within the contract whose services answer; for the others (a short table the
  // driver happened not to overrun, failures injected) only the rules above judge.
  if (!Faults.empty() || !WithinContract(*World.Image())) {
    return;
  }
  // Finding does not return, so only the first mismatch is reported.
  for (const std::string &Difference : Explain(Out).Mismatches) {
    Finding(Target, "the explanation disagrees with the driver: " + Difference);
  }
}

const std::vector<std::vector<uint8_t>> &BaseBoards() {
  return TheBases().Images;
}
const std::vector<std::string> &BaseBoardNames() {
  return TheBases().Names;
}

EditableBoard BoardFromInput(const uint8_t *Data, size_t Size) {
  ByteReader In(Data, Size);
  const std::vector<std::vector<uint8_t>> &All = BaseBoards();
  // An empty input reads 0 here and boots the built-in default board unedited. FromImage copies
  // the bytes, so edits leave the shared base boards as they were.
  EditableBoard Board = EditableBoard::FromImage(All[In.U8() % All.size()]);
  // The cap bounds the work for long inputs. The last edit may run out of bytes partway; it then
  // finishes with zeros.
  for (unsigned Edits = 0; !In.Empty() && Edits < 256; Edits++) {
    ApplyEdit(Board, In);
  }
  return Board;
}

} // namespace df::fuzz
