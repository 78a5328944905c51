// SPDX-License-Identifier: BSD-2-Clause-Patent
// ./boot import --lspci FILE --acpidump FILE: a board from a machine that does not run
// this tool, from what its own tools print there: lspci -xxx or -xxxx (with -nn/-v/-vv
// text, if present) for the PCI functions, acpidump for the DSDT and SSDTs.
#pragma once

#include <string>
#include <vector>

#include "ImportRead.h"

namespace df {

// Reads lspci's dump into functions in bus order; throws ImportError naming the line
// (bytes out of place, a function given twice, a function without its function 0, no
// configuration bytes).
std::vector<ImportedFunction> ParseLspciDump(const std::string &Text, const std::string &Source,
                                             std::vector<ImportGap> *Gaps,
                                             std::vector<std::string> *Warnings);

// What the dumps of Options (Lspci, AcpiDump) hold, as ReadSystemTree gives a tree's.
ImportRead ReadDumps(const ImportOptions &Options);

} // namespace df
