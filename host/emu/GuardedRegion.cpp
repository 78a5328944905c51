#include "GuardedRegion.h"

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace df {

namespace {

struct Guard {
  uintptr_t Start; // the inaccessible page
  uintptr_t End;
  uint32_t Signature;
};

// Touched by the signal handler: plain data only.
constexpr size_t MAX_GUARDS = 16;
Guard gGuards[MAX_GUARDS];
size_t gGuardCount;
sigjmp_buf *gCatch;
uint32_t gFaultSignature;
struct sigaction gPrevious;
bool gHandlerInstalled;

void OnSegv(int Signal, siginfo_t *Info, void *Ucontext) {
  uintptr_t Address = (uintptr_t)Info->si_addr;
  for (size_t I = 0; I < gGuardCount; I++) {
    if (gCatch != nullptr && Address >= gGuards[I].Start && Address < gGuards[I].End) {
      gFaultSignature = gGuards[I].Signature;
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
  struct sigaction Action;
  std::memset(&Action, 0, sizeof(Action));
  Action.sa_sigaction = OnSegv;
  Action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGSEGV, &Action, &gPrevious);
  gHandlerInstalled = true;
}

std::string SignatureText(uint32_t Signature) {
  std::string Text;
  for (int I = 0; I < 4; I++) {
    Text += (char)(Signature >> (8 * I));
  }
  return Text;
}

} // namespace

namespace {

// Mappings of boots that ended, by placement (index 1: below 4 GiB).
struct SpareMapping {
  void *Base;
  size_t Length;
};
constexpr size_t MAX_SPARE_MAPPINGS = 8; // of each placement
std::vector<SpareMapping> &SpareMappings(bool Below4GiB) {
  static std::vector<SpareMapping> Spare[2];
  return Spare[Below4GiB ? 1 : 0];
}

} // namespace

void *MapWithGuardPage(size_t Length, bool Below4GiB) {
  std::vector<SpareMapping> &Spare = SpareMappings(Below4GiB);
  for (size_t I = 0; I < Spare.size(); I++) {
    if (Spare[I].Length == Length) {
      void *Base = Spare[I].Base;
      Spare.erase(Spare.begin() + (long)I);
      return Base;
    }
  }
  int Flags = MAP_PRIVATE | MAP_ANONYMOUS | (Below4GiB ? MAP_32BIT : 0);
  void *Mapped = mmap(nullptr, Length, PROT_READ | PROT_WRITE, Flags, -1, 0);
  if (Mapped == MAP_FAILED) {
    return nullptr;
  }
  size_t Page = (size_t)sysconf(_SC_PAGESIZE);
  mprotect((uint8_t *)Mapped + Length - Page, Page, PROT_NONE);
  return Mapped;
}

void ReleaseGuardedMapping(void *Base, size_t Length, bool Below4GiB) {
  std::vector<SpareMapping> &Spare = SpareMappings(Below4GiB);
  if (Spare.size() < MAX_SPARE_MAPPINGS) {
    Spare.push_back({Base, Length});
  } else {
    munmap(Base, Length);
  }
}

std::vector<uint32_t> GuardedTables::ReadOnlyWalkedTables() {
  return {PCIE_PORT_TABLE_SIGNATURE, PCIE_PORT_TABLE_EX_SIGNATURE};
}

void GuardedTables::Place(BOARD *Board, const std::vector<uint32_t> &Signatures) {
  size_t Page = (size_t)sysconf(_SC_PAGESIZE);
  BOARD_IMAGE *Image = Board->Image;
  for (uint32_t I = 0; I < Image->TableCount; I++) {
    const BOARD_TABLE &Table = Image->Table[I];
    bool Wanted = false;
    for (uint32_t Signature : Signatures) {
      Wanted = Wanted || Table.Signature == Signature;
    }
    if (!Wanted || Table.Data.Size == 0) {
      continue;
    }
    if (gGuardCount == MAX_GUARDS) {
      throw std::length_error("too many guarded tables");
    }
    size_t DataPages = (Table.Data.Size + Page - 1) / Page;
    size_t Length = (DataPages + 1) * Page;
    uint8_t *Base = (uint8_t *)MapWithGuardPage(Length, false);
    if (Base == nullptr) {
      throw std::runtime_error("cannot map a guarded table");
    }
    uint8_t *GuardPage = Base + DataPages * Page;
    uint8_t *Copy = GuardPage - Table.Data.Size;
    std::memcpy(Copy, BoardArena(Image) + Table.Data.Offset, Table.Data.Size);
    Board->TableAddress[I] = Copy;
    Regions.push_back({Base, Length});
    gGuards[gGuardCount++] = {(uintptr_t)GuardPage, (uintptr_t)GuardPage + Page, Table.Signature};
  }
  if (!Regions.empty()) {
    InstallHandler();
  }
}

GuardedTables::~GuardedTables() {
  for (const Region &R : Regions) {
    uintptr_t Start = (uintptr_t)R.Base;
    for (size_t I = 0; I < gGuardCount;) {
      if (gGuards[I].Start >= Start && gGuards[I].Start < Start + R.Length) {
        gGuards[I] = gGuards[--gGuardCount];
      } else {
        I++;
      }
    }
    ReleaseGuardedMapping(R.Base, R.Length, false);
  }
}

bool GuardedTables::Run(const std::function<void()> &Body, std::string *Failure) {
  sigjmp_buf Catch;
  sigjmp_buf *Outer = gCatch;
  if (sigsetjmp(Catch, 1) != 0) {
    gCatch = Outer;
    InstallHandler();
    if (Failure != nullptr) {
      *Failure = "read past the end of table " + SignatureText(gFaultSignature);
    }
    return false;
  }
  gCatch = &Catch;
  Body();
  gCatch = Outer;
  return true;
}

} // namespace df
