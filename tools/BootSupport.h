// SPDX-License-Identifier: BSD-2-Clause-Patent
// What ./boot adds around a boot: its version, the SSDT folder made ready before the
// boot, which world ran and why, and the short report of a boot that never happened.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BootOptions.h"
#include "Firmware.h"

namespace df {

// Which world runs and why (for the report). Without --host the firmware runs where
// QEMU, OVMF and the image are there, in the world --world names or else the EDK2 world
// where it is built and the dispatched one where it is not (said on standard error);
// --firmware or --require-firmware makes a missing one an error, returned with what is
// missing and how to get it; otherwise the host world runs as a fallback, said on
// standard error. Sets Options->World. Returns "" or the refusal.
std::string ChooseWorld(const BootOptions &Boot, FirmwareOptions *Options, bool *Firmware,
                        std::string *Reason);

// What a firmware boot waits for, as its progress line says it: "(3 to 7 s)". Ranges of
// wall time measured here with bench/run and ./boot, from a machine already busy (load
// average 15 on 15 cores) to one with every core busy besides (docs/history.md).
std::string BootTimeEstimate(FirmwareWorld World, bool Os);

// "DisplayFeatureDxe VERSION" and the image's path, size and SHA-256.
std::string VersionText();

// Which file of the operating-system check is missing, and what makes it.
std::string OsImageMissing(const FirmwareOptions &Options);

// Creates Directory with its parents and checks that it takes files. A folder that
// already holds .aml files (an earlier run's) is refused unless Force, which removes
// them, listed in *Removed, so the folder ends with exactly this run's tables. Returns
// "" or what is wrong, with the path and the system's reason.
std::string PrepareSsdtDirectory(const std::string &Directory, bool Force, std::vector<std::string> *Removed);

// The report with "worldReason" (why this world ran) and "booted" after "world" and
// "firmwareWorld".
nlohmann::ordered_json WithWorld(const nlohmann::ordered_json &Report, const std::string &Reason,
                                 bool Booted);

// A firmware boot that did not happen: only the board, the world, why it ran and the
// failure (QEMU's own message); no check can be marked passed.
nlohmann::ordered_json NotBootedReport(const std::string &Board, const std::string &FirmwareWorld,
                                       const std::string &Reason, const std::string &Failure);
std::string NotBootedText(const nlohmann::ordered_json &Report);

} // namespace df
