// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writing an output file only where a file may be replaced: a regular file or a new one
// in a folder that takes files. A symlink is written through to its target, whether that
// exists or not (then the target's folder must exist); the link itself is never replaced.
// A device, a pipe, a directory or the file this command's standard output or error goes
// to is never written through or renamed over, and a write that fails (a full disk,
// /dev/full as standard output) is said with the system's reason, never "wrote".
#pragma once

#include <cstddef>
#include <string>

namespace df {

// "" when Path can take an output file now, otherwise why not, for the caller to put
// after "cannot write PATH: ": "Is a directory", "not a regular file (...)", "the folder
// x: No such file or directory". Callers check before long work (a boot, an import), so
// a bad path costs nothing.
std::string OutputPathProblem(const std::string &Path);

// Where a write to Path lands: Path, or the path its symlinks lead to (which need not
// exist); *Link says whether Path is a symlink. "" in *Problem, or the loop or unreadable
// link that stops it.
std::string WriteTarget(const std::string &Path, bool *Link, std::string *Problem);

// Writes Size bytes to Path through a new file beside it, renamed into place, so Path is
// either as it was or the whole new file (an existing file keeps its permissions).
// Returns "" or the reason, as OutputPathProblem does; nothing is left on failure.
std::string WriteOutputFile(const std::string &Path, const void *Data, size_t Size);
inline std::string WriteOutputFile(const std::string &Path, const std::string &Text) {
  return WriteOutputFile(Path, Text.data(), Text.size());
}

// Writes Text to standard output whole (after what std::cout holds); "" or the reason.
std::string WriteStandardOutput(const std::string &Text);

} // namespace df
