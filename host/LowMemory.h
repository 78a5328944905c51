// Memory below 4 GiB for what the driver names by a 32-bit address (the option ROM
// images in the board's arena end up in RomAddress and DISPLAY_ROM_RECORD), so the host
// world places them where firmware would.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace df {

// Blocks of boots that ended, reused by the next boot: a board image has the same size
// boot after boot, and a fresh mapping faults in every page again.
struct LowMemorySpare {
  void *Block;
  size_t Bytes;
};
inline std::vector<LowMemorySpare> &LowMemorySpares() {
  static std::vector<LowMemorySpare> Spares;
  return Spares;
}
constexpr size_t LOW_MEMORY_MAX_SPARES = 8;
// A kept mapping of exactly Length bytes (guard page included), or nullptr.
inline void *TakeSpare(size_t Length) {
  std::vector<LowMemorySpare> &Spares = LowMemorySpares();
  for (size_t I = 0; I < Spares.size(); I++) {
    if (Spares[I].Bytes == Length) {
      void *Block = Spares[I].Block;
      Spares.erase(Spares.begin() + (long)I);
      return Block;
    }
  }
  return nullptr;
}

template <class T> struct LowMemoryAllocator {
  using value_type = T;
  LowMemoryAllocator() = default;
  template <class U> LowMemoryAllocator(const LowMemoryAllocator<U> &) {}
  // The block ends against an inaccessible page, so a read past the end of what the
  // board holds (its last option ROM, with a 16-byte aligned image) faults at once
  // instead of reading a neighbour's memory.
  static constexpr size_t ALIGN = 16;
  static size_t PageSize() { return (size_t)sysconf(_SC_PAGESIZE); }
  static size_t DataBytes(size_t Count) { return (Count * sizeof(T) + ALIGN - 1) / ALIGN * ALIGN; }
  static size_t DataPages(size_t Count) { return (DataBytes(Count) + PageSize() - 1) / PageSize(); }
  T *allocate(size_t Count) {
    size_t Page = PageSize();
    size_t Length = (DataPages(Count) + 1) * Page;
    void *Block = TakeSpare(Length);
    if (Block == nullptr) {
      Block = mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
      if (Block == MAP_FAILED) {
        throw std::bad_alloc();
      }
      mprotect((uint8_t *)Block + DataPages(Count) * Page, Page, PROT_NONE);
    }
    uint8_t *Guard = (uint8_t *)Block + DataPages(Count) * Page;
    return (T *)(Guard - DataBytes(Count));
  }
  void deallocate(T *Block, size_t Count) {
    uint8_t *Guard = (uint8_t *)Block + DataBytes(Count);
    size_t Page = PageSize();
    void *Base = Guard - DataPages(Count) * Page;
    size_t Length = (DataPages(Count) + 1) * Page;
    if (LowMemorySpares().size() < LOW_MEMORY_MAX_SPARES) {
      LowMemorySpares().push_back({Base, Length});
    } else {
      munmap(Base, Length);
    }
  }
  template <class U> bool operator==(const LowMemoryAllocator<U> &) const { return true; }
  template <class U> bool operator!=(const LowMemoryAllocator<U> &) const { return false; }
};

using LowBytes = std::vector<uint8_t, LowMemoryAllocator<uint8_t>>;

} // namespace df
