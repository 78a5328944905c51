// The ./boot command line as a user meets it: dfboot run as a program, each case its
// arguments, environment and what it must print and exit with; and the firmware runner's
// side of it: a boot that never started reports only why, and an interrupt leaves no
// QEMU and no folder behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "BoardFile.h"
#include "Firmware.h"
#include "Sha256.h"

namespace df {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path &File) {
  std::ifstream In(File, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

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
      {"unknown option", "", {"--frobnicate"}, 2, nullptr, "unknown option --frobnicate"},
      {"option without its value", "", {"--ssdt-dir"}, 2, nullptr, "--ssdt-dir needs a directory"},
      {"empty value", "", {"--ssdt-dir="}, 2, nullptr, "--ssdt-dir needs a directory"},
      {"two worlds", "", {"--host", "--firmware"}, 2, nullptr, "not both"},
      {"two boards", "", {"mux", "default"}, 2, nullptr, "one board at a time"},
      {"--os alone", "", {"--os"}, 2, nullptr, "--os needs --firmware"},
      {"--os in the host world", "", {"--host", "--os"}, 2, nullptr, "--os needs --firmware"},
      {"missing board", "", {"nosuchboard", "--host"}, 2, nullptr, "nosuchboard: No such file or directory"},
      {"a directory as the board", "", {"{dir}", "--host"}, 2, nullptr, "Is a directory"},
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
  }
  // The forced run left exactly its own tables.
  size_t Tables = 0;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Ssdts)) {
    Tables += Entry.path().extension() == ".aml";
  }
  EXPECT_EQ(Tables, 7u);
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

} // namespace
} // namespace df
