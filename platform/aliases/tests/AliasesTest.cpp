/*
 * Takes alias and bookmark records through the whole path, from making them to decoding and
 * resolving the Base64 text, against folders created in a sandbox. A second group feeds in records
 * that must be refused, and a third tests the tolerant Base64 decoder alone.
 */
#include "platform/aliases/Aliases.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/plist/Plist.h"
#include "testing/Sandbox.h"

namespace lp = lumora::platform;

namespace {

// Joins decoding and resolving as a caller has to, so a text that fails at either step gives
// nullopt.
std::optional<std::string> resolveAlias(const std::string& base64) {
  auto bytes = lp::decodeBase64IgnoringUnknownCharacters(base64);
  if (!bytes) return std::nullopt;
  return lp::resolveAliasRecord(reinterpret_cast<const unsigned char*>(bytes->data()),
                                bytes->size());
}

std::optional<std::string> resolveBookmark(const std::string& base64) {
  auto bytes = lp::decodeBase64IgnoringUnknownCharacters(base64);
  return bytes ? lp::resolveBookmarkData(*bytes) : std::nullopt;
}

// Builds a record by hand, without makeAliasData: kind and path go in exactly as given and there
// is no VolumeName. That gives the tests full control over a malformed path.
std::string recordOf(const std::string& kind, const std::string& path) {
  lp::Plist p;
  p.setString("Kind", kind);
  p.setString("Path", path);
  std::string xml = p.toXml();
  std::string out(4 * ((xml.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(xml.data()),
                          static_cast<int>(xml.size()));
  // The buffer had room for the closing NUL, which the returned length leaves out.
  out.resize(n);
  return out;
}

TEST(Aliases, RecordsResolveToTheirTargetUnderTheRoot) {
  lumora::testing::Sandbox sandbox;
  const std::string target = sandbox.makeDir("/Applications/Tool 2");
  EXPECT_EQ(resolveAlias(lp::makeAliasData("/Applications/Tool 2")), target);
  EXPECT_EQ(resolveBookmark(lp::makeBookmarkData("/Applications/Tool 2")), target);

  auto alias = lp::decodeBase64IgnoringUnknownCharacters(lp::makeAliasData("/Applications"));
  auto record = lp::Plist::parse(*alias);
  EXPECT_EQ(record->getString("VolumeName"), std::string("Macintosh HD"));
}

TEST(Aliases, DataThatIsNoSuchRecordIsNotResolved) {
  lumora::testing::Sandbox sandbox;
  // This folder exists, so the rows that name it are refused for their record and not for a
  // missing target.
  sandbox.makeDir("/Applications/Tool");
  struct Case {
    const char* name;
    std::string base64;
  };
  // The rows fail at different steps. "@@@" loses all its characters and ends as an empty record;
  // the text cut to 21 characters is no multiple of four and fails in decoding; the bookmark
  // decodes and parses but has the wrong kind.
  const Case cases[] = {
      {"missing target", lp::makeAliasData("/Applications/Gone")},
      {"bookmark read as alias", lp::makeBookmarkData("/Applications/Tool")},
      {"relative location", recordOf("alias", "Applications/Tool")},
      {"location walking out", recordOf("alias", "/Applications/Tool/../../..")},
      {"not a property list", "bm90IGEgcGxpc3Q="},
      {"not Base64", "@@@"},
      {"cut short", lp::makeAliasData("/Applications/Tool").substr(0, 21)},
      {"empty", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveAlias(c.base64), std::nullopt) << c.name;
  // The reverse of the bookmark row above: an alias is no bookmark either.
  EXPECT_EQ(resolveBookmark(lp::makeAliasData("/Applications/Tool")), std::nullopt);
}

TEST(Aliases, Base64DecodingSkipsUnknownCharacters) {
  EXPECT_EQ(lp::decodeBase64IgnoringUnknownCharacters("aGVs\nbG8=\r\n"), std::string("hello"));
  EXPECT_EQ(lp::decodeBase64IgnoringUnknownCharacters("aGVsbA=="), std::string("hell"));
  EXPECT_EQ(lp::decodeBase64IgnoringUnknownCharacters(""), std::string());
  // Seven characters without padding are refused, not completed; the next line has a = in the
  // middle.
  EXPECT_EQ(lp::decodeBase64IgnoringUnknownCharacters("aGVsbG8"), std::nullopt);
  EXPECT_EQ(lp::decodeBase64IgnoringUnknownCharacters("aG=sbG8="), std::nullopt);
}

}  // namespace
