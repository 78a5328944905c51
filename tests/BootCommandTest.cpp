// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ./boot command line as a user meets it: dfboot run as a program, each case its
// arguments, environment and what it must print and exit with; and the firmware runner's
// side of it: a boot that never started reports only why, and an interrupt leaves no
// QEMU and no folder behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "BoardFile.h"
#include "CommandSupport.h"
#include "Firmware.h"
#include "RunOwnFields.h"
#include "Sha256.h"

namespace df {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string &Text) {
  std::string Out = "'";
  for (char C : Text) {
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  }
  return Out + "'";
}

struct Result {
  int Exit = -1;
  std::string Out, Err;
};

// Runs dfboot from Directory with Environment ("NAME=value ...") and Arguments.
Result RunBoot(const std::string &Environment, const std::vector<std::string> &Arguments,
               const fs::path &Directory, const fs::path &Scratch) {
  std::string Command =
      "cd " + Quote(Directory.string()) + " && env " + Environment + " " + Quote(DF_BINARY_DIR "/dfboot");
  for (const std::string &A : Arguments) {
    Command += " " + Quote(A);
  }
  Command += " >" + Quote((Scratch / "out").string()) + " 2>" + Quote((Scratch / "err").string());
  int Status = std::system(Command.c_str());
  Result R;
  R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  R.Out = ReadAll(Scratch / "out");
  R.Err = ReadAll(Scratch / "err");
  return R;
}

struct CommandCase {
  const char *What;
  const char *Environment;
  std::vector<std::string> Arguments; // "{dir}" stands for the case's scratch folder
  int Exit;
  const char *Out;         // a part of standard output ("" for no check, nullptr: must be empty)
  const char *Err;         // a part of standard error ("" for no check, nullptr: must be empty)
  const char *NotOut = ""; // text standard output must not hold
  const char *NotErr = ""; // text standard error must not hold
};

TEST(BootCommand, CommandLineCases) {
  fs::path Scratch = fs::path(::testing::TempDir()) / "boot-command";
  fs::remove_all(Scratch);
  fs::create_directories(Scratch / "run");
  fs::path Ssdts = Scratch / "ssdts" / "nested";
  std::ofstream(Scratch / "run" / "bad.json")
      << "{\"functions\": [{\"bus\": 0, \"device\": 40, \"function\": 0, \"vendor\": 1}]}";
  // In the order given: the SSDT folder cases build on each other.
  const CommandCase Cases[] = {
      {"version", "", {"--version"}, 0, "DisplayFeatureDxe " DF_VERSION, nullptr},
      {"help", "", {"--help"}, 0, "--option=value", nullptr},
      {"short help", "", {"-h"}, 0, "usage:", nullptr},
      // Each boot costs a few seconds in the sanitizer build, so a booting case checks
      // several things at once.
      {"the default board and why the host world ran",
       "",
       {"--host"},
       0,
       "board \"default\", host world\nWorld: host: --host asked for the emulator\n",
       nullptr},
      {"a board by its path, the world and why in JSON",
       "",
       {DF_SOURCE_DIR "/boards/mux.json", "--host", "--json"},
       0,
       "\"board\": \"mux\",\n  \"world\": \"host\",\n  \"firmwareWorld\": null,\n  \"worldReason\": \"host: "
       "--host asked for the emulator\",\n  \"booted\": true,",
       nullptr},
      {"a refused board does not boot", "", {"bad.json", "--host"}, 2, nullptr, "$.functions[0].device"},
      {"-- ends the options; a board by its name",
       "",
       {"--host", "--json", "--", "mux"},
       0,
       "\"board\": \"mux\"",
       nullptr},
      {"after --, an option is a board",
       "",
       {"--host", "--", "--json"},
       2,
       nullptr,
       "--json: No such file or directory"},
      {"a flag takes no value", "", {"--json=yes"}, 2, nullptr, "--json takes no value"},
      // An option error is its line and where to read on, not the usage.
      {"unknown option",
       "",
       {"--frobnicate"},
       2,
       nullptr,
       "boot: unknown option --frobnicate\n./boot --help for the options\n",
       "",
       "usage:"},
      {"an option error of import",
       "",
       {"import", "--frobnicate"},
       2,
       nullptr,
       "import: unknown option --frobnicate\n./boot import --help for the options\n",
       "",
       "usage:"},
      {"a mistyped board's name",
       "",
       {"defualt", "--host"},
       2,
       nullptr,
       "boot: defualt: No such file or directory, and boards/ holds no defualt.json; did you mean "
       "default?\nthe boards in boards/: d3-cold, default, ",
       ""},
      {"--check of a mistyped board", "", {"--check", "muxx"}, 2, nullptr, "did you mean mux?", ""},
      {"option without its value", "", {"--ssdt-dir"}, 2, nullptr, "--ssdt-dir needs a directory"},
      {"empty value", "", {"--ssdt-dir="}, 2, nullptr, "--ssdt-dir needs a directory"},
      {"two worlds", "", {"--host", "--firmware"}, 2, nullptr, "not both"},
      {"-j of no boots",
       "",
       {"mux", "default", "-j", "0"},
       2,
       nullptr,
       "boot: -j takes the number of boots at once, 1 to 1024 (got \"0\")\n"},
      {"-j of no number",
       "",
       {"mux", "default", "-jfour"},
       2,
       nullptr,
       "-j takes the number of boots at once"},
      {"--jobs of a negative number", "", {"--jobs=-2"}, 2, nullptr, "(got \"-2\")"},
      {"several boards and one serial log",
       "",
       {"mux", "default", "--world", "dispatched", "--serial-log", "s.log"},
       2,
       nullptr,
       "--serial-log names one file: give it with one board"},
      {"several boards and one picture",
       "",
       {"mux", "mux", "--host", "--topology", "t.svg"},
       2,
       nullptr,
       "--topology names one file"},
      {"several boards to compare",
       "",
       {"mux", "default", "--compare", "--", "mux"},
       2,
       nullptr,
       "--compare compares one board with another"},
      {"a world of no name",
       "",
       {"--world", "qemu"},
       2,
       nullptr,
       "--world takes edk2, edk2-debug, dispatched"},
      {"a firmware world with --host", "", {"--host", "--world=edk2"}, 2, nullptr, "not with --host"},
      {"a named world cannot fall back",
       "DF_QEMU=/nonexistent/qemu",
       {"--world", "edk2-debug"},
       2,
       nullptr,
       "--world edk2-debug cannot run: QEMU (/nonexistent/qemu) is missing"},
      {"--os alone", "", {"--os"}, 2, nullptr, "--os needs --firmware"},
      {"--os in the host world", "", {"--host", "--os"}, 2, nullptr, "--os needs --firmware"},
      {"an image of no name",
       "",
       {"--image", "fast"},
       2,
       nullptr,
       "--image takes debug or release (got \"fast\")"},
      {"--image with --host",
       "",
       {"--host", "--image", "debug"},
       2,
       nullptr,
       "--image is for a firmware world"},
      {"--serial-log with --host",
       "",
       {"--host", "--serial-log", "s.log"},
       2,
       nullptr,
       "--serial-log is for a firmware world"},
      {"the EDK2 world boots its build target's image",
       "",
       {"--world", "edk2", "--image", "debug"},
       2,
       nullptr,
       "--world edk2 boots the RELEASE image, as its build target selects it from the kit; --world "
       "edk2-debug "
       "boots the DEBUG one"},
      {"--image asks for a firmware boot: no fallback",
       "DF_QEMU=/nonexistent/qemu",
       {"--image", "debug"},
       2,
       nullptr,
       "--image debug cannot run: QEMU (/nonexistent/qemu) is missing"},
      {"a serial log that exists is kept without --force",
       "DF_QEMU=/nonexistent/qemu",
       {"--world", "dispatched", "--serial-log", "bad.json"},
       2,
       nullptr,
       "--serial-log: bad.json exists already; give --force"},
      {"explain without a log", "", {"explain"}, 2, nullptr, "boot explain: name the serial log to explain"},
      {"missing board", "", {"nosuchboard", "--host"}, 2, nullptr, "nosuchboard: No such file or directory"},
      {"a folder of boards, one of them refused",
       "",
       {"{dir}", "--host"},
       2,
       "error: the board cannot be used: ",
       "boot: 0 of 1 boards to boot"},
      {"a device as the board", "", {"/dev/zero", "--host"}, 2, nullptr, "/dev/zero: not a regular file"},
      {"SSDT folder under a file",
       "",
       {"--host", "--ssdt-dir=/dev/null/x"},
       2,
       nullptr,
       "cannot create the directory /dev/null/x: Not a directory"},
      {"SSDT folder with its parents",
       "",
       {"--host", "--ssdt-dir=" + Ssdts.string()},
       0,
       "",
       "01-KTBDFIG1.aml"},
      {"SSDT folder of an earlier run",
       "",
       {"--host", "--ssdt-dir", Ssdts.string()},
       2,
       nullptr,
       "already holds 7 .aml files"},
      {"SSDT folder replaced", "", {"--host", "--ssdt-dir", Ssdts.string(), "--force"}, 0, "", "removed "},
      {"--firmware without QEMU",
       "DF_QEMU=/nonexistent/qemu",
       {"--firmware"},
       2,
       nullptr,
       "--firmware cannot run: QEMU (/nonexistent/qemu) is missing: scripts/deps.sh installs"},
      {"fallback says so",
       "DF_QEMU=/nonexistent/qemu",
       {"--json"},
       0,
       "\"worldReason\": \"host, as a fallback: QEMU (/nonexistent/qemu) is missing",
       "booting in the host emulator"},
      {"fallback refused by option",
       "DF_QEMU=/nonexistent/qemu",
       {"--require-firmware"},
       2,
       nullptr,
       "the firmware boot is required"},
      {"fallback refused by environment",
       "DF_QEMU=/nonexistent/qemu DF_REQUIRE_FIRMWARE=1",
       {},
       2,
       nullptr,
       "the firmware boot is required"},
      {"--host needs no QEMU",
       "DF_QEMU=/nonexistent/qemu DF_REQUIRE_FIRMWARE=1",
       {"--host"},
       0,
       "ran to the end",
       nullptr},
  };
  for (const CommandCase &Case : Cases) {
    std::vector<std::string> Arguments;
    for (const std::string &A : Case.Arguments) {
      Arguments.push_back(A == "{dir}" ? (Scratch / "run").string() : A);
    }
    Result R = RunBoot(Case.Environment, Arguments, Scratch / "run", Scratch);
    EXPECT_EQ(R.Exit, Case.Exit) << Case.What << "\n" << R.Err;
    if (Case.Out == nullptr) {
      EXPECT_EQ(R.Out, "") << Case.What;
    } else {
      EXPECT_NE(R.Out.find(Case.Out), std::string::npos) << Case.What << ": " << R.Out.substr(0, 400);
    }
    if (Case.Err == nullptr) {
      EXPECT_EQ(R.Err, "") << Case.What;
    } else {
      EXPECT_NE(R.Err.find(Case.Err), std::string::npos) << Case.What << ": " << R.Err;
    }
    if (*Case.NotOut != '\0') {
      EXPECT_EQ(R.Out.find(Case.NotOut), std::string::npos) << Case.What;
    }
    if (*Case.NotErr != '\0') {
      EXPECT_EQ(R.Err.find(Case.NotErr), std::string::npos) << Case.What << ": " << R.Err;
    }
  }
  // The forced run left exactly its own tables.
  size_t Tables = 0;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Ssdts)) {
    Tables += Entry.path().extension() == ".aml";
  }
  EXPECT_EQ(Tables, 7u);
  fs::remove_all(Scratch);
}

// What the boot script builds before it runs dfboot, as dfboot --build-needs says it:
// a host boot, a check, explain, import and a refused command line need only the tool;
// a firmware boot the firmware images, and the EDK2 world's build it may boot in.
TEST(BootCommand, ACommandNeedsBuiltOnlyWhatItRuns) {
  fs::path Scratch = fs::path(::testing::TempDir()) / "boot-needs";
  fs::remove_all(Scratch);
  fs::create_directories(Scratch);
  const struct {
    std::vector<std::string> Arguments;
    const char *Needs; // nullptr: nothing printed at all
  } Cases[] = {
      {{"--host"}, ""},
      {{"mux", "default", "--host", "-j", "2"}, ""},
      {{"--check", "mux"}, ""},
      {{"--version"}, ""},
      {{"--help"}, ""},
      {{"--os"}, ""}, // refused: --os needs --firmware
      {{}, "edk2"},   // the default world is the EDK2 one where it can be built
      {{"mux", "default"}, "edk2"},
      {{"--firmware"}, "edk2"},
      {{"--image", "debug"}, "edk2 edk2-debug"},
      {{"--world", "edk2-debug"}, "edk2-debug"},
      {{"--world", "edk2", "--image", "release"}, "edk2"},
      {{"--world", "dispatched"}, "firmware"},
      {{"--world=application", "--os"}, "firmware os"},
      {{"--firmware", "--os"}, "edk2 os"},
      {{"mux", "--compare", "--host", "--firmware"}, "edk2"},
      {{"mux", "--compare", "default", "--host"}, ""},
      {{"explain", "log"}, nullptr},
      {{"import", "--lspci", "x"}, nullptr},
      {{"-j", "0"}, nullptr},
      {{"--frobnicate"}, nullptr},
  };
  for (const auto &Case : Cases) {
    std::vector<std::string> Arguments = {"--build-needs"};
    Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
    Result R = RunBoot("", Arguments, Scratch, Scratch);
    std::string Shown;
    for (const std::string &A : Case.Arguments) {
      Shown += " " + A;
    }
    EXPECT_EQ(R.Exit, 0) << Shown;
    EXPECT_EQ(R.Out, Case.Needs == nullptr ? "" : std::string(Case.Needs) + "\n") << Shown;
    EXPECT_EQ(R.Err, "") << Shown;
  }
  fs::remove_all(Scratch);
}

// The parts the boot script builds (scripts/build.sh release tool|firmware): the tool's
// holds dfboot and the image (--version's, whose map names the driver's functions) and
// nothing of the firmware worlds or the tests; the firmware's holds every file a
// firmware world boots and the EDK2 world is built from. Read from ninja's own plan of
// each part, in the release build, which is the one ./boot builds.
TEST(BootCommand, EachPartOfTheBuildHoldsWhatItsCommandsUse) {
  if (fs::path(DF_BINARY_DIR) != fs::path(DF_SOURCE_DIR) / "build" / "release") {
    GTEST_SKIP() << "./boot builds build/release; this is another build";
  }
  auto Plan = [](const char *Target) {
    ToolRun Run = RunCommand("ninja -C " + Quote(DF_BINARY_DIR) + " -t commands " + Target);
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    return Run.Output;
  };
  const std::string Tool = Plan("boot_tool"), Firmware = Plan("boot_firmware");
  const std::string Build = DF_BINARY_DIR "/";
  // Both (the templates' pack is made with the host's embedded copy of them).
  for (const std::string &Made : {std::string("-o dfboot "), "/out:" + Build + "DisplayFeatureDxe.efi ",
                                  "-DOUT_PACK=" + Build + "ssdt.pack"}) {
    EXPECT_NE(Tool.find(Made), std::string::npos) << Made;
    EXPECT_NE(Firmware.find(Made), std::string::npos) << Made;
  }
  // The firmware's only.
  for (const std::string &Made :
       {"-o " + Build + "OVMF-DisplayFeature.fd", "-o " + Build + "OVMF-DisplayFeature-debug.fd",
        "/out:" + Build + "DfHalt.efi ", "/out:" + Build + "BOOTX64.efi ",
        "/out:" + Build + "debug/DisplayFeatureDxe.efi ", "-o " + Build + "DfPlatformDxe.ffs",
        Build + "kit/DEBUG"}) {
    EXPECT_EQ(Tool.find(Made), std::string::npos) << Made;
    EXPECT_NE(Firmware.find(Made), std::string::npos) << Made;
  }
  for (const std::string &Part : {Tool, Firmware}) {
    EXPECT_EQ(Part.find("dftests"), std::string::npos);
    EXPECT_EQ(Part.find("edk2"), std::string::npos) << "the EDK2 world is the script's, after the build";
  }
}

// ./boot asks scripts/edk2.sh for the one EDK2 image its world boots; the other build's
// image stays where it is current and goes where it is not, so that no boot runs an image
// of another kit. Against the release build's EDK2 world, current after its build, into
// an output folder of the test's own (no image is rebuilt).
TEST(BootCommand, TheEdk2WorldKeepsTheImageNotAskedForOnlyWhileItIsCurrent) {
  const fs::path World = fs::path(DF_SOURCE_DIR) / "build" / "edk2";
  if (fs::path(DF_BINARY_DIR) != fs::path(DF_SOURCE_DIR) / "build" / "release" ||
      !fs::exists(World / "RELEASE" / "OVMF_CODE.fd") || !fs::exists(World / "DEBUG" / "OVMF_CODE.fd")) {
    GTEST_SKIP() << "the release build's EDK2 world is not built here";
  }
  fs::path Out = fs::path(::testing::TempDir()) / "boot-edk2-parts";
  fs::remove_all(Out);
  auto Edk2 = [&](const std::string &Targets) {
    return RunCommand("DF_EDK2_OUT=" + Quote(Out.string()) + " " + Quote(DF_SOURCE_DIR "/scripts/edk2.sh") +
                      " " + Quote(DF_BINARY_DIR) + " " + Targets);
  };
  ToolRun Release = Edk2("RELEASE");
  ASSERT_EQ(Release.Status, 0) << Release.Output;
  EXPECT_EQ(ReadAll(Out / "RELEASE" / "OVMF_CODE.fd"), ReadAll(World / "RELEASE" / "OVMF_CODE.fd"));
  EXPECT_FALSE(fs::exists(Out / "DEBUG")) << "only the image asked for is brought";
  // A DEBUG image of another kit goes; the current one stays.
  fs::create_directories(Out / "DEBUG");
  std::ofstream(Out / "DEBUG" / "OVMF_CODE.fd") << "another kit's";
  ASSERT_EQ(Edk2("RELEASE").Status, 0);
  EXPECT_FALSE(fs::exists(Out / "DEBUG"));
  fs::create_directories(Out / "DEBUG");
  for (const char *File : {"OVMF_CODE.fd", "OVMF_VARS.fd"}) {
    fs::copy_file(World / "DEBUG" / File, Out / "DEBUG" / File);
  }
  ASSERT_EQ(Edk2("RELEASE").Status, 0);
  EXPECT_EQ(ReadAll(Out / "DEBUG" / "OVMF_CODE.fd"), ReadAll(World / "DEBUG" / "OVMF_CODE.fd"));
  ToolRun Wrong = Edk2("FAST");
  EXPECT_EQ(Wrong.Status, 2);
  EXPECT_NE(Wrong.Output.find("edk2: unknown target FAST (RELEASE or DEBUG)"), std::string::npos)
      << Wrong.Output;
  fs::remove_all(Out);
}

// Several boards at once, good and bad mixed, a folder and one board twice: each entry
// is what ./boot BOARD alone gives (the same report, the same exit status, a refused
// board's same error, and no boot for it), the exit status is the worst of them, each
// board's SSDTs go into a folder of its own, and the table says the same as the entries.
TEST(BootCommand, ManyBoardsEachAsAloneAndTheWorstExit) {
  using ojson = nlohmann::ordered_json;
  fs::path Scratch = fs::path(::testing::TempDir()) / "boot-many";
  fs::remove_all(Scratch);
  fs::create_directories(Scratch / "folder");
  fs::copy_file(DF_SOURCE_DIR "/boards/discrete-only.json", Scratch / "folder" / "discrete-only.json");
  fs::copy_file(DF_SOURCE_DIR "/boards/default.json", Scratch / "folder" / "default.json");
  fs::copy_file(DF_SOURCE_DIR "/boards/default.expected.json", Scratch / "folder" / "default.expected.json");
  std::ofstream(Scratch / "bad.json") << "{\"functions\": 1}";
  const std::string Stops = DF_SOURCE_DIR "/tests/fixtures/contract/config-table-1-byte.json";
  const std::vector<std::string> Boards = {"mux", "folder", "bad.json", "defualt", "mux", Stops};
  // label, the file ./boot FILE alone boots
  const std::vector<std::pair<std::string, std::string>> Rows = {
      {"mux", "mux"},
      {"default", (Scratch / "folder" / "default.json").string()},
      {"discrete-only", (Scratch / "folder" / "discrete-only.json").string()},
      {"bad", "bad.json"},
      {"defualt", "defualt"},
      {"mux.2", "mux"},
      {"config-table-1-byte", Stops}};
  std::vector<std::string> Arguments = Boards;
  Arguments.insert(Arguments.end(),
                   {"--host", "-j", "3", "--json", "--ssdt-dir", (Scratch / "ssdts").string()});
  Result Many = RunBoot("", Arguments, Scratch, Scratch);
  EXPECT_EQ(Many.Exit, 2) << Many.Err;
  ojson Entries = ojson::parse(Many.Out, nullptr, false);
  ASSERT_TRUE(Entries.is_array()) << Many.Out.substr(0, 400);
  ASSERT_EQ(Entries.size(), Rows.size());
  std::map<int, int> Exits;
  for (size_t I = 0; I < Rows.size(); I++) {
    const ojson &E = Entries[I];
    const auto &[Label, File] = Rows[I];
    EXPECT_EQ(E["board"], Label) << I;
    Result Alone = RunBoot("", {File, "--host", "--json"}, Scratch, Scratch);
    Exits[Alone.Exit]++;
    EXPECT_EQ(E["exitStatus"], Alone.Exit) << Label;
    if (Alone.Out.empty()) {
      EXPECT_TRUE(E["report"].is_null()) << Label;
      ASSERT_EQ(Alone.Err.rfind("boot: ", 0), 0u) << Alone.Err;
      EXPECT_EQ(E["error"], Alone.Err.substr(6, Alone.Err.size() - 7)) << Label;
      EXPECT_NE(Many.Err.find("boot: " + Label + ": " + E["error"].get<std::string>()), std::string::npos)
          << Label << "\n"
          << Many.Err;
      continue;
    }
    EXPECT_TRUE(E["error"].is_null()) << Label;
    ojson Report = E["report"], Own = ojson::parse(Alone.Out);
    for (ojson *R : {&Report, &Own}) {
      test::LeaveOutRunOwnFields(R);
    }
    EXPECT_EQ(Report.dump(1), Own.dump(1)) << Label;
    size_t Published = 0, Written = 0;
    for (const ojson &Table : E["report"]["ssdts"]) {
      Published += Table["published"].get<bool>();
    }
    for (const fs::directory_entry &Entry : fs::directory_iterator(Scratch / "ssdts" / Label)) {
      Written += Entry.path().extension() == ".aml";
    }
    EXPECT_EQ(Written, Published) << Label;
  }
  EXPECT_EQ(Exits, (std::map<int, int>{{0, 4}, {1, 1}, {2, 2}})) << "a case of each exit status";
  // A refused board's whole error, as ./boot BOARD gives it, once on standard error.
  const std::string List = "did you mean default?\nthe boards in boards/: ";
  EXPECT_NE(Many.Err.find(List), std::string::npos) << Many.Err;
  EXPECT_EQ(Many.Err.find(List), Many.Err.rfind(List)) << Many.Err;

  // The table: a row a board in the order given, its cells what its entry says.
  Result Text =
      RunBoot("", {"mux", "folder", "bad.json", "defualt", "mux", Stops, "--host"}, Scratch, Scratch);
  EXPECT_EQ(Text.Exit, 2);
  std::istringstream Lines(Text.Out);
  std::string Header;
  std::getline(Lines, Header);
  EXPECT_EQ(std::regex_replace(Header, std::regex(" +"), " "), "board world exit templates warnings");
  for (size_t I = 0; I < Rows.size(); I++) {
    std::string Line;
    ASSERT_TRUE(std::getline(Lines, Line)) << I;
    std::istringstream Cells(Line);
    std::string Board, World, Exit, Templates;
    Cells >> Board >> World >> Exit >> Templates;
    std::string Warnings;
    std::getline(Cells >> std::ws, Warnings);
    const ojson &E = Entries[I];
    EXPECT_EQ(Board, Rows[I].first);
    EXPECT_EQ(Exit, std::to_string(E["exitStatus"].get<int>())) << Board;
    if (E["report"].is_null()) {
      EXPECT_EQ(World + Templates, "--") << Board;
      EXPECT_EQ(Warnings,
                "error: " + E["error"].get<std::string>().substr(0, E["error"].get<std::string>().find('\n')))
          << Board;
      continue;
    }
    EXPECT_EQ(World, "host") << Board;
    size_t Published = 0;
    for (const ojson &Table : E["report"]["ssdts"]) {
      Published += Table["published"].get<bool>();
    }
    EXPECT_EQ(Templates, std::to_string(Published)) << Board;
    std::map<std::string, int> Codes;
    for (const ojson &W : E["report"]["warnings"]) {
      Codes[W["code"].get<std::string>()]++;
    }
    for (const auto &[Code, Count] : Codes) {
      EXPECT_NE(Warnings.find(Count > 1 ? Code + " (" + std::to_string(Count) + ")" : Code),
                std::string::npos)
          << Board << ": " << Warnings;
    }
    EXPECT_EQ(Warnings == "-", Codes.empty()) << Board << ": " << Warnings;
  }
  fs::remove_all(Scratch);
}

// Board files a hostile user would write, each as ./boot --check FILE and ./boot FILE
// --host meet it: offsets that wrap a hand-written bounds check, bytes after the value,
// NULs in names, one key in two spellings, a bridge written as a function, names that are
// not UTF-8, ROMs from outside the board's folder, a BAR that wraps past 4 GiB. Refused
// ones exit 2 in both with the same first line; usable ones say what they warn of.
struct HostileInput {
  const char *What;
  std::string Text;         // the board file's bytes
  int Exit;                 // of --host, and of --check but for its warnings
  std::string Err;          // the first line of --check's standard error (and of --host's, when refused)
  std::string HostOut = ""; // a usable board: a part of --host's report
  std::string Name = "board.json";
  bool Json = false; // --host --json
};

std::string ConfigBoard(const std::string &Key, const std::string &Members) {
  return R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", ")" + Key + R"(": )" +
         Members + "}]}";
}

std::string RomBoard(const std::string &File) {
  return R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "rom": {"file": ")" +
         File + R"("}}]})";
}

std::string RomBoardUnits(const std::string &Units) {
  return R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "rom": {"units": )" +
         Units + "}}]}";
}

TEST(BootCommand, HostileBoardFiles) {
  fs::path Scratch = fs::path(::testing::TempDir()) / "boot-hostile";
  fs::remove_all(Scratch);
  fs::create_directories(Scratch / "board");
  fs::create_directories(Scratch / "roms");
  std::vector<uint8_t> Rom = BoardBuilder::MakeRom(0x1002, 0x1636, 1);
  std::ofstream(Scratch / "roms" / "x.rom", std::ios::binary)
      .write((const char *)Rom.data(), (std::streamsize)Rom.size());
  fs::create_symlink("../roms/x.rom", Scratch / "board" / "link.rom");
  std::string Resolved = fs::canonical(Scratch / "roms" / "x.rom").string();
  std::string Folder = fs::canonical(Scratch / "board").string();
  std::string Wrapping = ReadAll(DF_SOURCE_DIR "/boards/gpu-registers.json");
  Wrapping.replace(Wrapping.find("\"0xE0000000\""), 12, "\"0xFFFFFFF0\"");
  const std::string Refused = "boot: the board cannot be used: {file}: ";
  // A million brackets (2 MB): refused at the bound of nesting, before the reader keeps
  // more than that many levels. At the bound itself the parser passes the file on.
  auto Nested = [](const std::string &Key, size_t Depth) {
    return "{\"" + Key + "\": " + std::string(Depth - 1, '[') + std::string(Depth - 1, ']') + "}";
  };
  std::string TooDeep = "at $.x";
  for (size_t Level = 2; Level <= BOARD_FILE_MAX_DEPTH; Level++) {
    TooDeep += "[0]";
  }
  // The mux board with KTBSMMUX's hardware ID as bytes no AML string holds: the table no
  // longer parses once patched, and the platform refuses it.
  nlohmann::json Mux = nlohmann::json::parse(ReadAll(DF_SOURCE_DIR "/boards/mux.json"));
  Mux["configTable"].erase("MuxHardwareId");
  Mux["configTable"]["bytes"] = {{"511", {"0xC3", "0x84", 66, 67, 68, 69, 70, 71}}};
  nlohmann::json Utf8Mux = nlohmann::json::parse(ReadAll(DF_SOURCE_DIR "/boards/mux.json"));
  Utf8Mux["configTable"]["MuxHardwareId"] = "\xC3\x84"
                                            "BCDEFG"; // 7 characters, 8 bytes
  const std::string LongKey(7 << 20, 'k');
  const std::string ShownKey = "\"" + std::string(64, 'k') + "...\" (7340032 bytes)";
  const HostileInput Inputs[] = {
      {"objects and arrays a million levels deep", Nested("x", 1000000), 2,
       Refused + TooDeep +
           ": objects and arrays nest more than 32 levels deep, the most a board file may (its "
           "own values lie 5 deep)"},
      {"objects and arrays as deep as the bound", Nested("functions", BOARD_FILE_MAX_DEPTH), 2,
       Refused + "at $.functions[0]: expected an object, got an array of 1"},
      {"a mux hardware ID of 7 characters in 8 bytes", Utf8Mux.dump(), 2,
       Refused + "at $.configTable.MuxHardwareId: expected 8 bytes of ASCII (0x00..0x7F: the driver copies "
                 "them into an AML string, which holds no other byte), got the byte 0xC3 at byte 0 of the "
                 "string \"\xC3\x84"
                 "BCDEFG\""},
      {"a mux hardware ID written as bytes no AML string holds", Mux.dump(), 0, "",
       "WARNING ssdt-not-parsed: KTBSMMUX is installed by the driver but not published: the table no longer "
       "parses after it was patched; the operating system gets none of it"},
      {"PCD values wider than their type", R"({"pcd": {"9": "0x100000005", "650": "0x1FFFFFFFF", "3": 2}})",
       2,
       Refused +
           R"(at $.pcd["3"]: expected a number from 0 to 1 (0x1), the values of the PCD's type BOOLEAN )"
           R"((token 3), got the number 2)"},
      {"a UINT32 PCD of 33 bits", R"({"pcd": {"9": "0x100000005"}})", 2,
       Refused + R"(at $.pcd["9"]: expected a number from 0 to 4294967295 (0xFFFFFFFF), the values of the )"
                 R"(PCD's type UINT32 (token 9), got the string "0x100000005")"},
      {"a configuration-table field and a byte of the map at one offset",
       R"({"configTable": {"OvtpGpeSource": 5, "bytes": {"18": 6}}})", 2,
       Refused + R"(at $.configTable.bytes["18"]: repeated key: the byte at offset 18 (0x12) is already )"
                 R"(written at $.configTable.OvtpGpeSource; a field's name and every spelling of an offset )"
                 R"(under "bytes" are one key)"},
      {"a CPUID leaf as 1 and as 0x1", R"({"cpuid": [{"leaf": 1}, {"leaf": "0x1"}]})", 2,
       Refused + "at $.cpuid[1].leaf: repeated key: the CPUID leaf 1 (0x1) is already given at "
                 "$.cpuid[0].leaf; every spelling of a number is one key"},
      {"platformFlags and the main-table bytes it is",
       R"({"mainTableBytes": {"0x63": [1, 0]}, "platformFlags": ["SWITCHABLE_0"]})", 2,
       Refused +
           R"(at $.platformFlags: repeated key: the byte at offset 99 (0x63) is already written at )"
           R"($.mainTableBytes["0x63"]; platformFlags is the main table's bytes 99..102; give them one )"
           R"(way)"},
      {"a function's vendor field that its configuration bytes overwrite",
       ConfigBoard("config16", R"({"0": "0x1022"})"), 0,
       "boot: {file}: warning: at $.functions[0].vendor: vendor says 0x1002, but the function's "
       "configuration "
       "bytes at 0x0 say 0x1022, which the board holds (they are written after the fields)",
       "NOTE config-overrides-field: at $.functions[0].vendor: vendor says 0x1002"},
      {"a function's fields and configuration bytes that agree",
       ConfigBoard("config16", R"({"0": "0x1002"})"), 0, ""},
      {"a system-table revision with a minor of four digits", R"({"systemTableRevision": "2.1000"})", 2,
       Refused + R"(at $.systemTableRevision: expected a revision "MAJOR.MINOR" such as "2.70" or "2.7" (a )"
                 R"(minor of one or two decimal digits, or "2.3.1"), or a number, got the string "2.1000")"},
      {"a system-table revision of 2.7", R"({"systemTableRevision": "2.7"})", 0, "",
       "system table revision 2.70"},
      {"the fill byte -0", R"({"dataAreaFill": -0})", 0, ""},
      {"a generated ROM of 0 units", RomBoardUnits("0"), 2,
       Refused +
           "at $.functions[0].rom.units: expected a number from 1 to 255 (0xFF) units of 512 bytes, got "
           "the number 0"},
      {"a generated ROM of 256 units", RomBoardUnits("256"), 2,
       Refused +
           "at $.functions[0].rom.units: expected a number from 1 to 255 (0xFF) units of 512 bytes, got "
           "the number 256"},
      {"an unknown key of 7 MB", "{\"" + LongKey + "\": 1}", 2,
       Refused + "at $[" + ShownKey + "]: unknown key " + ShownKey +
           "; expected one of: description, platformFlags, mainTableBytes, systemTableRevision, protocols, "
           "dataAreaFill, sequence, functions, bridges, configTable, deviceTable, powerSteps, pciePorts, "
           "pciePortsEx, ssidDevices, ssidInherit, tables, mmio, pcd, cpuid, msr, acpiNames, gpe, "
           "romRequests, "
           "tscTable, qemu, acpiTables"},
      {"an option-ROM file name of 1 MB", RomBoard(std::string(1 << 20, 'k')), 2,
       Refused + "at $.functions[0].rom.file: cannot read the option-ROM file board/" +
           std::string(4090, 'k') + "... (1048582 bytes): File name too long"},
      {"a raw table's byte at 2^64-1",
       R"({"tables":{"$A99":{"size":16,"bytes":{"18446744073709551615":1}}}})", 2,
       Refused + R"(at $.tables["$A99"].bytes["18446744073709551615"]: expected an offset with its bytes )"
                 R"(inside the table's 16 bytes, got offset "18446744073709551615")"},
      {"a config32 register at 2^64-4", ConfigBoard("config32", R"({"0xFFFFFFFFFFFFFFFC":"0x41414141"})"), 2,
       Refused + R"(at $.functions[0].config32["0xFFFFFFFFFFFFFFFC"]: expected a register offset aligned )"
                 R"(to 4 with its values inside the 256-byte configuration space, got offset )"
                 R"("0xFFFFFFFFFFFFFFFC")"},
      {"a main-table byte at 2^64-1", R"({"mainTableBytes":{"18446744073709551615":1}})", 2,
       Refused + R"(at $.mainTableBytes["18446744073709551615"]: expected an offset with its bytes inside )"
                 R"(the 128-byte main table, got offset "18446744073709551615")"},
      {"a configuration-table byte at 2^64-1", R"({"configTable":{"bytes":{"18446744073709551615":1}}})", 2,
       Refused + R"(at $.configTable.bytes["18446744073709551615"]: expected an offset with its bytes )"
                 R"(inside the table's 551 bytes, got offset "18446744073709551615")"},
      {"a config16 array that runs from 2^63 around to 0",
       ConfigBoard("config16", R"({"0x8000000000000000":[1, 2]})"), 2,
       Refused + R"(at $.functions[0].config16["0x8000000000000000"]: expected a register offset aligned )"
                 R"(to 2 with its values inside the 256-byte configuration space, got offset )"
                 R"("0x8000000000000000")"},
      {"one byte past the configuration space", ConfigBoard("config", R"({"256":1})"), 2,
       Refused + R"(at $.functions[0].config["256"]: expected a register offset with its values inside )"
                 R"(the 256-byte configuration space, got offset "256")"},
      {"{} and then a NUL and bytes", std::string("{}\0{\"functions\": 1}", 19), 2,
       Refused + "a NUL byte at offset 2 (line 1, column 3): a board file is JSON text, and after its value "
                 "only whitespace may follow"},
      {"a ROM file name with \\u0000", RomBoard(R"(x.rom\u0000.txt)"), 2,
       Refused + R"(at $.functions[0].rom.file: expected a string without NUL characters (\u0000), got the )"
                 R"(string "x.rom\u0000.txt")"},
      {"a number key with \\u0000 in it", R"({"pcd": {"845\u0000junk": 1}})", 2,
       Refused + R"(at $.pcd["845\u0000junk"]: expected a PCD token number as the key, got "845\u0000junk")"},
      {"a table signature with \\u0000", R"({"tables": {"$A\u00009": {"size": 16}}})", 2,
       Refused + R"(at $.tables["$A\u00009"]: expected a four-character table signature without NUL as the )"
                 R"(key, got "$A\u00009")"},
      {"one key twice in one spelling, deep in the file",
       R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": 1, "config": {"0": [1, 2]}}, )"
       R"({"config": {"0x10": [1, 2], "0x10": 3}}]})",
       2, Refused + R"(at $.functions[1].config["0x10"]: repeated key: "0x10" appears twice in one object)"},
      {"a PCD the kit does not declare", R"({"pcd": {"11": 1}})", 2,
       Refused +
           R"(at $.pcd["11"]: expected a PCD token the kit declares (3, 9, 10, 650, 845..848), got "11")"},
      {"a PCD token as 845 and as 0x34D", R"({"pcd": {"845": 1, "0x34D": 2}})", 2,
       Refused + R"(at $.pcd["845"]: repeated key: the PCD token 845 (0x34D) is already given at )"
                 R"($.pcd["0x34D"]; every spelling of a number is one key)"},
      {"an MSR as 16 and as 0x10", R"({"msr": {"16": 1, "0x10": 2}})", 2,
       Refused + R"(at $.msr["16"]: repeated key: the MSR 16 (0x10) is already given at $.msr["0x10"]; )"
                 R"(every spelling of a number is one key)"},
      {"a configuration byte as 16 and as 0x10", ConfigBoard("config", R"({"16": 1, "0x10": 2})"), 2,
       Refused + R"(at $.functions[0].config["16"]: repeated key: the byte at offset 16 (0x10) is already )"
                 R"(written at $.functions[0].config["0x10"]; every spelling of an offset is one key)"},
      {"config and config32 at one offset",
       R"({"functions": [{"bus": 0, "device": 1, "function": 0, "vendor": "0x1002", "config": {"0x12": 1}, )"
       R"("config32": {"0x10": 2}}]})",
       2,
       Refused +
           R"(at $.functions[0].config32["0x10"]: repeated key: the byte at offset 18 (0x12) is )"
           R"(already written at $.functions[0].config["0x12"]; every spelling of an offset is one key)"},
      {"a raw table's bytes that overlap",
       R"({"tables": {"$A99": {"size": 16, "bytes": {"4": [1, 2, 3], "0x6": 4}}}})", 2,
       Refused + R"(at $.tables["$A99"].bytes["4"]: repeated key: the byte at offset 6 (0x6) is already )"
                 R"(written at $.tables["$A99"].bytes["0x6"]; every spelling of an offset is one key)"},
      {"main-table bytes that overlap", R"({"mainTableBytes": {"0": [1, 2], "01": 3}})", 2,
       Refused + R"(at $.mainTableBytes["01"]: repeated key: the byte at offset 1 (0x1) is already written )"
                 R"(at $.mainTableBytes["0"]; every spelling of an offset is one key)"},
      {"a root port as a function, secondary bus 0",
       ConfigBoard("class", R"("0x0604", "config": {"0x0E": 1, "0x19": 0})"), 2,
       Refused + "at $.functions[0]: a function that is a bridge (class 0x0604 or header type 1, secondary "
                 "bus in configuration byte 0x19) on bus 0 needs a secondary bus above its own, got 0"},
      {"a root port as a function, on the secondary bus of a bridge",
       R"({"bridges": [{"bus": 0, "device": 8, "function": 1, "secondary": 1}], "functions": [{"bus": 0, )"
       R"("device": 1, "function": 0, "vendor": "0x1022", "config": {"0x0E": 1, "0x19": 1}}]})",
       2, Refused + "at $.functions[0]: bus 1 is already the secondary bus of the bridge at $.bridges[0]"},
      {"a bridge whose configuration bytes move its secondary bus to 0",
       R"({"bridges": [{"bus": 0, "device": 8, "function": 1, "secondary": 1, "config": {"0x19": 0}}]})", 2,
       Refused + "at $.bridges[0].secondary: the configuration bytes set the secondary bus (byte 0x19) to 0, "
                 "not to this 1; give it once"},
      {"a refused board whose name is not UTF-8", "{", 2,
       "boot: the board cannot be used: board/\\xFFbad.json: JSON syntax error at line 1, column 2: syntax "
       "error while parsing object key - unexpected end of input; expected string literal",
       "",
       "\xff"
       "bad.json"},
      {"a usable board whose name is not UTF-8", "{}", 0, "", R"("board": "\\xFF\\xFEb")",
       "\xff\xfe"
       "b.json",
       true},
      {"a ROM from the folder above", RomBoard("../roms/x.rom"), 0,
       "boot: {file}: warning: at $.functions[0].rom.file: the option-ROM file \"../roms/x.rom\" lies "
       "outside "
       "the board's folder " +
           Folder + ": read from " + Resolved,
       "NOTE rom-outside-board: at $.functions[0].rom.file: the option-ROM file \"../roms/x.rom\""},
      {"a ROM by an absolute path", RomBoard(Resolved), 0,
       "boot: {file}: warning: at $.functions[0].rom.file: the option-ROM file \"" + Resolved +
           "\" lies outside the board's folder " + Folder + ": read from " + Resolved,
       "NOTE rom-outside-board"},
      {"a ROM through a symlink out of the folder", RomBoard("link.rom"), 0,
       "boot: {file}: warning: at $.functions[0].rom.file: the option-ROM file \"link.rom\" lies outside the "
       "board's folder " +
           Folder + ": read from " + Resolved,
       "NOTE rom-outside-board"},
      {"a ROM beside the board", RomBoard("./beside.rom"), 0, ""},
      {"a register BAR that wraps past 4 GiB", Wrapping, 0, "",
       "WARNING mmio-wrap: the driver reached MMIO 0x0005817C through the memory BAR at 0x24 of 01:00.0 "
       "(0xFFFFFFF0): its base plus the register offset 0x5818C wraps past 4 GiB"},
  };
  std::ofstream(Scratch / "board" / "beside.rom", std::ios::binary)
      .write((const char *)Rom.data(), (std::streamsize)Rom.size());
  auto FirstLine = [](const std::string &Text) { return Text.substr(0, Text.find('\n')); };
  for (const HostileInput &Input : Inputs) {
    std::string File = "board/" + Input.Name;
    std::ofstream(Scratch / File, std::ios::binary)
        .write(Input.Text.data(), (std::streamsize)Input.Text.size());
    std::string Err = Input.Err;
    for (size_t At; (At = Err.find("{file}")) != std::string::npos;) {
      Err.replace(At, 6, File);
    }
    Result Check = RunBoot("", {"--check", File}, Scratch, Scratch);
    // A usable board checks 0, or 1 when a warning of the driver's run says its boot
    // would half-work (these boards list no display device, so most do); the boot's
    // verdict is the same.
    bool HalfWorks = Check.Out.find("its boot would half-work") != std::string::npos;
    const int BootExit = Input.Exit == 0 && HalfWorks ? 1 : Input.Exit;
    EXPECT_EQ(Check.Exit, BootExit) << Input.What << "\n" << Check.Err;
    EXPECT_EQ(HalfWorks, Input.Exit == 0 && Check.Out.find("  WARNING ") != std::string::npos)
        << Input.What << "\n"
        << Check.Out;
    EXPECT_EQ(FirstLine(Check.Err), Err) << Input.What;
    if (Input.Exit == 0 && Input.HostOut.empty()) {
      EXPECT_EQ(Check.Err, "") << Input.What;
    }
    std::vector<std::string> Host = {File, "--host"};
    if (Input.Json) {
      Host.push_back("--json");
    }
    Result Boot = RunBoot("", Host, Scratch, Scratch);
    EXPECT_EQ(Boot.Exit, BootExit) << Input.What << "\n" << Boot.Err;
    if (Input.Exit == 2) {
      EXPECT_EQ(FirstLine(Boot.Err), Err) << Input.What;
      EXPECT_EQ(Boot.Out, "") << Input.What;
    } else {
      EXPECT_EQ(Boot.Err, "") << Input.What;
      EXPECT_NE(Boot.Out.find(Input.HostOut), std::string::npos)
          << Input.What << ": " << Boot.Out.substr(0, 2000);
      if (Input.HostOut.empty()) {
        EXPECT_EQ(Boot.Out.find("rom-outside-board"), std::string::npos) << Input.What;
      }
    }
  }
  fs::remove_all(Scratch);
}

// ./boot itself, as a user starts it: through a symlink, from another directory, with
// nothing to build; it prints the program's output and nothing of the build. It runs the
// release build's script, so only there.
TEST(BootCommand, TheScriptRunsThroughASymlinkWithoutBuildChatter) {
  if (fs::path(DF_BINARY_DIR) != fs::path(DF_SOURCE_DIR) / "build" / "release") {
    GTEST_SKIP() << "./boot builds and runs build/release; this is another build";
  }
  fs::path Scratch = fs::path(::testing::TempDir()) / "boot-script";
  fs::remove_all(Scratch);
  fs::create_directories(Scratch / "elsewhere");
  fs::create_symlink(DF_SOURCE_DIR "/boot", Scratch / "myboot");
  std::string Command = "cd " + Quote((Scratch / "elsewhere").string()) + " && ../myboot --version >" +
                        Quote((Scratch / "out").string()) + " 2>" + Quote((Scratch / "err").string());
  int Status = std::system(Command.c_str());
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << ReadAll(Scratch / "err");
  EXPECT_EQ(ReadAll(Scratch / "out").rfind("DisplayFeatureDxe " DF_VERSION "\n", 0), 0u)
      << ReadAll(Scratch / "out");
  EXPECT_EQ(ReadAll(Scratch / "err"), "");
  fs::remove_all(Scratch);
}

TEST(BootCommand, VersionNamesTheImageByItsDigest) {
  // FIPS 180-4's own examples.
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string Abc = "abc";
  EXPECT_EQ(Sha256Hex({Abc.begin(), Abc.end()}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string Two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"; // 56 bytes: two tail blocks
  EXPECT_EQ(Sha256Hex({Two.begin(), Two.end()}),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// The options a --help text describes: each starts a line of its own two spaces in
// ("  -h, --help      this text"), its names before the two spaces that begin what it does.
std::set<std::string> HelpOptions(const std::string &Help) {
  std::set<std::string> Options;
  std::istringstream Lines(Help);
  const std::regex Name("--?[a-z][a-z-]*");
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.rfind("  -", 0) != 0) {
      continue;
    }
    std::string Names = Line.substr(2, Line.find("  ", 2) - 2);
    for (std::sregex_iterator It(Names.begin(), Names.end(), Name), End; It != End; ++It) {
      Options.insert(It->str());
    }
  }
  return Options;
}

// The options a text names in `code`: a dash after a letter, digit or dash is no option
// (x86-64, edk2-debug).
std::set<std::string> CodeOptions(const std::string &Text) {
  std::set<std::string> Options;
  const std::regex Code("`([^`]*)`"), Name("(^|[^A-Za-z0-9_-])(--?[a-z][a-z-]*)");
  for (std::sregex_iterator It(Text.begin(), Text.end(), Code), End; It != End; ++It) {
    const std::string Span = (*It)[1].str();
    for (std::sregex_iterator N(Span.begin(), Span.end(), Name); N != End; ++N) {
      Options.insert((*N)[2].str());
    }
  }
  return Options;
}

std::string Joined(const std::set<std::string> &Names) {
  std::string Out;
  for (const std::string &N : Names) {
    Out += (Out.empty() ? "" : " ") + N;
  }
  return Out;
}

// docs/commands.md's ./boot part names every option ./boot --help and ./boot import
// --help describe, and no other; the bash completion offers exactly those, the boards'
// names and the worlds.
TEST(BootCommand, TheOptionsAreDocumentedAndCompleted) {
  fs::path Scratch = fs::path(::testing::TempDir()) / "boot-options";
  fs::remove_all(Scratch);
  fs::create_directories(Scratch);
  Result Boot = RunBoot("", {"--help"}, Scratch, Scratch);
  Result Import = RunBoot("", {"import", "--help"}, Scratch, Scratch);
  ASSERT_EQ(Boot.Exit, 0);
  ASSERT_EQ(Import.Exit, 0);
  const std::set<std::string> BootOptions = HelpOptions(Boot.Out), ImportOptions = HelpOptions(Import.Out);
  EXPECT_TRUE(BootOptions.count("--world") && BootOptions.count("-h")) << Joined(BootOptions);
  EXPECT_TRUE(ImportOptions.count("--output") && ImportOptions.count("--force")) << Joined(ImportOptions);
  std::set<std::string> Helped = BootOptions;
  Helped.insert(ImportOptions.begin(), ImportOptions.end());

  const std::string Page = ReadAll(DF_SOURCE_DIR "/docs/commands.md");
  const size_t From = Page.find("- `./boot "), To = Page.find("- `./test ");
  ASSERT_TRUE(From != std::string::npos && To != std::string::npos && From < To);
  const std::set<std::string> Documented = CodeOptions(Page.substr(From, To - From));
  std::set<std::string> Undocumented, Unknown;
  std::set_difference(Helped.begin(), Helped.end(), Documented.begin(), Documented.end(),
                      std::inserter(Undocumented, Undocumented.end()));
  std::set_difference(Documented.begin(), Documented.end(), Helped.begin(), Helped.end(),
                      std::inserter(Unknown, Unknown.end()));
  EXPECT_TRUE(Undocumented.empty()) << "in --help, not in docs/commands.md: " << Joined(Undocumented);
  EXPECT_TRUE(Unknown.empty()) << "in docs/commands.md, not in --help: " << Joined(Unknown);

  // What bash offers: COMPREPLY for the words typed so far.
  auto Complete = [&](const std::string &Words) {
    std::string Script =
        "source \"" DF_SOURCE_DIR "/scripts/boot-completion.bash\"; COMP_WORDS=(" + Words +
        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _df_boot; printf '%s\\n' \"${COMPREPLY[@]}\"";
    ToolRun Run = RunCommand("cd " + Quote(Scratch.string()) + " && bash -c " + Quote(Script));
    std::set<std::string> Offered;
    std::istringstream Lines(Run.Output);
    for (std::string Line; std::getline(Lines, Line);) {
      if (!Line.empty()) {
        Offered.insert(Line);
      }
    }
    return Offered;
  };
  EXPECT_EQ(Joined(Complete("./boot -")), Joined(BootOptions));
  EXPECT_EQ(Joined(Complete("./boot mux --json -")), Joined(BootOptions));
  EXPECT_EQ(Joined(Complete("./boot import -")), Joined(ImportOptions));
  EXPECT_EQ(Joined(Complete("./boot defa")), "default");
  EXPECT_EQ(Joined(Complete("./boot --host two")), "two-bridges");
  EXPECT_EQ(Joined(Complete("./boot mux --world ''")), "application dispatched edk2 edk2-debug");
  EXPECT_EQ(Joined(Complete("./boot mux --image ''")), "debug release");
  EXPECT_EQ(Joined(Complete("./boot expl")), "explain");
  EXPECT_EQ(Joined(Complete("./boot explain -")),
            Joined(HelpOptions(RunBoot("", {"explain", "--help"}, Scratch, Scratch).Out)));
  EXPECT_EQ(Joined(Complete("./boot mux --compare mu")), "mux");
  EXPECT_EQ(Joined(Complete("./boot mux default -j ''")), "");
  fs::create_directories(Scratch / "myboards");
  EXPECT_EQ(Joined(Complete("./boot mux myb")), "myboards");
  fs::remove_all(Scratch);
}

// --topology FILE.svg as a user sees it: Graphviz renders it, a real browser shows it (a
// screenshot of headless Chromium in the colours of the found devices, not a blank page),
// every function's label is in it, and an existing picture is replaced only with --force.
TEST(BootCommand, TheTopologyPictureRendersInABrowser) {
  for (const char *Tool : {"dot", "chromium"}) {
    ASSERT_EQ(std::system(("command -v " + std::string(Tool) + " >/dev/null 2>&1").c_str()), 0)
        << Tool << " is missing: scripts/deps.sh installs it";
  }
  fs::path Scratch = fs::path(::testing::TempDir()) / "boot-topology";
  fs::remove_all(Scratch);
  fs::create_directories(Scratch);
  const fs::path Svg = Scratch / "mux.svg";
  Result Drawn = RunBoot("", {"mux", "--host", "--topology", Svg.string()}, Scratch, Scratch);
  ASSERT_EQ(Drawn.Exit, 0) << Drawn.Err;
  EXPECT_EQ(Drawn.Err, "boot: wrote " + Svg.string() + "\n");
  EXPECT_FALSE(fs::exists(Scratch / "mux.dot")) << "the DOT is no file of its own when dot renders it";
  const std::string Picture = ReadAll(Svg);
  EXPECT_EQ(Picture.rfind("<?xml", 0), 0u) << Picture.substr(0, 200);
  for (const char *Label : {">00:01.0<", ">00:08.1<", ">01:00.0<", ">02:00.0<", ">02:00.1<", ">1002:73FF<",
                            ">entry 0 integrated: found, PRIMARY<", ">entry 1 discrete: found<",
                            ">root port of entry 1 discrete<"}) {
    EXPECT_NE(Picture.find(Label), std::string::npos) << Label;
  }

  // An existing picture stays as it is without --force, and is replaced with it.
  std::ofstream(Svg, std::ios::trunc) << "mine";
  Result Kept = RunBoot("", {"mux", "--host", "--topology", Svg.string()}, Scratch, Scratch);
  EXPECT_EQ(Kept.Exit, 2);
  EXPECT_EQ(Kept.Out, "") << "refused before the boot";
  EXPECT_NE(Kept.Err.find(Svg.string() + " exists already; give --force"), std::string::npos) << Kept.Err;
  EXPECT_EQ(ReadAll(Svg), "mine");
  Result Replaced = RunBoot("", {"mux", "--host", "--topology", Svg.string(), "--force"}, Scratch, Scratch);
  EXPECT_EQ(Replaced.Exit, 0) << Replaced.Err;
  EXPECT_EQ(ReadAll(Svg), Picture);

  // The browser's own profile, new and empty, and nothing it may fetch or sync.
  const fs::path Shot = Scratch / "shot.png";
  std::string Browser = "timeout 120 chromium --headless --disable-gpu --disable-quic --no-first-run "
                        "--disable-background-networking --disable-component-update --disable-sync "
                        "--user-data-dir=" +
                        Quote((Scratch / "profile").string()) + (geteuid() == 0 ? " --no-sandbox" : "") +
                        " --window-size=1600,900 --screenshot=" + Quote(Shot.string()) + " " +
                        Quote("file://" + Svg.string()) + " >" + Quote((Scratch / "browser.log").string()) +
                        " 2>&1";
  ASSERT_EQ(std::system(Browser.c_str()), 0) << ReadAll(Scratch / "browser.log");
  std::string Colours;
  {
    FILE *Pipe =
        popen(("/usr/bin/python3 " + Quote(DF_SOURCE_DIR "/tests/PngColours.py") + " " + Quote(Shot.string()))
                  .c_str(),
              "r");
    ASSERT_NE(Pipe, nullptr);
    char Buffer[4096];
    for (size_t Got; (Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) {
      Colours.append(Buffer, Got);
    }
    ASSERT_EQ(pclose(Pipe), 0) << Colours;
  }
  std::istringstream Lines(Colours);
  unsigned Width = 0, Height = 0;
  Lines >> Width >> Height;
  ASSERT_EQ(Width, 1600u);
  ASSERT_EQ(Height, 900u);
  std::map<std::string, unsigned long> Pixels;
  for (unsigned R, G, B, Count; Lines >> R >> G >> B >> Count;) {
    Pixels[std::to_string(R) + " " + std::to_string(G) + " " + std::to_string(B)] = Count;
  }
  // The found devices are palegreen, the root port of an entry lightblue, the text black:
  // each covers more than a speck, so the picture was drawn and not only loaded.
  for (const char *Colour : {"152 251 152", "173 216 230", "0 0 0"}) {
    EXPECT_GT(Pixels[Colour], 1000u) << "colour " << Colour << " of the picture: " << Colours.substr(0, 300);
  }
  fs::remove_all(Scratch);
}

// A firmware boot takes seconds, so it says what it waits for on standard error: in a log
// one line; on a terminal one line that counts the seconds and is wiped at the end, so the
// report starts on a clean line.
TEST(BootCommand, AFirmwareBootSaysWhatItWaitsFor) {
  FirmwareOptions Dispatched;
  if (!FirmwareBootAvailable(Dispatched)) {
    GTEST_SKIP() << "no firmware images, QEMU or OVMF here";
  }
  fs::path Scratch = fs::path(::testing::TempDir()) / "boot-progress";
  fs::remove_all(Scratch);
  fs::create_directories(Scratch);
  const std::string Line = "boot: booting mux in the dispatched world (4 to 13 s)";
  Result Logged = RunBoot("", {"mux", "--world", "dispatched"}, Scratch, Scratch);
  EXPECT_EQ(Logged.Exit, 0) << Logged.Err;
  EXPECT_EQ(Logged.Err, Line + "\n");
  if (std::system("command -v script >/dev/null 2>&1") == 0) {
    // script(1) gives the boot a terminal; standard output goes elsewhere, so what the
    // terminal shows is standard error alone.
    std::string Inner = Quote(DF_BINARY_DIR "/dfboot") + " mux --world dispatched >/dev/null";
    std::string Command = "script -qec " + Quote(Inner) + " /dev/null >" + Quote((Scratch / "tty").string());
    EXPECT_EQ(std::system(Command.c_str()), 0);
    std::string Shown = ReadAll(Scratch / "tty");
    EXPECT_EQ(Shown.rfind("\r" + Line + ": 0 s\033[K", 0), 0u) << Shown;
    EXPECT_EQ(Shown.find('\n'), std::string::npos) << Shown;
    ASSERT_GE(Shown.size(), 4u);
    EXPECT_EQ(Shown.substr(Shown.size() - 4), "\r\033[K");
  }
  fs::remove_all(Scratch);
}

// Folders the firmware runner left in Dir.
size_t BootFolders(const fs::path &Dir) {
  size_t Count = 0;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Dir)) {
    Count += Entry.path().filename().string().rfind("dffw-", 0) == 0;
  }
  return Count;
}

// A private temporary directory for the firmware runner's folders.
class PrivateTemp {
public:
  PrivateTemp(const std::string &Name) : Dir(fs::path(::testing::TempDir()) / Name) {
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    const char *Old = std::getenv("TMPDIR");
    Saved = Old != nullptr ? Old : "";
    HadOld = Old != nullptr;
    setenv("TMPDIR", Dir.c_str(), 1);
  }
  ~PrivateTemp() {
    if (HadOld) {
      setenv("TMPDIR", Saved.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    fs::remove_all(Dir);
  }
  fs::path Dir;

private:
  std::string Saved;
  bool HadOld = false;
};

FirmwareOptions ApplicationWorld() {
  FirmwareOptions Options;
  Options.World = FirmwareWorld::Application;
  Options.TimeoutSeconds = 60;
  return Options;
}

// A boot that never started has QEMU's own reason as its failure and no checks at all,
// even with the operating-system check asked for.
TEST(FirmwareRunner, ABootThatNeverStartedReportsOnlyWhy) {
  if (!FirmwareBootAvailable(ApplicationWorld())) {
    GTEST_SKIP() << "no firmware images, QEMU or OVMF here";
  }
  PrivateTemp Temp("firmware-not-booted");
  std::vector<uint8_t> Board = LoadBoardFile(DefaultBoardFile()).Image();
  // Linux never starts here, so a stand-in kernel does: the real one is fetched only for
  // the tests that boot it.
  fs::path Os = fs::path(::testing::TempDir()) / "firmware-not-booted-os";
  fs::create_directories(Os);
  std::ofstream(Os / "vmlinuz") << "never started";
  std::ofstream(Os / "initrd.img") << "";
  struct NotBootedCase {
    const char *What;
    std::string Qemu;
    std::vector<std::string> Arguments;
    const char *Failure;
  };
  const NotBootedCase Cases[] = {
      {"QEMU missing",
       "/nonexistent/qemu",
       {},
       "QEMU failed (exit status 127): /nonexistent/qemu: No such file"},
      {"QEMU refuses the board's arguments",
       "qemu-system-x86_64",
       {"-device", "no-such-device-here"},
       "no-such-device-here"},
  };
  for (const NotBootedCase &Case : Cases) {
    FirmwareOptions Options = ApplicationWorld();
    Options.Qemu = Case.Qemu;
    Options.QemuArguments = Case.Arguments;
    Options.BootOs = true;
    Options.OsDirectory = Os.string();
    FirmwareRun Run = RunFirmware(Board, Options);
    EXPECT_FALSE(Run.Booted) << Case.What;
    EXPECT_FALSE(Run.Outcome.Ran) << Case.What;
    EXPECT_NE(Run.Outcome.Failure.find(Case.Failure), std::string::npos)
        << Case.What << ": " << Run.Outcome.Failure;
    EXPECT_TRUE(Run.Outcome.Os.Checks.empty()) << Case.What;
    EXPECT_FALSE(Run.Outcome.Os.Passed()) << Case.What;
    EXPECT_EQ(BootFolders(Temp.Dir), 0u) << Case.What;
  }
}

// Ctrl-C during a firmware boot: the process ends by the signal, QEMU (here a stand-in
// that would sleep for a minute) is gone and so is the boot's folder.
TEST(FirmwareRunner, AnInterruptEndsQemuAndRemovesTheFolder) {
  if (!FirmwareBootAvailable(ApplicationWorld())) {
    GTEST_SKIP() << "no firmware images, QEMU or OVMF here";
  }
  PrivateTemp Temp("firmware-interrupt");
  fs::path StandIn = Temp.Dir / "qemu-stand-in";
  fs::path PidFile = Temp.Dir / "stand-in.pid";
  std::ofstream(StandIn) << "#!/bin/sh\necho $$ > " << PidFile.string() << "\nexec sleep 60\n";
  fs::permissions(StandIn, fs::perms::owner_all);
  std::vector<uint8_t> Board = LoadBoardFile(DefaultBoardFile()).Image();
  for (int Signal : {SIGINT, SIGTERM, SIGQUIT}) {
    fs::remove(PidFile);
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      FirmwareOptions Options = ApplicationWorld();
      Options.Qemu = StandIn.string();
      RunFirmware(Board, Options);
      _exit(0);
    }
    for (int I = 0; I < 500 && !(fs::exists(PidFile) && fs::file_size(PidFile) > 0); I++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(PidFile));
    EXPECT_EQ(BootFolders(Temp.Dir), 1u);
    pid_t StandInPid = std::stoi(ReadAll(PidFile));
    kill(Child, Signal);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << "status " << Status;
    EXPECT_EQ(BootFolders(Temp.Dir), 0u);
    // Gone, or at most a zombie waiting for its new parent to reap it.
    std::string Stat = ReadAll("/proc/" + std::to_string(StandInPid) + "/stat");
    size_t Close = Stat.rfind(')');
    EXPECT_TRUE(Stat.empty() || (Close != std::string::npos && Stat.substr(Close + 2, 1) == "Z")) << Stat;
  }
}

// Ctrl-C during several firmware boots: every boot ends (each ends its QEMU, here a
// stand-in that would sleep for a minute), the boards not begun never begin, the command
// ends by the signal, and no temporary file of any boot is left.
TEST(BootCommand, AnInterruptEndsEveryBootOfSeveral) {
  if (!FirmwareBootAvailable(ApplicationWorld())) {
    GTEST_SKIP() << "no firmware images, QEMU or OVMF here";
  }
  fs::path Scratch = fs::path(::testing::TempDir()) / "boot-many-interrupt";
  fs::remove_all(Scratch);
  fs::create_directories(Scratch / "pids");
  PrivateTemp Temp("boot-many-interrupt-tmp");
  const fs::path StandIn = Scratch / "qemu-stand-in";
  std::ofstream(StandIn) << "#!/bin/sh\necho $$ > " << (Scratch / "pids").string() << "/$$\nexec sleep 60\n";
  fs::permissions(StandIn, fs::perms::owner_all);
  auto StandIns = [&] {
    std::vector<pid_t> Pids;
    for (const fs::directory_entry &Entry : fs::directory_iterator(Scratch / "pids")) {
      if (fs::file_size(Entry.path()) > 0) {
        Pids.push_back(std::stoi(Entry.path().filename().string()));
      }
    }
    return Pids;
  };
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    setenv("DF_QEMU", StandIn.c_str(), 1);
    if (freopen((Scratch / "out").c_str(), "w", stdout) == nullptr ||
        freopen((Scratch / "err").c_str(), "w", stderr) == nullptr) {
      _exit(126);
    }
    execl(DF_BINARY_DIR "/dfboot", "dfboot", "mux", "default", "mux", "--world", "application", "-j", "2",
          (char *)nullptr);
    _exit(127);
  }
  for (int I = 0; I < 3000 && StandIns().size() < 2; I++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(StandIns().size(), 2u) << ReadAll(Scratch / "err");
  kill(Child, SIGINT);
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGINT) << "status " << Status;
  const std::string Err = ReadAll(Scratch / "err");
  EXPECT_NE(Err.find("boot: interrupted: 2 of 3 boots ended, the rest not begun"), std::string::npos) << Err;
  EXPECT_EQ(ReadAll(Scratch / "out"), "") << "no table of boots that did not end";
  EXPECT_EQ(StandIns().size(), 2u) << "the third board never began";
  for (pid_t Pid : StandIns()) {
    // Gone, or at most a zombie waiting for its new parent to reap it.
    std::string Stat = ReadAll("/proc/" + std::to_string(Pid) + "/stat");
    size_t Close = Stat.rfind(')');
    EXPECT_TRUE(Stat.empty() || (Close != std::string::npos && Stat.substr(Close + 2, 1) == "Z")) << Stat;
  }
  EXPECT_TRUE(fs::is_empty(Temp.Dir)) << "a temporary file of a boot was left";
  fs::remove_all(Scratch);
}

} // namespace
} // namespace df
