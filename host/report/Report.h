// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot report. It reads only a BootOutcome, so the host emulator and the firmware
// run are reported alike. The JSON form is the stable one
// (schema in README.md, "The boot report"); the text form is rendered from it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BoardFile.h"
#include "Outcome.h"

namespace df {

constexpr const char *REPORT_SCHEMA = "displayfeature-boot-report";
constexpr int REPORT_SCHEMA_VERSION = 6;

// Board is the board's name as shown in the report ("default").
nlohmann::ordered_json JsonReport(const BootOutcome &Outcome, const std::string &Board);
// Puts the board file's own warnings (a ROM read from outside its folder) first among
// the report's warnings.
void AddBoardWarnings(nlohmann::ordered_json &Report, const std::vector<BoardFileWarning> &Warnings);
std::string TextReport(const nlohmann::ordered_json &Report);

// The verdict, from the report alone, the same rule on the host, in every firmware world
// and for --check: a warning says the boot half-works ("halfWorks"; one without it is
// taken to), and the exit status is 0 when the boot ran to its end, no warning half-works
// and the operating system (with --os) took the tables, else 1.
bool HalfWorks(const nlohmann::ordered_json &Report);
int ReportExitStatus(const nlohmann::ordered_json &Report);
std::string TextReport(const BootOutcome &Outcome, const std::string &Board = "");

// Writes each published SSDT to Directory as NN-OEMTABLEID.aml (NN: order of
// installation from 01); returns the files written. Throws std::runtime_error when the
// directory cannot be made or written.
std::vector<std::string> WriteSsdtFiles(const BootOutcome &Outcome, const std::string &Directory);

} // namespace df
