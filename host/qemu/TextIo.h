// SPDX-License-Identifier: BSD-2-Clause-Patent
// Small file and log helpers of the host side, shared by the firmware runner and the
// operating-system check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace df {

// A file's whole content; empty when it cannot be read.
std::string ReadText(const std::filesystem::path &Path);
void WriteBytes(const std::filesystem::path &Path, const std::vector<uint8_t> &Bytes);

// The lines of a serial log that carry Marker, each from the marker on and without its
// line end: the firmware's console and the kernel share the port with the reports.
std::vector<std::string> ReportLines(const std::string &Log, const std::string &Marker);

} // namespace df
