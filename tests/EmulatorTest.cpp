// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulated core's own semantics, which the driver's correctness rests on.
#include <gtest/gtest.h>

#include "Emu.h"
#include "Guids.h"

namespace df {
namespace {

// NoteNotify is a plain function pointer with no object behind it, so it finds the running test's
// list through this global. Each test that uses it points gOrder at its own local vector before
// anything can signal; the pointer dangles once that test returns.
std::vector<std::string> *gOrder;
VOID EFIAPI NoteNotify(EFI_EVENT, VOID *Context) {
  gOrder->push_back((const char *)Context);
}

// Measured in OVMF: members of a group at the same TPL run newest first.
TEST(Emulator, GroupMembersRunHighestTplFirstThenNewestFirst) {
  Emulator Core;
  std::vector<std::string> Order;
  gOrder = &Order;
  EFI_BOOT_SERVICES *Bs = Core.BootServices();
  // One variable serves all five creations because the signal goes by group GUID, so no event
  // handle is needed again.
  EFI_EVENT Event;
  Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteNotify, "callback-1", &gEfiEventReadyToBootGuid,
                    &Event);
  Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NoteNotify, "notify-1", &gEfiEventReadyToBootGuid, &Event);
  Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteNotify, "callback-2", &gEfiEventReadyToBootGuid,
                    &Event);
  Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NoteNotify, "notify-2", &gEfiEventReadyToBootGuid, &Event);
  // Created without a group, so the group signal must pass it by although its TPL matches notify-1
  // and notify-2. The cast is there because CreateEvent takes a non-const context, unlike
  // CreateEventEx.
  Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NoteNotify, (void *)"outsider", &Event);
  Core.PlatformSignalGroup(gEfiEventReadyToBootGuid);
  EXPECT_EQ(Order, (std::vector<std::string>{"notify-2", "notify-1", "callback-2", "callback-1"}));
}

TEST(Emulator, ProtocolNotifySignalsOnLaterInstallsOnly) {
  Emulator Core;
  std::vector<std::string> Order;
  gOrder = &Order;
  EFI_BOOT_SERVICES *Bs = Core.BootServices();
  int Interface = 0;
  EFI_HANDLE First = nullptr;
  Core.PlatformInstall(&First, gDisplayScanTriggerProtocolGuid, &Interface);
  EFI_EVENT Event;
  void *Registration;
  Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NoteNotify, (void *)"trigger", &Event);
  ASSERT_EQ(Bs->RegisterProtocolNotify((EFI_GUID *)&gDisplayScanTriggerProtocolGuid, Event, &Registration),
            EFI_SUCCESS);
  EXPECT_TRUE(Order.empty()) << "an earlier installation does not signal";
  EFI_HANDLE Second = nullptr, Third = nullptr;
  Core.PlatformInstall(&Second, gDisplayScanTriggerProtocolGuid, &Interface);
  Core.PlatformInstall(&Third, gDisplayScanTriggerProtocolGuid, &Interface);
  // Three installations, two entries: one for each made after the registration, in addition to the
  // none checked above.
  EXPECT_EQ(Order.size(), 2u);
}

// Each bad call must both return EFI_INVALID_PARAMETER and leave a record in Misuse().
TEST(Emulator, MisuseIsReportedNotUndefined) {
  Emulator Core;
  EFI_BOOT_SERVICES *Bs = Core.BootServices();
  // A stack address, which AllocatePool can never have handed out.
  int Local = 0;
  EXPECT_EQ(Bs->FreePool(&Local), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->LocateProtocol((EFI_GUID *)&gPcdProtocolGuid, nullptr, nullptr), EFI_INVALID_PARAMETER);
  void *Interface;
  EXPECT_EQ(Bs->HandleProtocol((EFI_HANDLE)0xDEAD0, (EFI_GUID *)&gPcdProtocolGuid, &Interface),
            EFI_INVALID_PARAMETER);
  EFI_HANDLE Unknown = (EFI_HANDLE)0xDEAD0;
  EXPECT_EQ(
      Bs->InstallProtocolInterface(&Unknown, (EFI_GUID *)&gPcdProtocolGuid, EFI_NATIVE_INTERFACE, &Local),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // One record for each of the five calls above; adding or removing a bad call changes this count.
  EXPECT_EQ(Core.Misuse().size(), 5u);
}

TEST(Emulator, PoolLedgerAndFaults) {
  Emulator Core;
  EFI_BOOT_SERVICES *Bs = Core.BootServices();
  // The count starts at 1 and the fault hits that one call: A succeeds, B fails, and C succeeds
  // again.
  Core.InjectFault("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  void *A = nullptr, *B = nullptr, *C = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiRuntimeServicesData, 360, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 12, &B), EFI_OUT_OF_RESOURCES);
  // A failed allocation must leave the caller's pointer as it was.
  EXPECT_EQ(B, nullptr);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 12, &C), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(C), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(C), EFI_INVALID_PARAMETER) << "a double free is misuse";
  std::vector<PoolBlock> Live = Core.LivePool();
  // Of three requests only A is left: B was never allocated and C was freed, with the refused
  // second free removing nothing more.
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_EQ(Live[0].MemoryType, (uint32_t)EfiRuntimeServicesData);
  EXPECT_EQ(Live[0].Size, 360u);
}

TEST(Emulator, LocateHandleBufferIsPoolTheCallerFrees) {
  Emulator Core;
  EFI_BOOT_SERVICES *Bs = Core.BootServices();
  int Interface = 0;
  EFI_HANDLE A = nullptr, B = nullptr;
  Core.PlatformInstall(&A, gEfiPciIoProtocolGuid, &Interface);
  Core.PlatformInstall(&B, gEfiPciIoProtocolGuid, &Interface);
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiPciIoProtocolGuid, nullptr, &Count, &Buffer),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // The handles come back in the order they were installed.
  EXPECT_EQ(Buffer[0], A);
  EXPECT_EQ(Buffer[1], B);
  // The returned buffer is the only live block, so the two platform installations add nothing to
  // the ledger.
  EXPECT_EQ(Core.LivePool().size(), 1u);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  // No handle carries this protocol, so the search fails instead of succeeding with a count of
  // zero.
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gPcdProtocolGuid, nullptr, &Count, &Buffer),
            EFI_NOT_FOUND);
}

} // namespace
} // namespace df
