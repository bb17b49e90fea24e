#include "utility-services/settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/Sandbox.h"

using KIVAUtils::SettingsFile;
using lumora::testing::Sandbox;

namespace {

constexpr const char* kPlist = "/Library/Preferences/com.lumora.test.plist";

std::string plistWith(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
         "</dict></plist>\n";
}

}  // namespace

TEST(SettingsFile, TextsFallBackWhenMissingEmptyOrUnreadable) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    const char* expected;
  } cases[] = {
      {"no file", nullptr, "build"},
      {"no such key", "<key>Other</key><string>x</string>", "build"},
      {"a string", "<key>Host</key><string>https://a.test</string>", "https://a.test"},
      {"an integer as decimal text", "<key>Host</key><integer>42</integer>", "42"},
      {"an empty string", "<key>Host</key><string></string>", "build"},
      {"another type", "<key>Host</key><true/>", "build"},
      {"damaged file", "<key>Host</key><string>cut", "build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.file) box.writeFile(kPlist, plistWith(c.file));
    EXPECT_EQ(SettingsFile::text(kPlist, "Host", "build"), c.expected);
  }
}

TEST(SettingsFile, MillisecondsAreWholeNonNegativeNumbersThatFit) {
  struct Case {
    const char* value;
    int64_t expected;
  } cases[] = {
      {"<integer>1500</integer>", 1500},
      {"<string>0</string>", 0},
      {"<string>-1</string>", 7},
      {"<string>12ms</string>", 7},
      {"<string> 12</string>", 12},  // strtoll skips leading blanks, as before
      {"<string>99999999999999999999</string>", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Sandbox box;
    box.writeFile(kPlist, plistWith(std::string("<key>Wait</key>") + c.value));
    EXPECT_EQ(SettingsFile::milliseconds(kPlist, "Wait", 7), c.expected);
  }
}

TEST(SettingsFile, TrailingSlashesGo) {
  EXPECT_EQ(SettingsFile::withoutTrailingSlash("https://a.test/api//"), "https://a.test/api");
  EXPECT_EQ(SettingsFile::withoutTrailingSlash("https://a.test"), "https://a.test");
  EXPECT_EQ(SettingsFile::withoutTrailingSlash(""), "");
}
