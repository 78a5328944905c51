// SPDX-License-Identifier: BSD-2-Clause-Patent
// The LZMA "alone" format of the GUID-defined LZMA section: 5 property bytes, the
// uncompressed size as a little-endian UINT64, then the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace df::fv {

constexpr size_t LZMA_HEADER_SIZE = 13;
constexpr size_t LZMA_SIZE_OFFSET = 5;
constexpr uint32_t LZMA_PRESET = 6; // what a FORMAT_ALONE stream gets by default

// The most a compressed section may hold. Its content is a firmware volume the firmware
// decompresses into memory at boot: OVMF's DXE volume is 13.5 MB, and no volume is larger
// than the 64 MiB flash parts images are made for. A header's claim above it is refused
// before anything is allocated, so a stream claiming 2^32 bytes costs nothing.
constexpr size_t LZMA_MAX_CONTENT = 64 << 20;

// Throws FvError for a stream that does not decode to the size its header gives, or
// whose header gives more than MaxContent bytes (at most LZMA_MAX_CONTENT; a reader that
// decompresses nested sections passes what is left of its budget). Memory grows with
// what the stream really yields, not with what its header claims.
std::vector<uint8_t> LzmaDecompress(const uint8_t *Data, size_t Size, size_t MaxContent = LZMA_MAX_CONTENT);
// Preset 6 (a lower one makes test inputs faster), with the real size in the header (the firmware's decoder
// sizes its buffer from it) and the end-of-stream marker the encoder writes.
std::vector<uint8_t> LzmaCompress(const std::vector<uint8_t> &Data, uint32_t Preset = LZMA_PRESET);

} // namespace df::fv
