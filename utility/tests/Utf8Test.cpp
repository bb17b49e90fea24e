#include "utility/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first and last code point of each length, and the UTF-16 corners that
// decoders hand on (U+FFFD for a lone surrogate, U+FFFE and U+FFFF as they are).
TEST(Utf8, EachCodePointTakesItsShortestForm) {
  struct Case {
    uint32_t codePoint;
    std::string bytes;
  } cases[] = {
      {0x00, std::string("\0", 1)},  {0x41, "A"},
      {0x7F, "\x7F"},                {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},           {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},      {0xFFFE, "\xEF\xBF\xBE"},
      {0xFFFF, "\xEF\xBF\xBF"},      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    KIVAUtils::appendUtf8(out, c.codePoint);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << c.codePoint;
    EXPECT_TRUE(KIVAUtils::detail::isValidUtf8(out)) << std::hex << c.codePoint;
  }
}

}  // namespace
