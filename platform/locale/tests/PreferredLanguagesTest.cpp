/*
 * Checks that the preferences plist outranks the environment, and how LANGUAGE and LANG are read
 * without it.
 */
#include "platform/locale/PreferredLanguages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/Sandbox.h"

using namespace lumora::platform;

TEST(PreferredLanguages, GlobalPreferencesComeFirst) {
  lumora::testing::Sandbox box;
  setenv("LANGUAGE", "fr_FR", 1);
  box.setPreferredLanguages({"de-DE", "en"}, "de_AT");
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"de-DE", "en"}));
  EXPECT_EQ(currentLocaleIdentifier(), "de_AT");
}

TEST(PreferredLanguages, EnvironmentWhenNoPreferences) {
  lumora::testing::Sandbox box;
  setenv("LANGUAGE", "pt_BR:C:en", 1);
  setenv("LANG", "ar_MA.UTF-8", 1);
  // The C entry drops out of the list and the underscore becomes a hyphen.
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"pt-BR", "en"}));
  EXPECT_EQ(currentLocaleIdentifier(), "ar_MA");
  unsetenv("LANGUAGE");
  // With LANGUAGE gone, LANG supplies the one language.
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"ar-MA"}));
  setenv("LANG", "C.UTF-8", 1);
  // C.UTF-8 is cut to C, which counts as no language.
  EXPECT_TRUE(preferredLanguages().empty());
  EXPECT_EQ(currentLocaleIdentifier(), "en_US");
}
