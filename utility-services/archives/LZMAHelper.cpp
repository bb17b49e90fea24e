/*
 * Wraps one liblzma raw LZMA2 stream that is fed block by block. initDecoder turns the dictionary
 * byte into a filter chain and allocates the stream and one output piece; decodeLZMA2 then runs an
 * input block through that piece to the sink and adds to the running total in produced_. Blocks
 * are accepted only between a successful initDecoder and exitDecoder, which frees both
 * allocations.
 */
#include "utility-services/archives/LZMAHelper.h"

#include <lzma.h>

#include <new>

namespace KIVAUtils {

struct LZMAHelper::Stream {
  lzma_stream strm = LZMA_STREAM_INIT;
  bool active = false;
};

LZMAHelper::LZMAHelper() = default;

LZMAHelper::~LZMAHelper() { exitDecoder(); }

bool LZMAHelper::initDecoder(const unsigned char* propertyByte, uint64_t outputSize) {
  exitDecoder();
  if (!propertyByte || *propertyByte > 40) return false;
  // Byte 24 gives 2 << 23, which is 16 MiB, and byte 25 gives 3 << 23, which is 24 MiB. For 40 the
  // formula would reach 4 GiB, one more than dict_size can hold.
  const unsigned p = *propertyByte;
  // The LZMA2 dictionary byte: 2 or 3 times a power of two, 40 = 4 GiB - 1.
  uint64_t dict = p == 40 ? 0xffffffffull : (2ull | (p & 1u)) << (p / 2 + 11);
  if (dict > outputSize) dict = outputSize;
  if (dict > kMaxDictionary) dict = kMaxDictionary;
  // Raised last, so that a tiny output size cannot push the dictionary below liblzma's minimum.
  if (dict < LZMA_DICT_SIZE_MIN) dict = LZMA_DICT_SIZE_MIN;

  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) return false;
  options.dict_size = static_cast<uint32_t>(dict);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  piece_.reset(new (std::nothrow) unsigned char[kOutputPiece]);
  stream_.reset(new (std::nothrow) Stream);
  if (!piece_ || !stream_) {
    exitDecoder();
    return false;
  }
  if (lzma_raw_decoder(&stream_->strm, filters) != LZMA_OK) {
    exitDecoder();
    return false;
  }
  stream_->active = true;
  produced_ = 0;
  ended_ = false;
  return true;
}

int LZMAHelper::decodeLZMA2(const unsigned char* input, size_t inputSize, uint64_t outputLimit,
                            const Sink& sink, uint64_t& produced) {
  if (!stream_ || !stream_->active) return LZMA_PROG_ERROR;
  produced = produced_;
  if (ended_) return 0;
  lzma_stream& s = stream_->strm;
  s.next_in = input;
  s.avail_in = inputSize;
  const uint64_t before = produced_;
  bool consumedAny = false;
  for (;;) {
    // One byte more than the limit allows is asked for, so that a stream
    // giving too much is seen.
    const uint64_t room = outputLimit >= produced_ ? outputLimit - produced_ + 1 : 0;
    s.next_out = piece_.get();
    s.avail_out = static_cast<size_t>(room < kOutputPiece ? room : kOutputPiece);
    const size_t inBefore = s.avail_in;
    const lzma_ret ret = lzma_code(&s, LZMA_RUN);
    const size_t got = static_cast<size_t>(s.next_out - piece_.get());
    if (s.avail_in != inBefore) consumedAny = true;
    // Tested before the sink runs, so a piece that crosses the limit is not handed on.
    if (produced_ + got > outputLimit) return LZMA_BUF_ERROR;
    if (got > 0 && !sink(piece_.get(), got)) return LZMA_PROG_ERROR;
    produced_ += got;
    produced = produced_;
    if (ret == LZMA_STREAM_END) {
      ended_ = true;
      break;
    }
    // LZMA_BUF_ERROR only says that this call could make no progress, which is normal when a block
    // is used up.
    if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) return ret;
    // The input is used up once the decoder leaves room in the piece.
    if (s.avail_out != 0) break;
  }
  if (!consumedAny && produced_ == before && !ended_) return 1;
  return 0;
}

bool LZMAHelper::exitDecoder() {
  if (stream_) {
    lzma_end(&stream_->strm);
    stream_.reset();
  }
  piece_.reset();
  produced_ = 0;
  return true;
}

}  // namespace KIVAUtils
