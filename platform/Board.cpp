// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform services of PLATFORM_TABLE_PROTOCOL, answered from a board image.
#include "Board.h"

#include "Bounds.h"
#include "Guids.h"

// Answers a driver's calls for PCI configuration, MMIO, GPIO, stalls, tables and names from a
// board image in memory, and leaves a trace of what was asked. BoardInitialize must succeed first:
// it checks the image, binds the board to it and fills the protocol with the functions here. A
// call then finds its board, looks up or changes the image, and adds a trace entry carrying the
// result and the caller's address. Members with a This pointer get the board from it; the MMIO,
// PostCode and CopyMemory members have none and use gBoard. PCI and MMIO writes change the image
// itself, so later reads see them.
BOARD *gBoard;
BOARD_OUTER_CALLER_HOOK gBoardOuterCallerHook;

namespace {

// The cast holds only because Protocol is the first member of BOARD and This is the protocol
// inside one. A member placed before Protocol, or a protocol copied elsewhere, would make every
// board field come from the wrong place.
BOARD *FromThis(PLATFORM_TABLE_PROTOCOL *This) {
  return (BOARD *)This;
}

// The driver's call site: its return address and the one a frame further out.
struct CALLER {
  UINT64 Caller;
  UINT64 OuterCaller;
};

// OuterCaller is 0 both when it was not asked for and when no hook is installed, so readers of the
// trace must take 0 as unknown.
CALLER CallerOf(void *ReturnAddress, BOOLEAN Outer) {
  UINT64 Inner = (UINT64)(UINTN)ReturnAddress;
  return CALLER{Inner, Outer && gBoardOuterCallerHook != NULL ? gBoardOuterCallerHook(Inner) : 0};
}

// Taken in the platform function the driver called, not in a helper of it. The walk one
// frame out costs a stack walk, so only the calls the report lists with their caller (what
// the driver did to the hardware) take it; reads and lookups keep the return address.
#define DRIVER_CALLER() CallerOf(__builtin_return_address(0), FALSE)
#define HARDWARE_CALLER() CallerOf(__builtin_return_address(0), TRUE)

// For calls with no PCI address. The entry starts zeroed, so Width, Bus, Device, Function and
// Register stay 0.
VOID Record(BOARD *Board, BOARD_TRACE_OP Op, CALLER Caller, UINT64 Address = 0, UINT64 Value = 0,
            UINT64 Extra = 0) {
  BOARD_TRACE_ENTRY Entry = {};
  Entry.Op = Op;
  Entry.Address = Address;
  Entry.Value = Value;
  Entry.Extra = Extra;
  Entry.Caller = Caller.Caller;
  Entry.OuterCaller = Caller.OuterCaller;
  BoardTrace(Board, Entry);
}

// The PCI counterpart of Record: the location goes into its own fields, and Address and Extra stay
// 0.
VOID RecordPci(BOARD *Board, BOARD_TRACE_OP Op, CALLER Caller, UINT8 Width, UINT8 Bus, UINT8 Device,
               UINT8 Function, UINT16 Register, UINT64 Value) {
  BOARD_TRACE_ENTRY Entry = {};
  Entry.Op = Op;
  Entry.Width = Width;
  Entry.Bus = Bus;
  Entry.Device = Device;
  Entry.Function = Function;
  Entry.Register = Register;
  Entry.Value = Value;
  Entry.Caller = Caller.Caller;
  Entry.OuterCaller = Caller.OuterCaller;
  BoardTrace(Board, Entry);
}

// ---- PCI configuration space ------------------------------------------------------------
// An absent function, or bytes past the 256-byte header space, read as all ones.
UINT64 ConfigRead(BOARD *Board, UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT8 Width) {
  BOARD_PCI_FUNCTION *Pci = BoardFindFunction(Board, Bus, Device, Function);
  UINT64 Value = 0;
  for (UINT8 I = 0; I < Width; I++) {
    // The offset is widened before the addition, so a register near 0xFFFF cannot wrap round to
    // the start of the space. Each byte is tested by itself, so a read may straddle the end: 4
    // bytes at 0xFE holding 34 12 give 0xFFFF1234.
    UINTN Offset = (UINTN)Register + I;
    UINT8 Byte = (Pci != NULL && Offset < BOARD_CONFIG_SPACE_SIZE) ? Pci->Config[Offset] : 0xFF;
    Value |= (UINT64)Byte << (8 * I);
  }
  return Value;
}

// Writes to an absent function go nowhere, as on a real bus.
VOID ConfigWrite(BOARD *Board, UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register, UINT8 Width,
                 UINT64 Value) {
  BOARD_PCI_FUNCTION *Pci = BoardFindFunction(Board, Bus, Device, Function);
  if (Pci == NULL) {
    return;
  }
  for (UINT8 I = 0; I < Width; I++) {
    UINTN Offset = (UINTN)Register + I;
    if (Offset < BOARD_CONFIG_SPACE_SIZE) {
      // Low byte first, matching ConfigRead: 0x11223344 written at 0x10 puts 0x44 at 0x10 and 0x11
      // at 0x13. Bytes past the end are dropped one by one while those inside are still stored.
      Pci->Config[Offset] = (UINT8)(Value >> (8 * I));
    }
  }
}

UINT8 EFIAPI PciRead8(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device, UINT8 Function,
                      UINT16 Register) {
  BOARD *Board = FromThis(This);
  UINT8 Value = (UINT8)ConfigRead(Board, Bus, Device, Function, Register, 1);
  RecordPci(Board, TracePciRead, DRIVER_CALLER(), 1, Bus, Device, Function, Register, Value);
  return Value;
}

UINT16 EFIAPI PciRead16(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device, UINT8 Function,
                        UINT16 Register) {
  BOARD *Board = FromThis(This);
  UINT16 Value = (UINT16)ConfigRead(Board, Bus, Device, Function, Register, 2);
  RecordPci(Board, TracePciRead, DRIVER_CALLER(), 2, Bus, Device, Function, Register, Value);
  return Value;
}

UINT32 EFIAPI PciRead32(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device, UINT8 Function,
                        UINT16 Register) {
  BOARD *Board = FromThis(This);
  UINT32 Value = (UINT32)ConfigRead(Board, Bus, Device, Function, Register, 4);
  RecordPci(Board, TracePciRead, DRIVER_CALLER(), 4, Bus, Device, Function, Register, Value);
  return Value;
}

VOID EFIAPI PciWrite8(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register,
                      UINT8 Value) {
  BOARD *Board = FromThis(This);
  ConfigWrite(Board, Bus, Device, Function, Register, 1, Value);
  // Recorded whether or not the function exists, so the trace shows what the driver attempted, not
  // what the image kept.
  RecordPci(Board, TracePciWrite, HARDWARE_CALLER(), 1, Bus, Device, Function, Register, Value);
}

VOID EFIAPI PciWrite32(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device, UINT8 Function,
                       UINT16 Register, UINT32 Value) {
  BOARD *Board = FromThis(This);
  ConfigWrite(Board, Bus, Device, Function, Register, 4, Value);
  RecordPci(Board, TracePciWrite, HARDWARE_CALLER(), 4, Bus, Device, Function, Register, Value);
}

// The AND and OR members record the mask in Value and the result in Extra.
VOID EFIAPI PciAnd8(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register,
                    UINT8 AndMask) {
  BOARD *Board = FromThis(This);
  // For an absent function the read gives 0xFF, so the recorded result equals the mask although
  // ConfigWrite stores nothing. For a present one, 0xA7 with mask 0xF0 gives 0xA0.
  UINT8 Result = (UINT8)(ConfigRead(Board, Bus, Device, Function, Register, 1) & AndMask);
  ConfigWrite(Board, Bus, Device, Function, Register, 1, Result);
  // Positional: the values follow the field order of BOARD_TRACE_ENTRY, with the zeros standing
  // for Reserved, Address and the two callers set below. Reordering that struct means changing
  // this line and its twin in PciOr8.
  BOARD_TRACE_ENTRY Entry = {TracePciAnd, 1, Bus, Device, Function, 0, Register, 0, AndMask, Result, 0, 0};
  CALLER Caller = HARDWARE_CALLER();
  Entry.Caller = Caller.Caller;
  Entry.OuterCaller = Caller.OuterCaller;
  BoardTrace(Board, Entry);
}

VOID EFIAPI PciOr8(PLATFORM_TABLE_PROTOCOL *This, UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register,
                   UINT8 OrMask) {
  BOARD *Board = FromThis(This);
  // An absent function reads 0xFF, so the recorded result is 0xFF whatever the mask.
  UINT8 Result = (UINT8)(ConfigRead(Board, Bus, Device, Function, Register, 1) | OrMask);
  ConfigWrite(Board, Bus, Device, Function, Register, 1, Result);
  BOARD_TRACE_ENTRY Entry = {TracePciOr, 1, Bus, Device, Function, 0, Register, 0, OrMask, Result, 0, 0};
  CALLER Caller = HARDWARE_CALLER();
  Entry.Caller = Caller.Caller;
  Entry.OuterCaller = Caller.OuterCaller;
  BoardTrace(Board, Entry);
}

// ---- MMIO ----------------------------------------------------------------------------------
constexpr UINT32 MAILBOX_READY = 0x80000000;
// What a load returns for an address the image does not list, the same all-ones answer an absent
// PCI function gives.
constexpr UINT32 MMIO_UNMAPPED = 0xFFFFFFFF;

// Only the exact address matches, so an access partway into a listed register counts as unmapped;
// with duplicates the first wins. An index is returned, not a pointer, because it also selects the
// register's entry in the board's MmioReadCount and MmioWriteCount.
INTN FindMmio(BOARD *Board, UINTN Address) {
  for (UINT32 I = 0; I < Board->Image->MmioCount; I++) {
    if (Board->Image->Mmio[I].Address == Address) {
      return (INTN)I;
    }
  }
  return -1;
}

// Not a pure read: each load of a mailbox with phases advances its read count and so can change
// the next answer. Call it once per driver access.
UINT32 MmioLoad(BOARD *Board, INTN Index) {
  if (Index < 0) {
    return MMIO_UNMAPPED;
  }
  BOARD_MMIO_REGISTER &Register = Board->Image->Mmio[Index];
  // A mailbox without phases answers its fixed Value, which MmioStore leaves alone. This test also
  // keeps PhaseCount - 1 below from wrapping.
  if (Register.Kind != BoardMmioMailbox || Register.PhaseCount == 0) {
    return Register.Value;
  }
  // The number of writes so far picks the phase, and the last one repeats. With two phases, no
  // write gives phase 0, one write phase 1, and five writes still phase 1.
  UINT32 PhaseIndex = Board->MmioWriteCount[Index];
  if (PhaseIndex >= Register.PhaseCount) {
    PhaseIndex = Register.PhaseCount - 1;
  }
  const BOARD_MMIO_PHASE &Phase = Register.Phase[PhaseIndex];
  // Counted before the comparison, so ReadsUntilReady is the number of reads that answer not
  // ready. With 2 and a Value of 5, the reads give 5, 5, then 0x80000005. Bit 31 of Value itself
  // is masked off, so only the count decides it.
  UINT32 ReadNumber = ++Board->MmioReadCount[Index];
  BOOLEAN Ready = Phase.ReadsUntilReady != 0xFFFFFFFF && ReadNumber > Phase.ReadsUntilReady;
  return (Phase.Value & ~MAILBOX_READY) | (Ready ? MAILBOX_READY : 0);
}

VOID MmioStore(BOARD *Board, INTN Index, UINT32 Value) {
  if (Index < 0) {
    return;
  }
  BOARD_MMIO_REGISTER &Register = Board->Image->Mmio[Index];
  // The value written to a mailbox is not kept in the register; it survives only in the trace.
  if (Register.Kind == BoardMmioMailbox) {
    // A request starts the next phase of the script.
    Board->MmioWriteCount[Index]++;
    // Reads are counted within a phase. Without the reset, polls made in the previous phase would
    // make the new one ready too early.
    Board->MmioReadCount[Index] = 0;
  } else {
    Register.Value = Value;
  }
}

UINT32 EFIAPI MmioRead32(UINTN Address) {
  INTN Index = FindMmio(gBoard, Address);
  UINT32 Value = MmioLoad(gBoard, Index);
  // Extra is 1 when the address is not in the image, which tells an unmapped read from a register
  // that really holds all ones.
  Record(gBoard, TraceMmioRead, HARDWARE_CALLER(), Address, Value, Index < 0);
  return Value;
}

VOID EFIAPI MmioWrite32(UINTN Address, UINT32 Value) {
  INTN Index = FindMmio(gBoard, Address);
  MmioStore(gBoard, Index, Value);
  Record(gBoard, TraceMmioWrite, HARDWARE_CALLER(), Address, Value, Index < 0);
}

VOID EFIAPI MmioAnd32(UINTN Address, UINT32 AndMask) {
  INTN Index = FindMmio(gBoard, Address);
  // On a mailbox this is one read and then one write, so it uses up a poll and starts the next
  // phase. The store must come after the load, since it resets the read count.
  UINT32 Result = MmioLoad(gBoard, Index) & AndMask;
  MmioStore(gBoard, Index, Result);
  Record(gBoard, TraceMmioAnd, HARDWARE_CALLER(), Address, AndMask, Result);
}

VOID EFIAPI MmioAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrValue) {
  INTN Index = FindMmio(gBoard, Address);
  UINT32 Result = (MmioLoad(gBoard, Index) & AndMask) | OrValue;
  MmioStore(gBoard, Index, Result);
  BOARD_TRACE_ENTRY Entry = {};
  Entry.Op = TraceMmioAndThenOr;
  Entry.Address = Address;
  // Two 32-bit operands share one field, OR value in the high half and AND mask in the low: OR 1
  // with mask 0xFFFFFFFE is recorded as 0x00000001FFFFFFFE. A register holding 0x10 then becomes
  // 0x11, which goes in Extra.
  Entry.Value = ((UINT64)OrValue << 32) | AndMask;
  Entry.Extra = Result;
  CALLER Caller = HARDWARE_CALLER();
  Entry.Caller = Caller.Caller;
  Entry.OuterCaller = Caller.OuterCaller;
  BoardTrace(gBoard, Entry);
}

// ---- Everything else ---------------------------------------------------------------------------
VOID EFIAPI PostCode(UINT32 Code) {
  Record(gBoard, TracePostCode, DRIVER_CALLER(), 0, Code);
}

VOID EFIAPI SetGpio(PLATFORM_TABLE_PROTOCOL *This, UINT32 Pin, UINT8 Value) {
  // No pin state is kept; the trace entry, with the pin in Address, is the whole effect.
  Record(FromThis(This), TraceSetGpio, HARDWARE_CALLER(), Pin, Value);
}

// Stall time is virtual: it is added up, never slept.
VOID EFIAPI Stall(PLATFORM_TABLE_PROTOCOL *This, UINT32 Microseconds) {
  BOARD *Board = FromThis(This);
  // The sum is 64 bits wide; 32 bits of microseconds would wrap after about 71 minutes.
  Board->StallMicroseconds += Microseconds;
  Record(Board, TraceStall, HARDWARE_CALLER(), 0, Microseconds);
}

UINT8 EFIAPI GetGpeNumber(PLATFORM_TABLE_PROTOCOL *This, UINT8 Source) {
  BOARD *Board = FromThis(This);
  // Source is 8 bits and the array has 256 entries, so every value is a valid index.
  UINT8 Gpe = Board->Image->GpeNumber[Source];
  Record(Board, TraceGetGpeNumber, DRIVER_CALLER(), Source, Gpe);
  return Gpe;
}

UINT32 EFIAPI GetAcpiDeviceName(PLATFORM_TABLE_PROTOCOL *This, UINT8 Device, UINT8 Function) {
  BOARD *Board = FromThis(This);
  // Stays 0 when the image names no such device and function; the first matching entry wins.
  UINT32 Name = 0;
  for (UINT32 I = 0; I < Board->Image->AcpiNameCount; I++) {
    const BOARD_ACPI_NAME &Entry = Board->Image->AcpiName[I];
    if (Entry.Device == Device && Entry.Function == Function) {
      Name = Entry.Name;
      break;
    }
  }
  BOARD_TRACE_ENTRY Trace = {};
  Trace.Op = TraceGetAcpiDeviceName;
  Trace.Device = Device;
  Trace.Function = Function;
  Trace.Value = Name;
  CALLER Caller = DRIVER_CALLER();
  Trace.Caller = Caller.Caller;
  Trace.OuterCaller = Caller.OuterCaller;
  BoardTrace(Board, Trace);
  return Name;
}

VOID *EFIAPI GetTable(PLATFORM_TABLE_PROTOCOL *This, UINT32 Signature) {
  BOARD *Board = FromThis(This);
  VOID *Table = NULL;
  for (UINT32 I = 0; I < Board->Image->TableCount; I++) {
    if (Board->Image->Table[I].Signature == Signature) {
      // Taken from TableAddress, not worked out from the arena, because the tables may have been
      // placed elsewhere after BoardInitialize. The trace gets only whether a table was found.
      Table = Board->TableAddress[I];
      break;
    }
  }
  Record(Board, TraceGetTable, DRIVER_CALLER(), Signature, Table != NULL);
  return Table;
}

VOID EFIAPI CopyMemory(VOID *Destination, const VOID *Source, UINTN Length) {
  // Must be set before the first byte moves and cleared after the last, so that a fault during the
  // copy can be charged to the driver function that asked, and a later one is not.
  gBoard->CopyCaller = (UINT64)(UINTN)__builtin_return_address(0);
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  // Overlapping ranges are allowed. Copying 4 bytes from 0x100 to 0x102 has to run from the end,
  // or the bytes at 0x102 and 0x103 would be overwritten before they were read.
  if (To < From) {
    for (UINTN I = 0; I < Length; I++) {
      To[I] = From[I];
    }
  } else {
    for (UINTN I = Length; I > 0; I--) {
      To[I - 1] = From[I - 1];
    }
  }
  gBoard->CopyCaller = 0;
  Record(gBoard, TraceCopyMemory, DRIVER_CALLER(), (UINT64)(UINTN)Destination, (UINT64)(UINTN)Source, Length);
}

BOOLEAN BlobFits(const BOARD_IMAGE *Image, const BOARD_BLOB &Blob) {
  return RangeInside(Blob.Offset, Blob.Size, Image->ArenaSize);
}

} // namespace

// Segment is not compared, and the first match wins. The pointer leads into the image, so changes
// made through it are seen by every later access.
BOARD_PCI_FUNCTION *BoardFindFunction(BOARD *Board, UINT8 Bus, UINT8 Device, UINT8 Function) {
  for (UINT32 I = 0; I < Board->Image->FunctionCount; I++) {
    BOARD_PCI_FUNCTION &Pci = Board->Image->Function[I];
    if (Pci.Bus == Bus && Pci.Device == Device && Pci.Function == Function) {
      return &Pci;
    }
  }
  return NULL;
}

// Found, which may be NULL, is what tells a PCD stored as 0 from one the image does not list.
UINT64 BoardPcdValue(const BOARD *Board, UINTN Token, BOOLEAN *Found) {
  for (UINT32 I = 0; I < Board->Image->PcdCount; I++) {
    if (Board->Image->Pcd[I].Token == Token) {
      if (Found != NULL) {
        *Found = TRUE;
      }
      return Board->Image->Pcd[I].Value;
    }
  }
  if (Found != NULL) {
    *Found = FALSE;
  }
  return 0;
}

// When the trace is full the earliest entries are kept and new ones are only counted, so a nonzero
// TraceDropped means the end of the run is missing.
VOID BoardTrace(BOARD *Board, const BOARD_TRACE_ENTRY &Entry) {
  if (Board->TraceCount < BOARD_TRACE_CAPACITY) {
    Board->Trace[Board->TraceCount++] = Entry;
  } else {
    Board->TraceDropped++;
  }
}

BOOLEAN BoardInitialize(BOARD *Board, BOARD_IMAGE *Image) {
  // The counts are checked because later loops trust them as bounds of the fixed arrays. The size
  // sum is done in 64 bits, so a huge ArenaSize cannot wrap round to match TotalSize. The caller
  // must supply TotalSize bytes of memory.
  if (Image->Magic != BOARD_IMAGE_MAGIC || Image->Version != BOARD_IMAGE_VERSION ||
      (UINT64)sizeof(BOARD_IMAGE) + Image->ArenaSize != Image->TotalSize ||
      Image->FunctionCount > BOARD_MAX_FUNCTIONS || Image->MmioCount > BOARD_MAX_MMIO ||
      Image->TableCount > BOARD_MAX_TABLES || Image->PcdCount > BOARD_MAX_PCDS ||
      Image->AcpiNameCount > BOARD_MAX_ACPI_NAMES || Image->CpuidCount > BOARD_MAX_CPUID ||
      Image->MsrCount > BOARD_MAX_MSR || Image->RomRequestCount > BOARD_MAX_ROM_REQUESTS) {
    return FALSE;
  }
  for (UINT32 I = 0; I < Image->TableCount; I++) {
    if (!BlobFits(Image, Image->Table[I].Data)) {
      return FALSE;
    }
  }
  for (UINT32 I = 0; I < Image->FunctionCount; I++) {
    if (!BlobFits(Image, Image->Function[I].Rom)) {
      return FALSE;
    }
  }
  for (UINT32 I = 0; I < Image->MmioCount; I++) {
    // MmioLoad indexes Phase with up to PhaseCount - 1, relying on this check.
    if (Image->Mmio[I].PhaseCount > BOARD_MAX_MMIO_PHASES) {
      return FALSE;
    }
  }

  // The trace, the SSDT records and the working copies are a quarter of a megabyte and
  // are only read up to their counts, so only the rest is cleared on every boot.
  UINT8 *Head = (UINT8 *)Board;
  // Clears every field declared before Trace, including the counters, SsdtTemplates, FindSsdt,
  // PublishSsdt and World, so those must be set after this call. A new field that has to start at
  // zero belongs before Trace, or needs its own line below.
  for (UINTN I = 0; I < offsetof(BOARD, Trace); I++) {
    Head[I] = 0;
  }
  // These two counts lie behind Trace, out of the loop's reach.
  Board->SsdtCount = 0;
  Board->SsdtDropped = 0;
  Board->Image = Image;
  for (UINT32 I = 0; I < Image->TableCount; I++) {
    Board->TableAddress[I] = BoardArena(Image) + Image->Table[I].Data.Offset;
  }
  for (UINT32 I = 0; I < Image->FunctionCount; I++) {
    const BOARD_BLOB &Rom = Image->Function[I].Rom;
    // Kept in the same order as Image->Function, since BoardPciIoInitialize finds a ROM by the
    // function's index. An absent ROM must be NULL, as its Offset alone would still give an
    // address.
    Board->RomAddress[I] = Rom.Size != 0 ? BoardArena(Image) + Rom.Offset : NULL;
  }

  PLATFORM_TABLE_PROTOCOL &P = Board->Protocol;
  // The main table is not copied: the driver gets a pointer into the image, which therefore has to
  // outlive the board's use.
  P.MainTable =
      (Image->Protocols & BOARD_NO_MAIN_TABLE) != 0 ? NULL : (PLATFORM_MAIN_TABLE *)Image->MainTable;
  P.MmioRead32 = MmioRead32;
  P.MmioWrite32 = MmioWrite32;
  P.MmioAnd32 = MmioAnd32;
  P.MmioAndThenOr32 = MmioAndThenOr32;
  P.PciRead8 = PciRead8;
  P.PciRead16 = PciRead16;
  P.PciRead32 = PciRead32;
  P.PciWrite8 = PciWrite8;
  P.PciWrite32 = PciWrite32;
  P.PciAnd8 = PciAnd8;
  P.PciOr8 = PciOr8;
  P.PostCode = PostCode;
  P.SetGpio = SetGpio;
  P.Stall = Stall;
  P.GetGpeNumber = GetGpeNumber;
  P.GetAcpiDeviceName = GetAcpiDeviceName;
  P.GetTable = GetTable;
  P.CopyMemory = CopyMemory;
  P.InstallSsdt = BoardInstallSsdt;
  P.OptionRomHook = NULL;
  // Reached only after every check has passed, so a rejected image leaves both the board and
  // gBoard as they were. Initializing a second board moves the members without This over to it.
  gBoard = Board;
  return TRUE;
}
