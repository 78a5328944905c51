// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware images other than the built one, for boots that need the dispatched world
// with other firmware files: Debian's OVMF with the driver, the test platform and the
// template file given here appended by the project's own image builder.
#pragma once

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FfsWriter.h"
#include "Firmware.h"
#include "Guids.h"
#include "ImageBuilder.h"

namespace df {

inline fv::Bytes BuiltFirmwareFile(const std::string &Name) {
  return fv::ReadWholeFile(std::string(DF_BINARY_DIR) + "/" + Name);
}

// The template file of a platform: one RAW section a table.
inline fv::Bytes TemplateFile(const std::vector<std::vector<uint8_t>> &Tables) {
  fv::Guid Name;
  static_assert(sizeof(Name.Bytes) == sizeof(gDisplaySsdtFileGuid), "GUID size");
  std::memcpy(Name.Bytes.data(), &gDisplaySsdtFileGuid, sizeof(gDisplaySsdtFileGuid));
  return fv::FreeformFile(Name, std::vector<fv::Bytes>(Tables.begin(), Tables.end()));
}

// Writes OVMF with the driver's file, Files, and the test platform's file last (the
// order of the built image) to a temporary file and returns its path.
inline std::string WriteFirmwareImage(const std::vector<fv::Bytes> &Files, const std::string &Tag) {
  std::vector<fv::FfsInput> Inputs;
  Inputs.push_back(fv::ReadFfs(BuiltFirmwareFile("DisplayFeatureDxe.ffs"), "DisplayFeatureDxe.ffs"));
  for (const fv::Bytes &File : Files) {
    Inputs.push_back(fv::ReadFfs(File, Tag));
  }
  Inputs.push_back(fv::ReadFfs(BuiltFirmwareFile("DfPlatformDxe.ffs"), "DfPlatformDxe.ffs"));
  FirmwareOptions Defaults;
  std::string Path =
      (std::filesystem::temp_directory_path() / ("df-" + Tag + "-" + std::to_string(::getpid()) + ".fd"))
          .string();
  fv::WriteFileAtomically(Path, fv::InsertFiles(fv::ReadWholeFile(Defaults.OvmfCode), Inputs));
  return Path;
}

} // namespace df
