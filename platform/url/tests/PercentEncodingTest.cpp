#include "platform/url/PercentEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace url = lumora::platform::url;

namespace {

// One text with a byte of every kind: blank, slash, a two-byte character,
// "%", the marks, the sub-delimiters, ":", "@", "?", "#" and "~".
const std::string kSample = "/a b/\xC3\xA9%!*'()$&+,;=:@?#~";

// Each set as its callers use it today: query values and form fields, the
// install engine's query values, the file URLs of pages and of the file
// browser, the video player's page, and the download engine's addresses.
TEST(PercentEncoding, EachSetKeepsExactlyItsCharacters) {
  struct Case {
    std::string_view keep;
    std::string expected;
  } cases[] = {
      {url::kMarks, "%2Fa%20b%2F%C3%A9%25!*'()%24%26%2B%2C%3B%3D%3A%40%3F%23~"},
      {url::kUnreserved, "%2Fa%20b%2F%C3%A9%25%21%2A%27%28%29%24%26%2B%2C%3B%3D%3A%40%3F%23~"},
      {url::kUnreservedPath, "/a%20b/%C3%A9%25%21%2A%27%28%29%24%26%2B%2C%3B%3D%3A%40%3F%23~"},
      {url::kPathCharacters, "/a%20b/%C3%A9%25!*'()$&+,;=:@%3F%23~"},
      {url::kAddressCharacters, "/a%20b/%C3%A9%25!*'()$&+,;=:@?%23~"},
  };
  for (const Case& c : cases) EXPECT_EQ(url::encode(kSample, c.keep), c.expected) << c.keep;
}

TEST(PercentEncoding, EncodeEdges) {
  EXPECT_EQ(url::encode("", url::kMarks), "");
  EXPECT_EQ(url::encode("AZaz09", ""), "AZaz09");
  // A NUL byte never passes, whatever the set; bytes above 127 are no letters.
  EXPECT_EQ(url::encode(std::string("a\0b", 3), url::kPathCharacters), "a%00b");
  EXPECT_EQ(url::encode("\xFF\x80\x7F", url::kMarks), "%FF%80%7F");
  EXPECT_EQ(url::fileUrl("/Apps/Ona Tool/index.html", url::kUnreservedPath),
            "file:///Apps/Ona%20Tool/index.html");
}

TEST(PercentEncoding, DecodeLenientKeepsWhatIsNoEscape) {
  struct Case {
    std::string in;
    bool plusAsSpace;
    std::string out;
  } cases[] = {
      {"", false, ""},
      {"a%20b", false, "a b"},
      {"%41%62%7e", false, "Ab~"},
      {"%e2%82%ac", false, "\xE2\x82\xAC"},
      {"%", false, "%"},
      {"%4", false, "%4"},
      {"%4G%41", false, "%4GA"},
      {"%%41", false, "%A"},
      {"ab%41", false, "abA"},   // an escape that ends the text
      {"%2541", false, "%41"},   // decoded once only
      {"%00", false, std::string("\0", 1)},
      {"a+b%2B", false, "a+b+"},
      {"a+b%2B", true, "a b+"},
  };
  for (const Case& c : cases) EXPECT_EQ(url::decodeLenient(c.in, c.plusAsSpace), c.out) << c.in;
}

TEST(PercentEncoding, DecodeStrictRefusesAMalformedEscape) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"", true, ""},        {"a%20b", true, "a b"}, {"%C3%A9", true, "\xC3\xA9"},
      {"a+b", true, "a+b"},  {"%", false, ""},       {"ab%4", false, ""},
      {"%4G", false, ""},    {"x%zz", false, ""},    {"%2541", true, "%41"},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(url::decodeStrict(c.in, out), c.ok) << c.in;
    EXPECT_EQ(out, c.ok ? c.out : "untouched") << c.in;
  }
}

TEST(PercentEncoding, DecodingUndoesEncodingForEverySet) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  for (std::string_view keep : {url::kMarks, url::kUnreserved, url::kUnreservedPath,
                                url::kPathCharacters, url::kAddressCharacters}) {
    const std::string encoded = url::encode(everyByte, keep);
    std::string strict;
    ASSERT_TRUE(url::decodeStrict(encoded, strict)) << keep;
    EXPECT_EQ(strict, everyByte) << keep;
    EXPECT_EQ(url::decodeLenient(encoded), everyByte) << keep;
  }
}

}  // namespace
