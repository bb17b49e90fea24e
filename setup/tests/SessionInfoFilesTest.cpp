// The session-information files: the digest and its exact check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "setup/SessionInfoFiles.h"
#include "testing/Sandbox.h"

namespace {

// Takes each character as unsigned char because std::tolower is undefined for negative values
// other than EOF.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

TEST(SessionInfoFiles, PathsLieInsideTheBaseFolder) {
  setup::SessionInfoFiles files("/base/VXPKRSession");
  EXPECT_EQ(files.dataPath, "/base/VXPKRSession/_data");
  EXPECT_EQ(files.metadataPath, "/base/VXPKRSession/_metadata");
  EXPECT_EQ(files.cookiePath, "/base/VXPKRSession/_cookie");
  EXPECT_EQ(files.extraWord, "");
}

// With empty data, the prefix "ab" and the suffix "c" leave exactly "abc" to be hashed, so the
// result can be compared with a known SHA-1 value.
TEST(SessionInfoFiles, TheDigestIsSha1OfTheWordsAroundTheData) {
  lumora::testing::Sandbox sandbox;
  sandbox.writeFile("/private/var/db/lumora/VXPKRSession.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>DigestPrefix</key><string>ab</string>"
                    "<key>DigestSuffix</key><string>c</string></dict></plist>\n");
  setup::SessionInfoFiles files(sandbox.path("/Library/Logs/Zarvo/Installers/VXPKRSession"));
  // SHA-1 of "abc".
  EXPECT_EQ(setup::computeSessionDigest(files, ""), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // The extra word is hashed along with the data: "x" as extra word with empty data gives the same
  // digest as no extra word with the data "x".
  files.extraWord = "x";
  EXPECT_EQ(setup::computeSessionDigest(files, ""),
            setup::computeSessionDigest(setup::SessionInfoFiles("/b"), "x"));
}

TEST(SessionInfoFiles, OnlyTheExactDigestLetsTheDataThrough) {
  struct Case {
    const char* name;
    std::string data;
    bool writeData, writeMetadata;
    // A function and not a fixed string, because the right digest is known only once the loop has
    // computed it from the data.
    std::function<std::string(const std::string&)> metadata;  // from the right digest
    std::string expected;
  };
  const auto same = [](const std::string& d) { return d; };
  // The row of 40 zeros has the right length but the wrong value, so a check of the length alone
  // would not pass.
  const Case cases[] = {
      {"valid", "<session>1</session>", true, true, same, "<session>1</session>"},
      {"lower case", "<session>1</session>", true, true, lower, ""},
      {"trailing line break", "<session>1</session>", true, true,
       [](const std::string& d) { return d + "\n"; }, ""},
      {"other data's digest", "<session>1</session>", true, true,
       [](const std::string&) { return std::string(40, '0'); }, ""},
      {"empty data", "", true, true, same, ""},
      {"no metadata", "<session>1</session>", true, false, same, ""},
      {"no data", "<session>1</session>", false, true, same, ""},
  };
  for (const Case& c : cases) {
    lumora::testing::Sandbox sandbox;
    setup::SessionInfoFiles files(setup::sessionInfoBase());
    const std::string digest = setup::computeSessionDigest(files, c.data);
    ASSERT_EQ(digest.size(), 40u);
    // The digest must equal its own upper-case copy, which means it contains no lower-case hex
    // letters.
    EXPECT_EQ(digest, [&] {
      std::string upper = digest;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return upper;
    }());
    if (c.writeData)
      sandbox.writeFile("/Library/Logs/Zarvo/Installers/VXPKRSession/_data", c.data);
    if (c.writeMetadata)
      sandbox.writeFile("/Library/Logs/Zarvo/Installers/VXPKRSession/_metadata",
                        c.metadata(digest));
    // Verification and reading differ for empty data: with the right digest the check succeeds,
    // yet the data read back is the empty string, just as after a failed check.
    EXPECT_EQ(setup::verifySessionData(files),
              c.writeData && c.writeMetadata && c.metadata(digest) == digest)
        << c.name;
    EXPECT_EQ(setup::readSessionData(files), c.expected) << c.name;
  }
}
