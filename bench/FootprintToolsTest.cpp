// SPDX-License-Identifier: BSD-2-Clause-Patent
// The readers behind the footprint table: a wrong reading would pass a budget it breaks.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "Footprint.h"

namespace df {
namespace {

// Writes Text under the bench work directory and returns the path. Binary mode keeps the newlines
// as given, and truncation drops what an earlier run left under the same name. The stream is a
// temporary, so it is flushed and closed before the path is returned and a reader sees the whole
// file.
std::string WriteTemp(const std::string &Name, const std::string &Text) {
  std::filesystem::create_directories(DF_BENCH_WORK_DIR);
  std::string Path = std::string(DF_BENCH_WORK_DIR) + "/" + Name;
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
  return Path;
}

// Compressed names, a call's inclusive cost (not the caller's own), a function seen
// again later, a call into the C library's fill.
TEST(FootprintTools, CallgrindCountsOnlyTheDriversOwnInstructions) {
  // A cost line after calls= is the callee's inclusive cost, so the 1000 after HostB() must not
  // count for DriverA(). The second fn=(1) has no name and must resolve through the earlier
  // definition.
  std::string File = WriteTemp("synthetic.callgrind", "version: 1\n"
                                                      "positions: line\n"
                                                      "events: Ir\n"
                                                      "fl=(1) /src/core/Entry.cpp\n"
                                                      "fn=(1) DriverA()\n"
                                                      "10 5\n"
                                                      "cfl=(2) /src/host/Emu.cpp\n"
                                                      "cfn=(2) HostB()\n"
                                                      "calls=1 20\n"
                                                      "11 1000\n"
                                                      "+1 3\n"
                                                      "fl=(2)\n"
                                                      "fn=(2)\n"
                                                      "20 1000\n"
                                                      "fl=(1)\n"
                                                      "fn=(3) DriverC()\n"
                                                      "5 7\n"
                                                      "cfn=(4) __memset_avx2_unaligned_erms\n"
                                                      "calls=1 0\n"
                                                      "6 50\n"
                                                      "fn=(1)\n"
                                                      "13 2\n");
  InstructionFootprint Counted = ParseCallgrind(File, {"DriverA()", "DriverC()"});
  EXPECT_EQ(Counted.Error, "");
  // DriverA() has 5 + 3 + 2 = 10 and DriverC() has 7 of its own plus 50 for the fill it calls,
  // which makes 67. HostB() is not in the set, so its 1000 stays out.
  EXPECT_EQ(Counted.Instructions, 67u);
  EXPECT_EQ(Counted.MemoryRoutines, 50u);
  ASSERT_EQ(Counted.Top.size(), 2u);
  // Top is ordered by cost, largest first, and the fill is charged to its caller: 7 + 50 = 57.
  EXPECT_EQ(Counted.Top[0].Function, "DriverC()");
  EXPECT_EQ(Counted.Top[0].Instructions, 57u);
  EXPECT_EQ(Counted.Top[1].Instructions, 10u);
}

TEST(FootprintTools, DriverFunctionsComeFromTheDriverLibrary) {
  std::set<std::string> Names = DriverFunctions(DF_BENCH_NM, DF_BENCH_DRIVER_LIBRARY);
  // The lookup is an exact string match, so parameter types and spacing must be those of the
  // demangler.
  EXPECT_EQ(Names.count("DisplayDeviceScan(void*, void*)"), 1u);
  EXPECT_EQ(Names.count("BoardInitialize(BOARD*, BOARD_IMAGE*)"), 0u) << "the board model is not driver code";
}

// The count is of the driver as it ships: its library has no trace points, and the
// host's reset before the boot is not collected (a profile with that function in it would
// count what the image never runs).
TEST(FootprintTools, InstructionsAreTheShippedDriversWithoutTheHostReset) {
  std::set<std::string> Names = DriverFunctions(DF_BENCH_NM, DF_BENCH_DRIVER_LIBRARY);
  ASSERT_EQ(Names.count(HOST_RESET_FUNCTION), 1u);
  for (const std::string &Name : Names) {
    EXPECT_EQ(Name.find("RecordDecision"), std::string::npos) << Name << ": a trace point in the count";
  }
  BenchBoard Board = DefaultBenchBoard();
  // A folder of its own: Footprint.Budgets may be profiling the same board at the same time.
  std::string Work = std::string(DF_BENCH_WORK_DIR) + "/tools-test";
  InstructionFootprint Counted = MeasureInstructions(Board, DF_BENCH_VALGRIND, DF_BENCH_BOOT_ONCE, Work);
  ASSERT_EQ(Counted.Error, "");
  EXPECT_EQ(Counted.Board, Board.Name);
  EXPECT_GT(Counted.Instructions, 0u);
  InstructionFootprint Reset =
      ParseCallgrind(Work + "/callgrind." + Board.Name + ".out", {HOST_RESET_FUNCTION});
  EXPECT_EQ(Reset.Instructions, 0u) << "the host's reset was collected";
}

TEST(FootprintTools, ImageSectionsAddUpToTheFile) {
  ImageFootprint Image = MeasureImage(DF_BENCH_EFI_IMAGE);
  ASSERT_EQ(Image.Error, "");
  uint64_t Total = Image.HeaderSize;
  for (const ImageSection &Section : Image.Sections) {
    Total += Section.RawSize;
  }
  // Holds only if headers and raw section data fill the file with no gap and nothing appended.
  EXPECT_EQ(Total, Image.FileSize);
  // The right first two bytes are not enough: a file this short must give an error, not an empty
  // footprint.
  EXPECT_EQ(MeasureImage(WriteTemp("not-an-image", "MZ but nothing else")).Error.empty(), false);
}

} // namespace
} // namespace df
