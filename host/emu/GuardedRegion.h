// Tables the driver only reads, placed so that their last byte is followed by an
// inaccessible page: a walk that runs past a table's end stops the boot cleanly with a
// report instead of reading whatever follows it in the board's arena.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Board.h"

namespace df {

// A mapping of Length bytes (a whole number of pages) whose last page is inaccessible,
// below 4 GiB when asked; nullptr when none can be made. Mapping, protecting and
// faulting in fresh pages each boot cost more than the boot, so a released mapping is
// kept for the next request of the same length and placement.
void *MapWithGuardPage(size_t Length, bool Below4GiB);
void ReleaseGuardedMapping(void *Base, size_t Length, bool Below4GiB);

class GuardedTables {
public:
  GuardedTables() = default;
  ~GuardedTables();
  GuardedTables(const GuardedTables &) = delete;
  GuardedTables &operator=(const GuardedTables &) = delete;

  // Moves each present table with one of these signatures into a region of its own
  // whose end meets a guard page, and points the board at it.
  void Place(BOARD *Board, const std::vector<uint32_t> &Signatures);

  // Runs Body. When it reads into a guard page, Body is abandoned, Failure gets
  // "read past the end of table $A20" (the table's signature) and the result is false.
  static bool Run(const std::function<void()> &Body, std::string *Failure);

  // The tables the driver reads through a walk that only the table's own content ends.
  static std::vector<uint32_t> ReadOnlyWalkedTables();

private:
  struct Region {
    uint8_t *Base;
    size_t Length; // mapped, guard page included
  };
  std::vector<Region> Regions;
};

} // namespace df
