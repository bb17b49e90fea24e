#pragma once
// meridot::Compressor: one complete gzip stream (zlib deflate, window bits
// 31, memory level 8, default strategy) of an input no longer than a limit.

#include <cstddef>
#include <cstdint>
#include <string>

namespace meridot {

class Compressor {
 public:
  Compressor(uint64_t inputLimit, int level) : inputLimit_(inputLimit), level_(level) {}

  // Replaces `out` by the stream; std::runtime_error past the limit or when
  // deflate cannot start.
  void compress(std::string& out, const char* data, size_t length) const;

 private:
  uint64_t inputLimit_;
  int level_;
};

}  // namespace meridot
