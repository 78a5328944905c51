// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every table and option ROM the board gives the driver, placed so that its last byte is
// followed by an inaccessible page: a read or write past its end stops the boot with a
// report naming the region, the access and the offset, instead of touching whatever
// follows it (or dying by a signal).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Board.h"
#include "Outcome.h"

namespace df {

// A mapping of Length bytes (a whole number of pages) whose last page (or last
// GuardBytes, a whole number of pages) is inaccessible,
// below 4 GiB when asked; nullptr when none can be made. Mapping, protecting and
// faulting in fresh pages each boot cost more than the boot, so a released mapping is
// kept for the next request of the same length and placement.
void *MapWithGuardPage(size_t Length, bool Below4GiB, size_t GuardBytes = 0);
void ReleaseGuardedMapping(void *Base, size_t Length, bool Below4GiB, size_t GuardBytes = 0);

// How far past a region's end a reach is still caught. A copy that runs backwards (an
// overlap-safe one) meets its farthest byte first, and nothing the driver reads lies
// further than a ROM's 64 KiB copy and 64 KiB data-structure offset past its start.
constexpr size_t GUARD_ZONE_BYTES = 128 * 1024;

class GuardedTables {
public:
  GuardedTables() = default;
  ~GuardedTables();
  GuardedTables(const GuardedTables &) = delete;
  GuardedTables &operator=(const GuardedTables &) = delete;

  // Moves every present table and every option ROM into a region of its own whose end
  // meets a guard page, and points the board at it (ROMs below 4 GiB: the driver names
  // them by 32-bit addresses).
  void Place(BOARD *Board);

  // Runs Body. When it reaches into a guard page, Body is abandoned, Fault describes the
  // reach and the result is false.
  static bool Run(const std::function<void()> &Body, BoundaryFault *Fault);

private:
  struct Region {
    uint8_t *Base;
    size_t Length; // mapped, guard page included
    bool Below4GiB;
    int Table; // index of the table it holds, or -1 for a ROM
  };
  uint8_t *Guard(size_t Size, bool Below4GiB, int Table, int Function, const std::string &Name);
  std::vector<Region> Regions;
};

} // namespace df
