/*
 * Checks the settings reader against property lists written into a sandbox: which values count,
 * when the fallback applies and what is logged for a damaged file. The first two tests and the
 * last run tables of cases, with a new sandbox for each case. The last test also installs a logger
 * that collects lines in gLogged and removes it at the end.
 */
#include "utility-services/settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Sandbox.h"
#include "utility/LogHooks.h"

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
  // Each case reads the key Host with the fallback "build", so that word in the result means the
  // file's value was not used.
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
    // With no file the write is skipped altogether, which keeps "missing" apart from "there but
    // empty of the key".
    if (c.file) box.writeFile(kPlist, plistWith(c.file));
    EXPECT_EQ(SettingsFile::text(kPlist, "Host", "build"), c.expected);
  }
}

TEST(SettingsFile, MillisecondsAreWholeNonNegativeNumbersThatFit) {
  // The fallback is 7, a number no valid case uses, so a rejected value cannot pass for a parsed
  // one. The last value has 20 digits and does not fit 64 bits.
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

namespace {

// A global, because the logger is a plain function and has no object to keep its lines in.
std::vector<std::string> gLogged;

void keepLine(int32_t level, const char*, const char* component, const char*, const char*,
              const char* format, ...) {
  // Longer messages are cut at 2047 characters by vsnprintf.
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  gLogged.push_back(std::to_string(level) + " " + (component ? component : "") + " " + text);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// A settings file that is there but of no use is named with what is wrong,
// once however often it is read, and stays as the administrator left it.
TEST(SettingsFile, ADamagedFileIsNamedOnceAndKept) {
  // The first 60 characters of the list end right after the opening plist tag, so the dictionary
  // and the closing tags are gone.
  struct Case {
    const char* name;
    std::string content;
    const char* problem;
  } cases[] = {
      {"cut short", plistWith("<key>Host</key><string>cut").substr(0, 60), "not a property list"},
      {"empty", "", "empty"},
      {"binary junk", std::string("bplist00\x01\x02\x03", 11), "not a property list"},
  };
  ASSERT_TRUE(KIVAUtils::SetLogger(&keepLine, nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gLogged.clear();
    // Faults are remembered by path and problem for the whole process. Two cases share the same
    // problem text, so each needs a path of its own or the later one would log nothing.
    Sandbox box;
    const std::string path = box.writeFile(kPlist, c.content);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SettingsFile::text(kPlist, "Host", "build"), "build");
    ASSERT_EQ(gLogged.size(), 1u);
    EXPECT_EQ(gLogged[0], "40 SettingsFile The settings file " + path + " is damaged (" + c.problem +
                              "); its settings are not used and the built-in values apply. "
                              "Correct the file or remove it.");
    // Compares the bytes on disk after the three reads with what was written.
    EXPECT_EQ(slurp(path), c.content);
  }
  // A missing file and a sound one say nothing.
  gLogged.clear();
  {
    Sandbox box;
    EXPECT_EQ(SettingsFile::text(kPlist, "Host", "build"), "build");
    box.writeFile(kPlist, plistWith("<key>Host</key><string>h</string>"));
    EXPECT_EQ(SettingsFile::text(kPlist, "Host", "build"), "h");
  }
  EXPECT_TRUE(gLogged.empty());
  KIVAUtils::SetLogger(nullptr, nullptr);
}
