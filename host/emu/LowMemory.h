// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory below 4 GiB for what the driver names by a 32-bit address (the option ROM
// images in the board's arena end up in RomAddress and DISPLAY_ROM_RECORD), so the host
// world places them where firmware would.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "GuardedRegion.h"

namespace df {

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
    void *Block = MapWithGuardPage(Length, true);
    if (Block == nullptr) {
      throw std::bad_alloc();
    }
    uint8_t *Guard = (uint8_t *)Block + DataPages(Count) * Page;
    return (T *)(Guard - DataBytes(Count));
  }
  void deallocate(T *Block, size_t Count) {
    uint8_t *Guard = (uint8_t *)Block + DataBytes(Count);
    size_t Page = PageSize();
    void *Base = Guard - DataPages(Count) * Page;
    size_t Length = (DataPages(Count) + 1) * Page;
    ReleaseGuardedMapping(Base, Length, true);
  }
  template <class U> bool operator==(const LowMemoryAllocator<U> &) const { return true; }
  template <class U> bool operator!=(const LowMemoryAllocator<U> &) const { return false; }
};

using LowBytes = std::vector<uint8_t, LowMemoryAllocator<uint8_t>>;

} // namespace df
