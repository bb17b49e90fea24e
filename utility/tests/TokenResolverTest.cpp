/*
 * Checks how bracketed names in a text are replaced by system folders, both through
 * FileUtils::ResolveToken and on a TokenResolver directly. Expected paths are built with sysPath
 * after a Sandbox has been set up. A token's value may itself contain tokens, so resolving repeats
 * over the text, and the last test pins down how many passes that may take.
 */
#include "utility/TokenResolver.h"

#include <gtest/gtest.h>

#include "platform/root/SystemRoot.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"

using KIVAUtils::FileUtils;
using KIVAUtils::TokenResolver;
namespace lp = lumora::platform;

namespace {

TEST(TokenResolverTest, ResolvesTexts) {
  lumora::testing::Sandbox sandbox;
  const std::string lib = lp::sysPath("/Library");
  const std::string tmp = lp::sysPath("/tmp");
  // Names are case-sensitive, and unknown or unclosed tokens stay in the text. In "[[Temp]]" only
  // the inner pair forms a token, so the outer brackets remain.
  struct Case {
    std::string text;
    std::string resolved;
  } cases[] = {
      {"[Library]/Fonts", lib + "/Fonts"},
      {"no tokens at all", "no tokens at all"},
      {"x/[Library]/y", "x/" + lib + "/y"},
      {"[Nope]/[Temp]", "[Nope]/" + tmp},
      {"a]b[Temp]", "a]b" + tmp},
      {"[library]", "[library]"},
      {"[[Temp]]", "[" + tmp + "]"},
      {"[Temp", "[Temp"},
      {"[]", "[]"},
      {"[FontsFolder]", lib + "/Fonts"},
      {"[ZarvoCommon]/KIVA", lib + "/Application Support/Zarvo/KIVA"},
      {"[ZarvoProgramFiles]", lp::sysPath("/Applications")},
      {"[Utilities]", lp::sysPath("/Applications/Utilities")},
      {"[Common]", lib + "/Application Support"},
      {"[ProgramFiles]", lp::sysPath("/Applications")},
      {"[SharedApplicationData]", lib + "/Application Support"},
      {"[SharedDocuments]", lp::sysPath("/Users")},
      {"[LibraryPreferences]", lib + "/Preferences"},
      {"[ScriptingAdditions]", lib + "/ScriptingAdditions"},
      {"[InternetPlugins]", lib + "/Internet Plug-Ins"},
      {"[ColorSyncProfiles]", lib + "/ColorSync"},
      {"[UserInternetPlugins]", lib + "/Internet Plug-Ins"},
      {"[UserPreferences]", lib + "/Preferences"},
      {"[UserCommon]", lib + "/Application Support"},
      {"[UserDocuments]/file", "/file"},
      {"[UserHome]", lp::sysPath("/Users")},
  };
  for (const Case& c : cases) {
    std::string resolved;
    // The result is true even when some tokens could not be resolved; a caller has to look at the
    // text to find out.
    EXPECT_TRUE(FileUtils::ResolveToken(c.text, resolved, false)) << c.text;
    EXPECT_EQ(resolved, c.resolved) << c.text;
  }
  std::string resolved = "old";
  // Empty text is the failing case, and it clears the old output.
  EXPECT_FALSE(FileUtils::ResolveToken("", resolved, true));
  EXPECT_EQ(resolved, "");
  // The lookups create nothing.
  EXPECT_FALSE(sandbox.exists("/Library/Fonts"));
}

TEST(TokenResolverTest, CacheHoldsResolvedValues) {
  lumora::testing::Sandbox sandbox;
  TokenResolver resolver(false, '[', ']');
  std::string value;
  // The first lookup computes the value and returns it with its inner token; the second returns
  // the full path. Callers that need a path cannot rely on a single lookup.
  ASSERT_TRUE(resolver.GetTokenValue("FontsFolder", value));
  EXPECT_EQ(value, "[Library]/Fonts");  // as computed
  ASSERT_TRUE(resolver.GetTokenValue("FontsFolder", value));
  EXPECT_EQ(value, lp::sysPath("/Library/Fonts"));  // resolved, from the cache
  EXPECT_FALSE(resolver.GetTokenValue("Unknown", value));

  resolver.AddTokenValue("Mine", "[Temp]/mine");
  EXPECT_EQ(resolver.ResolveToken("<[Mine]>"), "<" + lp::sysPath("/tmp") + "/mine>");
  // UserDocuments is a known token whose value is empty, so the call succeeds. This is why
  // "[UserDocuments]/file" becomes "/file" above.
  EXPECT_TRUE(resolver.ComputeTokenValue("UserDocuments", value));
  EXPECT_EQ(value, "");
}

TEST(TokenResolverTest, OtherDelimiters) {
  lumora::testing::Sandbox sandbox;
  TokenResolver braces(true, '{', '}');
  EXPECT_EQ(braces.ResolveToken("{Temp}/x"), lp::sysPath("/tmp") + "/x");
  // Values name their tokens in brackets, whatever the resolver's delimiters.
  EXPECT_EQ(braces.ResolveToken("{FontsFolder}"), "[Library]/Fonts");
  // The opening and closing delimiter may be the same character.
  TokenResolver percent(false, '%', '%');
  EXPECT_EQ(percent.ResolveToken("%Temp%/y"), lp::sysPath("/tmp") + "/y");
}

TEST(TokenResolverTest, PassesAreLimited) {
  lumora::testing::Sandbox sandbox;
  const std::string tmp = lp::sysPath("/tmp");
  std::string text, expected;
  // There is one token more than the limit of 30 passes, so exactly one is left over.
  for (int i = 0; i < 31; ++i) text += "[Temp]";
  for (int i = 0; i < 30; ++i) expected += tmp;
  std::string resolved;
  FileUtils::ResolveToken(text, resolved, false);
  EXPECT_EQ(resolved, expected + "[Temp]");

  // An unknown token before known ones is examined again after every
  // replacement, so each replacement costs two passes.
  FileUtils::ResolveToken("[Nope]" + text, resolved, false);
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += tmp;
  std::string rest;
  for (int i = 0; i < 16; ++i) rest += "[Temp]";
  // Thirty passes at two per replacement resolve 15 of the 31 tokens and leave 16.
  EXPECT_EQ(resolved, "[Nope]" + fifteen + rest);

  // A stray closing delimiter first sets the count back.
  FileUtils::ResolveToken("]" + text, resolved, false);
  std::string all;
  for (int i = 0; i < 31; ++i) all += tmp;
  // All 31 tokens are resolved here, one more than in the first text, although only the leading
  // "]" differs.
  EXPECT_EQ(resolved, "]" + all);
}

}  // namespace
