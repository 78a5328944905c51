// SPDX-License-Identifier: BSD-2-Clause-Patent
// Views of a boot report a firmware engineer uses beside it: the board's PCI topology
// as a tree (text, and Graphviz DOT) with the device-table entry each function is, and
// the difference of two reports.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace df {

// The tree in the manner of lspci -tv: root ports, bridges, devices, and which entry each is.
std::string TopologyText(const nlohmann::ordered_json &Report);
std::string TopologyDot(const nlohmann::ordered_json &Report);
// Writes the DOT picture to File; a File ending in .svg is rendered with Graphviz's dot
// when it is installed (else the DOT goes beside it, FILE.dot). Returns what was written;
// throws std::runtime_error when nothing could be.
std::string WriteTopology(const nlohmann::ordered_json &Report, const std::string &File);
// "" when WriteTopology can write what it would write (File, or the DOT beside a .svg
// when dot is missing), otherwise why not: a file that exists already unless Force, or
// "cannot write PATH: why". Checked before a boot, so a bad path costs none.
std::string TopologyOutputProblem(const std::string &File, bool Force);

// What differs between two reports, element by element by identity (tables by OEM table
// ID, patches by offset and name, entries by index, writes by location), grouped by the
// thing that changed: "changes" (what the driver did), "decisions", "warnings" and
// "views" (the report's other views of the same outcome); "same" when nothing does.
// "tables" is left empty for the caller, who has the tables' bytes, to fill with
// {"oemTableId", "diff"}.
nlohmann::ordered_json CompareReports(const nlohmann::ordered_json &A, const nlohmann::ordered_json &B);
// The comparison as text: both sides and their worlds, then each group.
std::string ComparisonText(const nlohmann::ordered_json &Comparison);

// Text as one word of sh: in single quotes, each quote in it closed, escaped and reopened.
std::string ShellQuote(const std::string &Text);

} // namespace df
