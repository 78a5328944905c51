// SPDX-License-Identifier: BSD-2-Clause-Patent
// A board image read as bytes: the header and the tables and ROMs in its arena. The
// report and its explanations read the images a boot left through this one view.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Board.h"
#include "Bounds.h"

namespace df {

// A value as 0x hex, padded to Digits; a PCI location as BB:DD.F.
inline std::string Hex(uint64_t Value, int Digits = 0) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, (unsigned long long)Value);
  return Text;
}

inline std::string Pci(unsigned Bus, unsigned Device, unsigned Function) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%02X:%02X.%u", Bus & 0xFF, Device & 0x1F, Function & 7);
  return Text;
}

template <typename T> T Load(const std::vector<uint8_t> &Bytes, size_t Offset) {
  T Value{};
  if (RangeInside(Offset, sizeof(T), Bytes.size())) {
    std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  }
  return Value;
}

// A board image as bytes: the header and the tables and ROMs in its arena.
class ImageView {
public:
  explicit ImageView(const std::vector<uint8_t> &Bytes) : Bytes(Bytes) {
    Valid = Bytes.size() >= sizeof(BOARD_IMAGE);
    if (Valid) {
      Header = std::make_unique<BOARD_IMAGE>();
      std::memcpy(Header.get(), Bytes.data(), sizeof(BOARD_IMAGE));
      Valid = Header->Magic == BOARD_IMAGE_MAGIC;
    }
  }
  bool Valid = false;
  const BOARD_IMAGE &H() const { return *Header; }
  // PlatformFlags as the driver reads them: 0 through a protocol without a main table.
  uint32_t PlatformFlags() const {
    return Valid && (Header->Protocols & BOARD_NO_MAIN_TABLE) == 0
               ? Load<uint32_t>(Bytes, offsetof(BOARD_IMAGE, MainTable) + 99)
               : 0;
  }
  std::vector<uint8_t> Blob(const BOARD_BLOB &Blob) const {
    size_t Start = sizeof(BOARD_IMAGE) + Blob.Offset;
    if (!Valid || Blob.Size == 0 || !RangeInside(Start, Blob.Size, Bytes.size())) {
      return {};
    }
    return std::vector<uint8_t>(Bytes.begin() + Start, Bytes.begin() + Start + Blob.Size);
  }
  bool HasTable(uint32_t Signature) const {
    for (uint32_t I = 0; Valid && I < H().TableCount && I < BOARD_MAX_TABLES; I++) {
      if (H().Table[I].Signature == Signature) {
        return true;
      }
    }
    return false;
  }
  std::vector<uint8_t> Table(uint32_t Signature) const {
    for (uint32_t I = 0; Valid && I < H().TableCount && I < BOARD_MAX_TABLES; I++) {
      if (H().Table[I].Signature == Signature) {
        return Blob(H().Table[I].Data);
      }
    }
    return {};
  }
  const BOARD_PCI_FUNCTION *Function(unsigned Bus, unsigned Device, unsigned Fn) const {
    for (uint32_t I = 0; Valid && I < H().FunctionCount && I < BOARD_MAX_FUNCTIONS; I++) {
      const BOARD_PCI_FUNCTION &F = H().Function[I];
      if (F.Bus == Bus && F.Device == Device && F.Function == Fn) {
        return &F;
      }
    }
    return nullptr;
  }

private:
  const std::vector<uint8_t> &Bytes;
  std::unique_ptr<BOARD_IMAGE> Header;
};

inline uint16_t Config16(const BOARD_PCI_FUNCTION &F, unsigned Register) {
  uint16_t Value;
  std::memcpy(&Value, F.Config + Register, 2);
  return Value;
}

} // namespace df
