// SPDX-License-Identifier: BSD-2-Clause-Patent
// The report: everything one boot yielded, as lines on the serial port that the host
// turns back into a boot outcome. Each line is `DF:<kind>:<fields>`, fields in hex
// (texts as hex of their bytes), so no field can contain the separator:
//
//   DF:BEGIN:<version>                      DF:END
//   DF:U:<key>:<value>                      a number
//   DF:X:<key>:<text>                       a text
//   DF:BLOB:<key>:<size>:<base>             a byte block; <base> says what the bytes
//   DF:D:<key>:<offset>:<bytes>             not sent are: Z zero, F<xx> that byte,
//                                           B the board image the host wrote
//   DF:STEP:<index>:<step>:<platform flags>:<context published>:<scan flags>
//   DF:T:<record>                           one BOARD_TRACE_ENTRY, Caller and OuterCaller relative
//                                           to the driver image (bit 63: outside it)
//   DF:SVC:<service>:<status>:<detail>      DF:MSG:<text>
//   DF:POOL:<memory type>:<size>:<what>     DF:HOOK:<index>:<result>:<image>
//   DF:SSDTREC:<index>:<OEM table ID>:<length>:<published>:<status>:<names>:<patches dropped>:<error>
//   DF:SSDTCTX:<index>:<context>            the patch context record <index> was given
//   DF:PATCH:<index>:<offset>:<before>:<after>
//   DF:SSDT:<index>:<status>                record <index>'s table as given to the ACPI
//                                           table protocol, and what that returned
//   DF:ACPI:<index>                         an SSDT that the XSDT lists after the boot
#include "Dump.h"
#include "Protocols.h"
#include "Services.h"
#include "Text.h"

namespace {

// Sends what gHarness has gathered out over the serial port. DumpReport sets the order: the plain
// values that exist even after an early failure come first, and the sections that read the board
// or its image follow only when both pointers are set. Section functions turn records into lines,
// with Blob and PutTextHex sharing PutHex for their bytes. Configuration tables are looked up
// while the report is written, so the TSC and ACPI sections show what is registered at that
// moment. Lines about one SSDT record repeat its index, which ties them together.
HARNESS &H = gHarness;

constexpr UINT32 DUMP_VERSION = 1;
// Both the size of PutHex's buffer and the step in which Blob compares, so one changed byte in a
// block costs a whole line of up to 128 hex digits.
constexpr UINTN DUMP_BYTES_PER_LINE = 64;
// Or-ed into an absolute address, so such a caller cannot be mistaken for an offset into the
// driver.
constexpr UINT64 CALLER_OUTSIDE_DRIVER = 0x8000000000000000ULL;
constexpr UINT32 ACPI_SSDT_SIGNATURE = Signature32("SSDT");

enum DUMP_BASE : UINT8 { BaseZero, BaseFill, BaseBoard };

// Gathers digits in a buffer that holds 64 bytes' worth and flushes it when full, high digit
// first: 0x3f becomes "3f". The buffer carries no terminator, so its length always goes along with
// it.
VOID PutHex(const VOID *Data, UINTN Length) {
  constexpr const CHAR8 *Digits = "0123456789abcdef";
  const UINT8 *Bytes = (const UINT8 *)Data;
  CHAR8 Chunk[2 * DUMP_BYTES_PER_LINE];
  UINTN Used = 0;
  for (UINTN I = 0; I < Length; I++) {
    Chunk[Used++] = Digits[Bytes[I] >> 4];
    Chunk[Used++] = Digits[Bytes[I] & 0xF];
    if (Used == sizeof(Chunk)) {
      SerialWrite(Chunk, Used);
      Used = 0;
    }
  }
  // Sends the remainder. After an exact multiple of 64 bytes, or for empty input, Used is 0 here.
  SerialWrite(Chunk, Used);
}

// A null text counts as empty: Length stays 0 and PutHex then never reads through the pointer.
VOID PutTextHex(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text != NULL && Text[Length] != 0) {
    Length++;
  }
  PutHex(Text, Length);
}

VOID Number(const CHAR8 *Key, UINT64 Value) {
  SerialPrint("DF:U:%a:%lx\r\n", Key, Value);
}

VOID Text(const CHAR8 *Key, const CHAR8 *Value) {
  SerialPrint("DF:X:%a:", Key);
  PutTextHex(Value);
  SerialText("\r\n");
}

// A block, sending only the lines that differ from what the host can rebuild itself.
VOID Blob(const CHAR8 *Key, const UINT8 *Data, UINTN Size, DUMP_BASE Base, UINT8 Fill = 0,
          const UINT8 *Board = NULL) {
  // The header goes out even when no data line follows, because it alone carries the size and the
  // base from which an unchanged block is rebuilt.
  if (Base == BaseFill) {
    SerialPrint("DF:BLOB:%a:%lx:F%02x\r\n", Key, (UINT64)Size, Fill);
  } else {
    SerialPrint("DF:BLOB:%a:%lx:%a\r\n", Key, (UINT64)Size, Base == BaseBoard ? "B" : "Z");
  }
  for (UINTN Offset = 0; Offset < Size; Offset += DUMP_BYTES_PER_LINE) {
    // The last line may be short: a block of 100 bytes is compared as 64 bytes at offset 0 and 36
    // at offset 64.
    UINTN Length = Size - Offset < DUMP_BYTES_PER_LINE ? Size - Offset : DUMP_BYTES_PER_LINE;
    BOOLEAN Same = TRUE;
    for (UINTN I = 0; I < Length && Same; I++) {
      // With BaseBoard the comparison is against the same offset in Board, which must therefore be
      // non-null and at least Size bytes long. The other two bases never touch Board.
      UINT8 Known = Base == BaseZero ? 0 : Base == BaseFill ? Fill : Board[Offset + I];
      Same = Data[Offset + I] == Known;
    }
    if (Same) {
      continue;
    }
    SerialPrint("DF:D:%a:%lx:", Key, (UINT64)Offset);
    PutHex(Data + Offset, Length);
    SerialText("\r\n");
  }
}

// The switch has no default; a value outside the enumerators falls through to "unknown".
// DumpReport prints protocol members by their Detail and does not come here for them.
const CHAR8 *ServiceName(HARNESS_SERVICE Service) {
  switch (Service) {
  case ServiceAllocatePool:
    return "AllocatePool";
  case ServiceFreePool:
    return "FreePool";
  case ServiceCreateEvent:
    return "CreateEvent";
  case ServiceCreateEventEx:
    return "CreateEventEx";
  case ServiceRegisterProtocolNotify:
    return "RegisterProtocolNotify";
  case ServiceInstallProtocolInterface:
    return "InstallProtocolInterface";
  case ServiceLocateProtocol:
    return "LocateProtocol";
  case ServiceLocateHandleBuffer:
    return "LocateHandleBuffer";
  case ServiceHandleProtocol:
    return "HandleProtocol";
  case ServiceInstallConfigurationTable:
    return "InstallConfigurationTable";
  case ServiceSignalEvent:
    return "SignalEvent";
  case ServiceProtocolMember:
    return "protocol member";
  }
  return "unknown";
}

// Returns the first entry with this GUID, or NULL when there is none, so callers must test the
// result before reading the table.
VOID *FindConfigurationTable(const EFI_GUID &Guid) {
  for (UINTN I = 0; I < H.St->NumberOfTableEntries; I++) {
    if (GuidEqual(H.St->ConfigurationTable[I].VendorGuid, Guid)) {
      return H.St->ConfigurationTable[I].VendorTable;
    }
  }
  return NULL;
}

// What one of the driver's live pool blocks is, where the harness can tell.
const CHAR8 *PoolBlockName(const VOID *Buffer, const DISPLAY_FEATURE_CONTEXT *Context) {
  if (Context != NULL && Buffer == Context) {
    return "driver context";
  }
  // RomRecord can be NULL, and so can the lookup below. Without the check on Buffer, a block with
  // a null address would be given the name of a record that does not exist.
  if (Buffer != NULL && Buffer == H.Trigger.RomRecord) {
    return "ROM record";
  }
  if (Buffer != NULL && Buffer == FindConfigurationTable(gTscFrequencyTableGuid)) {
    return "TSC record";
  }
  return "";
}

VOID DumpTrace() {
  const BOARD *Board = H.Board;
  Number("TraceDropped", Board->TraceDropped);
  Number("StallMicroseconds", Board->StallMicroseconds);
  for (UINT32 I = 0; I < Board->TraceCount; I++) {
    // A copy, so that rebasing the addresses for the report leaves the board's own trace as it was
    // recorded.
    BOARD_TRACE_ENTRY Entry = Board->Trace[I];
    // With the driver at 0x7E000000, a caller at 0x7E001234 is sent as 0x1234. A caller elsewhere
    // keeps its full address and gets the marker bit.
    if (IsDriverAddress((const VOID *)(UINTN)Entry.Caller)) {
      Entry.Caller -= H.DriverBase;
    } else {
      Entry.Caller |= CALLER_OUTSIDE_DRIVER;
    }
    // Unlike Caller, an outer caller outside the driver is reduced to 0, and its address is not
    // sent.
    Entry.OuterCaller =
        IsDriverAddress((const VOID *)(UINTN)Entry.OuterCaller) ? Entry.OuterCaller - H.DriverBase : 0;
    SerialText("DF:T:");
    // The entry goes out as its raw bytes in memory, so a change to the layout of
    // BOARD_TRACE_ENTRY changes this line's format too.
    PutHex(&Entry, sizeof(Entry));
    SerialText("\r\n");
  }
}

VOID DumpAcpi() {
  const ACPI_RSDP *Rsdp = (const ACPI_RSDP *)FindConfigurationTable(gEfiAcpi20TableGuid);
  // The revision is tested before XsdtAddress is read, because an older RSDP ends before that
  // field.
  if (Rsdp == NULL || Rsdp->Revision < ACPI_RSDP_REVISION_XSDT || Rsdp->XsdtAddress == 0) {
    Number("AcpiXsdt", 0);
    return;
  }
  const ACPI_TABLE_HEADER *Xsdt = (const ACPI_TABLE_HEADER *)(UINTN)Rsdp->XsdtAddress;
  Number("AcpiXsdt", 1);
  // The XSDT is its header followed by 8-byte addresses. With the 36-byte header, a Length of 76
  // gives (76 - 36) / 8 = 5 entries.
  UINTN Entries = (Xsdt->Length - sizeof(ACPI_TABLE_HEADER)) / sizeof(UINT64);
  const UINT8 *EntryBytes = (const UINT8 *)Xsdt + sizeof(ACPI_TABLE_HEADER);
  // Counts the SSDTs found, not the XSDT positions, so the numbers sent have no gaps where other
  // tables are listed.
  UINTN Index = 0;
  for (UINTN I = 0; I < Entries; I++) {
    UINT64 Address = 0;
    for (UINTN B = 0; B < sizeof(UINT64); B++) {
      Address |= (UINT64)EntryBytes[I * sizeof(UINT64) + B] << (8 * B); // entries are not aligned
    }
    const ACPI_TABLE_HEADER *Table = (const ACPI_TABLE_HEADER *)(UINTN)Address;
    if (Table == NULL || Table->Signature != ACPI_SSDT_SIGNATURE) {
      continue;
    }
    CHAR8 Key[16];
    // The key spells the index in decimal while the DF:ACPI line uses hex: index 10 gives "Acpi10"
    // and "DF:ACPI:a". "Acpi", ten digits and the terminator take 15 of the 16 bytes.
    PrintText(Key, sizeof(Key), "Acpi%u", (UINT32)Index);
    SerialPrint("DF:ACPI:%x\r\n", (UINT32)Index);
    Blob(Key, (const UINT8 *)Table, Table->Length, BaseZero);
    Index++;
  }
}

// Every InstallSsdt call's record, with what it patched, and the tables handed to the
// ACPI table protocol.
VOID DumpSsdts() {
  const BOARD *Board = H.Board;
  Number("SsdtDropped", Board->SsdtDropped);
  for (UINT32 I = 0; I < Board->SsdtCount; I++) {
    const BOARD_SSDT_RECORD &R = Board->Ssdt[I];
    SerialPrint("DF:SSDTREC:%x:%lx:%x:%x:%lx:%x:%x:", I, R.OemTableId, R.Length, R.Published, R.Status,
                R.NameCount, R.PatchesDropped);
    PutTextHex(R.Error);
    SerialText("\r\n");
    if (R.ContextGiven != 0) {
      SerialPrint("DF:SSDTCTX:%x:", I);
      PutHex(&R.Context, sizeof(R.Context));
      SerialText("\r\n");
    }
    // PatchCount is held to the array's bound, so a larger count cannot lead the loop past the
    // stored patches.
    for (UINT32 P = 0; P < R.PatchCount && P < BOARD_SSDT_MAX_PATCHES; P++) {
      const BOARD_SSDT_PATCH &Patch = R.Patch[P];
      // At most BOARD_SSDT_PATCH_BYTES bytes are shown on each side; a longer patch appears by its
      // beginning, still at its true offset.
      UINT32 Length = Patch.Length < BOARD_SSDT_PATCH_BYTES ? Patch.Length : BOARD_SSDT_PATCH_BYTES;
      SerialPrint("DF:PATCH:%x:%x:", I, Patch.Offset);
      PutHex(Patch.Before, Length);
      SerialText(":");
      PutHex(Patch.After, Length);
      SerialText("\r\n");
    }
  }
  for (UINTN I = 0; I < H.PublishedCount; I++) {
    const HARNESS_PUBLISHED &P = H.Published[I];
    // P.Record, not the loop index, names the table, so this line and the blob key lead back to
    // the matching DF:SSDTREC.
    SerialPrint("DF:SSDT:%x:%lx\r\n", P.Record, P.Status);
    CHAR8 Key[16];
    PrintText(Key, sizeof(Key), "Ssdt%u", P.Record);
    // Without a copy of the table the status line still stands, and just the blob is left out.
    if (P.Table != NULL) {
      Blob(Key, P.Table, P.Length, BaseZero);
    }
  }
}

} // namespace

VOID DumpReport() {
  BOARD *Board = H.Board;
  BOARD_IMAGE *Image = H.Image;
  // The leading line break puts the marker at the start of a line, whatever was printed before it.
  SerialPrint("\r\nDF:BEGIN:%x\r\n", DUMP_VERSION);
  Number("Ran", H.Ran);
  if (H.Failure[0] != 0) {
    Text("Failure", H.Failure);
  }
  Number("EntryRan", H.EntryRan);
  Number("EntryStatus", H.EntryStatus);
  Number("SystemTableRevision", H.DriverRevision);
  Number("DriverBase", H.DriverBase);
  Number("DriverSize", H.DriverSize);
  // The sections below read through both pointers. When setup failed before they were set, the
  // report still closes properly, with the failure text and the driver values already sent.
  if (Board == NULL || Image == NULL) {
    SerialText("DF:END\r\n");
    return;
  }

  for (UINTN I = 0; I < H.SnapshotCount; I++) {
    const HARNESS_SNAPSHOT &S = H.Snapshot[I];
    SerialPrint("DF:STEP:%x:%x:%x:%x:%x\r\n", (UINT32)I, S.Step, S.PlatformFlags, S.ContextPublished,
                S.ScanFlags);
    CHAR8 Key[24];
    // The text around the number takes 16 characters and the terminator one, which leaves room for
    // seven digits in Key.
    PrintText(Key, sizeof(Key), "Step%u.DeviceTable", (UINT32)I);
    Blob(Key, S.DeviceTable, S.DeviceTableSize, BaseZero);
  }

  DumpTrace();

  Number("CallsDropped", H.CallsDropped);
  for (UINTN I = 0; I < H.CallCount; I++) {
    const HARNESS_CALL &Call = H.Call[I];
    // For a protocol member, Detail takes the place of the service name and the last field stays
    // empty.
    if (Call.Service == ServiceProtocolMember) {
      SerialPrint("DF:SVC:%a:%lx:", Call.Detail, Call.Status);
    } else {
      SerialPrint("DF:SVC:%a:%lx:", ServiceName(Call.Service), Call.Status);
      PutTextHex(Call.Detail);
    }
    SerialText("\r\n");
  }

  UINT32 Crc = 0;
  // The checksum covers the pristine copy, the same bytes BoardAfter is compared with below, so
  // the host can check that it holds the right base before applying the differences.
  H.Original.CalculateCrc32(H.Pristine, H.Pristine->TotalSize, &Crc);
  Number("BoardSize", H.Pristine->TotalSize);
  Number("BoardCrc", Crc);
  Blob("BoardAfter", (const UINT8 *)Image, Image->TotalSize, BaseBoard, 0, (const UINT8 *)H.Pristine);

  // Kept beyond its own blob, since the pool section below uses the pointer to recognise the
  // context's block.
  DISPLAY_FEATURE_CONTEXT *Context = FindDriverContext();
  if (Context != NULL) {
    Blob("Context", (const UINT8 *)Context, sizeof(*Context), BaseZero);
  }
  Number("RomRecordHandedOver", H.Trigger.RomRecord != NULL);
  if (H.Trigger.RomRecord != NULL) {
    Blob("RomRecord", (const UINT8 *)H.Trigger.RomRecord, sizeof(DISPLAY_ROM_RECORD), BaseZero);
  }
  for (UINTN I = 0; I < H.HookCount; I++) {
    SerialPrint("DF:HOOK:%x:%x:%lx\r\n", (UINT32)I, H.HookResult[I], H.HookImage[I]);
  }
  if (H.DataArea != NULL) {
    // The fill byte comes from the board image, so lines the boot left at that value are not sent.
    Blob("DataArea", (const UINT8 *)H.DataArea, sizeof(DISPLAY_DATA_AREA), BaseFill, Image->DataAreaFill);
  }
  DumpSsdts();

  Number("MessagesDropped", H.MessagesDropped);
  for (UINTN I = 0; I < H.MessageCount; I++) {
    SerialText("DF:MSG:");
    // Messages lie one after another in the arena. Each offset marks a start, and the text runs to
    // its zero byte.
    PutTextHex(&H.MessageArena[H.MessageOffset[I]]);
    SerialText("\r\n");
  }

  Number("PoolDropped", H.PoolDropped);
  for (UINTN I = 0; I < H.PoolCount; I++) {
    const HARNESS_POOL_BLOCK &Block = H.Pool[I];
    SerialPrint("DF:POOL:%x:%lx:", Block.MemoryType, Block.Size);
    PutTextHex(PoolBlockName(Block.Buffer, Context));
    SerialText("\r\n");
  }

  const TSC_FREQUENCY_RECORD *Tsc =
      (const TSC_FREQUENCY_RECORD *)FindConfigurationTable(gTscFrequencyTableGuid);
  Number("TscTablePresent", Tsc != NULL);
  if (Tsc != NULL) {
    Blob("TscTable", (const UINT8 *)Tsc, sizeof(*Tsc), BaseZero);
  }
  DumpAcpi();
  SerialText("DF:END\r\n");
}
