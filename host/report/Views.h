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

// Prints the decisions, warnings and fields that differ between two reports; returns
// how many differ.
size_t CompareReports(const nlohmann::ordered_json &A, const nlohmann::ordered_json &B, std::ostream &Out);

} // namespace df
