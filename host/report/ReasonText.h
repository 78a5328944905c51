// SPDX-License-Identifier: BSD-2-Clause-Patent
// How the reasons of the report's decisions name flag words and their bits.
#pragma once

#include <string>
#include <vector>

#include "BoardSchema.h"
#include "ImageView.h"

namespace df {

// "0x00080008 [DISCRETE_ROM SWITCHABLE_ALT]".
inline std::string Bits(uint32_t Value, const std::vector<BitName> &Names) {
  std::string Text = Hex(Value, 8);
  std::string List;
  for (const std::string &Bit : DecodeBits(Value, Names)) {
    List += (List.empty() ? "" : " ") + Bit;
  }
  return List.empty() ? Text : Text + " [" + List + "]";
}

// The name of one bit in Names, else "BITn".
inline std::string FlagName(uint32_t Mask, const std::vector<BitName> &Names = PlatformFlagNames()) {
  for (const BitName &Bit : Names) {
    if (Bit.Mask == Mask) {
      return Bit.Name;
    }
  }
  for (int I = 0; I < 32; I++) {
    if (Mask == (1u << I)) {
      return "BIT" + std::to_string(I);
    }
  }
  return Hex(Mask);
}

// The number of a one-bit mask's bit.
inline int BitNumber(uint32_t Mask) {
  int Bit = 0;
  while (Bit < 31 && (Mask >> Bit) != 1) {
    Bit++;
  }
  return Bit;
}

// "start flags bit 18 D3_COLD set (0x000C0008)" / "... clear (...)".
inline std::string FlagState(const char *Word, uint32_t Flags, uint32_t Mask,
                             const std::vector<BitName> &Names = PlatformFlagNames()) {
  return std::string(Word) + " bit " + std::to_string(BitNumber(Mask)) + " " + FlagName(Mask, Names) +
         ((Flags & Mask) != 0 ? " set" : " clear") + " (" + Hex(Flags, 8) + ")";
}

} // namespace df
