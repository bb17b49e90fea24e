// Package kinds by extension, and the library back-end without its library.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "pluginagent/PluginUtils.h"
#include "pluginagent/TskaHelperUsingTsk.h"

using tsk::utils::PluginUtils;

TEST(PluginUtils, KindsByExtensionAreCaseSensitive) {
  struct Case {
    const char* path;
    ExtensionPackageType packageType;
    ExtensionType extensionType;
    int valid;
  };
  // The extension is what follows the last dot of the file name: ".qzx" alone counts, while "qzx"
  // without a dot and a dot in a folder name do not. Both yky and qzx have their own package kind
  // but share the extension type kExtensionWvp. A path of unknown kind validates as -410, a known
  // one as 0.
  const Case cases[] = {
      {"/p/a.rpk", kPackageRpk, kExtensionRpk, 0},
      {"/p/a.yky", kPackageYky, kExtensionWvp, 0},
      {"/p/a.qzx", kPackageQzx, kExtensionWvp, 0},
      {".qzx", kPackageQzx, kExtensionWvp, 0},
      {"/p/a.QZX", kPackageUnknown, kExtensionUnknown, -410},
      {"/p/a.zip", kPackageUnknown, kExtensionUnknown, -410},
      {"qzx", kPackageUnknown, kExtensionUnknown, -410},
      {"a.q", kPackageUnknown, kExtensionUnknown, -410},
      {"/p.qzx/a", kPackageUnknown, kExtensionUnknown, -410},
      {"/p/a.", kPackageUnknown, kExtensionUnknown, -410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PluginUtils::getExtensionPackageTypeFromPath(c.path), c.packageType);
    EXPECT_EQ(PluginUtils::getExtensionTypeFromPath(c.path), c.extensionType);
    EXPECT_EQ(PluginUtils::validatePluginFilePath(c.path), c.valid);
  }
  // These overloads take the bare extension without its dot.
  EXPECT_EQ(PluginUtils::getExtensionPackageType("QZX"), kPackageUnknown);
  EXPECT_EQ(PluginUtils::getExtensionPackageType(""), kPackageUnknown);
  EXPECT_EQ(PluginUtils::getExtensionType(std::string("rpk")), kExtensionRpk);
  EXPECT_EQ(PluginUtils::getExtensionType(std::string("wvp")), kExtensionWvp);
  EXPECT_EQ(PluginUtils::getExtensionType(std::string("WVP")), kExtensionUnknown);
  EXPECT_EQ(PluginUtils::getExtensionType(std::string("")), kExtensionUnknown);
  // The text must match "hybrid" exactly; anything else tried here falls back to normal, and so
  // does a number outside the known kinds in the other direction.
  EXPECT_EQ(PluginUtils::getExtensionSpecialType(std::string("hybrid")), kSpecialHybrid);
  EXPECT_EQ(PluginUtils::getExtensionSpecialType(std::string("normal")), kSpecialNormal);
  EXPECT_EQ(PluginUtils::getExtensionSpecialType(std::string("Hybrid")), kSpecialNormal);
  EXPECT_EQ(PluginUtils::getExtensionSpecialType(kSpecialHybrid), "hybrid");
  EXPECT_EQ(PluginUtils::getExtensionSpecialType(static_cast<XmgrExtensionSpecialType>(7)), "normal");
}

// The test program has no TSK.dylib four folders above it.
TEST(TskaHelperUsingTsk, WithoutTheLibraryEveryCommandAnswersMinusOneSilently) {
  std::ostringstream printed;
  // Captures what the helper prints by swapping the buffer of std::cout.
  std::streambuf* saved = std::cout.rdbuf(printed.rdbuf());
  TskaHelperUsingTsk helper;
  // The upper-case path answers -1 here although validatePluginFilePath gives -410 for it, so the
  // install command judges extensions differently from that check.
  const int results[] = {helper.invokeInstallAPI("/p/a.QZX"), helper.invokeUninstallAPI("a"),
                         helper.invokeListAPI("all"), helper.invokeInstallForAllFromDir("/p"),
                         helper.invokeInstallFromDir("/p"),
                         helper.invokeDoubleClickInstallAPI("/p/a.qzx")};
  const int bad = helper.invokeInstallAPI("/p/a.zip");
  // The old buffer must be back before the expectations run and before printed is destroyed, or
  // later output would go to a dead stream.
  std::cout.rdbuf(saved);
  for (int result : results) EXPECT_EQ(result, -1);
  EXPECT_EQ(bad, -410);
  // The single line comes from the rejected zip file, which shows that the six calls before it
  // printed nothing.
  EXPECT_EQ(printed.str(), "Failed to install, status = -410!\n");
}
