/*
 * Checks how language tags are read and how an array of tags is reordered so that the preferred
 * ones come first. The tests go from a single tag over the splitting of a preference text to the
 * sort itself, and end with preferences taken from the system settings, which a Sandbox supplies.
 * The arrays hold plain pointers and end with a null, so sorting moves pointers in place and the
 * texts behind them have to outlive the call.
 */
#include "installengine/db/LocaleId.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/Sandbox.h"

namespace {

// Takes the tags by value because the array points into them, and they stay alive until the result
// has been copied out. The closing null tells the sort where to stop and is left off the returned
// list. The sort's count goes out through `moved`.
std::vector<std::string> sorted(std::vector<std::string> tags, const char* preferences,
                                int& moved) {
  std::vector<const char*> array;
  for (const std::string& t : tags) array.push_back(t.c_str());
  array.push_back(nullptr);
  moved = SortLocalesByPreference(array.data(), CLocaleList(preferences));
  std::vector<std::string> out(array.begin(), array.end() - 1);
  return out;
}

TEST(LocaleId, ParsesAndNormalisesTags) {
  struct Case {
    const char* text;
    bool ok;
    const char* language;
    const char* script;
    const char* region;
    const char* name;
    const char* parent;
  };
  // The script can come from the language or the region: sr gets Cyrl, and TW makes Chinese Hant.
  // A region even overrules a written script, so zh-Hant-CN becomes Hans. The name omits a script
  // in zh-TW but keeps it in iu-Cans-CA. An empty part ends the reading without an error, so
  // en--US is just en, whereas a refused tag leaves every field empty.
  const Case cases[] = {
      {"EN-us", true, "en", "", "US", "en-US", "en"},
      {"es-419", true, "es", "", "419", "es-419", "es"},
      {"sr", true, "sr", "Cyrl", "", "sr-Cyrl", "sr-Cyrl"},
      {"sr-Latn", true, "sr", "Latn", "", "sr-Latn", "sr-Latn"},
      {"iu_CA", true, "iu", "Cans", "CA", "iu-Cans-CA", "iu-Cans"},
      {"zh-Hant-TW", true, "zh", "Hant", "TW", "zh-TW", "zh-Hant"},
      {"zh-Hant-CN", true, "zh", "Hans", "CN", "zh-CN", "zh-Hans"},
      {"zh_hk", true, "zh", "Hant", "HK", "zh-HK", "zh-Hant"},
      {"zh", true, "zh", "", "", "zh-", "zh-"},
      {"mn-SG", true, "mn", "Cyrl", "SG", "mn-SG", "mn"},
      {"mn-MN", true, "mn", "", "MN", "mn-MN", "mn"},
      {"pa.PK", true, "pa", "Arab", "PK", "pa-PK", "pa"},
      {"ha-NE", true, "ha", "Latn", "NE", "ha-Latn-NE", "ha-Latn"},
      {"az", true, "az", "", "", "az-", "az-"},
      {"en--US", true, "en", "", "", "en", "en"},
      {"", true, "", "", "", "", ""},
      {"-en", true, "", "", "", "", ""},
      {"en-US-POSIX", false, "", "", "", "", ""},
      {"english", false, "", "", "", "", ""},
      {"en-Latn-Latn", false, "", "", "", "", ""},
      {"e", false, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LocaleId id;
    EXPECT_EQ(id.fromString(c.text), c.ok);
    EXPECT_EQ(id.language(), c.language);
    EXPECT_EQ(id.script(), c.script);
    EXPECT_EQ(id.region(), c.region);
    EXPECT_EQ(id.getName(), c.name);
    EXPECT_EQ(id.getParentName(), c.parent);
  }
  LocaleId none;
  EXPECT_FALSE(none.fromString(nullptr));
  EXPECT_TRUE(LocaleId("zh_TW").isEqual(LocaleId("zh-Hant-TW")));
  // MO implies the traditional script, so its parent is zh-Hant; CN implies Hans and has another
  // parent.
  EXPECT_TRUE(LocaleId("zh_MO").hasSameParent(LocaleId("zh-Hant")));
  EXPECT_FALSE(LocaleId("zh_CN").hasSameParent(LocaleId("zh-Hant")));
}

TEST(LocaleId, ListsSplitAtEverythingButTagCharacters) {
  // Runs of separators yield no empty entries, so the parts are en-GB, fr_FR, de and x. The list
  // keeps the texts as written: fr_FR still has its underscore, and x stays although it is no
  // valid tag.
  CLocaleList list("en-GB;fr_FR, de  ;;x");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1], "fr_FR");
  EXPECT_EQ(list[3], "x");
  EXPECT_EQ(CLocaleList(nullptr).size(), 0u);
  EXPECT_EQ(list.FromString(""), 0);
}

TEST(LocaleId, PreferredLanguagesMoveToTheFront) {
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    const char* preferences;
    std::vector<std::string> expected;
    int moved;
  };
  // For each preference the exact name goes first, then tags with the same parent in their old
  // order. With "fr-CA;en-GB", fr_FR comes forward by its parent, then en_GB by name and en_US by
  // parent, which makes 3; de_DE and ja_JP follow as they stood.
  const Case cases[] = {
      {"base languages and names",
       {"de_DE", "en_GB", "en_US", "fr_FR", "ja_JP"}, "fr-CA;en-GB",
       {"fr_FR", "en_GB", "en_US", "de_DE", "ja_JP"}, 3},
      {"traditional Chinese by name, parent, then same parent in order",
       {"zh_HK", "en_US", "zh_CN", "zh_MO", "zh_Hant", "zh_TW"}, "zh-Hant-TW",
       {"zh_TW", "zh_Hant", "zh_HK", "zh_MO", "en_US", "zh_CN"}, 4},
      {"nothing matches", {"de_DE", "ja_JP"}, "fr-FR", {"de_DE", "ja_JP"}, 0},
      {"no preferences", {"de_DE", "ja_JP"}, "", {"de_DE", "ja_JP"}, 0},
      {"empty array", {}, "en-US", {}, 0},
      {"same parent keeps order", {"ja_JP", "en_AU", "en_CA", "en_IN"}, "en-NZ",
       {"en_AU", "en_CA", "en_IN", "ja_JP"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int moved = -1;
    EXPECT_EQ(sorted(c.tags, c.preferences, moved), c.expected);
    EXPECT_EQ(moved, c.moved);
  }
}

TEST(LocaleId, PromoteFromBeyondTheEndTouchesNothing) {
  const char* tags[] = {"en_US", "fr_FR", nullptr};
  // Index 2 is the closing null, 5 lies past the array and -1 before it. All three have to be
  // refused before an element is read.
  EXPECT_FALSE(PromoteLanguage(tags, 2, "en-US", true));
  EXPECT_FALSE(PromoteLanguage(tags, 5, "en-US", true));
  EXPECT_FALSE(PromoteLanguage(tags, -1, "fr-FR", true));
  EXPECT_STREQ(tags[0], "en_US");
  EXPECT_TRUE(PromoteLanguage(tags, 0, "fr-FR", true));
  EXPECT_STREQ(tags[0], "fr_FR");
  EXPECT_STREQ(tags[1], "en_US");
  const char* empty[] = {nullptr};
  EXPECT_EQ(MuiSortLocalesFlavoredTop(empty), 0);
}

TEST(LocaleId, UserPreferencesCarryTheLocaleRegion) {
  lumora::testing::Sandbox sandbox;
  struct Case {
    std::vector<std::string> languages;
    const char* locale;
    const char* expected;
  };
  // The locale's region goes to languages that have none: en_GB turns de into de-GB, but fr-FR
  // keeps its own. A three-part locale such as en_US_POSIX supplies no region, and an entry with
  // bytes outside the tag characters is dropped.
  const Case cases[] = {
      {{"en", "fr-FR", "de"}, "en_GB", "en-GB;fr-FR;de-GB"},
      {{"en", "fra"}, "en_US_POSIX", "en;fra"},
      {{"pt", "ja_JP"}, "pt_BR", "pt-BR;ja_JP"},
      {{"en", "d\xc3\xa9", "it"}, "it_IT", "en-IT;it-IT"},
  };
  for (const Case& c : cases) {
    sandbox.setPreferredLanguages(c.languages, c.locale);
    EXPECT_EQ(getOsLangPref(), c.expected);
    EXPECT_EQ(getFlavoredOsLangPref(), c.expected);
  }
  sandbox.setPreferredLanguages({"en-GB", "fr-FR", "de-GB"}, "en_GB");
  const char* tags[] = {"de_DE", "fr_FR", "en_US", "en_GB", nullptr};
  // en_GB matches by name, en_US follows through its parent, then fr_FR. de-GB has no exact match,
  // yet brings in de_DE by the parent de, so all 4 count.
  EXPECT_EQ(MuiSortLocalesFlavoredTop(tags), 4);
  EXPECT_STREQ(tags[0], "en_GB");
  EXPECT_STREQ(tags[1], "en_US");
  EXPECT_STREQ(tags[2], "fr_FR");
  EXPECT_STREQ(tags[3], "de_DE");
}

}  // namespace
