/*
 * Checks the application searches against small folder trees and property lists that each test
 * writes into a sandbox of its own. The helper bundle() returns a bundle's path under the
 * sandbox's root, the form in which the searches answer, so results compare directly with it. The
 * home order depends on the console user, who is chosen in the options before the sandbox is
 * built. Nothing has to be registered between writing and asking, because each question scans the
 * folders again.
 */
#include "platform/appregistry/AppRegistry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "testing/Sandbox.h"

namespace apps = lumora::platform::apps;
namespace lt = lumora::testing;
using lumora::platform::Plist;

namespace {

// An application bundle at a macOS path; returns its path under the root.
std::string bundle(lt::Sandbox& sandbox, const std::string& macPath, const std::string& id,
                   const std::vector<std::string>& extensions = {}) {
  Plist info;
  info.setString("CFBundleIdentifier", id);
  info.setString("CFBundleVersion", "1.0");
  if (!extensions.empty()) {
    // CFBundleDocumentTypes is an array of dictionaries; Plist writes no
    // such array, so the file is written as text.
    std::string xml = info.toXml();
    std::string types = "<key>CFBundleDocumentTypes</key><array><dict>"
                        "<key>CFBundleTypeExtensions</key><array>";
    // Extensions go in without XML escaping, so they must hold no "<" or "&".
    for (const std::string& e : extensions) types += "<string>" + e + "</string>";
    types += "</array></dict></array>";
    // The last "</dict>" closes the outer dictionary, so the new key lands inside it after the
    // plain entries. It is looked up before the insertion, as the inserted text brings a "</dict>"
    // of its own.
    xml.insert(xml.rfind("</dict>"), types);
    sandbox.writeFile(macPath + "/Contents/Info.plist", xml);
  } else {
    sandbox.writeFile(macPath + "/Contents/Info.plist", info.toXml());
  }
  return sandbox.path(macPath);
}

lt::Sandbox::Options withConsoleUser(const std::string& name) {
  lt::Sandbox::Options options;
  options.consoleUser = name;
  return options;
}

TEST(AppRegistry, SearchFoldersComeInTheDocumentedOrder) {
  // carol sorts after alice but must lead as the console user; the others follow by name. The test
  // makes only the homes, yet expects their Applications and .Trash folders in the list.
  lt::Sandbox sandbox(withConsoleUser("carol"));
  sandbox.makeDir("/Users/alice");
  sandbox.makeDir("/Users/zed");
  sandbox.makeDir("/Users/carol");
  EXPECT_EQ(apps::searchFolders(),
            (std::vector<std::string>{
                sandbox.path("/Applications"), sandbox.path("/Applications/Utilities"),
                sandbox.path("/Users/carol/Applications"), sandbox.path("/Users/carol/.Trash"),
                sandbox.path("/Users/alice/Applications"), sandbox.path("/Users/alice/.Trash"),
                sandbox.path("/Users/zed/Applications"), sandbox.path("/Users/zed/.Trash")}));
}

TEST(AppRegistry, TheFirstBundleWithAnIdentifierWins) {
  struct Case {
    const char* name;
    std::vector<std::string> bundles;  // all carry the identifier "com.x"
    std::string expected;
  };
  // Where a case has several bundles, the expected one is written last, so an answer in creation
  // order would fail. Z.app sorts after "A Suite" and wins by depth alone. For the limit, 1, 2, 3,
  // 4 and X.app make five levels below /Applications, which equals kMaxDepth; one folder more is
  // past it.
  const Case cases[] = {
      {"Applications before Utilities and homes",
       {"/Users/carol/Applications/X.app", "/Applications/Utilities/X.app", "/Applications/X.app"},
       "/Applications/X.app"},
      {"Utilities before the homes",
       {"/Users/carol/Applications/X.app", "/Applications/Utilities/X.app"},
       "/Applications/Utilities/X.app"},
      {"a shallower bundle before a deeper one",
       {"/Applications/A Suite/X.app", "/Applications/Z.app"}, "/Applications/Z.app"},
      {"names in order at one depth",
       {"/Applications/b/X.app", "/Applications/a/X.app"}, "/Applications/a/X.app"},
      {"a home's Applications before its trash",
       {"/Users/carol/.Trash/X.app", "/Users/carol/Applications/X.app"},
       "/Users/carol/Applications/X.app"},
      {"only in the trash", {"/Users/carol/.Trash/X.app"}, "/Users/carol/.Trash/X.app"},
      {"five folders deep", {"/Applications/1/2/3/4/X.app"}, "/Applications/1/2/3/4/X.app"},
      {"six folders deep is too deep", {"/Applications/1/2/3/4/5/X.app"}, ""},
      {"not inside a bundle", {"/Applications/Host.app/Contents/X.app"}, ""},
      {"not in a hidden folder", {"/Applications/.hidden/X.app"}, ""},
  };
  for (const Case& c : cases) {
    // A fresh sandbox for each case: the bundles share one identifier, so leftovers would answer
    // for the next case.
    lt::Sandbox box(withConsoleUser("carol"));
    for (const std::string& b : c.bundles) bundle(box, b, "com.x");
    EXPECT_EQ(apps::applicationForBundleIdentifier("com.x"),
              c.expected.empty() ? "" : box.path(c.expected))
        << c.name;
  }
}

TEST(AppRegistry, WhatIsNoApplicationIsNotFound) {
  lt::Sandbox sandbox;
  bundle(sandbox, "/Applications/Plugin.bundle", "com.x");
  sandbox.makeDir("/Applications/Empty.app/Contents");
  sandbox.writeFile("/Applications/Broken.app/Contents/Info.plist", "not a plist");
  // Well-formed, but its root is an array: "com.x" appears in it without being anyone's
  // identifier.
  sandbox.writeFile("/Applications/Array.app/Contents/Info.plist",
                    "<plist><array><string>com.x</string></array></plist>");
  const std::string real = bundle(sandbox, "/Applications/Real/Real.app", "com.real");
  // If links were followed, Link.app would be listed too, and ahead of the real bundle because it
  // lies one folder higher.
  ASSERT_EQ(symlink(real.c_str(), sandbox.path("/Applications/Link.app").c_str()), 0);
  EXPECT_EQ(apps::applications(), std::vector<std::string>{real});
  EXPECT_EQ(apps::applicationForBundleIdentifier("com.x"), "");
  EXPECT_EQ(apps::applicationForBundleIdentifier(""), "");
  // Identifiers are compared exactly.
  EXPECT_EQ(apps::applicationForBundleIdentifier("com.REAL"), "");
}

TEST(AppRegistry, DocumentsGoToEveryBundleThatListsTheirExtension) {
  lt::Sandbox sandbox(withConsoleUser("carol"));
  // "PNG" here against "test.png" below, and "jpg" against "test.JPG", check that letter case is
  // ignored on both sides.
  const std::string viewer = bundle(sandbox, "/Applications/Viewer.app", "v", {"PNG", "jpg"});
  const std::string editor = bundle(sandbox, "/Users/carol/Applications/Editor.app", "e", {"png"});
  bundle(sandbox, "/Applications/Other.app", "o", {"txt"});
  bundle(sandbox, "/Applications/Plain.app", "p");
  EXPECT_EQ(apps::applicationsForDocument("/tmp/d/test.png"),
            (std::vector<std::string>{viewer, editor}));
  EXPECT_EQ(apps::applicationsForDocument("/tmp/d/test.JPG"), std::vector<std::string>{viewer});
  EXPECT_TRUE(apps::applicationsForDocument("/tmp/d/test.gif").empty());
  // The dot belongs to the folder's name; the document itself has no extension.
  EXPECT_TRUE(apps::applicationsForDocument("/tmp/d.png/test").empty());
}

TEST(AppRegistry, TheInformationDictionaryKeepsItsStringEntries) {
  lt::Sandbox sandbox;
  sandbox.writeFile("/Applications/X.app/Contents/Info.plist",
                    "<plist><dict><key>CFBundleIdentifier</key><string>com.x</string>"
                    "<key>Count</key><integer>3</integer>"
                    "<key>Name</key><string>Caf\xc3\xa9</string>"
                    "<key>List</key><array><string>a</string></array></dict></plist>");
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(apps::infoDictionaryStrings(sandbox.path("/Applications/X.app"), entries));
  // The interface promises no order for the entries, so they are sorted before comparing. The
  // integer and the array must be gone, and the two UTF-8 bytes of the accented letter unchanged.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"CFBundleIdentifier", "com.x"}, {"Name", "Caf\xc3\xa9"}}));
  EXPECT_FALSE(apps::infoDictionaryStrings(sandbox.path("/Applications/None.app"), entries));
  // A plain file with the right suffix is still no bundle.
  sandbox.writeFile("/Applications/File.app", "");
  EXPECT_FALSE(apps::infoDictionaryStrings(sandbox.path("/Applications/File.app"), entries));
}

}  // namespace
