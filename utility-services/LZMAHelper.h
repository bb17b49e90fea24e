#pragma once
// The raw LZMA2 decoder of the archive extractor, over liblzma. The caller
// owns the output window; the decoder writes every byte it produces into it,
// from the window's start, and never past the limit it is given.

#include <cstdint>
#include <memory>

namespace KIVAUtils {

class LZMAHelper {
 public:
  LZMAHelper();
  ~LZMAHelper();
  LZMAHelper(const LZMAHelper&) = delete;
  LZMAHelper& operator=(const LZMAHelper&) = delete;

  // Sets up the decoder for the LZMA2 dictionary-size byte (0..40). The
  // dictionary is never made larger than the window, since no match can reach
  // further back than the output. False for an invalid byte or short memory.
  bool initDecoder(const unsigned char* propertyByte, unsigned char* output,
                   unsigned long outputSize);

  // Feeds one input block. 0 on progress (`produced` = bytes decoded so far);
  // 1 when the block brought no progress at all; otherwise liblzma's error
  // code (LZMA_BUF_ERROR when the stream wants more room than `outputLimit`).
  // Input after the stream's end mark is ignored.
  int decodeLZMA2(const unsigned char* input, unsigned long inputSize, unsigned long outputLimit,
                  unsigned long& produced);

  // True once the stream's end mark was decoded.
  bool reachedEnd() const { return ended_; }

  bool exitDecoder();

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  unsigned char* window_ = nullptr;
  unsigned long windowSize_ = 0;
  unsigned long position_ = 0;
  bool ended_ = false;
};

}  // namespace KIVAUtils
