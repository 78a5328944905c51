// SPDX-License-Identifier: BSD-2-Clause-Patent
// The folder temporary files go in ($TMPDIR, or /tmp), checked before anything is put
// there, and private folders in it that go with their run: a run killed outright (kill
// -9, a lost machine) leaves its folder, and the next run of the same kind removes it.
#pragma once

#include <string>

namespace df {

// "" when the temporary folder takes files, otherwise what is wrong, naming the
// variable it came from: "TMPDIR=/nonexistent: No such file or directory; set TMPDIR to
// a folder that takes files, or unset it for /tmp".
std::string TemporaryFolderProblem();

// A fresh private folder PREFIX-XXXXXX in the temporary folder, held by this process
// until it is destroyed (the folder goes with it) or the process ends. Making one first
// removes the PREFIX- folders of this user whose run has ended without removing them.
// Throws std::runtime_error with TemporaryFolderProblem's text, or mkdtemp's reason.
class RunFolder {
public:
  explicit RunFolder(const std::string &Prefix);
  ~RunFolder();
  RunFolder(const RunFolder &) = delete;
  RunFolder &operator=(const RunFolder &) = delete;
  const std::string &Path() const { return Folder; }

private:
  std::string Folder;
  int Lock = -1; // flock'ed while the run lives
};

} // namespace df
