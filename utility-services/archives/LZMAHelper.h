#pragma once
// The raw LZMA2 decoder of the archive extractor, over liblzma. Output goes
// to the caller's sink in pieces of at most kOutputPiece bytes, so memory
// stays bounded by the dictionary and that piece whatever the stream's size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace KIVAUtils {

class LZMAHelper {
 public:
  static constexpr size_t kOutputPiece = 1 << 20;
  // The largest dictionary taken from a stream (the largest the common
  // encoder presets use); a stream that reaches further back fails.
  static constexpr uint64_t kMaxDictionary = 64ull << 20;

  // Takes `size` decoded bytes; false stops the decoding.
  using Sink = std::function<bool(const unsigned char* bytes, size_t size)>;

  LZMAHelper();
  ~LZMAHelper();
  LZMAHelper(const LZMAHelper&) = delete;
  LZMAHelper& operator=(const LZMAHelper&) = delete;

  // Sets up the decoder for the LZMA2 dictionary-size byte (0..40). The
  // dictionary is never made larger than `outputSize` (no match can reach
  // further back than the output) nor kMaxDictionary. False for an invalid
  // byte or short memory.
  bool initDecoder(const unsigned char* propertyByte, uint64_t outputSize);

  // Feeds one input block and hands what it decodes to `sink`. 0 on progress
  // (`produced` = bytes decoded so far); 1 when the block brought no progress
  // at all; otherwise liblzma's error code (LZMA_BUF_ERROR when the stream
  // gives more than `outputLimit` bytes, LZMA_PROG_ERROR when the sink
  // refused). Input after the stream's end mark is ignored.
  int decodeLZMA2(const unsigned char* input, size_t inputSize, uint64_t outputLimit,
                  const Sink& sink, uint64_t& produced);

  // True once the stream's end mark was decoded.
  bool reachedEnd() const { return ended_; }

  bool exitDecoder();

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::unique_ptr<unsigned char[]> piece_;
  uint64_t produced_ = 0;
  bool ended_ = false;
};

}  // namespace KIVAUtils
