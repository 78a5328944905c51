// SPDX-License-Identifier: BSD-2-Clause-Patent
// InstallSsdt of the board model: the display SSDT templates are a pack of compiled
// tables; the one asked for is copied, walked with the caller's patch callback, given a
// fresh checksum and handed to the world's PublishSsdt. Every call leaves a record of
// what it changed, or of why it published nothing.
#include "Aml.h"
#include "Board.h"
#include "Guids.h"

namespace {

VOID CopyText(CHAR8 *Destination, UINTN Capacity, const CHAR8 *Text) {
  UINTN I = 0;
  for (; Text != nullptr && Text[I] != 0 && I + 1 < Capacity; I++) {
    Destination[I] = Text[I];
  }
  Destination[I] = 0;
}

VOID CopyBytes(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  for (UINTN I = 0; I < Length; I++) {
    Destination[I] = Source[I];
  }
}

struct SSDT_WALK {
  BOARD *Board;
  BOARD_SSDT_RECORD *Record; // NULL when the record array is full
  SSDT_PATCH_CALLBACK Callback;
  SSDT_PATCH_CONTEXT *Context;
  UINTN Window; // the table and the slack after it
};

VOID AddPatch(BOARD_SSDT_RECORD *Record, UINT32 Offset, UINT32 Length, const UINT8 *Before,
              const UINT8 *After) {
  if (Record->PatchCount == BOARD_SSDT_MAX_PATCHES) {
    Record->PatchesDropped++;
    return;
  }
  BOARD_SSDT_PATCH &Patch = Record->Patch[Record->PatchCount++];
  Patch.Offset = Offset;
  Patch.Length = Length;
  CopyBytes(Patch.Before, Before, Length);
  CopyBytes(Patch.After, After, Length);
}

// Compares the bytes a callback may touch for one name (Name[-1] to Name[31]) with their
// copy from before the call and records the run from the first to the last one it
// changed (one rename or one value, as a callback acts on one name), then brings the
// copy up to date. Changes anywhere else are caught once, when the walk is over.
VOID RecordChanges(SSDT_WALK &Walk, UINTN NameOffset) {
  UINT8 *Now = Walk.Board->SsdtScratch;
  UINT8 *Was = Walk.Board->SsdtShadow;
  UINTN First = NameOffset > 0 ? NameOffset - 1 : 0;
  UINTN End =
      NameOffset + BOARD_SSDT_NAME_SLACK < Walk.Window ? NameOffset + BOARD_SSDT_NAME_SLACK : Walk.Window;
  while (First < End && Now[First] == Was[First]) {
    First++;
  }
  if (First == End) {
    return;
  }
  while (Now[End - 1] == Was[End - 1]) {
    End--;
  }
  for (UINTN Start = First; Start < End; Start += BOARD_SSDT_PATCH_BYTES) {
    UINTN Length = End - Start < BOARD_SSDT_PATCH_BYTES ? End - Start : BOARD_SSDT_PATCH_BYTES;
    if (Walk.Record != nullptr) {
      AddPatch(Walk.Record, (UINT32)Start, (UINT32)Length, Was + Start, Now + Start);
    }
  }
  CopyBytes(Was + First, Now + First, End - First);
}

// A byte that differs from the copy was written outside the bytes of the name the
// callback was called for.
bool WrittenOutsideNames(const BOARD *Board, UINTN Window) {
  for (UINTN I = 0; I < Window; I++) {
    if (Board->SsdtScratch[I] != Board->SsdtShadow[I]) {
      return true;
    }
  }
  return false;
}

VOID VisitName(VOID *VisitorContext, UINT8 *Segment, const AML_NAME_INFO *Info) {
  SSDT_WALK &Walk = *(SSDT_WALK *)VisitorContext;
  Walk.Callback(nullptr, Segment, Walk.Context);
  if (Walk.Record != nullptr) {
    Walk.Record->NameCount++;
  }
  RecordChanges(Walk, (UINTN)(Segment - Walk.Board->SsdtScratch));
}

bool SlackTouched(const BOARD *Board, UINTN Length) {
  for (UINTN I = Length; I < Length + BOARD_SSDT_NAME_SLACK; I++) {
    if (Board->SsdtScratch[I] != 0) {
      return true;
    }
  }
  return false;
}

EFI_STATUS Finish(BOARD *Board, BOARD_SSDT_RECORD *Record, UINT64 OemTableId, UINTN Length, EFI_STATUS Status,
                  const CHAR8 *Error, UINT64 Caller) {
  if (Record != nullptr) {
    Record->Status = Status;
    CopyText(Record->Error, BOARD_SSDT_ERROR_SIZE, Error);
  }
  BOARD_TRACE_ENTRY Entry = {};
  Entry.Op = TraceInstallSsdt;
  Entry.Address = OemTableId;
  Entry.Value = Status;
  Entry.Extra = Length;
  Entry.Caller = Caller;
  BoardTrace(Board, Entry);
  return Status;
}

} // namespace

EFI_STATUS EFIAPI BoardInstallSsdt(PLATFORM_TABLE_PROTOCOL *This, const EFI_GUID *FileGuid,
                                   const UINT64 *OemTableId, SSDT_PATCH_CALLBACK Callback,
                                   SSDT_PATCH_CONTEXT *Context) {
  UINT64 Caller = (UINT64)(UINTN)__builtin_return_address(0);
  BOARD *Board = (BOARD *)This;
  UINT64 Id = OemTableId != nullptr ? *OemTableId : 0;

  BOARD_SSDT_RECORD *Record = nullptr;
  if (Board->SsdtCount < BOARD_MAX_PUBLISHED_SSDTS) {
    Record = &Board->Ssdt[Board->SsdtCount++];
    UINT8 *Zero = (UINT8 *)Record;
    for (UINTN I = 0; I < sizeof(*Record); I++) {
      Zero[I] = 0;
    }
    Record->OemTableId = Id;
    if (Context != nullptr) {
      Record->ContextGiven = 1;
      Record->Context = *Context;
    }
  } else {
    Board->SsdtDropped++;
  }

  if (FileGuid == nullptr || (Board->FindSsdt == nullptr && !GuidEqual(*FileGuid, gDisplaySsdtFileGuid))) {
    return Finish(Board, Record, Id, 0, EFI_NOT_FOUND, "no such firmware file", Caller);
  }
  if (OemTableId == nullptr || Callback == nullptr) {
    return Finish(Board, Record, Id, 0, EFI_INVALID_PARAMETER, "no OEM table ID or no callback", Caller);
  }
  UINTN Length = 0;
  const CHAR8 *Why = "no template with this OEM table ID";
  const UINT8 *Template = Board->FindSsdt != nullptr
                              ? Board->FindSsdt(Board, FileGuid, Id, &Length, &Why, Board->World)
                              : AmlFindTable(Board->SsdtTemplates, Board->SsdtTemplatesSize, Id, &Length);
  if (Template == nullptr) {
    return Finish(Board, Record, Id, 0, EFI_NOT_FOUND, Why, Caller);
  }
  if (Record != nullptr) {
    Record->Length = (UINT32)Length;
  }
  if (Length > BOARD_SSDT_SCRATCH_SIZE) {
    return Finish(Board, Record, Id, Length, EFI_BUFFER_TOO_SMALL, "template larger than the scratch buffer",
                  Caller);
  }

  // The slack after the table is zero, so a callback writing past the table shows.
  UINTN Window = Length + BOARD_SSDT_NAME_SLACK;
  for (UINTN I = 0; I < Window; I++) {
    Board->SsdtScratch[I] = I < Length ? Template[I] : 0;
    Board->SsdtShadow[I] = Board->SsdtScratch[I];
  }

  SSDT_WALK Walk{Board, Record, Callback, Context, Window};
  AML_WALK_RESULT Result;
  if (AmlWalkNames(Board->SsdtScratch, Length, VisitName, &Walk, &Result) != AmlSuccess) {
    return Finish(Board, Record, Id, Length, EFI_VOLUME_CORRUPTED, Result.Message, Caller);
  }
  if (WrittenOutsideNames(Board, Window)) {
    return Finish(Board, Record, Id, Length, EFI_VOLUME_CORRUPTED,
                  "a callback wrote outside the bytes of the name it was given", Caller);
  }
  if (SlackTouched(Board, Length)) {
    return Finish(Board, Record, Id, Length, EFI_VOLUME_CORRUPTED,
                  "a callback wrote past the end of the table", Caller);
  }
  AcpiFixChecksum(Board->SsdtScratch, Length);

  EFI_STATUS Status = EFI_SUCCESS;
  if (Board->PublishSsdt != nullptr) {
    Status = Board->PublishSsdt(Board, Board->SsdtScratch, Length, Board->World);
  }
  if (Record != nullptr) {
    Record->Published = Board->PublishSsdt != nullptr && !EFI_ERROR(Status) ? 1 : 0;
  }
  return Finish(Board, Record, Id, Length, Status, EFI_ERROR(Status) ? "the world refused the table" : "",
                Caller);
}
