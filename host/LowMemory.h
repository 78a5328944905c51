// Memory below 4 GiB for what the driver names by a 32-bit address (the option ROM
// images in the board's arena end up in RomAddress and DISPLAY_ROM_RECORD), so the host
// world places them where firmware would.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace df {

template <class T> struct LowMemoryAllocator {
  using value_type = T;
  LowMemoryAllocator() = default;
  template <class U> LowMemoryAllocator(const LowMemoryAllocator<U> &) {}
  T *allocate(size_t Count) {
    void *Block = mmap(nullptr, Count * sizeof(T), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (Block == MAP_FAILED) {
      throw std::bad_alloc();
    }
    return (T *)Block;
  }
  void deallocate(T *Block, size_t Count) { munmap(Block, Count * sizeof(T)); }
  template <class U> bool operator==(const LowMemoryAllocator<U> &) const { return true; }
  template <class U> bool operator!=(const LowMemoryAllocator<U> &) const { return false; }
};

using LowBytes = std::vector<uint8_t, LowMemoryAllocator<uint8_t>>;

} // namespace df
