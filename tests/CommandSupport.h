// SPDX-License-Identifier: BSD-2-Clause-Patent
// Running a command line from a test: its exit status and everything it printed; a
// file it wrote, whole.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace df {

struct ToolRun {
  int Status = -1;
  std::string Output; // standard output and error
};

inline ToolRun RunCommand(const std::string &Command) {
  ToolRun Run;
  FILE *Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (!Pipe) {
    return Run;
  }
  char Buffer[4096];
  size_t N;
  while ((N = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    Run.Output.append(Buffer, N);
  }
  const int Raw = pclose(Pipe);
  Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Run;
}

// The whole of a file ("" when it cannot be read).
inline std::string ReadAll(const std::filesystem::path &File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// A private folder under the test's temporary folder that goes with its owner.
struct ScratchFolder {
  std::filesystem::path Path;
  ScratchFolder() {
    std::string Template = (std::filesystem::temp_directory_path() / "dfscratch-XXXXXX").string();
    Path = mkdtemp(Template.data());
  }
  ~ScratchFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
};

// A path as one shell word (paths here hold no single quote).
inline std::string Quote(const std::filesystem::path &P) {
  return "'" + P.string() + "'";
}

} // namespace df
