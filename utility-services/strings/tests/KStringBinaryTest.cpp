// Binary dictionary formats 1.0, 1.5 and 2, layering, and damaged files.

#include <gtest/gtest.h>

#include "utility-services/strings/FastArray.h"
#include "utility-services/strings/KString.h"
#include "utility-services/strings/KStringPrivate.h"
#include "utility-services/strings/tests/DictionaryFixtures.h"

using dictfix::Entry;
using dictfix::ReadString;
using dictfix::Row;
using dictfix::Text;

namespace {

// The title mixes a Latin-1 letter with a CJK character, so swapped bytes or a lost high byte
// would show. Several tests depend on the order and number of these entries.
const std::vector<Entry> kEntries = {
    {"/App/Title", u"Installer \u00E9\u4E16", std::nullopt},
    {"/App/OK", u"OK", std::nullopt},
    {"/App/Cancel", u"Cancel", std::nullopt},
    {"/App/Long/Key/With/Many/Parts", u"A longer text, with \"quotes\".", std::nullopt},
    {"", u"", std::nullopt},
};

// The same entries as a text file (values escaped as the text format needs).
std::string TextFile() {
  // Each value is escaped so that reading it yields exactly the units in kEntries. The entry with
  // the empty key has no line here.
  return "$$$/App/Title=Installer #{eacute}#{4E16}\n$$$/App/OK=OK\n$$$/App/Cancel=Cancel\n"
         "$$$/App/Long/Key/With/Many/Parts=A longer text, with \\\"quotes\\\".\n";
}

// Leaves out the last entry, whose key is empty. Four remain, which is the count the format 2
// tests expect, with "/App/OK" at index 1.
std::vector<Entry> Keyed() { return {kEntries.begin(), kEntries.end() - 1}; }

// Loads the same four entries from every format and compares each value. Format() stays 0 for text
// and for both 1.x formats, and becomes 2 once a format 2 file is loaded.
TEST(KStringBinaryTest, EveryFormatReadsTheSameEntriesAsText) {
  struct Case {
    const char* name;
    std::string bytes;
    int format;
  } cases[] = {
      {"text", TextFile(), 0},
      {"1.0", dictfix::Format10(Keyed()), 0},
      {"1.5", dictfix::Format15(Keyed()), 0},
      {"1.5 with a little-endian mark", dictfix::Format15(Keyed(), {}, true), 0},
      {"2.1 little-endian", dictfix::Format2(Row{Keyed()}), 2},
      {"2.1 big-endian", dictfix::Format2(Row{Keyed()}, true), 2},
      {"2.0", dictfix::Format2(Row{Keyed()}, false, false), 2},
  };
  for (const Case& c : cases) {
    tekvane::Dictionary dict;
    ReadString(dict, c.bytes);
    EXPECT_TRUE(dict.Private().IsValid()) << c.name;
    EXPECT_EQ(dict.Private().Format(), c.format) << c.name;
    for (const Entry& e : Keyed())
      EXPECT_EQ(Text(dict, ("$$$" + e.key).c_str()), e.value) << c.name << " " << e.key;
    // A key that is not found returns the text after "=" in the lookup, with its escapes
    // converted, whatever format was loaded.
    EXPECT_EQ(Text(dict, "$$$/App/Missing=fallback^T"), u"fallback\u2122") << c.name;
  }
}

// The header's encoding byte picks the decoder: 1 reads C3 A9 as UTF-8 and 2 reads 8E as Mac OS
// Roman. Both must give the same e-acute.
TEST(KStringBinaryTest, EightBitValuesInFormat10) {
  tekvane::Dictionary dict;
  std::vector<Entry> entries = {{"/Utf8", u"", std::nullopt}};
  ReadString(dict, dictfix::Format10(entries, 1, {{"/Utf8", "caf\xC3\xA9"}}));
  EXPECT_EQ(Text(dict, "$$$/Utf8"), u"caf\u00E9");
  tekvane::Dictionary roman;
  ReadString(roman, dictfix::Format10(entries, 2, {{"/Utf8", "caf\x8E"}}));
  EXPECT_EQ(Text(roman, "$$$/Utf8"), u"caf\u00E9");
}

TEST(KStringBinaryTest, BinaryValuesAreNotEscapeConverted) {
  tekvane::Dictionary dict;
  ReadString(dict, dictfix::Format10({{"/Raw", u"^T #{copy}", std::nullopt}}));
  EXPECT_EQ(Text(dict, "$$$/Raw"), u"^T #{copy}");
}

TEST(KStringBinaryTest, Format15EntryInTheWrongBucketIsNeverFound) {
  tekvane::Dictionary dict;
  std::vector<Entry> entries = {{"/Right", u"r", std::nullopt}, {"/Wrong", u"w", std::nullopt}};
  // The next bucket, wrapped at the table size of 1021, is in range but does not match the key's
  // hash. The file therefore still loads as valid, and a lookup that searches the right bucket
  // misses the entry.
  uint32_t wrong = (dictfix::Bucket("/Wrong") + 1) % 1021;
  ReadString(dict, dictfix::Format15(entries, {{"/Wrong", wrong}}));
  EXPECT_TRUE(dict.Private().IsValid());
  EXPECT_EQ(Text(dict, "$$$/Right"), u"r");
  EXPECT_EQ(Text(dict, "$$$/Wrong"), u"");
}

// Format 1 entries share the hash table with text entries. A key in both takes the later value,
// and a key missing from the later file survives.
TEST(KStringBinaryTest, Format1EntriesWinOverEarlierReads) {
  tekvane::Dictionary dict;
  ReadString(dict, "$$$/App/OK=from text, earlier\n$$$/Only/Text=kept\n");
  ReadString(dict, dictfix::Format15(Keyed()));
  EXPECT_EQ(Text(dict, "$$$/App/OK"), u"OK");
  EXPECT_EQ(Text(dict, "$$$/Only/Text"), u"kept");
}

TEST(KStringBinaryTest, UnknownVersionLoadsNothing) {
  tekvane::Dictionary dict;
  ReadString(dict, "$$$/Before=still there\n");
  std::string file = dictfix::Format10(Keyed());
  // The minor version sits at offset 22, after the 21 signature bytes and the major version. An
  // unknown version is skipped without marking the dictionary invalid, unlike a damaged file.
  file[22] = 2;  // version 1.2
  ReadString(dict, file);
  EXPECT_TRUE(dict.Private().IsValid());
  EXPECT_EQ(dict.Private().HashEntryCount(), 1u);
  EXPECT_EQ(Text(dict, "$$$/Before"), u"still there");
  EXPECT_EQ(Text(dict, "$$$/App/OK"), u"");
}

TEST(KStringBinaryTest, LayeredFileReplacesValuesAndIsDropped) {
  tekvane::Dictionary dict;
  ReadString(dict, dictfix::Format2(Row{Keyed()}));
  // The reference is used again after further reads, so the test also relies on those reads
  // updating this store instead of replacing it.
  auto& fast = *dict.Private().Fast();
  ASSERT_EQ(fast.TotalEntries(), 4u);

  Row layer{{{"/App/OK", u"Okay", std::nullopt}, {"/App/Cancel", u"Stop", std::nullopt}}};
  // The layer is big-endian over a little-endian base, so replaced values must be handled in their
  // own byte order. Since both keys are known, no row is added and the counts stay the same.
  ReadString(dict, dictfix::Format2(layer, true));
  EXPECT_EQ(Text(dict, "$$$/App/OK"), u"Okay");
  EXPECT_EQ(Text(dict, "$$$/App/Cancel"), u"Stop");
  EXPECT_EQ(Text(dict, "$$$/App/Title"), u"Installer \u00E9\u4E16");
  EXPECT_EQ(fast.TotalEntries(), 4u);
  EXPECT_EQ(fast.RowCount(), 1u);

  // A layer with a new key adds a row; its known key still only replaces.
  Row mixed{{{"/App/OK", u"Fine", std::nullopt}, {"/New/Key", u"new", std::nullopt}}};
  ReadString(dict, dictfix::Format2(mixed));
  EXPECT_EQ(Text(dict, "$$$/App/OK"), u"Fine");
  EXPECT_EQ(Text(dict, "$$$/New/Key"), u"new");
  // The new row takes ids for both of its entries, which gives 4 + 2 = 6. Its "/App/OK" only
  // replaced the older value and is not live, which leaves 5.
  EXPECT_EQ(fast.TotalEntries(), 6u);
  EXPECT_EQ(fast.LiveEntries(), 5u);
  EXPECT_TRUE(dict.Private().IsValid());
}

TEST(KStringBinaryTest, RowWithForeignBaseIdAddsNothing) {
  tekvane::Dictionary dict;
  ReadString(dict, dictfix::Format2(Row{{kEntries[0], kEntries[1], kEntries[2]}}));
  // The store holds three entries, so a base id of 7 does not connect to it and the row is
  // ignored.
  Row foreign{{{"/Other", u"x", std::nullopt}}, 7};
  ReadString(dict, dictfix::Format2(foreign));
  EXPECT_EQ(Text(dict, "$$$/Other"), u"");
  EXPECT_EQ(dict.Private().Fast()->TotalEntries(), 3u);

  // A base id equal to the total continues the store.
  Row next{{{"/Other", u"y", std::nullopt}}, 3};
  ReadString(dict, dictfix::Format2(next));
  EXPECT_EQ(Text(dict, "$$$/Other"), u"y");
  EXPECT_EQ(dict.Private().Fast()->TotalEntries(), 4u);
}

// Once a format 2 file is loaded, text entries go to the fast array, with their escapes still
// converted. Earlier text entries can no longer be found.
TEST(KStringBinaryTest, TextAfterFormat2GoesToTheFastArray) {
  tekvane::Dictionary dict;
  ReadString(dict, "$$$/From/Text=earlier text entry\n");
  ReadString(dict, dictfix::Format2(Row{Keyed()}));
  EXPECT_EQ(dict.Private().Format(), 2);
  EXPECT_EQ(Text(dict, "$$$/From/Text"), u"");  // the hash table is no longer searched

  ReadString(dict, "$$$/App/OK=Replaced ^T\n$$$/App/Cancel=No\n$$$/Brand/New=added #{copy}\n");
  EXPECT_EQ(Text(dict, "$$$/App/OK"), u"Replaced \u2122");
  EXPECT_EQ(Text(dict, "$$$/App/Cancel"), u"No");
  EXPECT_EQ(Text(dict, "$$$/Brand/New"), u"added \u00A9");
  // Two of the three lines replace known keys and one is new, so the four entries become five.
  EXPECT_EQ(dict.Private().Fast()->TotalEntries(), 5u);

  // Additions fill rows of 100; a layered file keeps every key findable.
  std::string many;
  for (int i = 0; i < 150; ++i) many += "$$$/Many/" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  ReadString(dict, many);
  // The file supplied one row. "/Brand/New" and the 150 new keys make 151 additions, which need
  // two rows of 100, so there are three in all.
  EXPECT_EQ(dict.Private().Fast()->RowCount(), 3u);
  // This layer replaces a key that was added from text and brings one new key. The text read after
  // it checks that additions still work behind a row that came from a file.
  ReadString(dict, dictfix::Format2(Row{{{"/Many/120", u"layered", std::nullopt},
                                         {"/Late", u"late", std::nullopt}}}));
  ReadString(dict, "$$$/After/Layer=last\n");
  EXPECT_EQ(Text(dict, "$$$/Many/0"), u"v0");
  EXPECT_EQ(Text(dict, "$$$/Many/149"), u"v149");
  EXPECT_EQ(Text(dict, "$$$/Many/120"), u"layered");
  EXPECT_EQ(Text(dict, "$$$/Late"), u"late");
  EXPECT_EQ(Text(dict, "$$$/After/Layer"), u"last");
}

// Runs in both byte orders because the accelerator texts are UTF-16 data of their own, apart from
// the values. Lookups by key must still return the value.
TEST(KStringBinaryTest, AcceleratorTextsAreKeptButNotLookedUp) {
  for (bool big : {false, true}) {
    tekvane::Dictionary dict;
    Row row{{{"/Menu/File", u"File", u"F"}, {"/Menu/Edit", u"Edit", std::nullopt},
             {"/Menu/View", u"View", u"\u00DC"}}};
    row.headerText = "header words";
    ReadString(dict, dictfix::Format2(row, big));
    auto& fast = *dict.Private().Fast();
    EXPECT_EQ(dict.Private().HeaderText(), "header words");
    EXPECT_EQ(Text(dict, "$$$/Menu/File"), u"File");
    EXPECT_EQ(fast.GetAccelerator(fast.FindId("/Menu/File")), std::u16string(u"F"));
    EXPECT_EQ(fast.GetAccelerator(fast.FindId("/Menu/View")), std::u16string(u"\u00DC"));
    EXPECT_FALSE(fast.GetAccelerator(fast.FindId("/Menu/Edit")));
    EXPECT_TRUE(fast.SetAccelerator(fast.FindId("/Menu/File"), u"I"));
    EXPECT_EQ(fast.GetAccelerator(fast.FindId("/Menu/File")), std::u16string(u"I"));
    // An accelerator can be replaced but not created: "/Menu/Edit" was loaded without one, so
    // setting it fails.
    EXPECT_FALSE(fast.SetAccelerator(fast.FindId("/Menu/Edit"), u"E"));
  }
}

// A row without keys still takes ids 0 to 3, and its values can be read by id. Nothing links a key
// to them, so a lookup by key comes back empty.
TEST(KStringBinaryTest, RowWithoutKeysTakesIdsButFindsNothing) {
  tekvane::Dictionary dict;
  Row unkeyed{Keyed()};
  unkeyed.hasKeys = false;
  ReadString(dict, dictfix::Format2(unkeyed));
  EXPECT_TRUE(dict.Private().IsValid());
  auto& fast = *dict.Private().Fast();
  EXPECT_EQ(fast.TotalEntries(), 4u);
  EXPECT_EQ(fast.GetValue(1), u"OK");
  EXPECT_EQ(Text(dict, "$$$/App/OK"), u"");
}

// Every truncation of a valid file, and every file with one field made to
// point outside its data, is refused as a whole.
TEST(KStringBinaryTest, DamagedFilesAreRefused) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"1.0", dictfix::Format10(Keyed())},
      {"1.5", dictfix::Format15(Keyed())},
      {"2", dictfix::Format2(Row{Keyed()})},
      {"2 big", dictfix::Format2(Row{{{"/Menu/File", u"File", u"F"}}}, true)},
  };
  for (auto& [name, file] : files) {
    // Starts at 21 bytes, the full signature, so each cut is still recognised as a binary file.
    // The complete file is excluded because it is valid.
    for (size_t length = 21; length < file.size(); ++length) {
      tekvane::Dictionary dict;
      ReadString(dict, file.substr(0, length));
      // Nothing may remain from a refused file: no hash entries and no switch to format 2, even if
      // the cut comes after complete entries.
      EXPECT_FALSE(dict.Private().IsValid()) << name << " cut at " << length;
      EXPECT_EQ(dict.Private().HashEntryCount(), 0u) << name << " cut at " << length;
      EXPECT_EQ(dict.Private().Format(), 0) << name << " cut at " << length;
    }
  }

  struct Corruption {
    const char* name;
    std::string file;
    size_t at;
    std::string bytes;
  };
  const std::string f10 = dictfix::Format10(Keyed());
  const std::string f15 = dictfix::Format15(Keyed());
  const std::string f2 = dictfix::Format2(Row{Keyed()});
  // Format 2 layout after the 25-byte header: text length and text (4 + 18),
  // base id 4, keys flag 1, E 4, live 4, B 4, key bytes 4, value bytes 4,
  // key offsets 4E, key lengths 2E, value offsets 4E, value lengths 2E...
  const size_t row = 25 + 4 + 18;
  // The 25 bytes are the base id, the flag and five 4-byte fields. With four entries, an offset
  // table takes 16 bytes and a length table 8.
  const size_t keyOffsets = row + 25, keyLengths = keyOffsets + 16;
  const size_t valueOffsets = keyLengths + 8, valueLengths = valueOffsets + 16;
  // The 1.0 offsets count on the four keys falling into four buckets. Bytes FD 03 are 1021, one
  // past the last valid bucket. In 1.5 an end index of 1 is impossible because an entry takes two
  // words, and in format 2 a length of 3 cannot hold whole UTF-16 units. The strings carry
  // explicit lengths because of their embedded zero bytes.
  Corruption cases[] = {
      {"1.0 bucket out of range", f10, 24 + 2, std::string("\xFD\x03", 2)},
      {"1.0 end offset past the data", f10, 24 + 2 + 8 * 4 + 4, std::string("\xFF\xFF\x00\x00", 4)},
      {"1.0 huge key length", f10, 24 + 2 + 8 * 5, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8)},
      {"1.5 huge bucket count", f15, 24, std::string("\x7F\xFF\xFF\xFF", 4)},
      {"1.5 odd end index", f15, 24 + 4, std::string("\x00\x00\x00\x01", 4)},
      {"2 live count above entry count", f2, row + 9, std::string("\x09\x00\x00\x00", 4)},
      {"2 negative key offset", f2, keyOffsets, std::string("\xFF\xFF\xFF\xFF", 4)},
      {"2 key past the key data", f2, keyLengths, std::string("\xF0\x00", 2)},
      {"2 value offset past the data", f2, valueOffsets + 4, std::string("\x00\x10\x00\x00", 4)},
      {"2 odd value length", f2, valueLengths + 2, std::string("\x03\x00", 2)},
      {"2 huge entry count", f2, row + 5, std::string("\xFF\xFF\xFF\x0F", 4)},
  };
  for (const Corruption& c : cases) {
    // Makes sure the patch overwrites existing bytes. Past the end, replace() would lengthen the
    // file and the case would test something else.
    ASSERT_LE(c.at + c.bytes.size(), c.file.size()) << c.name;
    std::string damaged = c.file;
    damaged.replace(c.at, c.bytes.size(), c.bytes);
    tekvane::Dictionary dict;
    ReadString(dict, damaged);
    EXPECT_FALSE(dict.Private().IsValid()) << c.name;
    EXPECT_EQ(Text(dict, "$$$/App/OK"), u"") << c.name;
  }

  // A refused layer leaves the loaded store alone.
  tekvane::Dictionary layered;
  ReadString(layered, f2);
  std::string badLayer = dictfix::Format2(Row{{{"/App/OK", u"changed", std::nullopt}}});
  // Removing the last byte is enough to refuse the layer. No value may be changed before the whole
  // file has been checked, so the old text must still be there.
  ReadString(layered, badLayer.substr(0, badLayer.size() - 1));
  EXPECT_EQ(Text(layered, "$$$/App/OK"), u"OK");
}

}  // namespace
