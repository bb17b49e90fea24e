// The web installer's small utilities: percent-escape decoding, the
// application of a bundle identifier and the window's safe area.

#include "webinstaller/core/WebInstallerUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/Sandbox.h"

namespace {

// A refused input must leave the output alone: one bad escape fails the whole string, and so do
// bytes that are not UTF-8, whether they come in raw or appear only after decoding.
TEST(WebInstallerUtils, UnescapesEveryEscapeOrNothing) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"a%20b%2Fc", true, "a b/c"},
      {"%E2%82%AC%25", true, "\xE2\x82\xAC%"},
      {"plain", true, "plain"},
      {"", true, ""},
      {"100%", false, ""},
      {"%4", false, ""},
      {"%zz", false, ""},
      {"%C3%28", false, ""},   // decodes to a byte sequence that is no UTF-8
      {"\xC3\x28%41", false, ""},  // input that is no UTF-8
  };
  for (const Case& c : cases) {
    // The marker text tells a refusal from an empty success: "100%" must leave "unchanged"
    // standing, while "" succeeds and must overwrite it with nothing.
    std::string out = "unchanged";
    EXPECT_EQ(webinstaller::unescapePercentEncodedURL(c.in, out), c.ok) << c.in;
    EXPECT_EQ(out, c.ok ? c.out : "unchanged") << c.in;
  }
  std::string out = "unchanged";
  EXPECT_FALSE(webinstaller::unescapePercentEncodedURL(nullptr, out));
  EXPECT_EQ(out, "unchanged");
}

// Lays only an Info.plist with the identifier, since the lookup under test needs no program inside
// the bundle.
void layApp(lumora::testing::Sandbox& box, const std::string& bundle, const std::string& id) {
  box.writeFile(bundle + "/Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>" + id + "</string></dict></plist>");
}

TEST(WebInstallerUtils, AppPathForBundleIdentifierRefusesTheTrash) {
  lumora::testing::Sandbox box;
  layApp(box, "/Applications/Lumen.app", "com.zarvo.lumen");
  layApp(box, "/Users/" + box.consoleUser() + "/.Trash/Gone.app", "com.zarvo.gone");
  std::string path = "before";
  EXPECT_TRUE(KIVAUtils::BundleUtils::GetAppPathForBundleIdentifier("com.zarvo.lumen", path));
  EXPECT_EQ(path, box.path("/Applications/Lumen.app"));
  // Set once for the three refusals below, so a write by any one of them shows in the final check.
  path = "before";
  EXPECT_FALSE(KIVAUtils::BundleUtils::GetAppPathForBundleIdentifier("com.zarvo.gone", path));
  EXPECT_FALSE(KIVAUtils::BundleUtils::GetAppPathForBundleIdentifier("com.zarvo.none", path));
  EXPECT_FALSE(KIVAUtils::BundleUtils::GetAppPathForBundleIdentifier("", path));
  EXPECT_EQ(path, "before");
}

TEST(WebInstallerUtils, SafeAreaReachesUnderTheTitleBarAfterCatalina) {
  // Versions must compare by number: 10.9 lies before 10.15 although it sorts after it as text,
  // and 10.16 already counts as the newer layout.
  const std::pair<const char*, double> versions[] = {
      {"10.15.7", 0}, {"10.16", -lumora::platform::windows::kTitleBarHeight},
      {"11.0", -lumora::platform::windows::kTitleBarHeight}, {"10.9", 0}};
  for (const auto& [version, top] : versions) {
    lumora::testing::Sandbox::Options options;
    options.osVersion = version;
    // The system version goes in when the sandbox is built, so each case needs its own, made
    // before the window.
    lumora::testing::Sandbox box(options);
    lumora::platform::windows::Window window("Installer", 800, 600);
    KIVAUtils::UIUtils::AdjustWindowSafeArea(&window);
    EXPECT_EQ(window.additionalSafeAreaInsets().top, top) << version;
    EXPECT_EQ(window.additionalSafeAreaInsets().bottom, 0) << version;
  }
  // A null window must simply be ignored.
  KIVAUtils::UIUtils::AdjustWindowSafeArea(nullptr);
}

}  // namespace
