#include "platform/plist/Plist.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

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
