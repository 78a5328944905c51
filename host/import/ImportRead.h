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
  // Dumps only (DumpImport.h): where the board came from, for its description.
  std::string Origin;
  // The devices the host bridges of bus 0 hold directly (_ADR, path), in declaration order.
  std::vector<std::pair<uint32_t, std::string>> BusZeroNames;
  // The DSDT and SSDTs kept with the board as its acpiTables, in load order, and where
  // they were read (a dump, the tree's tables folder).
  std::vector<AcpiTable> Tables;
  std::string TablesFrom;
};

// The DSDT and SSDTs of Tables in their order, without the driver's own tables (each
// one a gap that names it) unless KeepDriverTables.
std::vector<AcpiTable> PlatformTables(const std::vector<AcpiTable> &Tables, bool KeepDriverTables,
                                      ImportRead *Out);

// Names Out->Functions from the DSDT and SSDTs given, as the tree's tables name them,
// and fills Out->BusZeroNames.
void NameFromTables(const std::vector<AcpiTable> &Tables, ImportRead *Out);

// Width bytes at Offset of configuration space or a table, little-endian; 0 when they
// are not all there.
uint32_t Little(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width);

// Throws ImportError when Options.Root is no directory.
ImportRead ReadSystemTree(const ImportOptions &Options);

} // namespace df
