// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Differential.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "DecisionLog.h"
#include "DisplayContext.h"
#include "Emu.h"
#include "Symbols.h"

namespace df {

namespace {

std::string Hex(uint64_t Value) {
  // The longest text is "0x", sixteen digits and the terminator, 19 bytes, so 24 hold any 64-bit
  // value.
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Value);
  return Text;
}

// Gathers differences in the order the checks are made. A failed check adds one entry and the
// comparison goes on, so an empty Found at the end means that the two outcomes agree in all that
// was checked.
class Comparison {
public:
  std::vector<Difference> Found;
  void Check(bool Same, const std::string &Field, const std::string &Host, const std::string &Firmware) {
    if (!Same) {
      Found.push_back(Difference{Field, Host, Firmware});
    }
  }
  // Both sides deduce the same T, so a caller has to bring them to one type first. Numbers come
  // out in hexadecimal here: list lengths of 12 and 9 read 0xC and 0x9.
  template <typename T> void Equal(const T &Host, const T &Firmware, const std::string &Field) {
    Check(Host == Firmware, Field, ToText(Host), ToText(Firmware));
  }
  // Blobs of different size give a single ".size" entry, in decimal, and no byte is compared. Skip
  // holds byte indexes that may differ, and it does not excuse a difference in size.
  void Bytes(const std::vector<uint8_t> &Host, const std::vector<uint8_t> &Firmware, const std::string &Field,
             const std::set<size_t> &Skip = {}) {
    if (Host.size() != Firmware.size()) {
      Check(false, Field + ".size", std::to_string(Host.size()), std::to_string(Firmware.size()));
      return;
    }
    for (size_t I = 0; I < Host.size(); I++) {
      if (Skip.count(I) == 0 && Host[I] != Firmware[I]) {
        Check(false, Field + "[" + std::to_string(I) + "]", Hex(Host[I]), Hex(Firmware[I]));
        // The bound counts all entries in Found, not just this blob's, and is tested after the
        // entry is added. With 200 entries already there, a blob that differs still gets its first
        // byte reported before the return, so no differing blob goes unnamed.
        if (Found.size() > 200) {
          return;
        }
      }
    }
  }

private:
  static std::string ToText(const std::string &Value) { return Value; }
  static std::string ToText(bool Value) { return Value ? "true" : "false"; }
  // Takes what the two overloads above do not: strings and bools match those exactly and are
  // preferred to the template. A type that cannot be cast to an integer needs an overload of its
  // own.
  template <typename T> static std::string ToText(const T &Value) { return Hex((uint64_t)Value); }
};

// Byte ranges of the context that hold memory addresses: the platform protocol and the
// four table pointers, and the captured ROM image's address.
std::set<size_t> ContextAddressBytes() {
  std::set<size_t> Skip;
  // The end is exclusive: five 8-byte pointers from offset 8 cover bytes 8..47. A field placed
  // between PlatformTable and ScanFlags would drop out of the comparison without notice, and the
  // byte numbers in AllowedDifferences are plain text that has to be kept in step.
  for (size_t I = offsetof(DISPLAY_FEATURE_CONTEXT, PlatformTable);
       I < offsetof(DISPLAY_FEATURE_CONTEXT, ScanFlags); I++) {
    Skip.insert(I);
  }
  // The four bytes of RomAddress are left out here because CompareOutcomes checks separately
  // whether the address is zero in both worlds.
  for (size_t I = 0; I < 4; I++) {
    Skip.insert(offsetof(DISPLAY_FEATURE_CONTEXT, RomAddress) + I);
  }
  return Skip;
}

// Gives 0 when fewer than four bytes remain at Offset, so a short blob cannot be told from a zero
// word; callers check the blob's size first. The copy is needed because the byte vector promises
// no alignment for a 32-bit read at Offset.
uint32_t Word32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  uint32_t Value = 0;
  if (Offset + 4 <= Bytes.size()) {
    std::memcpy(&Value, Bytes.data() + Offset, 4);
  }
  return Value;
}

// The service calls both worlds record: the boot services the harness wraps and the
// PCI I/O members of the board's own instances.
bool RecordedInBoth(const ServiceCall &Call) {
  // Names are matched whole, so a PCI I/O call other than the two listed is dropped from both
  // lists. A service added here must be recorded by both worlds with the same detail text, or the
  // ordered match in CompareOutcomes stops at it.
  static const std::set<std::string> Wrapped = {"AllocatePool",
                                                "FreePool",
                                                "CreateEvent",
                                                "CreateEventEx",
                                                "RegisterProtocolNotify",
                                                "InstallProtocolInterface",
                                                "LocateProtocol",
                                                "LocateHandleBuffer",
                                                "HandleProtocol",
                                                "InstallConfigurationTable",
                                                "PciIo.GetLocation",
                                                "PciIo.Pci.Read"};
  return Wrapped.count(Call.Service) != 0;
}

} // namespace

// The image name comes from the firmware outcome even when Call is from the host's list, because
// the host has to drop its call exactly when the firmware drops its own. TakeDecisionEvents sets
// "debug" for that image; without that value the call stays in both lists and has to match.
bool DecisionLinePrintCall(const BootOutcome &Firmware, const ServiceCall &Call) {
  return Firmware.DriverImage == "debug" && Call.Service == "LocateProtocol" &&
         Call.Detail.find("gDebugPrintProtocolGuid") != std::string::npos;
}

bool OnFirmwareDevice(const ServiceCall &Call) {
  const std::string Mark = ", a firmware device";
  // The size test must come first: with a Detail shorter than the mark the subtraction would wrap
  // around, and compare would throw. The mark counts at the end of the text only, so its wording
  // has to stay the same where the call is recorded.
  return Call.Detail.size() >= Mark.size() &&
         Call.Detail.compare(Call.Detail.size() - Mark.size(), Mark.size(), Mark) == 0;
}

// These texts describe the comparison but do not steer it. Whoever changes what CompareOutcomes
// skips has to change the matching entry by hand.
const std::vector<std::string> &AllowedDifferences() {
  static const std::vector<std::string> Allowed = {
      "context bytes 8..47 and 340..343: memory addresses (protocol, table pointers, ROM image) differ "
      "between the worlds; RomValid and RomSize still have to agree",
      "ROM record ImageAddress and Handle: an address and a handle value; only whether each is zero has to "
      "agree",
      "option-ROM hook Image values: addresses; only whether each is zero has to agree",
      "CopyMemory trace entries: destination and source are addresses; the length has to agree",
      "trace callers: compared by the driver function they resolve to, not by address",
      "service calls: the firmware sees the boot services its harness wraps and its own PCI I/O instances; "
      "PCI I/O calls the host records for a board's real devices are served by OVMF itself",
      "service calls on the firmware's own PCI I/O handles (dispatched world: the devices of QEMU's machine "
      "at "
      "locations the board does not describe, visible as on a real platform): the host world has no such "
      "devices; the driver looks at each and passes on",
      "pool blocks: compared by type and size; the label is world-specific",
      "TSC table: the firmware reads the real processor, the host the board's CPUID/MSR model; only its "
      "presence has to agree",
      "the DEBUG image's LocateProtocol calls for gDebugPrintProtocolGuid: it prints its decision lines "
      "through that protocol, where the host build keeps its events in memory; they are left out of both "
      "lists, and the events themselves have to agree one by one",
  };
  return Allowed;
}

// The arguments cannot be swapped: the driver image, the source of the decision events and the
// filter for the firmware's own devices are all taken from Firmware.
std::vector<Difference> CompareOutcomes(const BootOutcome &Host, const BootOutcome &Firmware) {
  Comparison C;
  C.Equal(Host.Ran, Firmware.Ran, "ran");
  C.Equal(Host.Failure, Firmware.Failure, "failure");
  C.Equal(Host.EntryRan, Firmware.EntryRan, "entry.ran");
  C.Equal(Host.EntryStatus, Firmware.EntryStatus, "entry.status");

  // A length mismatch is one entry, and the common front is still compared. With 5 host steps and
  // 3 firmware steps, steps.size reads 0x5 against 0x3 and steps 0 to 2 are checked field by
  // field; the lists below that use std::min work alike.
  C.Equal(Host.Steps.size(), Firmware.Steps.size(), "steps.size");
  for (size_t I = 0; I < std::min(Host.Steps.size(), Firmware.Steps.size()); I++) {
    const StepSnapshot &H = Host.Steps[I], &F = Firmware.Steps[I];
    std::string Field = "steps[" + std::to_string(I) + "]";
    C.Equal((uint32_t)H.Step, (uint32_t)F.Step, Field + ".step");
    C.Equal(H.PlatformFlags, F.PlatformFlags, Field + ".platformFlags");
    C.Equal(H.ContextPublished, F.ContextPublished, Field + ".contextPublished");
    C.Equal(H.ScanFlags, F.ScanFlags, Field + ".scanFlags");
    C.Bytes(H.DeviceTable, F.DeviceTable, Field + ".deviceTable");
  }

  C.Equal(Host.Trace.size(), Firmware.Trace.size(), "trace.size");
  for (size_t I = 0; I < std::min(Host.Trace.size(), Firmware.Trace.size()); I++) {
    const BOARD_TRACE_ENTRY &H = Host.Trace[I], &F = Firmware.Trace[I];
    std::string Field = "trace[" + std::to_string(I) + "]";
    // The host's entry decides. If the firmware's operation is another one, the ".op" entry
    // already shows it.
    bool Copy = H.Op == TraceCopyMemory;
    C.Equal((uint32_t)H.Op, (uint32_t)F.Op, Field + ".op");
    C.Equal(H.Width, F.Width, Field + ".width");
    C.Equal(H.Bus, F.Bus, Field + ".bus");
    C.Equal(H.Device, F.Device, Field + ".device");
    C.Equal(H.Function, F.Function, Field + ".function");
    C.Equal(H.Register, F.Register, Field + ".register");
    if (!Copy) {
      C.Equal(H.Address, F.Address, Field + ".address");
      C.Equal(H.Value, F.Value, Field + ".value");
    }
    C.Equal(H.Extra, F.Extra, Field + ".extra");
    // Each address is resolved in its own world, the firmware's with the name of the image it
    // booted, since the same function lies at different addresses in the two.
    C.Equal(DriverCallerName(H.Caller, H.OuterCaller, "host"),
            DriverCallerName(F.Caller, F.OuterCaller, "firmware", Firmware.DriverImage), Field + ".caller");
  }
  C.Equal(Host.TraceDropped, Firmware.TraceDropped, "trace.dropped");
  C.Equal(Host.StallMicroseconds, Firmware.StallMicroseconds, "stallMicroseconds");

  // The pointers refer into the two outcomes, which stay unchanged during the call. Both lists
  // keep the recorded order, on which the match below rests.
  std::vector<const ServiceCall *> HostCalls, FirmwareCalls;
  for (const ServiceCall &Call : Host.Services) {
    if (RecordedInBoth(Call) && !DecisionLinePrintCall(Firmware, Call)) {
      HostCalls.push_back(&Call);
    }
  }
  for (const ServiceCall &Call : Firmware.Services) {
    // The device filter applies to this list alone, as the host world has no such devices.
    if (RecordedInBoth(Call) && !OnFirmwareDevice(Call) && !DecisionLinePrintCall(Firmware, Call)) {
      FirmwareCalls.push_back(&Call);
    }
  }
  // PCI I/O calls on real devices appear only on the host: match the firmware's list as
  // a subsequence in which only those may be missing.
  size_t J = 0;
  for (size_t I = 0; I < HostCalls.size(); I++) {
    const ServiceCall &H = *HostCalls[I];
    // J moves on only when service, status and detail all agree. Say the host has Locate, Read A,
    // Read B, Allocate and the firmware Locate, Read B, Allocate: J becomes 1, Read A is passed
    // over, Read B makes it 2 and Allocate 3, the end of the firmware's list.
    if (J < FirmwareCalls.size() && FirmwareCalls[J]->Service == H.Service &&
        FirmwareCalls[J]->Status == H.Status && FirmwareCalls[J]->Detail == H.Detail) {
      J++;
      continue;
    }
    // J stays where it is, so a firmware PCI call that differs from the host's is not reported
    // here. Unless a later host call equals it, it shows up at the next host call of another kind,
    // or as services.extra.
    if (H.Service.rfind("PciIo.", 0) == 0) {
      continue;
    }
    // The firmware's list may already be used up, in which case there is no entry at J to print.
    std::string Seen = J < FirmwareCalls.size() ? FirmwareCalls[J]->Service + " " + FirmwareCalls[J]->Detail +
                                                      " " + StatusName(FirmwareCalls[J]->Status)
                                                : "(none)";
    C.Check(false, "services[" + std::to_string(I) + "]",
            H.Service + " " + H.Detail + " " + StatusName(H.Status), Seen);
    // After one unmatched call the lists are out of step, and going on would report the calls
    // behind it as well.
    break;
  }
  // Catches firmware calls left over when the host's list has run out. It is silent once anything
  // has been found, steps and trace included; after the break above, J also stops short, and this
  // would repeat that mismatch.
  C.Check(J == FirmwareCalls.size() || !C.Found.empty(), "services.extra", "",
          J < FirmwareCalls.size() ? FirmwareCalls[J]->Service : "");

  // For a firmware report without the board's size and checksum, Parser::Finish leaves both board
  // images empty, which shows here as a difference in size.
  C.Bytes(Host.BoardBefore, Firmware.BoardBefore, "boardBefore");
  C.Bytes(Host.BoardAfter, Firmware.BoardAfter, "boardAfter");
  C.Bytes(Host.Context, Firmware.Context, "context", ContextAddressBytes());
  // Bytes has already reported a difference in size. With both contexts complete, a zero from
  // Word32 really is a zero address.
  if (Host.Context.size() == sizeof(DISPLAY_FEATURE_CONTEXT) &&
      Firmware.Context.size() == sizeof(DISPLAY_FEATURE_CONTEXT)) {
    size_t Rom = offsetof(DISPLAY_FEATURE_CONTEXT, RomAddress);
    C.Equal(Word32(Host.Context, Rom) != 0, Word32(Firmware.Context, Rom) != 0, "context.RomAddress!=0");
  }
  C.Equal(Host.RomRecordHandedOver, Firmware.RomRecordHandedOver, "romRecord.handedOver");
  // The firmware's record is empty when its report held none. The words are then not compared, and
  // the handedOver flag above has to show the difference.
  if (Host.RomRecord.size() == sizeof(DISPLAY_ROM_RECORD) &&
      Firmware.RomRecord.size() == sizeof(DISPLAY_ROM_RECORD)) {
    C.Equal(Word32(Host.RomRecord, 0) != 0, Word32(Firmware.RomRecord, 0) != 0, "romRecord.ImageAddress!=0");
    C.Equal(Word32(Host.RomRecord, 4), Word32(Firmware.RomRecord, 4), "romRecord.ImageSize");
    C.Equal(Word32(Host.RomRecord, 8) != 0, Word32(Firmware.RomRecord, 8) != 0, "romRecord.Handle!=0");
  }
  C.Equal(Host.RomHookResults.size(), Firmware.RomHookResults.size(), "romHook.size");
  for (size_t I = 0; I < std::min(Host.RomHookResults.size(), Firmware.RomHookResults.size()); I++) {
    C.Equal(Host.RomHookResults[I], Firmware.RomHookResults[I], "romHook[" + std::to_string(I) + "].result");
  }
  // No size check of its own: the parser adds a hook's result and image together, so romHook.size
  // covers the firmware's images too.
  for (size_t I = 0; I < std::min(Host.RomHookImages.size(), Firmware.RomHookImages.size()); I++) {
    C.Equal(Host.RomHookImages[I] != 0, Firmware.RomHookImages[I] != 0,
            "romHook[" + std::to_string(I) + "].image!=0");
  }
  C.Bytes(Host.DataArea, Firmware.DataArea, "dataArea");

  C.Equal(Host.Ssdts.size(), Firmware.Ssdts.size(), "ssdts.size");
  for (size_t I = 0; I < std::min(Host.Ssdts.size(), Firmware.Ssdts.size()); I++) {
    // Tables are paired by position, and the parser lists the firmware's by record index, so one
    // missing record shifts the pairs behind it.
    const PublishedSsdt &H = Host.Ssdts[I], &F = Firmware.Ssdts[I];
    std::string Field = "ssdts[" + std::to_string(I) + "]";
    C.Equal(H.OemTableId, F.OemTableId, Field + ".oemTableId");
    C.Equal(H.Status, F.Status, Field + ".status");
    C.Equal(H.Error, F.Error, Field + ".error");
    C.Bytes(H.Table, F.Table, Field + ".table");
    C.Equal(H.Patches.size(), F.Patches.size(), Field + ".patches.size");
    for (size_t K = 0; K < std::min(H.Patches.size(), F.Patches.size()); K++) {
      std::string P = Field + ".patches[" + std::to_string(K) + "]";
      C.Equal(H.Patches[K].Offset, F.Patches[K].Offset, P + ".offset");
      C.Bytes(H.Patches[K].Before, F.Patches[K].Before, P + ".before");
      C.Bytes(H.Patches[K].After, F.Patches[K].After, P + ".after");
    }
  }
  C.Equal(Host.DebugMessages.size(), Firmware.DebugMessages.size(), "debugMessages.size");
  for (size_t I = 0; I < std::min(Host.DebugMessages.size(), Firmware.DebugMessages.size()); I++) {
    C.Equal(Host.DebugMessages[I], Firmware.DebugMessages[I], "debugMessages[" + std::to_string(I) + "]");
  }
  // A multiset ignores the order of the blocks but keeps duplicates: two live blocks of one type
  // and size against a single one is a difference, which a plain set would hide.
  auto Blocks = [](const BootOutcome &Outcome) {
    std::multiset<std::pair<uint32_t, uint64_t>> Set;
    for (const PoolBlock &Block : Outcome.PoolLive) {
      Set.insert({Block.MemoryType, Block.Size});
    }
    return Set;
  };
  auto HostPool = Blocks(Host), FirmwarePool = Blocks(Firmware);
  auto PoolText = [](const std::multiset<std::pair<uint32_t, uint64_t>> &Set) {
    std::string Text;
    // Blocks come sorted by type, then size, in both texts, so the two can be read side by side.
    for (auto &Block : Set) {
      Text += MemoryTypeName(Block.first) + ":" + std::to_string(Block.second) + " ";
    }
    return Text;
  };
  C.Check(HostPool == FirmwarePool, "poolLive", PoolText(HostPool), PoolText(FirmwarePool));
  // For the RELEASE image TakeDecisionEvents copies the host's events into the outcome, and
  // comparing those would set the host against itself.
  if (Firmware.DecisionEventsFrom == DecisionEventsFirmware) {
    // The DEBUG image's decision lines, read back from the serial log, against the host
    // build's events in memory.
    for (const std::string &D : DecisionDifferences(DecisionSourceOf(Host), DecisionSourceOf(Firmware))) {
      // Each line already describes a whole difference, so it goes in the firmware column and the
      // host's stays empty.
      C.Check(false, "decisionEvents", "", D);
    }
  }
  C.Equal(Host.TscTablePresent, Firmware.TscTablePresent, "tscTable.present");
  return C.Found;
}

// With 45 differences and a limit of 40, the text has 40 lines and then "... and 5 more". No
// differences give an empty string.
std::string DescribeDifferences(const std::vector<Difference> &Differences, size_t Limit) {
  std::ostringstream Out;
  for (size_t I = 0; I < Differences.size() && I < Limit; I++) {
    Out << "  " << Differences[I].Field << ": host " << Differences[I].Host << ", firmware "
        << Differences[I].Firmware << "\n";
  }
  // The strict test leaves out the last line when the count equals Limit, and keeps the unsigned
  // subtraction from wrapping.
  if (Differences.size() > Limit) {
    Out << "  ... and " << Differences.size() - Limit << " more\n";
  }
  return Out.str();
}

} // namespace df
