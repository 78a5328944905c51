// SPDX-License-Identifier: BSD-2-Clause-Patent
// The one runner of other programs: arguments reach the program as given (no shell reads
// them), its output is captured or written where asked, and a bound or a stop ends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Firmware.h"
#include "Run.h"

namespace fs = std::filesystem;

namespace {

using df::ProgramExists;
using df::RunProgram;
using df::RunRequest;
using df::RunResult;

std::string TempFolder() {
  std::string Template = (fs::temp_directory_path() / "dfrun-XXXXXX").string();
  EXPECT_NE(mkdtemp(Template.data()), nullptr);
  return Template;
}

TEST(Run, ArgumentsReachTheProgramAsGiven) {
  // What a shell would expand, split or run stays one argument.
  const std::string Hostile = "$(touch pwned); `id` * 'a b' > out";
  std::string Folder = TempFolder();
  RunRequest Request;
  Request.Arguments = {"printf", "%s|%s", Hostile, ""};
  Request.Folder = Folder;
  RunResult Ran = RunProgram(Request);
  EXPECT_TRUE(Ran.Succeeded());
  EXPECT_EQ(Ran.Output, Hostile + "|");
  EXPECT_FALSE(fs::exists(fs::path(Folder) / "pwned"));
  EXPECT_FALSE(fs::exists(fs::path(Folder) / "out"));
  fs::remove_all(Folder);
}

TEST(Run, OutputGoesWhereAsked) {
  std::string Folder = TempFolder();
  RunRequest Request;
  Request.Arguments = {"sh", "-c", "pwd; echo warning >&2; exit 3"};
  Request.Folder = Folder;
  Request.Output = (fs::path(Folder) / "log").string();
  RunResult Ran = RunProgram(Request);
  EXPECT_TRUE(Ran.Ran);
  EXPECT_EQ(Ran.ExitCode, 3);
  EXPECT_FALSE(Ran.Succeeded());
  EXPECT_TRUE(Ran.Output.empty());
  std::ifstream In(Request.Output);
  std::string Log((std::istreambuf_iterator<char>(In)), {});
  EXPECT_EQ(Log, fs::canonical(Folder).string() + "\nwarning\n");

  // Errors left to the caller are not part of what is captured.
  Request.Output.clear();
  Request.ErrorsToCaller = true;
  Request.Arguments = {"sh", "-c", "echo picture; echo warning >&2"};
  EXPECT_EQ(RunProgram(Request).Output, "picture\n");
  fs::remove_all(Folder);
}

TEST(Run, ABoundOrAStopEndsTheProgram) {
  RunRequest Request;
  Request.Arguments = {"sleep", "600"};
  Request.TimeoutSeconds = 1;
  RunResult Ran = RunProgram(Request);
  EXPECT_FALSE(Ran.Ran);
  EXPECT_TRUE(Ran.TimedOut);
  EXPECT_FALSE(Ran.Stopped);

  Request.TimeoutSeconds = 0;
  int Asked = 0;
  Request.Stop = [&Asked] { return ++Asked == 2; };
  Ran = RunProgram(Request);
  EXPECT_FALSE(Ran.Ran);
  EXPECT_TRUE(Ran.Stopped);
  EXPECT_FALSE(Ran.TimedOut);
  EXPECT_EQ(Asked, 2);
}

TEST(Run, AProgramThatIsNotThereFailsAndSaysSo) {
  RunRequest Request;
  Request.Arguments = {"df-no-such-program"};
  RunResult Ran = RunProgram(Request);
  EXPECT_FALSE(Ran.Succeeded());
  EXPECT_EQ(Ran.ExitCode, 127);
  EXPECT_NE(Ran.Output.find("df-no-such-program"), std::string::npos);
  EXPECT_FALSE(RunProgram(RunRequest{}).Ran);

  EXPECT_TRUE(ProgramExists("sh"));
  EXPECT_TRUE(ProgramExists("/bin/sh"));
  EXPECT_FALSE(ProgramExists("df-no-such-program"));
  EXPECT_FALSE(ProgramExists("/"));
  EXPECT_FALSE(ProgramExists(""));
  // A name is looked up on PATH, never given to a shell.
  EXPECT_FALSE(ProgramExists("sh; true"));
}

// The --qemu option names a program; what a shell would read in it is part of the name.
TEST(Run, TheQemuCheckTakesTheOptionAsAName) {
  std::string Folder = TempFolder();
  df::FirmwareOptions Options;
  Options.Qemu = "sh; touch " + Folder + "/pwned";
  EXPECT_NE(df::FirmwareMissing(Options).find("is missing"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(Folder) / "pwned"));
  fs::remove_all(Folder);
}

} // namespace
