// SPDX-License-Identifier: BSD-2-Clause-Patent
// The names the board files and the report share: bit names of the flag words, step
// names, the named fields of the display configuration table.
#include "BoardSchema.h"

#include <cstddef>

#include "DisplayContext.h"
#include "DisplayPcds.h"

namespace df {

const std::vector<BitName> &PlatformFlagNames() {
  static const std::vector<BitName> Names = {
      {BIT(0), "SWITCHABLE_0"},
      {BIT(1), "SWITCHABLE_1"},
      {BIT(2), "SWITCHABLE_2"},
      {PLATFORM_FLAG_DISCRETE_ROM, "DISCRETE_ROM"},
      {PLATFORM_FLAG_ROM_HOOK, "ROM_HOOK"},
      {PLATFORM_FLAG_DISCRETE_AUX_TABLES, "DISCRETE_AUX_TABLES"},
      {PLATFORM_FLAG_DISCRETE_PRIMARY, "DISCRETE_PRIMARY"},
      {PLATFORM_FLAG_FEATURE3_BIT7, "FEATURE3_BIT7"},
      {PLATFORM_FLAG_REGISTER_MASK, "REGISTER_MASK"},
      {PLATFORM_FLAG_FEATURE1_BIT8, "FEATURE1_BIT8"},
      {PLATFORM_FLAG_ROM_HOOK_ALWAYS, "ROM_HOOK_ALWAYS"},
      {PLATFORM_FLAG_FEATURE1_BIT11_OFF, "FEATURE1_BIT11_OFF"},
      {PLATFORM_FLAG_SSID_INHERIT, "SSID_INHERIT"},
      {PLATFORM_FLAG_FEATURE_BIT16, "FEATURE_BIT16"},
      {PLATFORM_FLAG_FEATURE1_BIT16, "FEATURE1_BIT16"},
      {PLATFORM_FLAG_D3_COLD, "D3_COLD"},
      {PLATFORM_FLAG_SWITCHABLE_ALT, "SWITCHABLE_ALT"},
      {PLATFORM_FLAG_DISCRETE_REGISTER_UPDATE, "DISCRETE_REGISTER_UPDATE"},
      {PLATFORM_FLAG_DISCRETE_MAILBOX, "DISCRETE_MAILBOX"},
  };
  return Names;
}

const std::vector<BitName> &DeviceFlagNames() {
  // Bits 12..27 are fields (group, bus, bridge depth) and are shown as such.
  static const std::vector<BitName> Names = {
      {BIT(0), "OPTION_0"},
      {BIT(1), "OPTION_1"},
      {BIT(2), "OPTION_2"},
      {DISPLAY_DEVICE_D3_COLD, "D3_COLD"},
      {BIT(4), "OPTION_4"},
      {DISPLAY_DEVICE_OTHER_VENDOR, "OTHER_VENDOR"},
      {DISPLAY_DEVICE_SWITCHABLE_PRIMARY, "SWITCHABLE_PRIMARY"},
      {DISPLAY_DEVICE_PRIMARY, "PRIMARY"},
      {DISPLAY_DEVICE_PRESENT, "PRESENT"},
      {DISPLAY_DEVICE_VALID, "VALID"},
  };
  return Names;
}

const std::vector<BitName> &ScanFlagNames() {
  static const std::vector<BitName> Names = {
      {SCAN_FLAG_SWITCHABLE, "SWITCHABLE"},
      {SCAN_FLAG_DISCRETE_ROM, "DISCRETE_ROM"},
      {SCAN_FLAG_ROM_HOOK, "ROM_HOOK"},
      {SCAN_FLAG_D3_COLD, "D3_COLD"},
      {SCAN_FLAG_SWITCHABLE_ALT, "SWITCHABLE_ALT"},
  };
  return Names;
}

const std::vector<BitName> &ConfigOptionNames() {
  static const std::vector<BitName> Names = {
      {CONFIG_OPTION_SKIP_VENDOR_SSID, "SKIP_VENDOR_SSID"},
      {CONFIG_OPTION_NO_SSDTS, "NO_SSDTS"},
  };
  return Names;
}

std::vector<std::string> DecodeBits(uint32_t Value, const std::vector<BitName> &Names) {
  std::vector<std::string> Out;
  for (unsigned Bit = 0; Bit < 32; Bit++) {
    uint32_t Mask = 1u << Bit;
    if ((Value & Mask) == 0) {
      continue;
    }
    const char *Name = nullptr;
    for (const BitName &Known : Names) {
      if (Known.Mask == Mask) {
        Name = Known.Name;
      }
    }
    Out.push_back(Name != nullptr ? std::string(Name) : "BIT" + std::to_string(Bit));
  }
  return Out;
}

const std::vector<std::pair<BOARD_STEP, const char *>> &StepNames() {
  static const std::vector<std::pair<BOARD_STEP, const char *>> Names = {
      {BoardStepLoadDriver, "loadDriver"},         {BoardStepInstallPciIo, "installPciIo"},
      {BoardStepInstallTrigger, "installTrigger"}, {BoardStepOptionRomHook, "optionRomHook"},
      {BoardStepReadyToBoot, "readyToBoot"},
  };
  return Names;
}

std::string StepName(BOARD_STEP Step) {
  for (auto &Known : StepNames()) {
    if (Known.first == Step) {
      return Known.second;
    }
  }
  return "";
}

const std::vector<ConfigField> &ConfigFields() {
#define DF_FIELD(Name, Width, Count)                                                                         \
  { #Name, (uint32_t)offsetof(DISPLAY_CONFIG_TABLE, Name), Width, Count }
  static const std::vector<ConfigField> Fields = {
      DF_FIELD(Options, 1, 1),
      DF_FIELD(OvtpGpeSource, 1, 1),
      DF_FIELD(CnevGpeSource, 1, 1),
      DF_FIELD(MuxOptions, 1, 1),
      DF_FIELD(Feature0Bit11, 1, 1),
      DF_FIELD(Feature3Bits, 4, 1),
      DF_FIELD(Feature0Bit9, 4, 1),
      DF_FIELD(Pcd650Value, 4, 1),
      DF_FIELD(SsidWriteEnable, 1, 1),
      DF_FIELD(SizedBlock0Enable, 1, 1),
      DF_FIELD(SizedBlock0Data, 1, 7),
      DF_FIELD(SizedBlock1Enable, 1, 1),
      DF_FIELD(SizedBlock1Data, 1, 7),
      DF_FIELD(FeatureCodeSource, 1, 1),
      DF_FIELD(DiscreteListEnable, 1, 1),
      DF_FIELD(Feature505, 1, 1),
      DF_FIELD(MuxHardwareId, 1, 8),
      DF_FIELD(MuxRenameFlags, 1, 1),
      DF_FIELD(Feature2Variant, 1, 1),
      DF_FIELD(SizedBlock2Enable, 1, 1),
      DF_FIELD(SizedBlock2Data, 2, 1),
      DF_FIELD(PcdSnapshot, 1, 25),
  };
#undef DF_FIELD
  return Fields;
}

std::string PcdTokenList() {
  std::string List;
  for (UINTN I = 0; I < DISPLAY_PCD_COUNT;) {
    UINTN Last = I;
    while (Last + 1 < DISPLAY_PCD_COUNT && DISPLAY_PCDS[Last + 1].Token == DISPLAY_PCDS[Last].Token + 1) {
      Last++;
    }
    // Two in a row stay two numbers; three or more are a range.
    if (Last >= I + 2) {
      List += (List.empty() ? "" : ", ") + std::to_string(DISPLAY_PCDS[I].Token) + ".." +
              std::to_string(DISPLAY_PCDS[Last].Token);
      I = Last + 1;
    } else {
      List += (List.empty() ? "" : ", ") + std::to_string(DISPLAY_PCDS[I].Token);
      I++;
    }
  }
  return List;
}

} // namespace df
