// SPDX-License-Identifier: BSD-2-Clause-Patent
// dfbench: the whole footprint table, items 1 to 4 as dffootprint measures them, and
// item 5: emulated boots of the default board per second on one core (Google
// Benchmark), and one host boot against one firmware boot under QEMU. Timings are only
// printed. Options: --no-firmware, and Google Benchmark's own (--benchmark_min_time=...).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "BoardFile.h"
#include "Footprint.h"
#include "HostBoot.h"
#include "Namespace.h"
#include "Report.h"
#include "Run.h"
#if __has_include("Firmware.h")
#include "Firmware.h"
#define DF_BENCH_HAS_FIRMWARE 1
#endif

namespace {

// A DSDT of a few hundred kilobytes in the build folder (made once): "" when iasl fails.
std::string LargeDsdtFile() {
  constexpr int DEVICES = 2400;
  std::filesystem::path Dir = DF_BINARY_DIR "/namespace";
  std::filesystem::path Aml = Dir / "Large.aml";
  if (std::filesystem::exists(Aml)) {
    return Aml.string();
  }
  std::ostringstream Asl;
  Asl << "DefinitionBlock (\"\", \"DSDT\", 2, \"DFTEST\", \"LARGE\", 1)\n{\n  Scope (\\_SB)\n  {\n"
      << "    Device (PCI0)\n    {\n      Name (_HID, EisaId (\"PNP0A08\"))\n"
      << "      Device (GPP0) { Name (_ADR, 0x00010001) }\n      Device (GP17) { Name (_ADR, 0x00080001) }\n"
      << "    }\n";
  for (int I = 0; I < DEVICES; I++) {
    char Name[8];
    std::snprintf(Name, sizeof(Name), "D%03X", I);
    Asl << "    Device (" << Name << ")\n    {\n      Name (_UID, " << I
        << ")\n      Name (BUF0, Buffer (0x20) {})\n"
        << "      Method (_STA, 0, NotSerialized)\n      {\n        Local0 = 0x0F\n        Local1 = Zero\n"
        << "        If ((_UID > 0x10)) { Local0 = (Local0 & 0x0B) }\n        While ((Local1 < 0x04))\n"
        << "        { BUF0 [Local1] = Local1\n          Local1++ }\n        Return (Local0)\n      }\n"
        << "      Method (M000, 2, Serialized)\n      {\n        Name (TMP0, Package (0x04) { 1, 2, 3, "
           "\"text\" })\n"
        << "        Return (((Arg0 + Arg1) * DerefOf (TMP0 [1])))\n      }\n    }\n";
  }
  Asl << "  }\n}\n";
  std::filesystem::create_directories(Dir);
  std::ofstream(Dir / "Large.asl") << Asl.str();
  df::RunRequest Iasl;
  Iasl.Arguments = {"iasl", "-vs", "-p", "Large", "Large.asl"};
  Iasl.Folder = Dir.string();
  Iasl.Output = (Dir / "Large.log").string();
  Iasl.TimeoutSeconds = df::TOOL_SECONDS;
  return df::RunProgram(Iasl).Succeeded() && std::filesystem::exists(Aml) ? Aml.string() : "";
}

// The namespace check on File's boot, with the evaluation's share: its runs of the
// published tables' methods and names, and their wall time a check.
// The processors before the boots were pinned to one: the namespace check's acpiexec
// runs go to all of them, as in a user's boot.
cpu_set_t Unpinned;
bool HaveUnpinned = false;

void TimeNamespaceCheck(benchmark::State &State, const df::BoardFile &File) {
  df::BootOutcome Outcome = df::RunHostBoot(File.Image());
  cpu_set_t Pinned;
  bool Restore = HaveUnpinned && sched_getaffinity(0, sizeof(Pinned), &Pinned) == 0 &&
                 sched_setaffinity(0, sizeof(Unpinned), &Unpinned) == 0;
  double EvaluationSeconds = 0;
  size_t Runs = 0;
  for (auto _ : State) {
    df::NamespaceResult R = df::CheckNamespace(File, Outcome);
    EvaluationSeconds += R.EvaluationSeconds;
    Runs = R.Runs.size();
  }
  if (Restore) {
    sched_setaffinity(0, sizeof(Pinned), &Pinned);
  }
  State.counters["evaluationMs"] = EvaluationSeconds * 1000 / (double)State.iterations();
  State.counters["evaluationRuns"] = (double)Runs;
}

constexpr int BENCH_MALLOC_KEEP_BYTES = 64 << 20;
constexpr const char *FULL_BOOT = "HostBoot/default";

// Keeps what Google Benchmark measured, and prints it as usual.
class Capture : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const Run &R : Runs) {
      if (R.run_type == Run::RT_Iteration && !R.error_occurred && R.benchmark_name() == FULL_BOOT) {
        Iterations = (double)R.iterations;
        Seconds = R.real_accumulated_time;
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  double Iterations = 0, Seconds = 0;
};

// The median wall time of a command run Runs times, its output dropped.
double MedianSeconds(const std::vector<std::string> &Command, int Runs) {
  std::vector<double> Seconds;
  for (int I = 0; I < Runs; I++) {
    auto Start = std::chrono::steady_clock::now();
    df::RunRequest Request;
    Request.Arguments = Command;
    Request.Output = "/dev/null";
    if (!df::RunProgram(Request).Succeeded()) {
      return -1;
    }
    Seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
  }
  std::sort(Seconds.begin(), Seconds.end());
  return Seconds[Seconds.size() / 2];
}

std::string Fixed(double Value, int Digits) {
  std::ostringstream Out;
  Out.setf(std::ios::fixed);
  Out.precision(Digits);
  Out << Value;
  return Out.str();
}

} // namespace

int main(int argc, char **argv) {
  bool Firmware = true;
  std::vector<char *> Args;
  for (int I = 0; I < argc; I++) {
    if (std::strcmp(argv[I], "--no-firmware") == 0) {
      Firmware = false;
    } else {
      Args.push_back(argv[I]);
    }
  }
  int Count = (int)Args.size();
  // A boot allocates a few hundred KiB (the board model alone is 234 KiB) and frees it
  // all. With glibc's defaults each boot maps fresh pages, faults them in and gives them
  // back; keeping freed memory in the process lets every boot reuse the same pages.
  mallopt(M_MMAP_THRESHOLD, BENCH_MALLOC_KEEP_BYTES);
  mallopt(M_TRIM_THRESHOLD, BENCH_MALLOC_KEEP_BYTES);
  try {
    df::Footprint F = df::MeasureFootprint();
    const std::vector<uint8_t> Image = F.Default.Image;

    // A full boot each iteration: a fresh world (module state reset, emulated core, board
    // model, platform protocols built from the image) and the board's whole sequence.
    benchmark::RegisterBenchmark(FULL_BOOT, [&Image](benchmark::State &State) {
      for (auto _ : State) {
        df::BootOutcome Outcome = df::RunHostBoot(Image);
        benchmark::DoNotOptimize(Outcome.Ran);
      }
      State.counters["boots/s"] = benchmark::Counter((double)State.iterations(), benchmark::Counter::kIsRate);
    });
    // Where a boot's time goes: the world's set-up and tear-down alone, then with the
    // board's sequence but without building the outcome.
    benchmark::RegisterBenchmark("HostBoot/default/setup-only", [&Image](benchmark::State &State) {
      for (auto _ : State) {
        df::HostWorld World(Image);
        benchmark::DoNotOptimize(World.Valid());
      }
    });
    benchmark::RegisterBenchmark("HostBoot/default/without-outcome", [&Image](benchmark::State &State) {
      for (auto _ : State) {
        df::HostWorld World(Image);
        World.RunSequence();
        benchmark::DoNotOptimize(World.EntryStatus());
      }
    });
    // Refusing an oversized board costs time in proportion to its size: a functions array
    // far over the 48 allowed, read and refused (the complexity fit should say O(N)).
    benchmark::RegisterBenchmark("BoardFile/refused-functions",
                                 [](benchmark::State &State) {
                                   std::string Text = "{\"functions\": [";
                                   for (int64_t I = 0; I < State.range(0); I++) {
                                     Text += (I ? "," : "") +
                                             std::string("{\"bus\": 0, \"device\": 1, \"vendor\": 1}");
                                   }
                                   Text += "]}";
                                   for (auto _ : State) {
                                     try {
                                       df::ParseBoardText(Text, "bench.json", ".");
                                     } catch (const df::BoardFileError &) {
                                     }
                                   }
                                   State.SetComplexityN(State.range(0));
                                 })
        ->RangeMultiplier(4)
        ->Range(4000, 256000)
        ->Complexity();
    // The namespace check on a platform DSDT of a few hundred kilobytes: the platform
    // layout of tests/fixtures/namespace/ and many devices with methods, compiled once.
    static const std::string LargeDsdt = LargeDsdtFile();
    if (!LargeDsdt.empty()) {
      benchmark::RegisterBenchmark("Namespace/large-dsdt",
                                   [](benchmark::State &State) {
                                     std::ifstream In(DF_SOURCE_DIR
                                                      "/tests/fixtures/namespace/platform-board.json");
                                     nlohmann::json Board = nlohmann::json::parse(In);
                                     Board["acpiTables"] = LargeDsdt;
                                     df::BoardFile File = df::ParseBoardText(Board.dump(), "bench.json", "/");
                                     TimeNamespaceCheck(State, File);
                                     State.counters["dsdtBytes"] = (double)File.AcpiTables[0].Bytes.size();
                                   })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(5);
    }
    benchmark::RegisterBenchmark(
        "Namespace/default-q35",
        [](benchmark::State &State) { TimeNamespaceCheck(State, df::LoadBoardFile(df::DefaultBoardFile())); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::Initialize(&Count, Args.data());
    // One core: the boots run pinned to the processor this thread is on; QEMU, started
    // afterwards, gets the whole machine again.
    cpu_set_t Everywhere, One;
    bool Pinned = sched_getaffinity(0, sizeof(Everywhere), &Everywhere) == 0 && sched_getcpu() >= 0;
    Unpinned = Everywhere;
    HaveUnpinned = Pinned;
    if (Pinned) {
      CPU_ZERO(&One);
      CPU_SET(sched_getcpu(), &One);
      Pinned = sched_setaffinity(0, sizeof(One), &One) == 0;
    }
    Capture Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();
    if (Pinned) {
      sched_setaffinity(0, sizeof(Everywhere), &Everywhere);
    }

    std::vector<df::Check> Rows = df::FootprintChecks(F);
    double Rate = Reporter.Seconds > 0 ? Reporter.Iterations / Reporter.Seconds : 0;
    df::Check Boots{"5. emulated boots per second (" + F.Default.Name + ", one core)", Fixed(Rate, 0),
                    ">= " + Fixed(df::BOOT_RATE_BUDGET, 0)};
    Boots.Timing = true;
    Rows.push_back(Boots);

    // One boot in each firmware world: OVMF built by EDK2 with the kit (RELEASE and
    // DEBUG), Debian's OVMF with the driver inserted into its volume, and the harness
    // application that loads it after OVMF's own boot.
#ifdef DF_BENCH_HAS_FIRMWARE
    std::vector<std::pair<df::FirmwareWorld, std::string>> Worlds = {{df::FirmwareWorld::Edk2, "n/a"},
                                                                     {df::FirmwareWorld::Edk2Debug, "n/a"},
                                                                     {df::FirmwareWorld::Dispatched, "n/a"},
                                                                     {df::FirmwareWorld::Application, "n/a"}};
    for (auto &[World, Ratio] : Worlds) {
      df::FirmwareOptions Options;
      Options.World = World;
      if (!Firmware || !df::FirmwareBootAvailable(Options) || Rate <= 0) {
        continue;
      }
      df::FirmwareRun Run = df::RunFirmware(Image, Options);
      if (Run.ReportComplete && !Run.TimedOut) {
        double HostSeconds = 1.0 / Rate;
        Ratio = "1 : " + Fixed(Run.WallSeconds / HostSeconds, 0) + " (host " + Fixed(HostSeconds * 1e6, 1) +
                " us, firmware " + Fixed(Run.WallSeconds, 2) + " s)";
      } else {
        Ratio = "n/a (the firmware boot did not complete)";
      }
    }
    for (const auto &[World, Ratio] : Worlds) {
      df::Check RatioRow{std::string("5. host boot : firmware boot under QEMU, ") +
                             df::FirmwareWorldName(World) + " world",
                         Ratio, "-"};
      RatioRow.Timing = true;
      Rows.push_back(RatioRow);
    }
#endif

    // The operating-system check: the same boot, then Linux reading the tables.
    std::string OsFigure = "n/a", OsWorld = "firmware";
#ifdef DF_BENCH_HAS_FIRMWARE
    df::BoardFile DefaultBoard = df::LoadBoardFile(df::DefaultBoardFile());
    df::FirmwareOptions Options;
    Options.QemuArguments = DefaultBoard.QemuArguments;
    Options.BootOs = true;
    std::string Why;
    Options.World = df::DefaultFirmwareWorld(Options, &Why);
    OsWorld = df::FirmwareWorldName(Options.World);
    if (Firmware && df::OsBootAvailable(Options)) {
      df::FirmwareRun Run = df::RunFirmware(DefaultBoard.Image(), Options);
      OsFigure = Fixed(Run.WallSeconds, 1) + " s" +
                 (Run.Outcome.Os.Passed() ? "" : " (the check did not pass: " + Run.Outcome.Os.Failure + ")");
    }
#endif
    df::Check OsRow{"5. firmware boot then Linux (" + F.Default.Name + ", " + OsWorld +
                        " world, operating-system check)",
                    OsFigure, "<= 60 s"};
    OsRow.Timing = true;
    Rows.push_back(OsRow);

    // What a user pays for ./boot --host on every edit of a board, against the tool's own
    // start (--check reads the board and runs it in the emulator too).
    double Boot = MedianSeconds({std::string(DF_SOURCE_DIR) + "/boot", "--host"}, 5);
    double Check = MedianSeconds({std::string(DF_BINARY_DIR) + "/dfboot", "--check"}, 5);
    df::Check CommandRow{"5. ./boot --host with nothing to rebuild : dfboot --check (default)",
                         Boot > 0 && Check > 0 ? Fixed(Boot, 3) + " s : " + Fixed(Check, 3) + " s (" +
                                                     Fixed(Boot / Check, 1) + " times)"
                                               : "n/a (a command failed)",
                         "<= 15 times"};
    CommandRow.Timing = true;
    Rows.push_back(CommandRow);

    std::cout << "\n" << df::FormatTable(Rows) << "\n" << df::FormatDetail(F);
  } catch (const std::exception &Error) {
    std::cerr << "dfbench: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
