// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Emu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BoardServices.h"
#include "Guids.h"

namespace df {

// The newest emulator takes this over on construction. The destructor clears it only if it still
// points at the instance going away, so destroying an older one leaves a newer one in place.
Emulator *Emulator::Active = nullptr;

namespace {

// EFI service pointers carry no object argument, so the thunks find their emulator through this
// call. The result is dereferenced unchecked: an Emulator must be alive whenever the driver calls
// a service.
Emulator &Core() {
  return *Emulator::Current();
}

// ---- EFIAPI thunks: what the driver calls through gBS ------------------------------------
EFI_TPL EFIAPI ThunkRaiseTpl(EFI_TPL Tpl) {
  return Core().RaiseTpl(Tpl);
}
VOID EFIAPI ThunkRestoreTpl(EFI_TPL Tpl) {
  Core().RestoreTpl(Tpl);
}

EFI_STATUS EFIAPI ThunkAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Core().AllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI ThunkFreePool(VOID *Buffer) {
  return Core().FreePool(Buffer);
}
EFI_STATUS EFIAPI ThunkCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                   EFI_EVENT *Event) {
  return Core().CreateEvent("CreateEvent", Type, Tpl, Notify, Context, nullptr, Event);
}
EFI_STATUS EFIAPI ThunkCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                     const EFI_GUID *Group, EFI_EVENT *Event) {
  return Core().CreateEvent("CreateEventEx", Type, Tpl, Notify, (void *)Context, Group, Event);
}
EFI_STATUS EFIAPI ThunkSignalEvent(EFI_EVENT Event) {
  return Core().SignalEvent(Event);
}
EFI_STATUS EFIAPI ThunkCloseEvent(EFI_EVENT Event) {
  return Core().CloseEvent(Event);
}
EFI_STATUS EFIAPI ThunkInstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Guid, EFI_INTERFACE_TYPE Type,
                                                VOID *Interface) {
  // Refused before Install, so such a call appears among the misuses but neither in the trace nor
  // in the fault counter.
  if (Type != EFI_NATIVE_INTERFACE) {
    Core().NoteMisuse("InstallProtocolInterface with a non-native interface type");
    return EFI_INVALID_PARAMETER;
  }
  return Core().Install(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI ThunkReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Old, VOID *New) {
  return Core().Reinstall(Handle, Guid, Old, New);
}
EFI_STATUS EFIAPI ThunkUninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Interface) {
  return Core().Uninstall(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI ThunkHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface) {
  return Core().HandleProtocol(Handle, Guid, Interface);
}
EFI_STATUS EFIAPI ThunkRegisterProtocolNotify(EFI_GUID *Guid, EFI_EVENT Event, VOID **Registration) {
  return Core().RegisterProtocolNotify(Guid, Event, Registration);
}
EFI_STATUS EFIAPI ThunkLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key,
                                          UINTN *Count, EFI_HANDLE **Buffer) {
  return Core().LocateHandleBuffer(Type, Guid, Count, Buffer);
}
EFI_STATUS EFIAPI ThunkLocateProtocol(EFI_GUID *Guid, VOID *Registration, VOID **Interface) {
  return Core().LocateProtocol(Guid, Interface);
}
EFI_STATUS EFIAPI ThunkInstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  return Core().InstallConfigurationTable(Guid, Table);
}
EFI_STATUS EFIAPI ThunkStall(UINTN Microseconds) {
  Core().Record("Stall", std::to_string(Microseconds) + " us", EFI_SUCCESS);
  Core().Stall(Microseconds);
  return EFI_SUCCESS;
}
VOID EFIAPI ThunkCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  Core().Record("CopyMem", std::to_string(Length) + " bytes", EFI_SUCCESS);
  std::memmove(Destination, Source, Length);
}
VOID EFIAPI ThunkSetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  Core().Record("SetMem", std::to_string(Size) + " bytes", EFI_SUCCESS);
  std::memset(Buffer, Value, Size);
}

// Services this driver has no business calling: recorded as misuse, refused.
template <int N> EFI_STATUS EFIAPI Unexpected() {
  // Each N is a separate function, so a call through a table slot can say which slot it was. The
  // order here must match the numbers in the Emulator constructor: Unexpected<3> sits in SetTimer
  // and reports entry 3, "SetTimer".
  static const char *Names[] = {"AllocatePages",
                                "FreePages",
                                "GetMemoryMap",
                                "SetTimer",
                                "WaitForEvent",
                                "CheckEvent",
                                "LocateHandle",
                                "LocateDevicePath",
                                "LoadImage",
                                "StartImage",
                                "Exit",
                                "UnloadImage",
                                "ExitBootServices",
                                "GetNextMonotonicCount",
                                "SetWatchdogTimer",
                                "ConnectController",
                                "DisconnectController",
                                "OpenProtocol",
                                "CloseProtocol",
                                "OpenProtocolInformation",
                                "ProtocolsPerHandle",
                                "InstallMultipleProtocolInterfaces",
                                "UninstallMultipleProtocolInterfaces",
                                "CalculateCrc32"};
  Core().NoteMisuse(std::string("unexpected call of ") + Names[N]);
  return EFI_UNSUPPORTED;
}

VOID EFIAPI ThunkResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *) {
  Core().NoteMisuse("unexpected call of ResetSystem");
}

} // namespace

std::string GuidName(const EFI_GUID &Guid) {
  if (const CHAR8 *Known = KnownGuidName(&Guid)) {
    return Known;
  }
  char Text[64];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::string StatusName(EFI_STATUS Status) {
  return EfiStatusName(Status);
}

// The table is indexed by the enum value and covers 0 to 6; a higher type is shown by number, so 7
// gives "memory type 7".
std::string MemoryTypeName(uint32_t Type) {
  static const char *Names[] = {"EfiReservedMemoryType", "EfiLoaderCode",       "EfiLoaderData",
                                "EfiBootServicesCode",   "EfiBootServicesData", "EfiRuntimeServicesCode",
                                "EfiRuntimeServicesData"};
  return Type < sizeof(Names) / sizeof(Names[0]) ? Names[Type] : "memory type " + std::to_string(Type);
}

// Fills the tables the driver sees: boot services with working thunks or Unexpected<N> refusals,
// runtime services with ResetSystem, and the system table tying them together. The image handle is
// made through NewHandle, so it is the first entry in HandleOrder.
Emulator::Emulator(uint32_t SystemTableRevision) {
  Active = this;
  Boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Boot.Hdr.Revision = SystemTableRevision;
  Boot.Hdr.HeaderSize = sizeof(Boot);
  Boot.RaiseTPL = ThunkRaiseTpl;
  Boot.RestoreTPL = ThunkRestoreTpl;
  Boot.AllocatePages = (EFI_ALLOCATE_PAGES)Unexpected<0>;
  Boot.FreePages = (EFI_FREE_PAGES)Unexpected<1>;
  Boot.GetMemoryMap = (VOID *)Unexpected<2>;
  Boot.AllocatePool = ThunkAllocatePool;
  Boot.FreePool = ThunkFreePool;
  Boot.CreateEvent = ThunkCreateEvent;
  Boot.SetTimer = (EFI_SET_TIMER)Unexpected<3>;
  Boot.WaitForEvent = (EFI_WAIT_FOR_EVENT)Unexpected<4>;
  Boot.SignalEvent = ThunkSignalEvent;
  Boot.CloseEvent = ThunkCloseEvent;
  Boot.CheckEvent = (EFI_CHECK_EVENT)Unexpected<5>;
  Boot.InstallProtocolInterface = ThunkInstallProtocolInterface;
  Boot.ReinstallProtocolInterface = ThunkReinstallProtocolInterface;
  Boot.UninstallProtocolInterface = ThunkUninstallProtocolInterface;
  Boot.HandleProtocol = ThunkHandleProtocol;
  Boot.RegisterProtocolNotify = ThunkRegisterProtocolNotify;
  Boot.LocateHandle = (EFI_LOCATE_HANDLE)Unexpected<6>;
  Boot.LocateDevicePath = (VOID *)Unexpected<7>;
  Boot.InstallConfigurationTable = ThunkInstallConfigurationTable;
  Boot.LoadImage = (EFI_IMAGE_LOAD)Unexpected<8>;
  Boot.StartImage = (EFI_IMAGE_START)Unexpected<9>;
  Boot.Exit = (VOID *)Unexpected<10>;
  Boot.UnloadImage = (VOID *)Unexpected<11>;
  Boot.ExitBootServices = (VOID *)Unexpected<12>;
  Boot.GetNextMonotonicCount = (VOID *)Unexpected<13>;
  Boot.Stall = ThunkStall;
  Boot.SetWatchdogTimer = (EFI_SET_WATCHDOG_TIMER)Unexpected<14>;
  Boot.ConnectController = (VOID *)Unexpected<15>;
  Boot.DisconnectController = (VOID *)Unexpected<16>;
  Boot.OpenProtocol = (EFI_OPEN_PROTOCOL)Unexpected<17>;
  Boot.CloseProtocol = (VOID *)Unexpected<18>;
  Boot.OpenProtocolInformation = (VOID *)Unexpected<19>;
  Boot.ProtocolsPerHandle = (VOID *)Unexpected<20>;
  Boot.LocateHandleBuffer = ThunkLocateHandleBuffer;
  Boot.LocateProtocol = ThunkLocateProtocol;
  Boot.InstallMultipleProtocolInterfaces = (VOID *)Unexpected<21>;
  Boot.UninstallMultipleProtocolInterfaces = (VOID *)Unexpected<22>;
  Boot.CalculateCrc32 = (EFI_CALCULATE_CRC32)Unexpected<23>;
  Boot.CopyMem = ThunkCopyMem;
  Boot.SetMem = ThunkSetMem;
  Boot.CreateEventEx = ThunkCreateEventEx;

  Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime.Hdr.Revision = SystemTableRevision;
  Runtime.Hdr.HeaderSize = sizeof(Runtime);
  Runtime.ResetSystem = ThunkResetSystem;

  System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System.Hdr.Revision = SystemTableRevision;
  System.Hdr.HeaderSize = sizeof(System);
  System.FirmwareVendor = (CHAR16 *)u"DisplayFeatureDxe emulator";
  // These pointers lead into this object, so an Emulator has to stay where it was built; a copy or
  // move would still refer to the old tables.
  System.BootServices = &Boot;
  System.RuntimeServices = &Runtime;
  Image = NewHandle();
}

Emulator::~Emulator() {
  for (auto &Block : Pool) {
    std::free(Block.first);
  }
  if (Active == this) {
    Active = nullptr;
  }
}

// Handles are counter values, 0x10 apart, not addresses. The bare index expression creates an
// empty record, without which FindHandle would reject the handle; HandleOrder keeps creation order
// for the searches.
EFI_HANDLE Emulator::NewHandle() {
  EFI_HANDLE Handle = (EFI_HANDLE)(uintptr_t)NextHandle;
  NextHandle += 0x10;
  Handles[(uintptr_t)Handle];
  HandleOrder.push_back(Handle);
  return Handle;
}

// The handle serves only as a lookup key and is not dereferenced, so a stray value from the driver
// gives nullptr.
Emulator::HandleRecord *Emulator::FindHandle(EFI_HANDLE Handle) {
  auto It = Handles.find((uintptr_t)Handle);
  return It == Handles.end() ? nullptr : &It->second;
}

Emulator::EventRecord *Emulator::FindEvent(EFI_EVENT Event) {
  auto It = EventTable.find((uintptr_t)Event);
  return It == EventTable.end() ? nullptr : &It->second;
}

void Emulator::NoteMisuse(const std::string &What) {
  Errors.push_back(What);
}

void Emulator::Record(const std::string &Service, const std::string &Detail, EFI_STATUS Status) {
  Trace.push_back(ServiceCall{Service, Detail, Status});
}

// Nth counts from 1, because CountCall increments before it compares. InjectFault("AllocatePool",
// 2, EFI_OUT_OF_RESOURCES) fails the second call and lets the first and third through. Setting the
// same call again replaces the earlier status.
void Emulator::InjectFault(const std::string &Service, unsigned Nth, EFI_STATUS Status) {
  Faults[Service][Nth] = Status;
}

// Services that can be made to fail call this once per invocation and do their work only on
// EFI_SUCCESS. Calls made before InjectFault are counted too.
EFI_STATUS Emulator::CountCall(const std::string &Service) {
  unsigned N = ++CallCounts[Service];
  auto It = Faults.find(Service);
  if (It == Faults.end()) {
    return EFI_SUCCESS;
  }
  auto Hit = It->second.find(N);
  return Hit == It->second.end() ? EFI_SUCCESS : Hit->second;
}

// ---- Pool ------------------------------------------------------------------------------------
EFI_STATUS Emulator::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer) {
  std::string Detail = MemoryTypeName(Type) + ", " + std::to_string(Size) + " bytes";
  // Checked ahead of CountCall, so a call with a NULL pointer does not use up a fault number.
  if (Buffer == nullptr) {
    NoteMisuse("AllocatePool with a NULL buffer pointer");
    Record("AllocatePool", Detail, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = CountCall("AllocatePool");
  if (Status == EFI_SUCCESS && (Type >= EfiMaxMemoryType || Type == EfiConventionalMemory)) {
    Status = EFI_INVALID_PARAMETER;
  }
  if (Status == EFI_SUCCESS) {
    // A zero-size request still gets its own block, so it can be tracked and freed; the record
    // keeps the requested size of 0.
    void *Block = std::malloc(Size == 0 ? 1 : Size);
    // Fresh pool holds garbage on real firmware; make reliance on zeroes show.
    std::memset(Block, 0xAF, Size);
    Pool[Block] = PoolRecord{Type, Size};
    *Buffer = Block;
  }
  Record("AllocatePool", Detail, Status);
  return Status;
}

// A buffer missing from Pool is reported as misuse even if a fault was injected for this call. A
// fault on a known buffer frees nothing, so the block still shows in LivePool.
EFI_STATUS Emulator::FreePool(void *Buffer) {
  EFI_STATUS Status = CountCall("FreePool");
  auto It = Pool.find(Buffer);
  if (It == Pool.end()) {
    NoteMisuse("FreePool of a buffer that was never allocated (or is already free)");
    Status = EFI_INVALID_PARAMETER;
  } else if (Status == EFI_SUCCESS) {
    std::free(Buffer);
    Pool.erase(It);
  }
  Record("FreePool", "", Status);
  return Status;
}

std::vector<PoolBlock> Emulator::LivePool() const {
  std::vector<PoolBlock> Live;
  for (const auto &Block : Pool) {
    Live.push_back(PoolBlock{Block.second.Type, Block.second.Size, ""});
  }
  // Pool is keyed by address, and addresses can differ from run to run; sorting by type and then
  // size makes the listing repeatable.
  std::sort(Live.begin(), Live.end(), [](const PoolBlock &A, const PoolBlock &B) {
    return A.MemoryType != B.MemoryType ? A.MemoryType < B.MemoryType : A.Size < B.Size;
  });
  return Live;
}

// ---- Events ----------------------------------------------------------------------------------
EFI_STATUS Emulator::CreateEvent(const char *Service, uint32_t Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                 void *Context, const EFI_GUID *Group, EFI_EVENT *Event) {
  // On a failure, injected or found below, *Event is left untouched and no event number is used
  // up.
  std::string Detail = "TPL " + std::to_string(Tpl) + (Group ? ", group " + GuidName(*Group) : "");
  EFI_STATUS Status = CountCall(Service);
  if (Status == EFI_SUCCESS) {
    if (Event == nullptr) {
      NoteMisuse(std::string(Service) + " with a NULL event pointer");
      Status = EFI_INVALID_PARAMETER;
    } else if ((Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0 &&
               (Notify == nullptr || (Tpl != TPL_APPLICATION && Tpl != TPL_CALLBACK && Tpl != TPL_NOTIFY))) {
      // An event with a notify bit needs a function and one of the three TPLs named above; an
      // event with neither bit passes without these checks.
      Status = EFI_INVALID_PARAMETER;
    }
  }
  if (Status == EFI_SUCCESS) {
    // Events too are counter values used as keys. EventTable holds the record and Events the
    // creation order; both must list the same events, since QueueGroup and GroupMembers look up
    // each entry without a fallback.
    EFI_EVENT Handle = (EFI_EVENT)(uintptr_t)NextEvent;
    NextEvent += 0x10;
    EventRecord Record{Type,  Tpl,           Notify, Context, Group != nullptr, Group ? *Group : EFI_GUID{},
                       false, EventSerial++, 0};
    EventTable[(uintptr_t)Handle] = Record;
    Events.push_back(Handle);
    *Event = Handle;
  }
  this->Record(Service, Detail, Status);
  return Status;
}

// Notify functions of signalled events run, highest TPL first and then in the order the
// events were queued, whenever the current TPL is below theirs.
void Emulator::Dispatch() {
  // Each pass searches from scratch, since the callback just run may have created, signalled or
  // closed events. A callback that signals an event re-enters this function at its own raised TPL,
  // so only events above that level can interrupt it.
  for (;;) {
    EventRecord *Next = nullptr;
    for (EFI_EVENT Event : Events) {
      EventRecord *Record = FindEvent(Event);
      // The comparison is strict: an event at TPL_CALLBACK waits while the current TPL is
      // TPL_CALLBACK. Say the current TPL is 4, and a TPL_CALLBACK (8) event with QueuedAt 1 and a
      // TPL_NOTIFY (16) event with QueuedAt 2 are pending: the second runs first, because QueuedAt
      // only breaks ties within a TPL.
      if (Record != nullptr && Record->Pending && Record->Tpl > Tpl &&
          (Next == nullptr || Record->Tpl > Next->Tpl ||
           (Record->Tpl == Next->Tpl && Record->QueuedAt < Next->QueuedAt))) {
        Next = Record;
      }
    }
    if (Next == nullptr) {
      return;
    }
    // Cleared before the call, so a callback that signals its own event queues it for another run;
    // Queue would otherwise drop the signal.
    Next->Pending = false;
    EFI_TPL Saved = Tpl;
    Tpl = Next->Tpl;
    EFI_EVENT_NOTIFY Notify = Next->Notify;
    void *Context = Next->Context;
    EFI_EVENT Self = nullptr;
    for (EFI_EVENT Event : Events) {
      if (FindEvent(Event) == Next) {
        Self = Event;
      }
    }
    // Next may dangle once this returns, as the callback can close its own event and erase the
    // record. Function and context were copied out beforehand, and only Saved is used afterwards.
    Notify(Self, Context);
    Tpl = Saved;
  }
}

// An event that belongs to a group signals the whole group. One with neither a group nor
// EVT_NOTIFY_SIGNAL queues nothing, and the call still returns EFI_SUCCESS. Callbacks above the
// current TPL run before this returns; the others stay pending until a later Dispatch, such as the
// one in RestoreTpl.
EFI_STATUS Emulator::SignalEvent(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr) {
    NoteMisuse("SignalEvent of an unknown event");
    return EFI_INVALID_PARAMETER;
  }
  if (Record->HasGroup) {
    QueueGroup(Record->Group);
  } else if (Record->Type & EVT_NOTIFY_SIGNAL) {
    Queue(*Record);
  }
  Dispatch();
  return EFI_SUCCESS;
}

// Signalling an event that is already pending changes nothing: it runs once and keeps its earlier
// place in line.
void Emulator::Queue(EventRecord &Record) {
  if (!Record.Pending) {
    Record.Pending = true;
    Record.QueuedAt = ++QueueSerial;
  }
}

// As real firmware does, a group's members are queued newest first: of two members at
// the same TPL, the one created later runs first.
void Emulator::QueueGroup(const EFI_GUID &Group) {
  // Events is in creation order, so walking it backwards gives the newest member the lowest
  // QueuedAt. With A created before B at the same TPL, B gets 1 and A gets 2, and Dispatch picks
  // B.
  for (auto It = Events.rbegin(); It != Events.rend(); ++It) {
    EventRecord *Member = FindEvent(*It);
    if (Member->HasGroup && GuidEqual(Member->Group, Group) && (Member->Type & EVT_NOTIFY_SIGNAL)) {
      Queue(*Member);
    }
  }
}

// The event has to leave all three containers: a leftover in Events would give QueueGroup a null
// record, and one in Registrations would still be counted by RegistrationCount. A pending
// notification is dropped with the record.
EFI_STATUS Emulator::CloseEvent(EFI_EVENT Event) {
  Record("CloseEvent", "", EFI_SUCCESS);
  auto It = EventTable.find((uintptr_t)Event);
  if (It == EventTable.end()) {
    NoteMisuse("CloseEvent of an unknown event");
    return EFI_INVALID_PARAMETER;
  }
  EventTable.erase(It);
  Events.erase(std::remove(Events.begin(), Events.end(), Event), Events.end());
  Registrations.erase(std::remove_if(Registrations.begin(), Registrations.end(),
                                     [&](const Registration &R) { return R.Event == Event; }),
                      Registrations.end());
  return EFI_SUCCESS;
}

// A lower level is noted as misuse but still applied. Nothing is dispatched here, as raising the
// level can only hold callbacks back.
EFI_TPL Emulator::RaiseTpl(EFI_TPL NewTpl) {
  EFI_TPL Old = Tpl;
  if (NewTpl < Tpl) {
    NoteMisuse("RaiseTPL to a lower level");
  }
  Tpl = NewTpl;
  return Old;
}

// Lowering the TPL can release events queued in the meantime, so they run here, before control
// goes back to the caller.
void Emulator::RestoreTpl(EFI_TPL OldTpl) {
  Tpl = OldTpl;
  Dispatch();
}

std::vector<std::pair<EFI_TPL, EFI_EVENT_NOTIFY>> Emulator::GroupMembers(const EFI_GUID &Group) const {
  std::vector<std::pair<EFI_TPL, EFI_EVENT_NOTIFY>> Members;
  for (EFI_EVENT Event : Events) {
    const EventRecord &Record = EventTable.at((uintptr_t)Event);
    if (Record.HasGroup && GuidEqual(Record.Group, Group)) {
      Members.emplace_back(Record.Tpl, Record.Notify);
    }
  }
  return Members;
}

// ---- Protocols -------------------------------------------------------------------------------
void Emulator::Notify(const EFI_GUID &Guid) {
  // The loop only queues. Callbacks run in Dispatch after it, since they may register or close
  // events and so change Registrations while it is being walked.
  for (const Registration &R : Registrations) {
    if (GuidEqual(R.Guid, Guid)) {
      EventRecord *Record = FindEvent(R.Event);
      if (Record != nullptr) {
        Queue(*Record); // in registration order
      }
    }
  }
  Dispatch();
}

// Shared by the driver's and the platform's install paths; it does not count, trace or notify. A
// null *Handle is replaced by a new handle. A handle carries a GUID at most once, so a second
// install of the same GUID fails and leaves the first interface in place.
EFI_STATUS Emulator::InstallInternal(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  if (*Handle == nullptr) {
    *Handle = NewHandle();
  }
  HandleRecord *Record = FindHandle(*Handle);
  if (Record == nullptr) {
    NoteMisuse("InstallProtocolInterface on an unknown handle");
    return EFI_INVALID_PARAMETER;
  }
  for (auto &Entry : Record->Protocols) {
    if (GuidEqual(Entry.first, Guid)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  Record->Protocols.emplace_back(Guid, Interface);
  return EFI_SUCCESS;
}

EFI_STATUS Emulator::Install(EFI_HANDLE *Handle, const EFI_GUID *Guid, void *Interface) {
  std::string Detail = Guid ? GuidName(*Guid) : "NULL";
  EFI_STATUS Status = CountCall("InstallProtocolInterface");
  if (Status == EFI_SUCCESS && (Handle == nullptr || Guid == nullptr)) {
    NoteMisuse("InstallProtocolInterface with a NULL handle or GUID pointer");
    Status = EFI_INVALID_PARAMETER;
  }
  if (Status == EFI_SUCCESS) {
    Status = InstallInternal(Handle, *Guid, Interface);
  }
  // Traced before Notify, so the install appears ahead of the calls made by the callbacks it sets
  // off.
  Record("InstallProtocolInterface", Detail, Status);
  if (Status == EFI_SUCCESS) {
    Notify(*Guid);
  }
  return Status;
}

// For protocols the platform itself provides: the install stays out of the trace and the fault
// counts, but registered events are notified just the same.
EFI_STATUS Emulator::PlatformInstall(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  EFI_STATUS Status = InstallInternal(Handle, Guid, Interface);
  if (Status == EFI_SUCCESS) {
    Notify(Guid);
  }
  return Status;
}

EFI_STATUS Emulator::Reinstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Old, void *New) {
  EFI_STATUS Status = CountCall("ReinstallProtocolInterface");
  Record("ReinstallProtocolInterface", Guid ? GuidName(*Guid) : "NULL", Status);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  return PlatformReinstall(Handle, *Guid, Old, New);
}

// The entry is replaced only if both the GUID and the old interface match; otherwise nothing is
// queued. Registered events are signalled as for a fresh install.
EFI_STATUS Emulator::PlatformReinstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Old, void *New) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    NoteMisuse("ReinstallProtocolInterface on an unknown handle");
    return EFI_INVALID_PARAMETER;
  }
  for (auto &Entry : Record->Protocols) {
    if (GuidEqual(Entry.first, Guid) && Entry.second == Old) {
      Entry.second = New;
      // Callbacks may run in here and change the protocol list being walked, so the loop must not
      // go on afterwards.
      Notify(Guid);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Emulator::Uninstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface) {
  EFI_STATUS Status = CountCall("UninstallProtocolInterface");
  HandleRecord *Found = FindHandle(Handle);
  if (Status == EFI_SUCCESS) {
    // Assume no match until the loop finds an entry with both this GUID and this interface
    // pointer. The handle stays known even when its last protocol is gone, though an AllHandles
    // search then skips it.
    Status = EFI_NOT_FOUND;
    if (Found == nullptr) {
      NoteMisuse("UninstallProtocolInterface on an unknown handle");
      Status = EFI_INVALID_PARAMETER;
    } else {
      for (auto It = Found->Protocols.begin(); It != Found->Protocols.end(); ++It) {
        if (GuidEqual(It->first, *Guid) && It->second == Interface) {
          Found->Protocols.erase(It);
          Status = EFI_SUCCESS;
          break;
        }
      }
    }
  }
  Record("UninstallProtocolInterface", GuidName(*Guid), Status);
  return Status;
}

// *Interface is cleared when a known handle lacks the protocol (EFI_UNSUPPORTED), but left
// untouched when the call is refused or a fault is injected.
EFI_STATUS Emulator::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface) {
  std::string Detail = GuidName(*Guid);
  EFI_STATUS Status = CountCall("HandleProtocol");
  if (Status == EFI_SUCCESS) {
    HandleRecord *Found = FindHandle(Handle);
    if (Interface == nullptr || Found == nullptr) {
      NoteMisuse(Interface == nullptr ? "HandleProtocol with a NULL interface pointer"
                                      : "HandleProtocol on an unknown handle");
      Status = EFI_INVALID_PARAMETER;
    } else {
      Status = EFI_UNSUPPORTED;
      *Interface = nullptr;
      for (auto &Entry : Found->Protocols) {
        if (GuidEqual(Entry.first, *Guid)) {
          *Interface = Entry.second;
          Status = EFI_SUCCESS;
          break;
        }
      }
    }
  }
  Record("HandleProtocol", Detail, Status);
  return Status;
}

// Registration looks forward only: interfaces already installed do not queue the event, so the
// driver has to look for those itself.
EFI_STATUS Emulator::RegisterProtocolNotify(const EFI_GUID *Guid, EFI_EVENT Event, void **Registration) {
  std::string Detail = GuidName(*Guid);
  EFI_STATUS Status = CountCall("RegisterProtocolNotify");
  if (Status == EFI_SUCCESS && (Registration == nullptr || FindEvent(Event) == nullptr)) {
    NoteMisuse(Registration == nullptr ? "RegisterProtocolNotify with a NULL registration pointer"
                                       : "RegisterProtocolNotify with an unknown event");
    Status = EFI_INVALID_PARAMETER;
  }
  if (Status == EFI_SUCCESS) {
    // The type needs its Emulator:: qualifier because the parameter of the same name hides it. The
    // token comes from the new list size, so the first registration gets 0x30010.
    Registrations.push_back(Emulator::Registration{*Guid, Event});
    *Registration = (void *)(uintptr_t)(0x30000 + 0x10 * Registrations.size());
  }
  Record("RegisterProtocolNotify", Detail, Status);
  return Status;
}

size_t Emulator::RegistrationCount(const EFI_GUID &Guid) const {
  return (size_t)std::count_if(Registrations.begin(), Registrations.end(),
                               [&](const Registration &R) { return GuidEqual(R.Guid, Guid); });
}

// Handles are returned in creation order, in a buffer the caller must release with FreePool.
// *Count and *Buffer are written only on success; an empty result is EFI_NOT_FOUND, not a count of
// 0.
EFI_STATUS Emulator::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid, UINTN *Count,
                                        EFI_HANDLE **Buffer) {
  std::string Detail = Guid ? GuidName(*Guid) : "all handles";
  EFI_STATUS Status = CountCall("LocateHandleBuffer");
  if (Status == EFI_SUCCESS && (Count == nullptr || Buffer == nullptr || (Type == ByProtocol && !Guid))) {
    NoteMisuse("LocateHandleBuffer with a NULL pointer");
    Status = EFI_INVALID_PARAMETER;
  }
  if (Status == EFI_SUCCESS && Type == ByRegisterNotify) {
    Status = EFI_UNSUPPORTED;
  }
  std::vector<EFI_HANDLE> Found;
  if (Status == EFI_SUCCESS) {
    for (EFI_HANDLE Handle : HandleOrder) {
      const HandleRecord &Entry = Handles[(uintptr_t)Handle];
      // With AllHandles, Guid may be null. Match is already true for a handle that has protocols,
      // so the || below does not reach *Guid, and the inner loop does not run for a handle that
      // has none.
      bool Match = Type == AllHandles ? !Entry.Protocols.empty() : false;
      for (auto &Protocol : Entry.Protocols) {
        Match = Match || GuidEqual(Protocol.first, *Guid);
      }
      if (Match) {
        Found.push_back(Handle);
      }
    }
    if (Found.empty()) {
      Status = EFI_NOT_FOUND;
    }
  }
  if (Status == EFI_SUCCESS) {
    void *Block = std::malloc(Found.size() * sizeof(EFI_HANDLE));
    std::memcpy(Block, Found.data(), Found.size() * sizeof(EFI_HANDLE));
    // Entering the block in Pool lets FreePool accept it and LivePool show it if it is forgotten.
    // The AllocatePool fault counter does not move. With 8-byte handles, three matches make a
    // 24-byte record.
    Pool[Block] = PoolRecord{EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE)};
    *Buffer = (EFI_HANDLE *)Block;
    *Count = Found.size();
  }
  Record("LocateHandleBuffer", Detail, Status);
  return Status;
}

EFI_STATUS Emulator::LocateProtocol(const EFI_GUID *Guid, void **Interface) {
  std::string Detail = GuidName(*Guid);
  EFI_STATUS Status = CountCall("LocateProtocol");
  if (Status == EFI_SUCCESS && Interface == nullptr) {
    NoteMisuse("LocateProtocol with a NULL interface pointer");
    Status = EFI_INVALID_PARAMETER;
  }
  if (Status == EFI_SUCCESS) {
    // A protocol may be installed with a NULL interface; presence is what counts.
    Status = EFI_NOT_FOUND;
    *Interface = nullptr;
    for (EFI_HANDLE Handle : HandleOrder) {
      for (auto &Entry : Handles[(uintptr_t)Handle].Protocols) {
        // The status test stands in for a break out of two loops: once the first match is stored,
        // later ones cannot overwrite it.
        if (Status != EFI_SUCCESS && GuidEqual(Entry.first, *Guid)) {
          *Interface = Entry.second;
          Status = EFI_SUCCESS;
        }
      }
    }
  }
  Record("LocateProtocol", Detail, Status);
  return Status;
}

// Unlike LocateProtocol, this cannot tell a missing protocol from one installed with a null
// interface; both give nullptr.
void *Emulator::PlatformLocate(const EFI_GUID &Guid) const {
  for (EFI_HANDLE Handle : HandleOrder) {
    for (auto &Entry : Handles.at((uintptr_t)Handle).Protocols) {
      if (GuidEqual(Entry.first, Guid)) {
        return Entry.second;
      }
    }
  }
  return nullptr;
}

void Emulator::PlatformSignalGroup(const EFI_GUID &Group) {
  QueueGroup(Group);
  Dispatch();
}

// ---- Configuration tables ------------------------------------------------------------------------
EFI_STATUS Emulator::InstallConfigurationTable(const EFI_GUID *Guid, void *Table) {
  EFI_STATUS Status = CountCall("InstallConfigurationTable");
  if (Status == EFI_SUCCESS && Guid == nullptr) {
    NoteMisuse("InstallConfigurationTable with a NULL GUID");
    Status = EFI_INVALID_PARAMETER;
  }
  if (Status == EFI_SUCCESS) {
    auto It = std::find_if(Tables.begin(), Tables.end(),
                           [&](const EFI_CONFIGURATION_TABLE &T) { return GuidEqual(T.VendorGuid, *Guid); });
    // One service covers three cases: a null Table removes the GUID's entry, a known GUID gets its
    // pointer replaced, and a new GUID is appended.
    if (Table == nullptr) {
      if (It == Tables.end()) {
        Status = EFI_NOT_FOUND;
      } else {
        Tables.erase(It);
      }
    } else if (It != Tables.end()) {
      It->VendorTable = Table;
    } else {
      Tables.push_back(EFI_CONFIGURATION_TABLE{*Guid, Table});
    }
    // Changing the vector may move its storage, so the pointer and count that the driver reads are
    // refreshed here.
    System.ConfigurationTable = Tables.empty() ? nullptr : Tables.data();
    System.NumberOfTableEntries = Tables.size();
  }
  Record("InstallConfigurationTable", Guid ? GuidName(*Guid) : "NULL", Status);
  return Status;
}

// Appends without looking for the GUID first; if it is already present, ConfigurationTable goes on
// returning the earlier entry.
void Emulator::PlatformInstallConfigurationTable(const EFI_GUID &Guid, void *Table) {
  Tables.push_back(EFI_CONFIGURATION_TABLE{Guid, Table});
  System.ConfigurationTable = Tables.data();
  System.NumberOfTableEntries = Tables.size();
}

void *Emulator::ConfigurationTable(const EFI_GUID &Guid) const {
  for (const EFI_CONFIGURATION_TABLE &Table : Tables) {
    if (GuidEqual(Table.VendorGuid, Guid)) {
      return Table.VendorTable;
    }
  }
  return nullptr;
}

} // namespace df
