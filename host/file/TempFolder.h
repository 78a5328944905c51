// SPDX-License-Identifier: BSD-2-Clause-Patent
// The folder temporary files go in ($TMPDIR, or /tmp), checked before anything is put
// there, and the private folders this tool makes in it. Each holds a record of its owner
// (the process's pid and start time, the boot and the pid namespace it ran in); a run
// killed outright (kill -9, a lost machine) leaves its folder, and the next run of any
// kind removes the folders whose owner is gone.
#pragma once

#include <string>
#include <sys/types.h>

namespace df {

// "" when the temporary folder takes files, otherwise what is wrong, naming the
// variable it came from: "TMPDIR=/nonexistent: No such file or directory; set TMPDIR to
// a folder that takes files, or unset it for /tmp".
std::string TemporaryFolderProblem();

// A fresh private folder PREFIX-XXXXXX in the temporary folder (PREFIX starts with
// "df"), with this run's owner record in it; "" with errno set when none can be made.
// The caller removes it. The first one a process makes in a temporary folder first
// sweeps it (SweepEndedRunFolders).
std::string MakeRunFolder(const std::string &Prefix);

// Removes from the temporary folder every folder of this user that this tool made
// (a df...- folder holding an owner record) whose owner is gone: no process of that pid
// and start time runs on this boot. A folder of a live run stays, and so does one
// without a record or whose owner this machine cannot judge (another boot, another pid
// namespace).
void SweepEndedRunFolders();

// The owner record MakeRunFolder writes for the process Pid, "" when /proc does not
// say when it started (then no record is written, and the folder is never swept).
std::string OwnerRecordOf(pid_t Pid);

// The file in a run folder that holds its owner record.
inline constexpr const char *OWNER_RECORD = ".df-owner";

// A MakeRunFolder folder that goes with this object; throws std::runtime_error with
// TemporaryFolderProblem's text, or mkdtemp's reason.
class RunFolder {
public:
  explicit RunFolder(const std::string &Prefix);
  ~RunFolder();
  RunFolder(const RunFolder &) = delete;
  RunFolder &operator=(const RunFolder &) = delete;
  const std::string &Path() const { return Folder; }

private:
  std::string Folder;
};

} // namespace df
