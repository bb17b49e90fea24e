/*
 * Checks the string helpers by comparing whole results with literal expectations: Base64, GUID
 * texts, URL escapes, splitting, number conversion, regular expressions and gzip. Many cases fill
 * the output with a marker first, so a failing call that touches it, or a successful one that
 * appends instead of replacing, shows up. Where a helper takes a logger, a RecordingLogger
 * collects the messages and the test reads them back in call order. Two local helpers support
 * this: one packs test data with zlib, the other wraps Base64 decoding.
 */
#include "utility/StringUtils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "testing/RecordingLogger.h"
#include "utility/LogHooks.h"

using lumora::testing::RecordingLogger;
using Pieces = std::vector<std::string>;

namespace {

std::string gzip(const std::string& data) {
  z_stream s{};
  // A window size of 31 means 15 bits plus 16, which makes zlib write a gzip header and trailer
  // instead of its own format.
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized from deflateBound before any data goes in, so the single deflate call with
  // Z_FINISH can complete without a loop.
  std::string out(deflateBound(&s, data.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  // Drops the unused tail; without this the packed data would end in zero bytes.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The length passed is 1 for every text, however long, so these tests expect decoding to run to
// the terminator and not to stop at that length.
std::string decode(const char* text, bool* ok = nullptr) {
  std::string out = "untouched";
  bool result = StringUtils::DecodeBase64Data(text, 1, out);
  if (ok) *ok = result;
  return out;
}

}  // namespace

TEST(StringUtils, Base64RoundTripAndPadding) {
  // One, two and three input bytes give two, one and no "=" signs. The last input is built with an
  // explicit length, since its zero byte would otherwise end it. Its bits split into 63, 48, 3 and
  // 62, which are "/", "w", "D" and "+".
  struct Case { std::string in, out; } cases[] = {
      {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& c : cases) {
    std::string out = "pre:";
    ASSERT_TRUE(StringUtils::EncodeDataInBase64(
        reinterpret_cast<const unsigned char*>(c.in.data()), static_cast<int32_t>(c.in.size()), out));
    EXPECT_EQ(out, "pre:" + c.out);  // appended, not replaced
    EXPECT_EQ(decode(c.out.c_str()), c.in);
  }
}

TEST(StringUtils, Base64DecodingRules) {
  struct Case { const char* in; bool ok; std::string out; } cases[] = {
      {"Zm9v\nYmFy", true, "foobar"},      // line break between groups skipped
      {"Zm9vYmE", false, "untouched"},      // last group short
      {"=m9v", false, "untouched"},         // "=" first
      {"Z=9v", false, "untouched"},         // "=" second
      {"Zg=v", false, "untouched"},         // third "=" not followed by "="
      {"Zg==Zm8=", true, "f" "fo"},         // decoding goes on after padding
      {" \r\n\t", true, ""},                // nothing kept: no bytes, success
      {"-_-_", false, "untouched"},         // "-" skipped: two kept chars remain
      {"____", true, std::string(3, '\0')}, // "_" counts as 0
  };
  // Decoding is all or nothing: "Zm9vYmE" begins with a complete group for "foo", but the short
  // group after it leaves the output untouched.
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(decode(c.in, &ok), c.out) << c.in;
    EXPECT_EQ(ok, c.ok) << c.in;
  }
}

TEST(StringUtils, Base64ArgumentErrorsAreLogged) {
  RecordingLogger logger;
  std::string out = "keep";
  EXPECT_FALSE(StringUtils::DecodeBase64Data(nullptr, 1, out, &logger));
  EXPECT_FALSE(StringUtils::DecodeBase64Data("Zg==", 0, out, &logger));
  // This length passes the argument check, so the call fails later, in decoding, and logs a
  // different message from the two calls above.
  EXPECT_FALSE(StringUtils::DecodeBase64Data("Zg=", 3, out, &logger));
  EXPECT_FALSE(StringUtils::EncodeDataInBase64(nullptr, 3, out, &logger));
  EXPECT_EQ(out, "keep");
  auto r = logger.records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].message, "Invalid arguments to utilDecodeBase64Data.");
  EXPECT_EQ(r[1].message, "Invalid arguments to utilDecodeBase64Data.");
  EXPECT_EQ(r[2].message, "Failed to decode from base 64.");
  EXPECT_EQ(r[3].message, "Invalid arguments to utilEncodeDataInBase64.");
  EXPECT_EQ(r[0].level, 40);
  EXPECT_EQ(r[0].caller2, "StringUtils");
}

TEST(StringUtils, Base64BufferForm) {
  unsigned char* buffer = nullptr;
  size_t length = 99;
  ASSERT_TRUE(StringUtils::DecodeBase64Data("Zm9v", 4, &buffer, length));
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(std::memcmp(buffer, "foo", 3), 0);
  // The caller owns the buffer and must release it with delete[].
  delete[] buffer;
  buffer = nullptr;
  // Success with no bytes leaves the pointer null and sets the length to 0, so a null buffer is
  // not a sign of failure.
  ASSERT_TRUE(StringUtils::DecodeBase64Data("\n", 1, &buffer, length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer, nullptr);
}

TEST(StringUtils, GuidTexts) {
  std::string guid;
  ASSERT_TRUE(StringUtils::GUIDString(guid));
  // The fixed 4 and the 8, 9, A or B mark a random (version 4) GUID; letters must be upper case.
  EXPECT_TRUE(StringUtils::MatchRegularExpression(
      "^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$", guid, true));
  std::string other;
  StringUtils::GUIDString(other);
  EXPECT_NE(guid, other);

  // Braces and dashes are dropped and the 32 hex digits become 16 bytes. Base64 makes 24
  // characters of them, two of which are padding and are left off, hence 22.
  std::string zero = "{00000000-0000-0000-0000-000000000000}";
  ASSERT_TRUE(StringUtils::GUIDToBase64(zero));
  EXPECT_EQ(zero, std::string(22, 'A'));

  // Six one bits in a row are Base64 index 63, "/" in the standard alphabet, so this value proves
  // that the URL form with "-" and "_" is used.
  std::string ff = "FFFFFFFF-FFFF-FFFF-FBFF-FFFFFFFFFFFF";
  ASSERT_TRUE(StringUtils::GUIDToBase64(ff));
  EXPECT_EQ(ff.size(), 22u);
  EXPECT_EQ(ff.find_first_of("+/="), std::string::npos);
  EXPECT_NE(ff.find_first_of("-_"), std::string::npos);

  RecordingLogger logger;
  // Nothing is left once braces and dashes are gone; the conversion fails and the argument keeps
  // its text.
  std::string empty = "{--}";
  EXPECT_FALSE(StringUtils::GUIDToBase64(empty, &logger));
  EXPECT_EQ(empty, "{--}");
  EXPECT_TRUE(logger.contains("Failed to convert GUID to Base64"));
}

TEST(StringUtils, UrlEncoding) {
  // Non-ASCII characters are escaped byte by byte, so the two bytes of one letter become "%C3%A9".
  // The marks -_.!~*'() stay as they are.
  std::string s = "a b%:/?#[]@$&+,;=-_.!~*'()Z9\xc3\xa9";
  ASSERT_TRUE(StringUtils::GetURLEncodedString(s));
  EXPECT_EQ(s, "a%20b%25%3A%2F%3F%23%5B%5D%40%24%26%2B%2C%3B%3D-_.!~*'()Z9%C3%A9");
  // The first byte announces a two-byte character, but "(" cannot continue it, so the text is
  // refused and left unchanged.
  std::string bad = "\xc3(";
  EXPECT_FALSE(StringUtils::GetURLEncodedString(bad));
  EXPECT_EQ(bad, "\xc3(");
}

TEST(StringUtils, UrlDecoding) {
  struct Case { std::string in; bool ok; std::string out; } cases[] = {
      {"a%20b+c", true, "a b+c"},
      {"%C3%A9", true, "\xc3\xa9"},
      {"", true, ""},
      {"100%", false, "100%"},        // escape cut short
      {"%2", false, "%2"},
      {"%zz", false, "%zz"},          // not hex
      {"%C3", false, "%C3"},          // escaped bytes are not UTF-8
      {"\xff%20", false, "\xff%20"},  // input not UTF-8
  };
  // Decoding works in place and restores nothing to guess at: on failure the text is still the
  // input. A "+" stays a plus sign and does not become a space.
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(StringUtils::GetURLDecodedString(s), c.ok) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(StringUtils, QueryParameters) {
  std::map<std::string, std::string> p{{"keep", "1"}};
  // An empty address is an error, while an address without a query succeeds and adds nothing.
  // Entries already in the map stay.
  EXPECT_FALSE(StringUtils::GetURLQueryParamsList("", p));
  EXPECT_TRUE(StringUtils::GetURLQueryParamsList("https://h/p", p));
  EXPECT_EQ(p.size(), 1u);
  ASSERT_TRUE(StringUtils::GetURLQueryParamsList(
      "https://h/p?a=1&a=2&flag&e=&=v&x=1=2&last=z%20#frag", p));
  // The last of two equal names wins. A value stops at a second "=", so "1=2" gives "1". Values
  // are not decoded, and a fragment stays attached to the last one.
  EXPECT_EQ(p["a"], "2");
  // Uses count because the index operator would insert the missing name.
  EXPECT_EQ(p.count("flag"), 0u);
  EXPECT_EQ(p["e"], "");
  EXPECT_EQ(p[""], "v");
  EXPECT_EQ(p["x"], "1");
  EXPECT_EQ(p["last"], "z%20#frag");
  EXPECT_EQ(p["keep"], "1");
}

TEST(StringUtils, SplitWithOneSeparator) {
  struct Case { std::string text, sep; Pieces out; } cases[] = {
      {"a,b,", ",", {"a", "b", ""}},
      {",a", ",", {"", "a"}},
      {"", ",", {}},
      {"abc", ",", {"abc"}},
      {"a::b:::c", "::", {"a", "b", ":c"}},
  };
  for (const auto& c : cases) {
    // This form replaces the old contents, and empty text yields no pieces at all. The overload
    // with a list of separators differs on both points.
    Pieces out{"old"};
    EXPECT_EQ(StringUtils::SplitStrings(out, c.text, c.sep), c.out.size()) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
}

TEST(StringUtils, SplitWithSeparatorList) {
  struct Case { std::string text; Pieces seps; Pieces out; } cases[] = {
      {"a,b;c", {",", ";"}, {"a", "b", "c"}},
      {"a;b,c", {",", ";"}, {"a;b", "c"}},  // only the last piece splits further
      {"a,b,", {","}, {"a", "b"}},          // no empty last piece
      {"abc", {}, {"abc"}},
      {"", {","}, {""}},
  };
  // Separators are applied in list order, each to the piece still left over. For "a,b;c" the comma
  // leaves "b;c", which the semicolon then splits; in "a;b,c" the comma leaves only "c", so "a;b"
  // stays whole.
  for (const auto& c : cases) {
    Pieces out{"kept"};
    EXPECT_EQ(StringUtils::SplitStrings(out, c.text, c.seps), c.out.size()) << c.text;
    Pieces expected = c.out;
    // The pieces are appended behind existing ones, and the returned count covers only the new
    // ones.
    expected.insert(expected.begin(), "kept");
    EXPECT_EQ(out, expected) << c.text;
  }
}

TEST(StringUtils, EditingHelpers) {
  EXPECT_EQ(StringUtils::CombineStrings({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(StringUtils::CombineStrings({}, ","), "");
  EXPECT_EQ(StringUtils::Trim("  \tab c\n ", " \t\n"), "ab c");
  EXPECT_EQ(StringUtils::Trim("xxx", "x"), "");
  EXPECT_EQ(StringUtils::Trim(" a ", ""), " a ");
  std::string a = "aaa";
  // The search goes on after the inserted text. Looking at it again would find "a" in every "aa"
  // and never end.
  StringUtils::Replace(a, "a", "aa");
  EXPECT_EQ(a, "aaaaaa");
  EXPECT_EQ(StringUtils::StringFindAndReplace<char>("x.y.z", ".", "::"), "x::y::z");
  // Only ASCII letters change case; the bytes of an accented letter pass through.
  EXPECT_EQ(StringUtils::ToLower("AbC\xc3\x89"), "abc\xc3\x89");
  EXPECT_EQ(StringUtils::ToUpper("abc\xc3\xa9"), "ABC\xc3\xa9");
  std::string list;
  // Quotes inside are doubled, and a comma is put in front when the list already has an entry.
  StringUtils::AppendQuotedString(list, "it's");
  StringUtils::AppendQuotedString(list, "b");
  EXPECT_EQ(list, "'it''s','b'");
  EXPECT_EQ(StringUtils::htmlEscape("a<b>&\"c'\xc3\xa9"), "a&lt;b&gt;&amp;&quot;c&#39;\xc3\xa9");
  // Existing entities are escaped again, so text must go through this only once.
  EXPECT_EQ(StringUtils::htmlEscape("&amp;"), "&amp;amp;");
}

TEST(StringUtils, NumbersAndPointers) {
  EXPECT_EQ(StringUtils::UTF8ToInt("  -42abc"), -42);
  EXPECT_EQ(StringUtils::NativeStringToInt("x1"), 0);
  EXPECT_EQ(StringUtils::UTF8ToLong("9000000000"), 9000000000LL);
  // The prefix selects the base, and reading stops at the first character that is not a digit.
  // Text without a number gives 0, which cannot be told from a real zero.
  EXPECT_EQ(StringUtils::NativeStringToLong("0x1F"), 31);
  EXPECT_EQ(StringUtils::NativeStringToLong("  12ab"), 12);
  EXPECT_EQ(StringUtils::NativeStringToLong("abc"), 0);
  EXPECT_EQ(StringUtils::NativeStringToLong(""), 0);
  // Values out of range are clamped to the nearest limit instead of wrapping.
  EXPECT_EQ(StringUtils::NativeStringToLong("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(StringUtils::NativeStringToLong("-99999999999999999999"), INT64_MIN);
  std::string s;
  StringUtils::IntToNativeString(-7, s);
  EXPECT_EQ(s, "-7");
  StringUtils::LongToNativeString(-9000000000LL, s);
  EXPECT_EQ(s, "-9000000000");
  EXPECT_EQ(StringUtils::LongToUTF8(5), "5");
  StringUtils::DoubleToNativeString(1.5, s);
  EXPECT_EQ(s, "1.500000");
  StringUtils::PtrToNativeStr(nullptr, s);
  EXPECT_EQ(s, "0x0");
  StringUtils::PtrToNativeStr(reinterpret_cast<void*>(0xABCDEF), s);
  EXPECT_EQ(s, "0xabcdef");
  EXPECT_EQ(StringUtils::NativeStrToPtr("0xabcdef"), reinterpret_cast<void*>(0xABCDEF));
  EXPECT_EQ(StringUtils::NativeStrToPtr("255"), reinterpret_cast<void*>(255));
  // The limit lies between U+00FF and U+0100: one character above 0xFF is enough.
  EXPECT_TRUE(StringUtils::IsMultiByte(L"a\u0100"));
  EXPECT_FALSE(StringUtils::IsMultiByte(L"a\u00ff"));
  EXPECT_FALSE(StringUtils::IsMultiByte(L""));
}

TEST(StringUtils, NfcComposition) {
  std::string out = "old";
  ASSERT_TRUE(StringUtils::UTF8ToNFCNative("e\xcc\x81", out));  // e + combining acute
  EXPECT_EQ(out, "\xc3\xa9");
  out = "old";
  EXPECT_FALSE(StringUtils::UTF8ToNFCNative(std::string("\xff"), out));
  EXPECT_EQ(out, "old");
  std::string copy;
  StringUtils::UTF8ToNative(static_cast<const char*>(nullptr), copy);
  EXPECT_EQ(copy, "");
}

TEST(StringUtils, FormattingAndCopies) {
  // Formatted text is cut at 4095 characters, and the caller gets no sign of it.
  std::string big = StringUtils::StdStringFromStringWithFormat("%s", std::string(5000, 'x').c_str());
  EXPECT_EQ(big, std::string(4095, 'x'));
  EXPECT_EQ(StringUtils::StdStringFromStringWithFormat("%d-%s", 3, "a"), "3-a");

  RecordingLogger logger;
  char buffer[10];
  // Ten characters and a terminator need eleven bytes. The copy keeps the first nine, still
  // terminates the buffer and reports false.
  EXPECT_FALSE(StringUtils::StringCopy(buffer, 10, "0123456789", 10, &logger));
  EXPECT_STREQ(buffer, "012345678");
  EXPECT_TRUE(StringUtils::StringCopy(buffer, 10, "012345678", 0, &logger));
  EXPECT_FALSE(StringUtils::StringCopy(nullptr, 10, "a", 1, &logger));
  EXPECT_FALSE(StringUtils::StringCopy(buffer, 0, "a", 1, &logger));
  auto r = logger.records();
  // Four calls leave three records, because the copy that fits exactly logs nothing.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].message, "Failed to Copy SrcStr to DestStr, error: destination buffer is small");
  EXPECT_EQ(r[1].message, "srcPtr or dstPtr is NULL");
  EXPECT_EQ(r[2].message, "destination or source length is zero");

  EXPECT_EQ(StringUtils::GetLastErrorString(2), "Error 2 No such file or directory");
  // With -1 the code is taken from errno, so nothing that may change errno can come between the
  // failure and the call.
  errno = 13;
  EXPECT_EQ(StringUtils::GetLastErrorString(-1), "Error 13 Permission denied");
}

TEST(StringUtils, RegularExpressions) {
  // The pattern may match anywhere in the text; a full match needs its own anchors.
  EXPECT_TRUE(StringUtils::MatchRegularExpression("b+c", "aabbcc", true));
  EXPECT_FALSE(StringUtils::MatchRegularExpression("B+C", "aabbcc", true));
  EXPECT_TRUE(StringUtils::MatchRegularExpression("B+C", "aabbcc", false));
  EXPECT_FALSE(StringUtils::MatchRegularExpression("(", "x", true));
  EXPECT_EQ(StringUtils::ReplaceRegularExpression("(\\d+)", "a1b22", "<$1>", true), "a<1>b<22>");
  // "$&" stands for the matched text, so the lower-case "x" found by "X" is doubled as it was
  // written.
  EXPECT_EQ(StringUtils::ReplaceRegularExpression("X", "axa", "$&$&", false), "axxa");
  // A bad pattern gives an empty string, not the unchanged input, so the caller cannot tell it
  // from a replacement that left nothing.
  EXPECT_EQ(StringUtils::ReplaceRegularExpression("[", "x", "y", true), "");
}

TEST(StringUtils, GunzipWholeAndBrokenInput) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string packed = gzip(text);
  std::string out = "old";
  ASSERT_TRUE(StringUtils::GunzipString(packed, out));
  EXPECT_EQ(out, text);  // output far larger than the input: the buffer grows

  // Empty input counts as success and clears the output.
  ASSERT_TRUE(StringUtils::GunzipString("", out));
  EXPECT_EQ(out, "");

  std::string corrupt = packed;
  corrupt[corrupt.size() / 2] ^= 0x55;
  // A gzip trailer holds a checksum and then the length, four bytes each. The second case loses
  // only the length, so all the data is there and it must still fail.
  const std::string broken[] = {packed.substr(0, packed.size() / 2), packed.substr(0, packed.size() - 4),
                                "plain bytes, no gzip header", corrupt, std::string(1, '\x1f')};
  for (const auto& in : broken) {
    out = "old";
    EXPECT_FALSE(StringUtils::GunzipString(in, out));
    EXPECT_EQ(out, "old");
  }
}
