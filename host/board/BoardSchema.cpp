// SPDX-License-Identifier: BSD-2-Clause-Patent
// The names the board files and the report share: bit names of the flag words, step
// names, the named fields of the display configuration table.
#include "BoardSchema.h"

#include <cstddef>

#include "DisplayContext.h"
#include "DisplayPcds.h"

namespace df {

// Each from the driver's own list of the word's bits.
#define BIT_NAME(Name, Bit) {BIT(Bit), #Name},

// Pairs numbers with names: the bits of four flag words, the board steps, the fields of the
// configuration table and the PCD tokens. The bit, step and field tables are function-local
// statics, built on the first call and returned by reference, so callers share one copy and must
// not expect a fresh one. DecodeBits and StepName search such tables, while PcdTokenList builds
// its text anew from DISPLAY_PCDS.
const std::vector<BitName> &PlatformFlagNames() {
  static const std::vector<BitName> Names = {PLATFORM_FLAG_BITS(BIT_NAME)};
  return Names;
}

const std::vector<BitName> &DeviceFlagNames() {
  static const std::vector<BitName> Names = {DISPLAY_DEVICE_FLAG_BITS(BIT_NAME)};
  return Names;
}

const std::vector<BitName> &ScanFlagNames() {
  static const std::vector<BitName> Names = {SCAN_FLAG_BITS(BIT_NAME)};
  return Names;
}

const std::vector<BitName> &ConfigOptionNames() {
  static const std::vector<BitName> Names = {CONFIG_OPTION_BITS(BIT_NAME)};
  return Names;
}

#undef BIT_NAME

// Walks from bit 0 upwards, so the names come out in bit order whatever the order of Names. With
// only bit 0 named X, the value 0x5 gives "X" and "BIT2"; zero gives an empty list.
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
// The offset follows the structure by itself, but Width and Count are written by hand and must be
// kept in step with the field's type.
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
    // A run needs neighbours in table order whose tokens rise by one. From 845 with 846, 847 and
    // 848 after it, Last stops at I + 3 and the text is "845..848".
    while (Last + 1 < DISPLAY_PCD_COUNT && DISPLAY_PCDS[Last + 1].Token == DISPLAY_PCDS[Last].Token + 1) {
      Last++;
    }
    // Two in a row stay two numbers; three or more are a range.
    if (Last >= I + 2) {
      List += (List.empty() ? "" : ", ") + std::to_string(DISPLAY_PCDS[I].Token) + ".." +
              std::to_string(DISPLAY_PCDS[Last].Token);
      I = Last + 1;
    } else {
      // Of a pair such as 9, 10 only the 9 is written here; the next round starts at 10 and writes
      // it alone.
      List += (List.empty() ? "" : ", ") + std::to_string(DISPLAY_PCDS[I].Token);
      I++;
    }
  }
  return List;
}

} // namespace df
