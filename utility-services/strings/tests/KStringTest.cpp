// Text dictionaries, escapes, lookups and KString copies.

#include "utility-services/strings/KString.h"

#include <gtest/gtest.h>

#include <sstream>

#include "utility-services/strings/KStringPrivate.h"
#include "utility-services/strings/tests/DictionaryFixtures.h"

using dictfix::ReadString;
using dictfix::Text;

namespace {

// Covers the line rules in one file. A quoted line ends at its first unescaped quote and the rest
// is a remark, a carriage return is not part of the value, and blanks around "=" belong to the key
// and the value. Of two lines with the same key, the later one wins.
TEST(KStringTextTest, LinesBecomeEntries) {
  tekvane::Dictionary dict;
  ReadString(dict,
             "$$$/A/B=Hello\n"
             "\"$$$/Q/R=Hi there\" a remark after the quotes\n"
             "$$/Two/Dollars=rejected\n"
             "NoDollar=plain\n"
             "$$$/Dup=first\r\n"
             "$$$/Dup=second\r\n"
             "$$$/NoEquals\n"
             "$$$/Blanks = kept \n"
             "$$$/Escaped=say \\\"hi\\\"\n"
             "\"$$$/QuotedEscaped=a \\\"b\\\" c\"\n");
  struct Case {
    const char* key;
    std::u16string value;
  } cases[] = {
      {"$$$/A/B", u"Hello"},
      {"$$$/Q/R", u"Hi there"},
      {"$$$/Two/Dollars", u""},
      {"NoDollar", u"plain"},
      {"$$$/Dup", u"second"},
      {"$$$/NoEquals", u""},
      {"$$$/Blanks ", u" kept "},
      {"$$$/Escaped", u"say \"hi\""},
      {"$$$/QuotedEscaped", u"a \"b\" c"},
  };
  // Lines after the rejected one must still load, so one bad line does not stop the read.
  for (const Case& c : cases) EXPECT_EQ(Text(dict, c.key), c.value) << c.key;
  // The two-dollar line was rejected and marked the dictionary.
  EXPECT_FALSE(dict.Private().IsValid());
  EXPECT_EQ(Text(dict, "$/Two/Dollars"), u"");
}

TEST(KStringTextTest, EightBitFileIsMacRoman) {
  tekvane::Dictionary dict;
  // 0x8E is e-acute and 0xA5 the bullet in Mac OS Roman.
  // A NUL ends a pending line; a NUL with nothing pending ends the text.
  const char bytes[] = "$$$/Cafe=Caf\x8E \xA5 ok\n$$$/Second=two\0\0$$$/AfterNul=unread\n";
  // The explicit length keeps the embedded NULs, which a plain C string would cut at, and leaves
  // out the literal's own terminator.
  ReadString(dict, std::string(bytes, sizeof bytes - 1));
  EXPECT_EQ(Text(dict, "$$$/Cafe"), u"Caf\u00E9 \u2022 ok");
  EXPECT_EQ(Text(dict, "$$$/Second"), u"two");
  EXPECT_EQ(Text(dict, "$$$/AfterNul"), u"");
  EXPECT_TRUE(dict.Private().IsValid());
}

// CR LF, U+2028 and U+2029 each end a line. The count of three shows that the CR LF pair adds no
// empty entry.
TEST(KStringTextTest, Utf16FilesInBothByteOrders) {
  std::u16string text =
      u"$$$/First/Key=Gr\u00FC\u00DFe \u4E16\u754C\r\n$$$/Next=line\u2028$$$/Third=sep\u2029";
  for (bool big : {false, true}) {
    tekvane::Dictionary dict;
    ReadString(dict, dictfix::TextUtf16(text, big));
    EXPECT_EQ(Text(dict, "$$$/First/Key"), u"Gr\u00FC\u00DFe \u4E16\u754C") << big;
    EXPECT_EQ(Text(dict, "$$$/Next"), u"line") << big;
    EXPECT_EQ(Text(dict, "$$$/Third"), u"sep") << big;
    EXPECT_TRUE(dict.Private().IsValid());
    EXPECT_EQ(dict.Private().HashEntryCount(), 3u);
  }
}

TEST(KStringTextTest, ShortStreamIsNotRead) {
  tekvane::Dictionary dict;
  // The stream has 11 bytes. A stream that is too short marks the dictionary invalid, while a null
  // stream pointer below leaves it valid.
  ReadString(dict, "$$$/Tiny=x\n");  // under 21 bytes
  EXPECT_EQ(Text(dict, "$$$/Tiny"), u"");
  EXPECT_FALSE(dict.Private().IsValid());
  tekvane::Dictionary empty;
  empty.Read(nullptr);
  EXPECT_TRUE(empty.Private().IsValid());
}

TEST(KStringTextTest, LaterFilesOverrideEarlierOnes) {
  tekvane::Dictionary dict;
  ReadString(dict, "$$$/Keep=one\n$$$/Change=old value\n");
  ReadString(dict, "$$$/Change=new value\n$$$/Added=three\n");
  EXPECT_EQ(Text(dict, "$$$/Keep"), u"one");
  EXPECT_EQ(Text(dict, "$$$/Change"), u"new value");
  EXPECT_EQ(Text(dict, "$$$/Added"), u"three");
  // Four lines were read, but "/Change" is replaced in place, so three entries remain.
  EXPECT_EQ(dict.Private().HashEntryCount(), 3u);
}

// Unknown or incomplete escapes stay as written, such as a five-digit code or a backslash at the
// end. A platform mark starts a section: text before the first mark is the common text, a macos
// section replaces it, and other sections are dropped. In the last case "^#" is consumed first, so
// "{copy}" is left as plain text.
TEST(KStringEscapeTest, Conversions) {
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"Default^[x^]", u"Default\u201Cx\u201D"},
      {u"\\\"q\\\" \\n\\r\\t\\b \\\\", u"\"q\" \n\r\t\b \\"},
      {u"^Q^{^}^C^R^T^D^B^#^!^I^S^n^r^^", u"\"\u2018\u2019\u00A9\u00AE\u2122\u00B0\u2022\u2318\u00AC\u2206\u2211\n\r^"},
      {u"\\q ^x end\\", u"\\q ^x end\\"},
      {u"#{copy}", u"\u00A9"},
      {u"(C) #{copyyear}", u"(C) 2019"},
      {u"#{U+20AC} #{20ac} #{u20AC}", u"\u20AC \u20AC \u20AC"},
      {u"a#{A}b", u"a\nb"},
      {u"#{nope}", u"#{nope}"},
      {u"#{12345}", u"#{12345}"},
      {u"#{ltx} #{lt}#{gt} #{amp}", u"#{ltx} <> &"},
      {u"#{endl}#{tab}#{cr}#{lf}", u"\r\t\r\n"},
      {u"#{nbsp}#{yuml}#{euro}#{mdash}", u"\u00A0\u00FF\u20AC\u2014"},
      {u"#{sup1}#{sup2}#{sup3}", u"\u00B9\u00B2\u00B3"},
      {u"#{}", u"#{}"},
      {u"x#{", u"x#{"},
      {u"a#{comment}b", u"a"},
      {u"x#{ios}y", u"x"},
      {u"x#{macos}y#{ios}z", u"y"},
      {u"Win#{macos}Mac#{mswindows}Win2", u"Mac"},
      {u"W#{android}skipped #{copy} #{41}#{macos}M", u"M"},
      {u"^#{copy}", u"\u2318{copy}"},
  };
  // The failure message narrows each unit to a char, so text outside ASCII is garbled there. The
  // comparison itself uses the full units.
  for (const Case& c : cases)
    EXPECT_EQ(tekvane_private::ConvertEscapes(c.in), c.out)
        << std::string(c.in.begin(), c.in.end());
}

TEST(KStringLookupTest, DefaultsAndLiterals) {
  tekvane::Dictionary dict;
  ReadString(dict, "$$$/Known=from the file\n");
  EXPECT_EQ(Text(dict, "$$$/Known=the default"), u"from the file");
  EXPECT_EQ(Text(dict, "$$$/Missing=Default^[x^]"), u"Default\u201Cx\u201D");
  EXPECT_EQ(Text(dict, "$$$/Missing"), u"");
  // Two dollars do not form a key prefix, and the text after "=" is not used as a default either.
  EXPECT_EQ(Text(dict, "$$/Known=two dollars"), u"");
  EXPECT_EQ(Text(dict, ""), u"");
  // A null key gives an empty string, whose size of 1 is the terminator.
  EXPECT_EQ(dict.Lookup(nullptr, nullptr).GetUnicodeSize(), 1u);

  // Without an encoding each byte is one unit; with one it is decoded.
  const char* literal = "$$$/Missing=caf\xC3\xA9";
  EXPECT_EQ(dict.Lookup(literal, nullptr).Private().Run().Units(), u"caf\u00C3\u00A9");
  tekvane::EncodingInfo utf8{1};
  EXPECT_EQ(dict.Lookup(literal, &utf8).Private().Run().Units(), u"caf\u00E9");
  // Selector 7 is neither 0 nor 1, and EightBitName maps it to Mac OS Roman, where 8E is e-acute.
  // Selector 0 behaves like no encoding at all, so below the same byte becomes U+008E.
  tekvane::EncodingInfo roman{7};
  EXPECT_EQ(dict.Lookup("$$$/M=\x8E", &roman).Private().Run().Units(), u"\u00E9");
  tekvane::EncodingInfo none{0};
  EXPECT_EQ(dict.Lookup("$$$/M=\x8E", &none).Private().Run().Units(), u"\u008E");
}

TEST(KStringLookupTest, GetUnicodeCopiesAndShortens) {
  tekvane::Dictionary dict;
  ReadString(dict, "$$$/Word=Hello there\n");
  tekvane::KString s = dict.Lookup("$$$/Word", nullptr);
  // Eleven units plus the terminator.
  ASSERT_EQ(s.GetUnicodeSize(), 12u);

  uint16_t buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), 0xAAAA);
  // With room for one unit, just the terminator is written. The fill pattern in the next element
  // shows that nothing went past the limit.
  s.GetUnicode(buffer, 1, false);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0xAAAA);

  std::fill(std::begin(buffer), std::end(buffer), 0xAAAA);
  try {
    // Six elements hold five units and the terminator. The shortened text is written before the
    // exception is thrown, so the buffer is checked after the catch.
    s.GetUnicode(buffer, 6, true);
    ADD_FAILURE() << "no exception";
  } catch (const tekvane::ZSErrException& e) {
    EXPECT_EQ(e.code(), tekvane::kErrBuffer);
    EXPECT_STREQ(e.what(), "BUFF");
  }
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"Hello");

  s.GetUnicode(buffer, 6, false);  // no flag: shortened quietly
  s.GetUnicode(buffer, 16, true);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"Hello there");

  // Copies share the text and outlive the dictionary.
  tekvane::KString copy;
  {
    tekvane::Dictionary other;
    ReadString(other, "$$$/Gone=still here, after all\n");
    copy = other.Lookup("$$$/Gone", nullptr);
  }
  EXPECT_EQ(copy.Private().Run().Units(), u"still here, after all");
}

// Writes entries through Serialize and reads them back as a text file. The value contains a
// newline, a carriage return and quotes, which would end the line or the value early if they were
// not escaped on the way out.
TEST(KStringLookupTest, TextSerializationReadsBack) {
  tekvane::Dictionary written;
  std::ostringstream out;
  // The test writes the byte order mark itself, and it must match the little-endian order passed
  // to Serialize. Without it the reader would take the stream for 8-bit text.
  out.write("\xFF\xFE", 2);
  std::u16string tricky = u"line one\nsays \"two\"\r end \u00E9";
  tekvane_private::DictionaryEntry entry("/Round/Trip", tekvane_private::UnicodeRun(tricky));
  entry.Serialize(out, false, nullptr, tekvane_private::kEndianLittle);
  tekvane_private::DictionaryEntry plain("/Plain", tekvane_private::UnicodeRun(std::u16string(u"x")));
  plain.Serialize(out, false, nullptr, tekvane_private::kEndianLittle);
  ReadString(written, out.str());
  EXPECT_EQ(Text(written, "$$$/Round/Trip"), tricky);
  // A lookup key without dollars is used as it stands, so it finds the entry stored as "/Plain".
  EXPECT_EQ(Text(written, "/Plain"), u"x");
}

TEST(KStringLookupTest, UndersizedConversionThrowsParm) {
  tekvane_private::UnicodeConversion procs = tekvane_private::UnicodeConversion::Defaults();
  // Too small for texts of 8 bytes or more.
  procs.size = [](const char*, size_t length, int32_t) -> size_t { return length < 8 ? length : 1; };
  // The size procedure now reports one unit for the 15-byte default text below. iconv runs out of
  // room, DefaultToUnicode returns -2 and ToUnicode throws.
  tekvane_private::UnicodeConversion::Replace(procs);
  tekvane::EncodingInfo utf8{1};
  tekvane::Dictionary dict;
  try {
    dict.Lookup("$$$/Missing=longer than one", &utf8);
    ADD_FAILURE() << "no exception";
  } catch (const tekvane::ZSErrException& e) {
    EXPECT_EQ(e.code(), tekvane::kErrParameter);
  }
  // A read stops at the failed conversion and keeps what it had.
  ReadString(dict, "$$$/A=1\n$$$/Bee=too long\n");
  EXPECT_EQ(Text(dict, "$$$/A"), u"1");
  EXPECT_EQ(Text(dict, "$$$/Bee"), u"");
  EXPECT_FALSE(dict.Private().IsValid());
  // The procedures are shared by the whole process, so tests that run later would fail if the
  // defaults were not restored.
  tekvane_private::UnicodeConversion::Replace(tekvane_private::UnicodeConversion::Defaults());
}

TEST(KStringHashTest, KeyHashSamplesBytes) {
  auto hash = [](const std::string& k) { return dictfix::Bucket(k); };
  EXPECT_EQ(hash(""), 0u);
  EXPECT_EQ(hash("A"), 65u);
  // The hash multiplies by 32 and adds the next byte: 65 * 32 + 66 = 2146, which is 104 modulo
  // 1021.
  EXPECT_EQ(hash("AB"), (65u * 32 + 66) % 1021);
  // Ten bytes: every second byte is sampled.
  uint32_t h = 0;
  // The bytes at positions 0, 2, 4, 6 and 8 are used. Reducing at each step gives the same result
  // as one reduction at the end.
  for (char c : std::string("acegi")) h = (h * 32 + uint8_t(c)) % 1021;
  EXPECT_EQ(hash("abcdefghij"), h);
}

}  // namespace
