// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulated UEFI core: the boot services a driver sees, with their real semantics
// (protocol database and install notifications, events and groups dispatched by task
// priority, pool by memory type with a ledger, configuration tables), a trace of every
// call the driver makes, and fault injection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Outcome.h"
#include "Uefi.h"

namespace df {

std::string GuidName(const EFI_GUID &Guid);
std::string StatusName(EFI_STATUS Status);
std::string MemoryTypeName(uint32_t Type);

class Emulator {
public:
  explicit Emulator(uint32_t SystemTableRevision = EFI_2_70_SYSTEM_TABLE_REVISION);
  ~Emulator();
  Emulator(const Emulator &) = delete;
  Emulator &operator=(const Emulator &) = delete;

  static Emulator *Current() { return Active; }

  EFI_SYSTEM_TABLE *SystemTable() { return &System; }
  EFI_BOOT_SERVICES *BootServices() { return &Boot; }
  EFI_HANDLE ImageHandle() const { return Image; }

  // The platform's side: installs that are not the driver's calls (not traced, never
  // faulted) but notify like any other.
  EFI_HANDLE NewHandle();
  EFI_STATUS PlatformInstall(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS PlatformReinstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Old, void *New);
  void *PlatformLocate(const EFI_GUID &Guid) const;
  void PlatformSignalGroup(const EFI_GUID &Group); // as the boot manager would
  void PlatformInstallConfigurationTable(const EFI_GUID &Guid, void *Table);

  // Fault injection: the Nth (1-based) driver call of Service fails with Status.
  void InjectFault(const std::string &Service, unsigned Nth, EFI_STATUS Status);
  // Counts a driver call of Service and returns the injected status, or EFI_SUCCESS.
  EFI_STATUS CountCall(const std::string &Service);
  void Record(const std::string &Service, const std::string &Detail, EFI_STATUS Status);

  const std::vector<ServiceCall> &Calls() const { return Trace; }
  const std::vector<std::string> &Misuse() const { return Errors; }
  std::vector<PoolBlock> LivePool() const;
  uint64_t StallMicroseconds() const { return Stalled; }
  size_t EventCount() const { return Events.size(); }
  size_t RegistrationCount(const EFI_GUID &Guid) const;
  // Events in a group, by notify function, in creation order.
  std::vector<std::pair<EFI_TPL, EFI_EVENT_NOTIFY>> GroupMembers(const EFI_GUID &Group) const;
  void *ConfigurationTable(const EFI_GUID &Guid) const;

  struct EventRecord {
    uint32_t Type;
    EFI_TPL Tpl;
    EFI_EVENT_NOTIFY Notify;
    void *Context;
    bool HasGroup;
    EFI_GUID Group;
    bool Pending;
    uint64_t Order;    // of creation
    uint64_t QueuedAt; // when last queued for notification
  };

  // Boot-service implementations (the EFIAPI thunks call these).
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer);
  EFI_STATUS FreePool(void *Buffer);
  EFI_STATUS CreateEvent(const char *Service, uint32_t Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                         void *Context, const EFI_GUID *Group, EFI_EVENT *Event);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID *Guid, void *Interface);
  EFI_STATUS Reinstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Old, void *New);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Guid, EFI_EVENT Event, void **Registration);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid, UINTN *Count,
                                EFI_HANDLE **Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *Guid, void **Interface);
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, void *Table);
  EFI_TPL RaiseTpl(EFI_TPL Tpl);
  void RestoreTpl(EFI_TPL Tpl);
  void Stall(UINTN Microseconds) { Stalled += Microseconds; }
  void NoteMisuse(const std::string &What);

private:
  struct HandleRecord {
    std::vector<std::pair<EFI_GUID, void *>> Protocols;
  };
  struct Registration {
    EFI_GUID Guid;
    EFI_EVENT Event;
  };
  struct PoolRecord {
    uint32_t Type;
    uint64_t Size;
  };

  HandleRecord *FindHandle(EFI_HANDLE Handle);
  EventRecord *FindEvent(EFI_EVENT Event);
  void Notify(const EFI_GUID &Guid);
  void Dispatch();
  void Queue(EventRecord &Record);
  void QueueGroup(const EFI_GUID &Group);
  EFI_STATUS InstallInternal(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);

  static Emulator *Active;
  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  EFI_HANDLE Image = nullptr;
  std::map<uintptr_t, HandleRecord> Handles; // key: handle value
  std::vector<EFI_HANDLE> HandleOrder;
  uint64_t NextHandle = 0x1000;
  std::map<uintptr_t, EventRecord> EventTable;
  std::vector<EFI_EVENT> Events;
  uint64_t NextEvent = 0x20000;
  uint64_t EventSerial = 0;
  uint64_t QueueSerial = 0;
  std::vector<Registration> Registrations;
  std::map<void *, PoolRecord> Pool;
  std::vector<EFI_CONFIGURATION_TABLE> Tables;
  EFI_TPL Tpl = TPL_APPLICATION;
  uint64_t Stalled = 0;
  std::vector<ServiceCall> Trace;
  std::vector<std::string> Errors;
  std::map<std::string, unsigned> CallCounts;
  std::map<std::string, std::map<unsigned, EFI_STATUS>> Faults;
};

} // namespace df
