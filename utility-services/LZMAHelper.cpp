/*
 * Decodes a raw LZMA2 stream, block by block, into one output window supplied by the caller.
 * initDecoder must succeed first; decodeLZMA2 then continues at the position the previous block
 * reached, until the end mark is seen. exitDecoder releases liblzma's memory and also runs before
 * each new setup and on destruction.
 */
#include "utility-services/LZMAHelper.h"

#include <lzma.h>

#include <new>

namespace KIVAUtils {

struct LZMAHelper::Stream {
  lzma_stream strm = LZMA_STREAM_INIT;
  bool active = false;
};

LZMAHelper::LZMAHelper() = default;

LZMAHelper::~LZMAHelper() { exitDecoder(); }

bool LZMAHelper::initDecoder(const unsigned char* propertyByte, unsigned char* output,
                             unsigned long outputSize) {
  exitDecoder();
  if (!propertyByte || !output || *propertyByte > 40) return false;
  // Byte 0 gives 2 << 11 = 4 KiB, 1 gives 3 << 11 = 6 KiB and 24 gives 2 << 23 = 16 MiB. For 40
  // the formula would give 4 GiB, one more than the 32-bit dict_size holds.
  const unsigned p = *propertyByte;
  // The LZMA2 dictionary byte: 2 or 3 times a power of two, 40 = 4 GiB - 1.
  uint64_t dict = p == 40 ? 0xffffffffull : (2ull | (p & 1u)) << (p / 2 + 11);
  if (dict > outputSize) dict = outputSize;
  if (dict < LZMA_DICT_SIZE_MIN) dict = LZMA_DICT_SIZE_MIN;

  lzma_options_lzma options{};
  // This liblzma call returns true on failure.
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) return false;
  options.dict_size = static_cast<uint32_t>(dict);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  stream_.reset(new (std::nothrow) Stream);
  if (!stream_) return false;
  if (lzma_raw_decoder(&stream_->strm, filters) != LZMA_OK) {
    stream_.reset();
    return false;
  }
  stream_->active = true;
  window_ = output;
  windowSize_ = outputSize;
  position_ = 0;
  ended_ = false;
  return true;
}

int LZMAHelper::decodeLZMA2(const unsigned char* input, unsigned long inputSize,
                            unsigned long outputLimit, unsigned long& produced) {
  if (!stream_ || !stream_->active) return LZMA_PROG_ERROR;
  if (ended_) {
    produced = position_;
    return 0;
  }
  if (outputLimit > windowSize_) outputLimit = windowSize_;
  lzma_stream& s = stream_->strm;
  s.next_in = input;
  s.avail_in = inputSize;
  const unsigned long before = position_;
  bool consumedAny = false;
  while (s.avail_in > 0) {
    s.next_out = window_ + position_;
    // With a limit of 100 and 60 bytes written, 40 remain. A limit below the position gives 0
    // instead of wrapping round.
    s.avail_out = outputLimit > position_ ? outputLimit - position_ : 0;
    const size_t inBefore = s.avail_in;
    const unsigned long outBefore = position_;
    const lzma_ret ret = lzma_code(&s, LZMA_RUN);
    position_ = static_cast<unsigned long>(s.next_out - window_);
    if (s.avail_in != inBefore) consumedAny = true;
    if (ret == LZMA_STREAM_END) {
      ended_ = true;
      break;
    }
    // LZMA_BUF_ERROR only means that no progress was possible; the check below finds out why.
    if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) return ret;
    if (s.avail_in == inBefore && position_ == outBefore) {
      // No progress: either the window is full or the decoder needs more input.
      if (position_ >= outputLimit) return LZMA_BUF_ERROR;
      break;
    }
  }
  produced = position_;
  if (!consumedAny && position_ == before && !ended_) return 1;
  return 0;
}

bool LZMAHelper::exitDecoder() {
  if (stream_) {
    // Destroying the Stream alone would not free what liblzma allocated.
    lzma_end(&stream_->strm);
    stream_.reset();
  }
  window_ = nullptr;
  windowSize_ = 0;
  position_ = 0;
  return true;
}

}  // namespace KIVAUtils
