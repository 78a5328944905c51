// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HostBoot.h"

#include <unwind.h>

#include <cstring>

// Runs one board image through its boot sequence around the driver and gathers what the driver did
// into a BootOutcome. The HostWorld constructor checks the image, builds the emulated core and the
// board model, sets the board's global hooks and installs the protocols the image asks for.
// RunStep then runs each step under the guard-page watch and ends it with a Snapshot, and Outcome
// copies the results out of the world. The hooks are plain functions that find their world or core
// through Current(), so a world has to be live while the driver runs.
extern const UINT8 gSsdtTemplates[];
extern const UINTN gSsdtTemplatesSize;

namespace df {

HostWorld *HostWorld::Active = nullptr;

namespace {

// ErrorLevel plays no part here: messages of every level are kept, in the order they are printed.
// With no world alive the text is dropped.
VOID EFIAPI HostDebugPrint(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Text[512];
  BoardFormat(Text, sizeof(Text), Format, Marker);
  if (HostWorld::Current() != nullptr) {
    HostWorld::Current()->AddMessage(Text);
  }
}

// The host's code has unwind tables: the frame after the driver's return address is the
// call into the function that made the platform call. The walk stops there: each frame
// further costs an unwind step, and the frames below the driver are the emulator's.
struct OUTER_WALK {
  // The return address to look for. Outer is the address found one frame further out, and stays 0
  // when the walk ends without it.
  UINT64 Inner;
  bool Seen;
  UINT64 Outer;
  int Left; // frames still to look at before the driver's is given up
};

// Called once per frame, innermost first. The frame whose address equals Inner sets Seen, and the
// next call stores its own address in Outer and stops. With frames A, B, C and Inner equal to B,
// Outer becomes C.
_Unwind_Reason_Code OuterWalkStep(struct _Unwind_Context *Context, void *Argument) {
  OUTER_WALK *Walk = (OUTER_WALK *)Argument;
  UINT64 Ip = (UINT64)_Unwind_GetIP(Context);
  if (Walk->Seen) {
    Walk->Outer = Ip;
    return _URC_END_OF_STACK;
  }
  Walk->Seen = Ip == Walk->Inner;
  // Any result but _URC_NO_REASON ends the walk. Starting from 16, the sixteenth frame brings Left
  // to 0, so Inner has to turn up within the first fifteen for the frame after it still to be
  // visited.
  return --Walk->Left > 0 ? _URC_NO_REASON : _URC_END_OF_STACK;
}

UINT64 HostOuterCaller(UINT64 ReturnAddress) {
  constexpr int PLATFORM_FRAMES = 16; // this walk, the hook, the platform function and its helpers
  OUTER_WALK Walk = {ReturnAddress, false, 0, PLATFORM_FRAMES};
  _Unwind_Backtrace(OuterWalkStep, &Walk);
  return Walk.Outer;
}

// PCI I/O calls go through the core's fault injection and trace like boot services.
EFI_STATUS HostCallHook(BOARD *Board, const CHAR8 *Service, const VOID *Caller) {
  // Without a core there is nothing to count or trace, and the call goes ahead as a success.
  Emulator *Core = Emulator::Current();
  if (Core == nullptr) {
    return EFI_SUCCESS;
  }
  // Counting comes first because it decides the status that is then recorded. With a fault on the
  // second "PciIo.Pci.Read", the first call returns EFI_SUCCESS and the second the injected
  // status, and both appear in the trace.
  EFI_STATUS Status = Core->CountCall(Service);
  Core->Record(Service, "", Status);
  return Status;
}

// The stand-ins' misuses go where the core keeps its own.
VOID HostMisuse(BOARD *Board, const CHAR8 *What) {
  if (Emulator *Core = Emulator::Current()) {
    Core->NoteMisuse(What);
  }
}

// The driver is a binary module: a platform build numbers its local tokens in its own
// order, so a read by local token number would get another PCD. The host world's PCD
// protocol is the board's with these members noting that misuse before they answer.
template <auto Member> auto EFIAPI LocalRead(UINTN Number) {
  HostMisuse(nullptr, ("PCD read by local token number " + std::to_string(Number) +
                       ": the driver must name its PCDs by token space (the Ex members)")
                          .c_str());
  // Forwards to the same member of the board's own table. Going through the world's copy instead
  // would land in this function again and never end.
  return (gBoardPcdProtocol.*Member)(Number);
}

// The board keeps the record of each InstallSsdt call (its patches included); the world
// keeps the published bytes, by the index of that record.
EFI_STATUS HostPublishSsdt(BOARD *Board, const UINT8 *Table, UINTN Length, VOID *World) {
  // The index is that of the newest record, so the board must have counted this call before it
  // publishes. Once a record has been dropped, the newest one need not belong to this table, and
  // keeping the bytes could overwrite those of another.
  if (World != nullptr && Board->SsdtCount > 0 && Board->SsdtDropped == 0) {
    ((HostWorld *)World)->KeepSsdtBytes(Board->SsdtCount - 1, std::vector<uint8_t>(Table, Table + Length));
  }
  return EFI_SUCCESS;
}

// Takes the lowest byte first, which is the order of the characters in memory on a little-endian
// machine. The result has eight characters, zero bytes included: 0x4241 gives "AB" followed by six
// NULs.
std::string OemTableIdText(uint64_t Id) {
  std::string Text;
  for (unsigned I = 0; I < sizeof(Id); I++) {
    Text += (char)((Id >> (8 * I)) & 0xFF);
  }
  return Text;
}

} // namespace

HostWorld::HostWorld(const std::vector<uint8_t> &Image, const HostOptions &Options)
    : ImageBytes(Image.begin(), Image.end()) {
  Active = this;
  DriverResetModuleState();
  // Taken before BoardInitialize or the driver can touch the image, so Outcome can give the state
  // before the boot beside the state after it.
  BeforeBytes.assign(ImageBytes.begin(), ImageBytes.end());
  Model.reset(new BOARD); // BoardInitialize clears what it must; the rest is large
  // The order of the tests matters: the size test keeps TotalSize from being read out of an image
  // too short to hold it, and BoardInitialize sees an image whose stated size matches its real
  // one.
  Accepted = ImageBytes.size() >= sizeof(BOARD_IMAGE) &&
             ((BOARD_IMAGE *)ImageBytes.data())->TotalSize == ImageBytes.size() &&
             BoardInitialize(Model.get(), this->Image());
  BOARD_IMAGE *Board = this->Image();
  // A rejected image still gets a core, with a default revision that is not read from the image,
  // because Outcome and Context use Emu without asking whether the image was accepted.
  Emu = std::make_unique<Emulator>(Accepted ? Board->SystemTableRevision : EFI_2_70_SYSTEM_TABLE_REVISION);
  for (const Fault &F : Options.Faults) {
    Emu->InjectFault(F.Service, F.Nth, F.Status);
  }
  gBoardCallHook = HostCallHook;
  gBoardOuterCallerHook = HostOuterCaller;
  gBoardMisuseHook = HostMisuse;
  if (!Accepted) {
    return;
  }
  Model->SsdtTemplates = gSsdtTemplates;
  Model->SsdtTemplatesSize = gSsdtTemplatesSize;
  Model->PublishSsdt = HostPublishSsdt;
  Model->World = this;
  // Has to follow BoardInitialize, which sets up the model, and precede the driver, so that the
  // driver meets the guarded addresses from its first read.
  Guards.Place(Model.get());

  if (Board->Protocols & BOARD_HAS_PLATFORM_TABLE) {
    EFI_HANDLE Handle = nullptr;
    Emu->PlatformInstall(&Handle, gPlatformTableProtocolGuid, &Model->Protocol);
  }
  if (Board->Protocols & BOARD_HAS_PCD) {
    EFI_HANDLE Handle = nullptr;
    // A copy, so that replacing the local-token members leaves the board's shared table as it was
    // for LocalRead to forward to. The members not replaced below answer directly.
    PcdProtocol = gBoardPcdProtocol;
    PcdProtocol.Get8 = LocalRead<&PCD_PROTOCOL::Get8>;
    PcdProtocol.Get16 = LocalRead<&PCD_PROTOCOL::Get16>;
    PcdProtocol.Get32 = LocalRead<&PCD_PROTOCOL::Get32>;
    PcdProtocol.Get64 = LocalRead<&PCD_PROTOCOL::Get64>;
    PcdProtocol.GetBool = LocalRead<&PCD_PROTOCOL::GetBool>;
    PcdProtocol.GetSize = LocalRead<&PCD_PROTOCOL::GetSize>;
    Emu->PlatformInstall(&Handle, gPcdProtocolGuid, &PcdProtocol);
  }
  if (Board->Protocols & BOARD_HAS_EFI_PCD) {
    EFI_HANDLE Handle = nullptr;
    Emu->PlatformInstall(&Handle, gEfiPcdProtocolGuid, gBoardEfiPcdProtocol);
  }
  if (Board->Protocols & BOARD_HAS_DEBUG_PRINT) {
    DebugPrintProtocol.Print = HostDebugPrint;
    EFI_HANDLE Handle = nullptr;
    Emu->PlatformInstall(&Handle, gDebugPrintProtocolGuid, &DebugPrintProtocol);
  }
  if (Board->Protocols & BOARD_HAS_DATA_AREA) {
    // The protocol keeps a raw pointer into this vector, so the vector must not be resized while
    // the world lives.
    DataAreaBlock.assign(sizeof(DISPLAY_DATA_AREA), Board->DataAreaFill);
    DataAreaProtocol.DataArea = (DISPLAY_DATA_AREA *)DataAreaBlock.data();
    EFI_HANDLE Handle = nullptr;
    Emu->PlatformInstall(&Handle, gDisplayDataAreaProtocolGuid, &DataAreaProtocol);
  }
  if (Board->Protocols & BOARD_HAS_TSC_TABLE) {
    // The installed table is this member, not the record inside the image, so a write through the
    // table does not alter the image bytes.
    PlatformTscRecord = Board->TscRecord;
    Emu->PlatformInstallConfigurationTable(gTscFrequencyTableGuid, &PlatformTscRecord);
  }
}

HostWorld::~HostWorld() {
  // The hooks go first, so that no board call can reach the core while it is being taken down.
  gBoardCallHook = nullptr;
  gBoardOuterCallerHook = nullptr;
  gBoardMisuseHook = nullptr;
  // The global is cleared when it still points at this world's model, which is about to be freed.
  if (gBoard == Model.get()) {
    gBoard = nullptr;
  }
  Emu.reset();
  if (Active == this) {
    Active = nullptr;
  }
}

DISPLAY_FEATURE_CONTEXT *HostWorld::Context() const {
  return (DISPLAY_FEATURE_CONTEXT *)Emu->PlatformLocate(gDisplayFeatureProtocolGuid);
}

void HostWorld::RunStep(BOARD_STEP Step) {
  if (!Accepted || !FailureText.empty()) {
    return;
  }
  // A reach past a table or ROM abandons the step and every later one.
  if (!InGuardedStep) {
    InGuardedStep = true;
    if (!GuardedTables::Run([&] { RunStep(Step); }, &BoundaryReach)) {
      FailureText = BoundaryReach.Text();
    }
    InGuardedStep = false;
    return;
  }
  switch (Step) {
  case BoardStepLoadDriver:
    // Set before the call, so an entry point that is abandoned midway still counts as having run,
    // with Entry left at EFI_NOT_STARTED.
    Loaded = true;
    Entry = _ModuleEntryPoint(Emu->ImageHandle(), Emu->SystemTable());
    break;
  case BoardStepInstallPciIo:
    for (uint32_t I = 0; I < Image()->FunctionCount; I++) {
      BOARD_PCI_FUNCTION &Function = Image()->Function[I];
      if (Function.Flags & BOARD_PCI_HAS_PCI_IO) {
        // Each BOARD_PCI_IO is allocated on its own because the core is given the address of its
        // Protocol, which must stay put as the vector grows.
        PciIos.push_back(std::make_unique<BOARD_PCI_IO>());
        BoardPciIoInitialize(PciIos.back().get(), Model.get(), &Function);
        EFI_HANDLE Handle = nullptr;
        Emu->PlatformInstall(&Handle, gEfiPciIoProtocolGuid, &PciIos.back()->Protocol);
      }
    }
    break;
  case BoardStepInstallTrigger: {
    EFI_HANDLE Handle = nullptr;
    Emu->PlatformInstall(&Handle, gDisplayScanTriggerProtocolGuid, &TriggerInterface);
    break;
  }
  case BoardStepOptionRomHook:
    for (uint32_t I = 0; I < Image()->RomRequestCount; I++) {
      OPTION_ROM_REQUEST Request{};
      Request.PciAddress = Image()->RomRequest[I].PciAddress;
      Request.RequestFlags = Image()->RomRequest[I].RequestFlags;
      // Read from the protocol for each request, so a hook the driver has installed, replaced or
      // removed by then takes effect. A result and an image are pushed for every request, handled
      // or not, which keeps both lists in step with RomRequest.
      PLATFORM_OPTION_ROM_HOOK Hook = Model->Protocol.OptionRomHook;
      HookResults.push_back(Hook != nullptr ? Hook(&Request) : OPTION_ROM_NOT_HANDLED);
      HookImages.push_back(Request.Image);
    }
    break;
  case BoardStepReadyToBoot:
    Emu->PlatformSignalGroup(gEfiEventReadyToBootGuid);
    break;
  case BoardStepEnd:
    break;
  }
  Snapshot(Step);
}

void HostWorld::RunSequence() {
  // Accepted is tested before Step is read, since a rejected image may be too short to hold it.
  // After a failure the loop goes on, but RunStep returns at once.
  for (UINTN I = 0; I < BOARD_MAX_STEPS && Accepted && Image()->Step[I] != BoardStepEnd; I++) {
    RunStep((BOARD_STEP)Image()->Step[I]);
  }
}

void HostWorld::Snapshot(BOARD_STEP Step) {
  StepSnapshot Snap;
  Snap.Step = Step;
  // As the platform protocol gives them, like the firmware world's snapshot: 0 without a main table.
  if (Model->Protocol.MainTable != nullptr) {
    std::memcpy(&Snap.PlatformFlags, Image()->MainTable + offsetof(PLATFORM_MAIN_TABLE, PlatformFlags), 4);
  }
  DISPLAY_FEATURE_CONTEXT *Published = Context();
  Snap.ContextPublished = Published != nullptr;
  // The trace length at this point marks where the step's entries end; they begin at the previous
  // snapshot's TraceEnd.
  Snap.TraceEnd = Model->TraceCount;
  if (Published != nullptr) {
    Snap.ScanFlags = Published->ScanFlags;
  }
  for (uint32_t I = 0; I < Image()->TableCount; I++) {
    if (Image()->Table[I].Signature == DISPLAY_DEVICE_TABLE_SIGNATURE) {
      // Read through TableAddress because Place may have moved the table out of the image, where
      // the bytes would miss the driver's writes. If several tables carry the signature, the last
      // one stays.
      const uint8_t *Table = (const uint8_t *)Model->TableAddress[I];
      size_t Size = Image()->Table[I].Data.Size;
      Snap.DeviceTable.assign(Table, Table + Size);
    }
  }
  Steps.push_back(Snap);
}

BootOutcome HostWorld::Outcome() {
  BootOutcome Out;
  Out.World = "host";
  Out.Ran = Accepted;
  if (!Accepted) {
    Out.Failure = "the board image is not well formed";
  }
  if (!FailureText.empty()) {
    Out.Ran = false;
    Out.Failure = FailureText;
    Out.Boundary = BoundaryReach;
  }
  // A call real firmware would assert on (or answer with garbage) ends the boot's
  // verdict as surely as a reach past a table.
  if (Out.Failure.empty() && !Emu->Misuse().empty()) {
    Out.Ran = false;
    Out.Failure = "misuse: " + Emu->Misuse().front();
  }
  Out.EntryRan = Loaded;
  Out.EntryStatus = Entry;
  Out.Steps = Steps;
  if (Accepted) {
    Out.Trace.assign(Model->Trace, Model->Trace + Model->TraceCount);
    Out.TraceDropped = Model->TraceDropped;
    Out.StallMicroseconds = Model->StallMicroseconds;
  }
  Out.Services = Emu->Calls();
  Out.BoardBefore = BeforeBytes;
  Out.BoardAfter.assign(ImageBytes.begin(), ImageBytes.end());
  // Tables the world moved against guard pages hold what the driver wrote: the image
  // after the boot carries them back in its arena.
  if (Accepted) {
    for (uint32_t I = 0; I < Image()->TableCount && I < BOARD_MAX_TABLES; I++) {
      const BOARD_BLOB &Blob = Image()->Table[I].Data;
      const uint8_t *Live = (const uint8_t *)Model->TableAddress[I];
      uint8_t *Copy = Out.BoardAfter.data() + sizeof(BOARD_IMAGE) + Blob.Offset;
      // A table still at its place in the arena is already in the copy made above. For a moved
      // one, an Offset of 64 puts its bytes at sizeof(BOARD_IMAGE) + 64 in BoardAfter.
      if (Live != nullptr && Live != BoardArena(Image()) + Blob.Offset) {
        std::memcpy(Copy, Live, Blob.Size);
      }
    }
  }
  if (DISPLAY_FEATURE_CONTEXT *Published = Context()) {
    const uint8_t *Bytes = (const uint8_t *)Published;
    Out.Context.assign(Bytes, Bytes + sizeof(DISPLAY_FEATURE_CONTEXT));
  }
  if (TriggerInterface.RomRecord != nullptr) {
    Out.RomRecordHandedOver = true;
    const uint8_t *Bytes = (const uint8_t *)TriggerInterface.RomRecord;
    Out.RomRecord.assign(Bytes, Bytes + sizeof(DISPLAY_ROM_RECORD));
  }
  Out.RomHookResults = HookResults;
  Out.RomHookImages = HookImages;
  Out.DataArea = DataAreaBlock;
  // This is the member filled by AddSsdt; the context pointer of the same name ended with its if.
  // Tables added that way win, and the board's own records are turned into entries when there are
  // none.
  Out.Ssdts = Published;
  if (Out.Ssdts.empty() && Accepted) {
    for (uint32_t I = 0; I < Model->SsdtCount && I < BOARD_MAX_PUBLISHED_SSDTS; I++) {
      const BOARD_SSDT_RECORD &Record = Model->Ssdt[I];
      PublishedSsdt Ssdt;
      Ssdt.OemTableId = OemTableIdText(Record.OemTableId);
      Ssdt.Status = Record.Status;
      // The length is bounded because the text may fill the whole array without a terminator.
      Ssdt.Error = std::string(Record.Error, strnlen(Record.Error, BOARD_SSDT_ERROR_SIZE));
      auto Bytes = SsdtBytes.find(I);
      // Table stays empty for a record that was not published or whose bytes were not kept, while
      // its status, error and patches are still reported.
      if (Record.Published != 0 && Bytes != SsdtBytes.end()) {
        Ssdt.Table = Bytes->second;
      }
      for (uint32_t P = 0; P < Record.PatchCount && P < BOARD_SSDT_MAX_PATCHES; P++) {
        const BOARD_SSDT_PATCH &Patch = Record.Patch[P];
        // Patch.Length may exceed what the record stores, so the copy stops at the size of the
        // Before and After arrays.
        uint32_t Length =
            Patch.Length < BOARD_SSDT_PATCH_BYTES ? Patch.Length : (uint32_t)BOARD_SSDT_PATCH_BYTES;
        Ssdt.Patches.push_back(SsdtPatch{Patch.Offset,
                                         std::vector<uint8_t>(Patch.Before, Patch.Before + Length),
                                         std::vector<uint8_t>(Patch.After, Patch.After + Length)});
      }
      if (Record.ContextGiven != 0) {
        Ssdt.ContextWords.assign(Record.Context.Word, Record.Context.Word + SSDT_PATCH_CONTEXT_WORDS);
      }
      Out.Ssdts.push_back(Ssdt);
    }
  }
  Out.DebugMessages = Messages;
  // Count goes on rising after the log is full. With DECISION_LOG_MAX + 3 events, DECISION_LOG_MAX
  // are copied and 3 are reported as dropped.
  size_t Kept = mDecisionLog.Count < DECISION_LOG_MAX ? mDecisionLog.Count : DECISION_LOG_MAX;
  Out.DecisionEvents.assign(mDecisionLog.Record, mDecisionLog.Record + Kept);
  Out.DecisionEventsDropped = mDecisionLog.Count - Kept;
  Out.PoolLive = Emu->LivePool();
  if (void *Tsc = Emu->ConfigurationTable(gTscFrequencyTableGuid)) {
    Out.TscTablePresent = true;
    Out.TscTable.assign((const uint8_t *)Tsc, (const uint8_t *)Tsc + sizeof(TSC_FREQUENCY_RECORD));
  }
  Out.SystemTableRevision = Emu->SystemTable()->Hdr.Revision;
  return Out;
}

// Must not be called while another HostWorld is alive. The world is destroyed on return, so the
// outcome has to hold copies of the driver's and the board's data.
BootOutcome RunHostBoot(const std::vector<uint8_t> &Image, const HostOptions &Options) {
  HostWorld World(Image, Options);
  World.RunSequence();
  return World.Outcome();
}

// The names must match, letter for letter, those the calls are counted under, or an injected fault
// would never fire.
const std::vector<FailingService> &FailingServices() {
  static const std::vector<FailingService> Services = {
      {"AllocatePool", EFI_OUT_OF_RESOURCES},
      {"FreePool", EFI_INVALID_PARAMETER},
      {"LocateProtocol", EFI_NOT_FOUND},
      {"LocateHandleBuffer", EFI_NOT_FOUND},
      {"HandleProtocol", EFI_UNSUPPORTED},
      {"CreateEvent", EFI_OUT_OF_RESOURCES},
      {"CreateEventEx", EFI_OUT_OF_RESOURCES},
      {"RegisterProtocolNotify", EFI_OUT_OF_RESOURCES},
      {"InstallProtocolInterface", EFI_OUT_OF_RESOURCES},
      {"InstallConfigurationTable", EFI_OUT_OF_RESOURCES},
      {"PciIo.Pci.Read", EFI_DEVICE_ERROR},
      {"PciIo.GetLocation", EFI_DEVICE_ERROR},
  };
  return Services;
}

// Compares by text and takes the first match: "FreePool" gives EFI_INVALID_PARAMETER, while
// "CloseEvent", which is not listed, gives EFI_DEVICE_ERROR.
EFI_STATUS PlausibleFailure(const std::string &Service) {
  for (const FailingService &F : FailingServices()) {
    if (Service == F.Service) {
      return F.Status;
    }
  }
  return EFI_DEVICE_ERROR;
}

} // namespace df
