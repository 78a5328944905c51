// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading a Linux system tree for ./boot import (Import.h).
#pragma once

#include <filesystem>

#include "AcpiTables.h"
#include "Import.h"

namespace df {

// What the tree holds, before the board's limits and the topology checks.
struct ImportRead {
  std::vector<ImportedFunction> Functions; // in bus order, ACPI paths assigned
  std::vector<ImportGap> Gaps;
  std::vector<std::string> Read;
  std::vector<std::string> Warnings;
  // Dumps only (DumpImport.h): where the board came from, for its description; the
  // devices the host bridges hold directly (_ADR, path); the tables kept with the board.
  std::string Origin;
  std::vector<std::pair<uint32_t, std::string>> BusZeroNames;
  std::vector<AcpiTable> Tables;
};

// Names Out->Functions from the DSDT and SSDTs given (where each came from, its bytes),
// as the tree's tables name them, and fills Out->BusZeroNames.
void NameFromTables(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &Tables, ImportRead *Out);

// Width bytes at Offset of configuration space or a table, little-endian; 0 when they
// are not all there.
uint32_t Little(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width);

// Throws ImportError when Options.Root is no directory.
ImportRead ReadSystemTree(const ImportOptions &Options);

} // namespace df
