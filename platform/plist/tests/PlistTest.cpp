#include "platform/plist/Plist.h"

#include <gtest/gtest.h>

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
