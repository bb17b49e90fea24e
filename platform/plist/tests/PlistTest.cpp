#include "platform/plist/Plist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/Sandbox.h"

using lumora::platform::Plist;

TEST(Plist, RoundTripsXmlAndBinary) {
  lumora::testing::Sandbox box;
  Plist p;
  p.setString("ProductVersion", "12.6");
  p.setInt("Count", 7);
  p.setBool("Flag", true);
  p.setStringArray("AppleLanguages", {"de-DE", "en"});
  for (bool binary : {false, true}) {
    const std::string file = box.path("/tmp/t.plist");
    ASSERT_TRUE(p.save(file, binary));
    auto back = Plist::load(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getString("ProductVersion"), "12.6");
    EXPECT_EQ(back->getInt("Count"), 7);
    EXPECT_EQ(back->getBool("Flag"), true);
    EXPECT_EQ(back->getStringArray("AppleLanguages"), (std::vector<std::string>{"de-DE", "en"}));
    EXPECT_FALSE(back->getString("Count"));  // wrong type is absent, not coerced
  }
}

TEST(Plist, GarbageIsNoPlist) {
  EXPECT_FALSE(Plist::parse("not a plist"));
  EXPECT_FALSE(Plist::parse(""));
}

// A binary list of one dictionary entry; `key` and `value` are encoded
// objects (marker byte, then the bytes).
std::string binaryList(const std::string& key, const std::string& value) {
  const std::string dict = "\xD1\x01\x02";
  std::string s = "bplist00";
  const size_t at0 = s.size();
  s += dict;
  const size_t at1 = s.size();
  s += key;
  const size_t at2 = s.size();
  s += value;
  const size_t table = s.size();
  for (size_t at : {at0, at1, at2}) s += static_cast<char>(at);
  s += std::string(6, '\0');
  s += "\x01\x01";                                    // offset and reference sizes
  s += std::string(7, '\0') + "\x03";                 // objects
  s += std::string(8, '\0');                           // top object
  s += std::string(7, '\0') + static_cast<char>(table);  // offset table
  return s;
}
std::string ascii(const std::string& text) {
  return static_cast<char>(0x50 | text.size()) + text;
}
// UTF-16 big-endian of `units`, two bytes each.
std::string utf16(const std::string& units) {
  return static_cast<char>(0x60 | units.size() / 2) + units;
}

// libplist loses track of a string's end when it holds U+0000; such lists
// are refused instead of being read past their end later.
// Arrays nested `depth` deep, as XML and as a binary list (object i is an
// array holding object i + 1, four-byte references and offsets).
std::string nestedXml(size_t depth) {
  std::string text = "<?xml version=\"1.0\"?><!DOCTYPE plist><plist version=\"1.0\"><!-- <array> -->";
  for (size_t i = 0; i < depth; ++i) text += "<array>";
  text += "<array/>";
  for (size_t i = 0; i < depth; ++i) text += "</array>";
  return text + "</plist>";
}

std::string nestedBinary(size_t depth) {
  auto put = [](std::string& out, uint64_t value, size_t size) {
    for (size_t i = size; i-- > 0;) out += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < depth; ++i) {
    offsets.push_back(out.size());
    if (i + 1 < depth) {
      out += '\xA1';
      put(out, i + 1, 4);
    } else {
      out += '\xA0';
    }
  }
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) put(out, offset, 4);
  out += std::string(6, '\0');
  out += '\x04';
  out += '\x04';
  put(out, depth, 8);
  put(out, 0, 8);
  put(out, table, 8);
  return out;
}

// Lists nested far deeper than any real one are refused before the reader,
// which would recurse once per level; shallow ones still read.
TEST(Plist, DeeplyNestedListsAreNoPlist) {
  for (const size_t depth : {size_t(100), size_t(100000)}) {
    SCOPED_TRACE(depth);
    const bool readable = depth == 100;
    EXPECT_EQ(Plist::parse(nestedXml(depth)).has_value(), readable);
    EXPECT_EQ(Plist::parse(nestedBinary(depth)).has_value(), readable);
  }
}

TEST(Plist, BinaryTextWithNulIsNoPlist) {
  const std::string nul("\0a\0\0\0b", 6);
  EXPECT_FALSE(Plist::parse(binaryList(ascii("Name"), utf16(nul)))) << "in a value";
  EXPECT_FALSE(Plist::parse(binaryList(utf16(nul), ascii("v")))) << "in a key";
  auto clean = Plist::parse(binaryList(ascii("Name"), utf16(std::string("\0\xe9", 2))));
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->getString("Name"), "\xc3\xa9");
  EXPECT_TRUE(Plist(*clean).getString("Name"));
}

// Two threads of one process that save the same file never write one
// temporary file together: what lands is one whole list or the other.
TEST(Plist, ConcurrentSavesOfOneFileEachLandWhole) {
  lumora::testing::Sandbox box;
  const std::string file = box.path("/tmp/shared.plist");
  auto saver = [&](const std::string& value, int& failures) {
    Plist p;
    p.setStringArray("Items", std::vector<std::string>(2000, value));
    for (int i = 0; i < 50; ++i)
      if (!p.save(file)) ++failures;
  };
  int failuresA = 0, failuresB = 0;
  std::thread a(saver, "aaaaaaaa", std::ref(failuresA));
  std::thread b(saver, "bb", std::ref(failuresB));
  a.join();
  b.join();
  EXPECT_EQ(failuresA + failuresB, 0);
  auto back = Plist::load(file);
  ASSERT_TRUE(back);
  const auto items = back->getStringArray("Items");
  ASSERT_EQ(items.size(), 2000u);
  EXPECT_TRUE(items.front() == "aaaaaaaa" || items.front() == "bb");
}
