/*
 * Exercises the static helpers of zorOSUtilities on real files inside a Sandbox: UUID texts,
 * presence checks, deletion, folder creation and the private temporary folder. Paths are built
 * through the Sandbox, so the deletions stay inside its root. The last test also changes the
 * process's umask for a moment to see which mode the new folders really get.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>

#include "launcher/utilities/zorOSUtilities.h"
#include "testing/Sandbox.h"

using lumora::testing::Sandbox;

TEST(zorOSUtilities, UUIDTextsAreUpperCaseRandomAndUnbraced) {
  // The fixed 4 is the version digit of a random UUID, and the digit after the next dash is
  // limited to 8, 9, A or B by the variant bits.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    // Text left in the string must be replaced, not appended to; otherwise the pattern would not
    // match.
    std::string id = "old text";
    ASSERT_TRUE(zorOSUtilities::utilGetUUIDString(id));
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(zorOSUtilities, FilesAndFoldersUnderTheRoot) {
  Sandbox box;
  const std::string file = box.writeFile("/Users/Shared/file.txt", "x");
  const std::string tree = box.makeDir("/Users/Shared/tree/a/b");
  box.writeFile("/Users/Shared/tree/a/b/c.txt", "y");

  EXPECT_FALSE(zorOSUtilities::isFilePresent(nullptr));
  EXPECT_TRUE(zorOSUtilities::isFilePresent(file.c_str()));
  EXPECT_TRUE(zorOSUtilities::isFilePresent(tree.c_str()));
  EXPECT_FALSE(zorOSUtilities::isFilePresent((file + ".missing").c_str()));

  std::string temp;
  EXPECT_TRUE(zorOSUtilities::utilGetTempPath(temp));
  EXPECT_EQ(temp, box.path("/tmp") + "/");

  std::string zor;
  EXPECT_TRUE(zorOSUtilities::utilGetZorQVNPath(zor));
  EXPECT_EQ(zor, box.path("/Applications/Utilities/Zarvo Application Manager"));

  struct Case {
    std::string path;
    bool result;
    int code;  // after starting from 1
    bool gone;
  };
  // The code starts at 1, so an unchanged 1 shows that a successful deletion does not write it;
  // only the empty path stores -80. The tree still holds a file at that point, which makes its row
  // a recursive removal. An empty path counts as gone because access fails on it.
  const Case cases[] = {
      {"", true, -80, true},
      {file, true, 1, true},
      {box.path("/Users/Shared/tree"), true, 1, true},
      {box.path("/Users/Shared/never-there"), true, 1, true},
  };
  for (const Case& c : cases) {
    int code = 1;
    EXPECT_EQ(zorOSUtilities::utilDeleteFile(c.path, code, false), c.result) << c.path;
    EXPECT_EQ(code, c.code) << c.path;
    EXPECT_EQ(access(c.path.c_str(), F_OK) != 0, c.gone) << c.path;
  }

  const std::string made = box.path("/Users/Shared/new/deep/folder");
  EXPECT_TRUE(zorOSUtilities::utilCreateDirectoryPath(made));
  EXPECT_TRUE(zorOSUtilities::isFilePresent(made.c_str()));
  EXPECT_FALSE(zorOSUtilities::utilCreateDirectoryPath(""));

  void* pool = zorOSUtilities::utilGetPool();
  EXPECT_NE(pool, nullptr);
  zorOSUtilities::utilReleasePool(pool);
}

TEST(zorOSUtilities, TheRunsTemporaryFolderIsNewAndPrivate) {
  Sandbox box;
  // With a umask of 0 nothing is masked off, so the 0700 found below has to come from the code and
  // not from the environment.
  const mode_t old = umask(0);
  std::string first, second;
  ASSERT_TRUE(zorOSUtilities::utilCreateAndGetTempFolderPath(first));
  ASSERT_TRUE(zorOSUtilities::utilCreateAndGetTempFolderPath(second));
  umask(old);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.compare(0, box.path("/tmp/").size(), box.path("/tmp/")), 0) << first;
  struct stat st {};
  // lstat looks at the name itself, so a link to a folder would not pass as a folder.
  ASSERT_EQ(lstat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());

  // A name somebody placed first, as a folder or as a link, is refused.
  const std::string folder = box.makeDir("/tmp/placed");
  const std::string link = box.path("/tmp/link");
  ASSERT_EQ(symlink(box.makeDir("/Users/Shared/elsewhere").c_str(), link.c_str()), 0);
  const std::string dangling = box.path("/tmp/dangling");
  // The target does not exist, so a creation that followed the link would make it; the check after
  // the loop shows that it did not.
  ASSERT_EQ(symlink(box.path("/Users/Shared/nothing").c_str(), dangling.c_str()), 0);
  for (const std::string& path : {folder, link, dangling})
    EXPECT_FALSE(zorOSUtilities::createPrivateFolder(path)) << path;
  EXPECT_FALSE(zorOSUtilities::isFilePresent(box.path("/Users/Shared/nothing").c_str()));
  EXPECT_TRUE(zorOSUtilities::createPrivateFolder(box.path("/tmp/fresh")));
}
