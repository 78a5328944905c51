// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Lzma.h"

#include <algorithm>
#include <cstring>
#include <lzma.h>
#include <string>

#include "FfsFormat.h"
#include "FileRead.h"

namespace df::fv {

namespace {

struct Stream {
  lzma_stream S = LZMA_STREAM_INIT;
  ~Stream() { lzma_end(&S); }
};

} // namespace

std::vector<uint8_t> LzmaDecompress(const uint8_t *Data, size_t Size, size_t MaxContent) {
  if (Size < LZMA_HEADER_SIZE) {
    throw FvError("the LZMA data is shorter than its 13-byte header");
  }
  uint64_t Expected;
  std::memcpy(&Expected, Data + LZMA_SIZE_OFFSET, sizeof(Expected));
  if (Expected == UINT64_MAX) {
    throw FvError("the LZMA header gives no uncompressed size");
  }
  const size_t Bound = MaxContent < LZMA_MAX_CONTENT ? MaxContent : LZMA_MAX_CONTENT;
  if (Expected > Bound) {
    throw FvError("the LZMA header claims " + std::to_string(Expected) + " bytes uncompressed, over the " +
                  SizeText(LZMA_MAX_CONTENT) + " bound of a compressed volume" +
                  (Bound < LZMA_MAX_CONTENT
                       ? " (" + std::to_string(Bound) + " bytes left for the image's " + "nested sections)"
                       : ""));
  }
  Stream St;
  // A dictionary larger than any content it could serve is refused by liblzma
  // (LZMA_MEMLIMIT_ERROR) instead of allocated: the header gives its size too.
  constexpr uint64_t DECODER_MEMORY_LIMIT = 2 * (uint64_t)LZMA_MAX_CONTENT;
  if (lzma_alone_decoder(&St.S, DECODER_MEMORY_LIMIT) != LZMA_OK) {
    throw FvError("liblzma could not start a decoder");
  }
  // The buffer doubles as the stream fills it, up to the claimed size and a byte (which
  // tells a stream that goes on): a header that lies about its size allocates no more
  // than the stream yields.
  constexpr size_t FIRST_CHUNK = 1 << 20;
  const size_t Capacity = (size_t)Expected + 1;
  std::vector<uint8_t> Out(std::min(Capacity, FIRST_CHUNK));
  St.S.next_in = Data;
  St.S.avail_in = Size;
  St.S.next_out = Out.data();
  St.S.avail_out = Out.size();
  lzma_ret Ret;
  for (;;) {
    Ret = lzma_code(&St.S, LZMA_FINISH);
    if (Ret != LZMA_OK || (St.S.avail_out == 0 && Out.size() == Capacity)) {
      break;
    }
    if (St.S.avail_out == 0) {
      const size_t Filled = Out.size();
      Out.resize(std::min(Capacity, 2 * Filled));
      St.S.next_out = Out.data() + Filled;
      St.S.avail_out = Out.size() - Filled;
    }
  }
  // With a known size the decoder stops there, marker or not.
  if (Ret != LZMA_STREAM_END || St.S.total_out != Expected) {
    throw FvError(std::string("the LZMA data does not decode (") +
                  (Ret == LZMA_MEMLIMIT_ERROR ? "its dictionary is larger than the bound allows; " : "") +
                  "liblzma status " + std::to_string((int)Ret) + " after " + std::to_string(St.S.total_out) +
                  " of " + std::to_string(Expected) + " bytes)");
  }
  Out.resize((size_t)Expected);
  return Out;
}

std::vector<uint8_t> LzmaCompress(const std::vector<uint8_t> &Data, uint32_t Preset) {
  lzma_options_lzma Options;
  if (lzma_lzma_preset(&Options, Preset)) {
    throw FvError("liblzma has no preset " + std::to_string(Preset));
  }
  Stream St;
  if (lzma_alone_encoder(&St.S, &Options) != LZMA_OK) {
    throw FvError("liblzma could not start an encoder");
  }
  std::vector<uint8_t> Out(lzma_stream_buffer_bound(Data.size()) + LZMA_HEADER_SIZE);
  St.S.next_in = Data.data();
  St.S.avail_in = Data.size();
  St.S.next_out = Out.data();
  St.S.avail_out = Out.size();
  if (lzma_code(&St.S, LZMA_FINISH) != LZMA_STREAM_END) {
    throw FvError("liblzma could not compress " + std::to_string(Data.size()) + " bytes");
  }
  Out.resize(St.S.total_out);
  const uint64_t RealSize = Data.size();
  std::memcpy(Out.data() + LZMA_SIZE_OFFSET, &RealSize, sizeof(RealSize));
  return Out;
}

} // namespace df::fv
