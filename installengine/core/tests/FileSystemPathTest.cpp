/*
 * Checks how paths are cleaned up and joined, how the volume of a path is found, how folders are
 * listed and their modes changed, and how folder keys expand to paths. Tests that need real files
 * work in a Sandbox: box.path() maps a Mac path to a place below the sandbox root, and that root
 * counts as the startup volume. Outputs are often filled with a marker beforehand, so that a
 * failed call which still writes to them is noticed.
 */
#include "installengine/core/FileSystemPath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "installengine/core/FolderResolver.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"
#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"

namespace lp = lumora::platform;
using lumora::testing::ForkedChild;
using lumora::testing::Sandbox;

namespace {

// Empty if the folder cannot be read.
std::string cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

mode_t modeOf(const std::string& path) {
  // Zeroed first, so a path that cannot be read gives mode 0 and not a random value. lstat looks
  // at a link itself and does not follow it.
  struct stat st {};
  lstat(path.c_str(), &st);
  // Drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

// Trailing slashes go, except for the root itself, and a segment loses its leading slashes, so
// "/a" plus "///b" is "/a/b". The text ":x0D" stands for a carriage return, both in the base and
// in a segment. An empty base stays empty by itself but becomes the current folder once a segment
// is added.
TEST(FileSystemPath, TextAndSegments) {
  struct Case {
    std::string base;
    std::vector<std::string> segments;
    std::string expected;
  } cases[] = {
      {"/", {}, "/"},
      {"//", {}, "/"},
      {"/a/b///", {}, "/a/b"},
      {"a/", {}, "a"},
      {"", {}, ""},
      {"/a:x0Db:x0D", {}, "/a\rb\r"},
      {"/a", {"b"}, "/a/b"},
      {"/a/", {"b"}, "/a/b"},
      {"/a", {"///b"}, "/a/b"},
      {"/", {"//b"}, "/b"},
      {"/a", {"b", "c d"}, "/a/b/c d"},
      {"/a", {"x:x0Dy"}, "/a/x\ry"},
      {"", {"b"}, cwd() + "/b"},
  };
  for (const Case& c : cases) {
    FileSystemPath path(c.base);
    for (const std::string& s : c.segments) path.AppendUTF8Segment(s);
    EXPECT_EQ(path.AsNative(), c.expected) << "'" << c.base << "'";
  }
}

// As with POSIX dirname, the root is its own parent, and a bare name or an empty path gives ".".
TEST(FileSystemPath, ParentAsDirnameGivesIt) {
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {{"/a/b", "/a"}, {"/a", "/"}, {"/", "/"}, {"name", "."}, {"a/b", "a"}, {"", "."}};
  for (const Case& c : cases)
    EXPECT_EQ(FileSystemPath(c.path).Parent().AsNative(), c.parent) << c.path;
}

// An installation target often does not exist yet, so the volume is that of the nearest existing
// folder above it, here /Applications.
TEST(FileSystemVolume, FindsTheVolumeOfAFolderNotYetMade) {
  Sandbox box;
  // A name too long for the file system walks up like a missing one.
  for (const std::string& mac : {std::string("/Applications/New Product/Sub/Folder"),
                                 "/Applications/" + std::string(300, 'n') + "/Folder"}) {
    FileSystemVolume volume{FileSystemPath(box.path(mac))};
    // The sandbox root is the machine's startup volume.
    EXPECT_EQ(volume.MountPoint().AsNative(), box.root());
  }
  FileSystemVolume volume(FileSystemPath(box.path("/Applications")));
  uint64_t bytes = 0;
  EXPECT_TRUE(volume.FreeSpaceInBytes(bytes));
  EXPECT_GT(bytes, 0u);
}

// An absolute path can be walked up until something exists; a relative or empty one has no such
// end, and the constructor throws.
TEST(FileSystemVolume, RelativeAndBrokenPathsHaveNoVolume) {
  Sandbox box;
  box.writeFile("/Users/Shared/file", "x");
  for (const std::string& path : {std::string("Applications/X"), std::string(""),
                                  box.path("/Users/Shared/file/below")}) {
    try {
      // The braces are needed: with parentheses this would declare a function, no volume would be
      // built and nothing could throw.
      FileSystemVolume volume{FileSystemPath(path)};
      if (path.find("/file/below") != std::string::npos) {
        // A file in the middle walks up to the file's own volume.
        EXPECT_EQ(volume.MountPoint().AsNative(), box.root());
        // Skips the failure below, which is meant for the two paths that have to throw.
        continue;
      }
      ADD_FAILURE() << "no exception for '" << path << "'";
    } catch (const std::runtime_error& e) {
      // The message quotes the path exactly as given, so for the empty path two blanks stand side
      // by side.
      EXPECT_EQ(std::string(e.what()),
                "Unable to locate volume for path. Please verify that path " + path +
                    " is a valid path. Please ensure that if any intermediate directories "
                    "exist, they are valid directories and not files/symlinks");
    }
  }
}

TEST(FileSystemUtils, ChildrenAndDirectories) {
  Sandbox box;
  const std::string dir = box.makeDir("/Users/Shared/list");
  // The entry shows both outcomes: a failed listing keeps it, a successful one replaces the whole
  // vector, even with nothing when the folder is empty.
  std::vector<FileSystemPath> children = {FileSystemPath("/keep")};
  EXPECT_FALSE(FileSystemUtils::ChildrenForDirectory(FileSystemPath(dir + "/missing"), children));
  ASSERT_EQ(children.size(), 1u);
  EXPECT_TRUE(FileSystemUtils::ChildrenForDirectory(FileSystemPath(dir), children));
  EXPECT_TRUE(children.empty());

  box.writeFile("/Users/Shared/list/a", "a");
  // Names that merely begin with dots are real children; only "." and ".." themselves may be left
  // out.
  box.makeDir("/Users/Shared/list/..b");
  box.makeDir("/Users/Shared/list/.c");
  ASSERT_EQ(symlink("..b", (dir + "/link").c_str()), 0);
  ASSERT_TRUE(FileSystemUtils::ChildrenForDirectory(FileSystemPath(dir), children));
  std::vector<std::string> names;
  for (const auto& c : children) names.push_back(c.AsNative());
  // A directory is read in no particular order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{dir + "/..b", dir + "/.c", dir + "/a", dir + "/link"}));

  // The return value says whether the path could be examined, and isDir holds the answer. It
  // starts as true so that the false for a plain file must have been written.
  bool isDir = true;
  EXPECT_TRUE(FileSystemUtils::IsDirectory(FileSystemPath(dir + "/a"), isDir));
  EXPECT_FALSE(isDir);
  // The link points to a folder but is judged as a link, so it is not a directory.
  EXPECT_TRUE(FileSystemUtils::IsDirectory(FileSystemPath(dir + "/link"), isDir));
  EXPECT_FALSE(isDir);
  EXPECT_TRUE(FileSystemUtils::IsDirectory(FileSystemPath(dir + "/..b"), isDir));
  EXPECT_TRUE(isDir);
  EXPECT_FALSE(FileSystemUtils::IsDirectory(FileSystemPath(dir + "/none"), isDir));
}

TEST(FileSystemUtilsMac, SetModeRecursesIntoFoldersButNotThroughLinks) {
  Sandbox box;
  const std::string target = box.makeDir("/Users/Shared/outside");
  box.writeFile("/Users/Shared/outside/file", "x");
  // Modes are set explicitly because those of new files depend on the umask.
  chmod(target.c_str(), 0700);
  chmod((target + "/file").c_str(), 0600);
  const std::string top = box.makeDir("/Users/Shared/Installer");
  box.writeFile("/Users/Shared/Installer/sub/inner", "x");
  // A walk that followed this link would change files outside the tree it was given.
  ASSERT_EQ(symlink(target.c_str(), (top + "/link").c_str()), 0);

  EXPECT_TRUE(FileSystemUtilsMac::SetMode(FileSystemPath(top), 0777, true));
  EXPECT_EQ(modeOf(top), 0777u);
  EXPECT_EQ(modeOf(top + "/sub"), 0777u);
  EXPECT_EQ(modeOf(top + "/sub/inner"), 0777u);
  // The link is left alone, and so is everything it points at.
  EXPECT_EQ(modeOf(target), 0700u);
  EXPECT_EQ(modeOf(target + "/file"), 0600u);

  // A link given as the path itself: done, target untouched.
  EXPECT_TRUE(FileSystemUtilsMac::SetMode(FileSystemPath(top + "/link"), 0755, true));
  EXPECT_EQ(modeOf(target), 0700u);

  // Without recursion only the folder changes.
  EXPECT_TRUE(FileSystemUtilsMac::SetMode(FileSystemPath(top), 0755, false));
  EXPECT_EQ(modeOf(top), 0755u);
  // Still the mode from the recursive call above.
  EXPECT_EQ(modeOf(top + "/sub"), 0777u);
  EXPECT_FALSE(FileSystemUtilsMac::SetMode(FileSystemPath(top + "/missing"), 0755, true));
}

TEST(FileSystemUtilsMac, CaseSensitivityFromTheVolumeFacts) {
  Sandbox box;
  // Starts as the opposite of the expected answer. Without a facts file the volume counts as not
  // case-sensitive.
  bool sensitive = true;
  ASSERT_TRUE(FileSystemUtilsMac::IsCaseSensitive(sensitive, box.path("/Applications")));
  EXPECT_FALSE(sensitive);
  lp::Plist facts;
  lp::Plist entry;
  entry.setBool("CaseSensitive", true);
  // The facts are keyed by mount point, and /Applications lies on "/".
  facts.setDict("/", entry);
  ASSERT_TRUE(facts.save(box.path(lp::files::kVolumeFactsPlist)));
  ASSERT_TRUE(FileSystemUtilsMac::IsCaseSensitive(sensitive, box.path("/Applications")));
  EXPECT_TRUE(sensitive);
  // The facts now say true, so a value that stays false proves that the failed call wrote nothing.
  sensitive = false;
  EXPECT_FALSE(FileSystemUtilsMac::IsCaseSensitive(sensitive, box.path("/missing")));
  EXPECT_FALSE(sensitive);
}

// Keys must match exactly, including case and the underscore of "_KIVAHome". Machine-wide folders
// lie below the sandbox root, those of the user below the home folder, and several keys share one
// folder.
TEST(FolderResolver, EveryKey) {
  Sandbox box;
  const std::string home = box.home();
  struct Case {
    const char* key;
    std::string expected;  // empty: not a key
  } cases[] = {
      {"ZarvoCommon", box.path("/Library/Application Support/Zarvo")},
      {"ZarvoProgramFiles", box.path("/Applications")},
      {"Common", box.path("/Library/Application Support")},
      {"ProgramFiles", box.path("/Applications")},
      {"SharedApplicationData", box.path("/Library/Application Support")},
      {"SharedDocuments", box.path("/Users/Shared")},
      {"Utilities", box.path("/Applications/Utilities")},
      {"FontsFolder", box.path("/Library/Fonts")},
      {"Library", box.path("/Library")},
      {"LibraryPreferences", box.path("/Library/Preferences")},
      {"ScriptingAdditions", box.path("/Library/ScriptingAdditions")},
      {"InternetPlugins", box.path("/Library/Internet Plug-Ins")},
      {"ColorSyncProfiles", box.path("/Library/ColorSync/Profiles")},
      {"UserInternetPlugins", home + "/Library/Internet Plug-Ins"},
      {"UserPreferences", home + "/Library/Preferences"},
      {"UserCommon", home + "/Library/Application Support"},
      {"UserDocuments", home + "/Documents"},
      {"UserHome", home},
      {"UserDesktop", home + "/Desktop"},
      {"_KIVAHome", box.path("/Library/Application Support/Zarvo")},
      {"userhome", ""},
      {"USERHOME", ""},
      {"KIVAHome", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // An unknown key returns false and must leave this value alone.
    FileSystemPath out("/unchanged");
    EXPECT_EQ(FolderResolver::ExpandPathKey(c.key, out), !c.expected.empty()) << c.key;
    EXPECT_EQ(out.AsNative(), c.expected.empty() ? "/unchanged" : c.expected) << c.key;
  }
}

TEST(FolderResolver, AUserFolderThatCannotBeResolvedLeavesTheOutput) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user the system does not know";
  Sandbox box;
  // Runs in a child because giving up root cannot be undone and would affect the tests that
  // follow. The group is changed first; after setuid the process would no longer have the right to
  // do so. Exit code 2 means the user could not be switched, 3 that the key was resolved after
  // all, and 4 that the output changed.
  ForkedChild child([](ForkedChild&) {
    // A user without an entry in the user database has no home.
    if (setgid(54321) != 0 || setuid(54321) != 0) return 2;
    FileSystemPath out("/unchanged");
    if (FolderResolver::ExpandPathKey("UserHome", out)) return 3;
    return out.AsNative() == "/unchanged" ? 0 : 4;
  });
  EXPECT_EQ(child.join(), 0);
}

}  // namespace
