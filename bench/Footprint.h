// SPDX-License-Identifier: BSD-2-Clause-Patent
// Footprint of the driver: image size, stack, pool kept after a boot, instructions per
// boot, each against its budget. Shared by the budget check (dffootprint) and the
// timed table (dfbench).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Outcome.h"

namespace df {

// ---- Budgets ----------------------------------------------------------------------------------
constexpr uint64_t IMAGE_BUDGET_BYTES = 14 * 1024; // 14,336 bytes
constexpr uint64_t FRAME_BUDGET_BYTES = 512;
constexpr uint64_t CHAIN_BUDGET_BYTES = 2 * 1024;
constexpr uint64_t INSTRUCTION_BUDGET = 12000; // at most, per boot of the default board as shipped
constexpr double BOOT_RATE_BUDGET = 10000;     // boots per second, printed only

// ---- Boards -----------------------------------------------------------------------------------
struct BenchBoard {
  std::string Name; // "default", or the board file's stem
  std::string File; // the board file, or "" for none
  std::vector<uint8_t> Image;
  uint32_t Functions = 0;
  uint32_t Tables = 0;
};
// The default board, and the board in boards/ with the most PCI functions (then tables).
// Largest falls back to the default board when boards/ holds no other file.
BenchBoard DefaultBenchBoard();
BenchBoard LargestBenchBoard();
// Every board file in boards/, the default board first, then by name; a file that does not
// load is left out (the board tests report it).
std::vector<BenchBoard> ShippedBenchBoards();
BenchBoard BenchBoardFromFile(const std::string &File);

// ---- 1. Image ---------------------------------------------------------------------------------
struct ImageSection {
  std::string Name;
  uint32_t VirtualSize = 0;
  uint32_t RawSize = 0; // bytes in the file, rounded up to the file alignment
};
struct ImageFootprint {
  std::string Error; // the file could not be read as a PE32+ image
  uint64_t FileSize = 0;
  uint32_t HeaderSize = 0;
  uint32_t FileAlignment = 0;
  uint32_t SectionAlignment = 0;
  std::vector<ImageSection> Sections;
};
ImageFootprint MeasureImage(const std::string &File);

// ---- 2. Stack ---------------------------------------------------------------------------------
struct StackFrame {
  std::string Function; // as the object names it (decorated)
  uint64_t Bytes = 0;   // the compiler's figure: pushes and locals, without the return address
  bool Dynamic = false;
};
struct StackFootprint {
  std::string Error;
  std::vector<StackFrame> Frames;        // every driver function, largest first
  std::vector<std::string> DeepestChain; // from the outermost function
  uint64_t DeepestBytes = 0;             // frames plus one return address each
  std::vector<std::string> Recursion;    // functions on a call cycle (the depth is then unbounded)
};
// Reads the .su files and the disassembly of the driver objects in Directory.
StackFootprint MeasureStack(const std::string &Directory, const std::string &Objdump);

// ---- 3. Pool ----------------------------------------------------------------------------------
struct PoolFootprint {
  std::string Error; // the boot did not run to its end
  std::vector<PoolBlock> Live;
  std::vector<PoolBlock> Expected; // what the driver keeps for the whole boot on this board
  std::vector<PoolBlock> Leaked;   // live but not expected
  std::vector<PoolBlock> Missing;  // expected but not live
};
PoolFootprint MeasurePool(const BenchBoard &Board);

// ---- 4. Instructions ----------------------------------------------------------------------
struct FunctionCost {
  std::string Function;
  uint64_t Instructions = 0;
};
struct InstructionFootprint {
  std::string Board; // the board's name
  std::string Error;
  uint64_t Instructions = 0;     // self cost of every function of core/ scan/ acpi/ lib/
  uint64_t MemoryRoutines = 0;   // of which in the C library's memcpy/memset/memmove called by them
  std::vector<FunctionCost> Top; // the five most expensive of them
};
// One boot of the board under callgrind (BootOnce runs it, with the driver as shipped: no
// trace points), counted from the output. The host's own reset of the module state
// before the boot (DriverResetModuleState, a host-only function) is not collected.
constexpr const char *HOST_RESET_FUNCTION = "DriverResetModuleState()";
InstructionFootprint MeasureInstructions(const BenchBoard &Board, const std::string &Valgrind,
                                         const std::string &BootOnce, const std::string &WorkDirectory);
// Self cost of the named functions (demangled, as callgrind names them) in a callgrind
// output file.
InstructionFootprint ParseCallgrind(const std::string &File, const std::set<std::string> &DriverFunctions);
// The functions the driver library (core/ scan/ acpi/ lib/) defines, demangled.
std::set<std::string> DriverFunctions(const std::string &Nm, const std::string &Library);

// ---- The table ------------------------------------------------------------------------------
struct Check {
  std::string Item;
  std::string Figure;
  std::string Budget;
  bool Pass = true;
  bool Timing = false; // printed, never passed or failed
};

struct Footprint {
  BenchBoard Default, Largest;
  ImageFootprint Image;
  StackFootprint Stack;
  PoolFootprint PoolDefault, PoolLargest;
  std::vector<InstructionFootprint> Instructions; // every board of ShippedBenchBoards, in its order
};

// Measures items 1 to 4 with the tools this build was configured with.
Footprint MeasureFootprint();
// The rows of the table for items 1 to 4, each with its verdict.
std::vector<Check> FootprintChecks(const Footprint &F);
std::string FormatTable(const std::vector<Check> &Checks);
// The detail behind the rows: sections, largest frames, the deepest chain, pool blocks,
// the top functions.
std::string FormatDetail(const Footprint &F);

} // namespace df
