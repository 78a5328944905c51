// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "GuardedRegion.h"

#include <execinfo.h>
#include <ucontext.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace df {

namespace {

// x86-64 page-fault error code: set for a write access.
constexpr greg_t PAGE_FAULT_WRITE = 0x2;

constexpr size_t REGION_NAME_SIZE = 32;
// One live region as the handler sees it. End of the data and Start coincide, so Data + Size ==
// Start. Table and Function are indexes into the board image, and the one that does not apply is
// -1.
struct GuardRecord {
  uintptr_t Start; // the inaccessible page
  uintptr_t End;
  uintptr_t Data; // the region's first byte
  uint64_t Size;
  int Table;
  int Function;
  char Name[REGION_NAME_SIZE];
};

// Touched by the signal handler: plain data only. A board has at most eight tables and
// one ROM a function.
constexpr size_t MAX_GUARDS = BOARD_MAX_TABLES + BOARD_MAX_FUNCTIONS;
constexpr size_t MAX_FAULT_FRAMES = 32;
GuardRecord gGuards[MAX_GUARDS];
// Entries 0 to gGuardCount - 1 are live and in no fixed order, since removal moves the last one
// into the gap.
size_t gGuardCount;
// Jump target of the innermost active Run, or null outside one, in which case OnSegv claims no
// fault.
sigjmp_buf *gCatch;
// Filled by the handler and read by Run after the jump. It is static because the jump abandons the
// handler's own stack frame.
struct {
  size_t Guard;
  uintptr_t Address;
  bool Write;
  uint64_t Frames[MAX_FAULT_FRAMES];
  size_t FrameCount;
} gFault;
struct sigaction gPrevious;
bool gHandlerInstalled;

// The faulting instruction and the return addresses above it. backtrace() walks through
// the signal frame, so the interrupted instruction is one of its frames; what lies
// before it is this handler.
void RecordFrames(uintptr_t Pc) {
  // The eight extra slots leave room for the handler's own frames, which are dropped below.
  void *Frames[MAX_FAULT_FRAMES + 8];
  int Count = backtrace(Frames, (int)(sizeof(Frames) / sizeof(Frames[0])));
  // If Pc is not found in the walk, From stays at Count and no walked frame is added, so handler
  // frames are not reported as the driver's.
  int From = Count;
  for (int I = 0; I < Count; I++) {
    if ((uintptr_t)Frames[I] == Pc) {
      From = I + 1;
      break;
    }
  }
  gFault.Frames[0] = Pc + 1; // read like a return address: inside the function
  gFault.FrameCount = 1;
  // A recorded copy caller goes directly after the faulting instruction, ahead of the walked
  // frames.
  if (gBoard != nullptr && gBoard->CopyCaller != 0) {
    gFault.Frames[gFault.FrameCount++] = gBoard->CopyCaller;
  }
  for (int I = From; I < Count && gFault.FrameCount < MAX_FAULT_FRAMES; I++) {
    gFault.Frames[gFault.FrameCount++] = (uint64_t)(uintptr_t)Frames[I];
  }
}

void OnSegv(int Signal, siginfo_t *Info, void *Ucontext) {
  uintptr_t Address = (uintptr_t)Info->si_addr;
  for (size_t I = 0; I < gGuardCount; I++) {
    if (gCatch != nullptr && Address >= gGuards[I].Start && Address < gGuards[I].End) {
      const mcontext_t &Machine = ((ucontext_t *)Ucontext)->uc_mcontext;
      gFault.Guard = I;
      gFault.Address = Address;
      gFault.Write = (Machine.gregs[REG_ERR] & PAGE_FAULT_WRITE) != 0;
      RecordFrames((uintptr_t)Machine.gregs[REG_RIP]);
      // Leaves the handler for good and resumes in Run. Returning instead would execute the same
      // faulting instruction again.
      siglongjmp(*gCatch, 1);
    }
  }
  // Not ours: let the fault take its ordinary course.
  sigaction(SIGSEGV, &gPrevious, nullptr);
}

void InstallHandler() {
  if (gHandlerInstalled) {
    return;
  }
  // The first backtrace() loads the unwinder; do it here, not inside the handler.
  void *Warm[1];
  backtrace(Warm, 1);
  struct sigaction Action;
  std::memset(&Action, 0, sizeof(Action));
  Action.sa_sigaction = OnSegv;
  // SA_SIGINFO supplies the fault address and the register context. SA_NODEFER keeps SIGSEGV
  // unblocked while the handler runs.
  Action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGSEGV, &Action, &gPrevious);
  gHandlerInstalled = true;
}

// Takes the bytes from the lowest up, so 0x54445344 gives "DSDT".
std::string SignatureText(uint32_t Signature) {
  std::string Text;
  for (int I = 0; I < 4; I++) {
    Text += (char)(Signature >> (8 * I));
  }
  return Text;
}

// Mappings of boots that ended, by placement (index 1: below 4 GiB).
struct SpareMapping {
  void *Base;
  size_t Length;
  size_t GuardBytes;
};
constexpr size_t MAX_SPARE_MAPPINGS = 2 * MAX_GUARDS; // of each placement
std::vector<SpareMapping> &SpareMappings(bool Below4GiB) {
  static std::vector<SpareMapping> Spare[2];
  return Spare[Below4GiB ? 1 : 0];
}

size_t PageBytes() {
  return (size_t)sysconf(_SC_PAGESIZE);
}

} // namespace

// Offset counts from zero at the region's start, so "byte 100 of 100" is the first byte past the
// end.
std::string BoundaryFault::Text() const {
  return std::string(Write ? "write" : "read") + " past the end of " + Region + " (byte " +
         std::to_string(Offset) + " of " + std::to_string(Size) + ")";
}

void *MapWithGuardPage(size_t Length, bool Below4GiB, size_t GuardBytes) {
  GuardBytes = GuardBytes == 0 ? PageBytes() : GuardBytes;
  std::vector<SpareMapping> &Spare = SpareMappings(Below4GiB);
  // Searches newest first and needs an exact match of length and guard size. A spare is still
  // protected from its first use, so it needs no mprotect, but its data pages hold whatever was
  // last written there.
  for (size_t I = Spare.size(); I > 0; I--) {
    if (Spare[I - 1].Length == Length && Spare[I - 1].GuardBytes == GuardBytes) {
      void *Base = Spare[I - 1].Base;
      Spare.erase(Spare.begin() + (long)(I - 1));
      return Base;
    }
  }
  int Flags = MAP_PRIVATE | MAP_ANONYMOUS | (Below4GiB ? MAP_32BIT : 0);
  void *Mapped = mmap(nullptr, Length, PROT_READ | PROT_WRITE, Flags, -1, 0);
  if (Mapped == MAP_FAILED) {
    return nullptr;
  }
  mprotect((uint8_t *)Mapped + Length - GuardBytes, GuardBytes, PROT_NONE);
  return Mapped;
}

// The arguments must be those the mapping was made with, because they are the key under which it
// is found again. Once the list for its placement is full, the mapping is unmapped instead.
void ReleaseGuardedMapping(void *Base, size_t Length, bool Below4GiB, size_t GuardBytes) {
  GuardBytes = GuardBytes == 0 ? PageBytes() : GuardBytes;
  std::vector<SpareMapping> &Spare = SpareMappings(Below4GiB);
  if (Spare.size() < MAX_SPARE_MAPPINGS) {
    Spare.push_back({Base, Length, GuardBytes});
  } else {
    munmap(Base, Length);
  }
}

uint8_t *GuardedTables::Guard(size_t Size, bool Below4GiB, int Table, int Function, const std::string &Name) {
  if (gGuardCount == MAX_GUARDS) {
    throw std::length_error("too many guarded regions");
  }
  size_t Page = PageBytes();
  // Data is pushed up against the guard zone, with the slack in front. With 4096-byte pages, Size
  // 100 takes one data page, Length is 4096 + 131072 = 135168, and Data is Base + 3996. The start
  // is therefore generally not page-aligned. Size 0 takes no data page, and Data is the guard zone
  // itself.
  size_t DataPages = (Size + Page - 1) / Page;
  size_t Length = DataPages * Page + GUARD_ZONE_BYTES;
  uint8_t *Base = (uint8_t *)MapWithGuardPage(Length, Below4GiB, GUARD_ZONE_BYTES);
  if (Base == nullptr) {
    throw std::runtime_error("cannot map a guarded region");
  }
  uint8_t *GuardZone = Base + DataPages * Page;
  uint8_t *Data = GuardZone - Size;
  Regions.push_back({Base, Length, Below4GiB, Table});
  GuardRecord &G = gGuards[gGuardCount++];
  G.Start = (uintptr_t)GuardZone;
  G.End = (uintptr_t)GuardZone + GUARD_ZONE_BYTES;
  G.Data = (uintptr_t)Data;
  G.Size = Size;
  G.Table = Table;
  G.Function = Function;
  // Cuts a name longer than 31 characters and always terminates it.
  std::snprintf(G.Name, sizeof(G.Name), "%s", Name.c_str());
  return Data;
}

// The copies belong to this object, and the addresses stored in the board hold only until it is
// destroyed.
void GuardedTables::Place(BOARD *Board) {
  BOARD_IMAGE *Image = Board->Image;
  for (uint32_t I = 0; I < Image->TableCount; I++) {
    const BOARD_TABLE &Table = Image->Table[I];
    // A table of no bytes is the guard page alone: any access names it.
    uint8_t *Copy = Guard(Table.Data.Size, false, (int)I, -1, "table " + SignatureText(Table.Signature));
    std::memcpy(Copy, BoardArena(Image) + Table.Data.Offset, Table.Data.Size);
    Board->TableAddress[I] = Copy;
  }
  for (uint32_t I = 0; I < Image->FunctionCount; I++) {
    const BOARD_PCI_FUNCTION &F = Image->Function[I];
    // An absent ROM gets no region, and its RomAddress entry is left as it was.
    if (F.Rom.Size == 0) {
      continue;
    }
    char Name[REGION_NAME_SIZE];
    std::snprintf(Name, sizeof(Name), "option ROM of %02X:%02X.%X", F.Bus, F.Device, F.Function);
    uint8_t *Copy = Guard(F.Rom.Size, true, -1, (int)I, Name);
    std::memcpy(Copy, BoardArena(Image) + F.Rom.Offset, F.Rom.Size);
    Board->RomAddress[I] = Copy;
  }
  if (!Regions.empty()) {
    InstallHandler();
  }
}

GuardedTables::~GuardedTables() {
  // The guard records go before the mapping is released, so the handler never matches an address
  // in a mapping that is already unmapped or handed out again.
  for (const Region &R : Regions) {
    uintptr_t Start = (uintptr_t)R.Base;
    for (size_t I = 0; I < gGuardCount;) {
      if (gGuards[I].Start >= Start && gGuards[I].Start < Start + R.Length) {
        gGuards[I] = gGuards[--gGuardCount];
      } else {
        I++;
      }
    }
    ReleaseGuardedMapping(R.Base, R.Length, R.Below4GiB, GUARD_ZONE_BYTES);
  }
}

bool GuardedTables::Run(const std::function<void()> &Body, BoundaryFault *Fault) {
  sigjmp_buf Catch;
  // Saving the outer target lets calls nest. Outer is not changed after sigsetjmp, so its value is
  // still good after the jump.
  sigjmp_buf *Outer = gCatch;
  // Returns 0 when first called and 1 when OnSegv jumps back. The second argument saves the signal
  // mask, which the jump restores.
  if (sigsetjmp(Catch, 1) != 0) {
    gCatch = Outer;
    InstallHandler();
    if (gBoard != nullptr) {
      gBoard->CopyCaller = 0; // the copy was abandoned
    }
    if (Fault != nullptr) {
      const GuardRecord &G = gGuards[gFault.Guard];
      Fault->Happened = true;
      Fault->Region = G.Name;
      Fault->Write = gFault.Write;
      // Measured from the data, not the guard zone, so it is at least Size: the first byte past a
      // 36-byte table gives 36.
      Fault->Offset = gFault.Address - G.Data;
      Fault->Size = G.Size;
      Fault->Table = G.Table;
      Fault->Function = G.Function;
      Fault->Frames.assign(gFault.Frames, gFault.Frames + gFault.FrameCount);
    }
    return false;
  }
  gCatch = &Catch;
  Body();
  gCatch = Outer;
  return true;
}

} // namespace df
