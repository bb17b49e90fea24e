/*
 * Pins the language conversions to literal expected values: tags to Zarvo codes, a
 * preferred-language list to an OS locale, and bare languages to tags with a region. The table and
 * tag tests need no setup, while the OS locale test fixes the environment first and then builds a
 * new sandbox for each case.
 */
#include "utility/LocalizationUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "testing/Sandbox.h"

using KIVAUtils::LocalizationUtils;

TEST(LocalizationUtils, TableShape) {
  const auto& table = LocalizationUtils::GetZarvoLanguageConversionTable();
  EXPECT_EQ(table.size(), 110u);
  std::set<std::string> codes;
  // The set collapses repeated codes, so 110 keys lead to 28 distinct values. A new key for an
  // existing code changes only the first count.
  for (const auto& entry : table) codes.insert(entry.second);
  EXPECT_EQ(codes.size(), 28u);
  EXPECT_EQ(table.count("zh_hk"), 0u);
  EXPECT_EQ(KIVAUtils::baseLangMap.size(), 129u);
}

TEST(LocalizationUtils, ConvertTags) {
  struct Case { const char* tag; const char* code; } cases[] = {
      {"de-de", "de_DE"},   {"de_DE", "de_DE"},   {"de", "de_DE"},         {"en-GB", "en_GB"},
      {"en-AU", "en_US"},   {"es-419", "es_ES"},  {"zh-Hant-HK", "zh_TW"}, {"zh-Hans", "zh_CN"},
      {"zh-Hans-CN", "zh_CN"}, {"de-DE-1996", "de_DE"}, {"pt-pt", "pt_BR"}, {"fr_CA", "fr_CA"},
      {"zh_hk", "zh_CN"},  // not a key: falls back to "zh"   {"ES_MX", "es_MX"},
  };
  for (const auto& c : cases) {
    std::string code = "old";
    EXPECT_TRUE(LocalizationUtils::Convert1766ToZarvoLanguage(c.tag, code)) << c.tag;
    EXPECT_EQ(code, c.code) << c.tag;
  }
  // A failed conversion must leave the output as it was, which is why it starts as "old".
  for (const char* tag : {"ar", "xx-YY", "", "klingon"}) {
    std::string code = "old";
    EXPECT_FALSE(LocalizationUtils::Convert1766ToZarvoLanguage(tag, code)) << tag;
    EXPECT_EQ(code, "old");
  }
}

TEST(LocalizationUtils, OsLocaleFromPreferredLanguages) {
  // Locale variables inherited from the shell could otherwise influence the result.
  unsetenv("LANGUAGE");
  setenv("LANG", "C", 1);
  struct Case { std::vector<std::string> languages; std::string locale; std::string code; } cases[] = {
      {{"ar", "de"}, "ar_MA", "fr_MA"},
      {{"AR"}, "ar_dz", "fr_MA"},
      {{"ar"}, "ar_EG", "en_AE"},
      {{"ar-EG", "ja-JP"}, "ar_EG", "ja_JP"},  // "ar-EG" is not "ar"
      {{"he"}, "he_IL", "en_IL"},
      {{"xx-YY", "ja-JP"}, "", "ja_JP"},
      {{"xx", "yy"}, "", "en_US"},
      {{}, "", "en_US"},
  };
  for (const auto& c : cases) {
    lumora::testing::Sandbox box;
    box.setPreferredLanguages(c.languages, c.locale);
    std::string locale;
    EXPECT_TRUE(LocalizationUtils::GetOSLocale(locale));
    EXPECT_EQ(locale, c.code) << (c.languages.empty() ? "" : c.languages[0]);
  }
}

TEST(LocalizationUtils, BaseLanguageMap) {
  EXPECT_EQ(KIVAUtils::getBaseLanguage("de"), "de-DE");
  EXPECT_EQ(KIVAUtils::getBaseLanguage("af"), "af-ZA");
  EXPECT_EQ(KIVAUtils::getBaseLanguage("az-Cyrl"), "az-Cyrl-AZ");
  EXPECT_EQ(KIVAUtils::getBaseLanguage("zh-Hant"), "zh-TW");
  // A tag that already carries its region is not a key and gives an empty string.
  EXPECT_EQ(KIVAUtils::getBaseLanguage("de-DE"), "");
  EXPECT_EQ(KIVAUtils::createBaseLangMap(), KIVAUtils::baseLangMap);
}
