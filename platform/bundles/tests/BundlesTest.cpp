/*
 * Checks both bundle functions against folders, links and plists laid out in a Sandbox, whose
 * path() turns the short test paths into the ones the functions receive. Each test builds its tree
 * first, then runs a table of cases over it and prints the path of a failing case.
 */
#include "platform/bundles/Bundles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/Sandbox.h"

using lumora::platform::bundles::isFilePackageAtPath;
using lumora::testing::Sandbox;

TEST(Bundles, PackagesAreFoldersWithABundleExtension) {
  Sandbox box;
  for (const char* name : {"A.app", "B.BUNDLE", "C.Framework", "D.plugin", "E.app/"})
    box.makeDir(std::string("/Applications/") + name);
  box.makeDir("/Applications/Plain");
  box.makeDir("/Applications/.app");
  box.makeDir("/Applications/App.application");
  box.writeFile("/Applications/File.app", "not a folder");
  // A relative target resolves from the link's own folder, so the link works wherever the sandbox
  // lies.
  ASSERT_EQ(symlink("A.app", box.path("/Applications/Link.app").c_str()), 0);
  // The extension is read from the link's name while stat follows it to the folder Plain, so this
  // one counts as a package although its target does not.
  ASSERT_EQ(symlink("Plain", box.path("/Applications/Plain.app").c_str()), 0);

  struct Case {
    const char* path;
    bool package;
  } cases[] = {
      {"/Applications/A.app", true},          {"/Applications/B.BUNDLE", true},
      {"/Applications/C.Framework", true},    {"/Applications/D.plugin", true},
      {"/Applications/E.app/", true},         {"/Applications/Link.app", true},
      {"/Applications/Plain.app", true},      {"/Applications/Plain", false},
      {"/Applications/.app", false},          {"/Applications/App.application", false},
      {"/Applications/File.app", false},      {"/Applications/Missing.app", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isFilePackageAtPath(box.path(c.path)), c.package) << c.path;
  EXPECT_FALSE(isFilePackageAtPath(""));
}

TEST(Bundles, ExecutablePathComesFromTheInfoPlist) {
  Sandbox box;
  // Writes a plist holding only CFBundleExecutable. No executable is created, since the function
  // does not look for one.
  auto info = [&](const std::string& folder, const std::string& executable) {
    box.writeFile(folder + "/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  "<key>CFBundleExecutable</key><string>" + executable + "</string></dict></plist>");
  };
  info("/Library/Viewer.bundle", "Viewer");
  info("/Library/Escape.bundle", "../../../bin/sh");
  info("/Library/Empty.bundle", "");
  box.makeDir("/Library/Bare.bundle");
  // Viewer.bundle comes with and without a trailing slash, and both must give the same path with
  // no doubled slash.
  struct Case {
    const char* folder;
    std::string executable;
  } cases[] = {{"/Library/Viewer.bundle", box.path("/Library/Viewer.bundle/Contents/MacOS/Viewer")},
               {"/Library/Viewer.bundle/", box.path("/Library/Viewer.bundle/Contents/MacOS/Viewer")},
               {"/Library/Escape.bundle", ""},
               {"/Library/Empty.bundle", ""},
               {"/Library/Bare.bundle", ""},
               {"/Library/Missing.bundle", ""}};
  for (const Case& c : cases)
    EXPECT_EQ(lumora::platform::bundles::bundleExecutablePath(box.path(c.folder)), c.executable) << c.folder;
  EXPECT_EQ(lumora::platform::bundles::bundleExecutablePath(""), "");
}
