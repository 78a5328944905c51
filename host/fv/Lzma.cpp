#include "Lzma.h"

#include <cstring>
#include <lzma.h>
#include <string>

#include "FfsFormat.h"

namespace df::fv {

namespace {

struct Stream {
  lzma_stream S = LZMA_STREAM_INIT;
  ~Stream() { lzma_end(&S); }
};

} // namespace

std::vector<uint8_t> LzmaDecompress(const uint8_t *Data, size_t Size) {
  if (Size < LZMA_HEADER_SIZE) {
    throw FvError("the LZMA data is shorter than its 13-byte header");
  }
  uint64_t Expected;
  std::memcpy(&Expected, Data + LZMA_SIZE_OFFSET, sizeof(Expected));
  if (Expected == UINT64_MAX) {
    throw FvError("the LZMA header gives no uncompressed size");
  }
  if (Expected > (uint64_t)1 << 32) {
    throw FvError("the LZMA header gives an uncompressed size of " + std::to_string(Expected) + " bytes");
  }
  Stream St;
  if (lzma_alone_decoder(&St.S, UINT64_MAX) != LZMA_OK) {
    throw FvError("liblzma could not start a decoder");
  }
  std::vector<uint8_t> Out((size_t)Expected);
  St.S.next_in = Data;
  St.S.avail_in = Size;
  St.S.next_out = Out.data();
  St.S.avail_out = Out.size();
  lzma_ret Ret = lzma_code(&St.S, LZMA_FINISH);
  // With a known size the decoder stops there, marker or not.
  if (Ret != LZMA_STREAM_END || St.S.total_out != Expected) {
    throw FvError("the LZMA data does not decode (liblzma status " + std::to_string((int)Ret) + " after " +
                  std::to_string(St.S.total_out) + " of " + std::to_string(Expected) + " bytes)");
  }
  return Out;
}

std::vector<uint8_t> LzmaCompress(const std::vector<uint8_t> &Data) {
  lzma_options_lzma Options;
  if (lzma_lzma_preset(&Options, LZMA_PRESET)) {
    throw FvError("liblzma has no preset 6");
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
