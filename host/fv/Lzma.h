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

// Throws FvError for a stream that does not decode to the size its header gives.
std::vector<uint8_t> LzmaDecompress(const uint8_t *Data, size_t Size);
// Preset 6, with the real size in the header (the firmware's decoder sizes its buffer
// from it) and the end-of-stream marker the encoder writes.
std::vector<uint8_t> LzmaCompress(const std::vector<uint8_t> &Data);

} // namespace df::fv
