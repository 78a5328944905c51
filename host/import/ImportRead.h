// Reading a Linux system tree for ./boot import (Import.h).
#pragma once

#include <filesystem>

#include "Import.h"

namespace df {

// What the tree holds, before the board's limits and the topology checks.
struct ImportRead {
  std::vector<ImportedFunction> Functions; // in bus order, ACPI paths assigned
  std::vector<ImportGap> Gaps;
  std::vector<std::string> Read;
  std::vector<std::string> Warnings;
};

// Throws ImportError when Options.Root is no directory.
ImportRead ReadSystemTree(const ImportOptions &Options);

} // namespace df
