/*
 * Exercises folder listing, file changes, path arithmetic, base folders and folder locks against
 * real files, with no mocked file system. The fixture gives each test its own sandbox folder and
 * clears the static root override before and after it. Expected failures are checked twice: by the
 * returned value and by the log text, which an InstalledLogger collects from the moment it is
 * created. The last test forks a child process, because what happens to a lock when its holder
 * dies can't be seen from one process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "platform/root/SystemRoot.h"
#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"

namespace meridot {
namespace {

using lumora::testing::ForkedChild;
using lumora::testing::Sandbox;
using testing::InstalledLogger;

class FilesystemTest : public ::testing::Test {
 protected:
  // The root override is static and so outlives a test. Clearing it here and again in TearDown
  // keeps a test that sets it, even one that stops at a failed ASSERT, from redirecting the base
  // folders of the next.
  void SetUp() override {
    dir = Path(sandbox.makeDir("/tmp/fs"));
    Filesystem::_g_rootPath = Path();
  }
  void TearDown() override { Filesystem::_g_rootPath = Path(); }
  // The temporary stream closes at the end of its statement, so the bytes are written before the
  // path is returned. Folders within the name must already exist, since ofstream doesn't create
  // them and a failed write goes unreported here.
  Path file(const std::string& name, const std::string& content = "x") {
    std::ofstream((dir / name).toString()) << content;
    return dir / name;
  }
  // The name is stored before the limit is checked, so stopAfter = 1 yields one name and then the
  // callback returns false. The result of listDirectory goes to ok, if given.
  std::vector<std::string> list(const Path& folder, size_t stopAfter = 1000, bool* ok = nullptr) {
    std::vector<std::string> names;
    bool result = Filesystem::listDirectory(folder, [&](const std::string& name) {
      names.push_back(name);
      return names.size() < stopAfter;
    });
    if (ok) *ok = result;
    return names;
  }
  Sandbox sandbox;
  Path dir;
};

TEST_F(FilesystemTest, ListingSkipsHiddenEntriesAndStopsWhenAsked) {
  InstalledLogger installed;
  bool ok = false;
  // A missing folder counts as an empty one: no names, and still success. Listing a plain file,
  // further down, is the failing case.
  EXPECT_TRUE(list(dir / "missing", 1000, &ok).empty());
  EXPECT_TRUE(ok);
  file(".hidden");
  EXPECT_TRUE(list(dir, 1000, &ok).empty());
  EXPECT_TRUE(ok);
  file("a");
  file("b");
  EXPECT_EQ(list(dir).size(), 2u);
  EXPECT_EQ(list(dir, 1, &ok).size(), 1u);
  EXPECT_TRUE(ok);
  // Two names from the full listing plus one from the stopped listing make 3. The hidden entry
  // adds no line.
  EXPECT_EQ(installed.log->count("found child: name="), 3u);
  // The path exists but is no folder, so opening it fails with errno 20, which is ENOTDIR on
  // Linux.
  list(file("plain"), 1000, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(installed.log->count("cannot open folder: errno=20 path="), 1u);
}

TEST_F(FilesystemTest, ChangesGiveTheirResultsAndTexts) {
  InstalledLogger installed;
  Path full = dir / "full";
  ASSERT_TRUE(Filesystem::makeDirectories(full / "deep"));
  file("full/deep/f");
  Path f = file("f", "12345");
  // The rows run in order on the same files, so they can't be reordered freely. The resize rows
  // take f from 5 bytes to 2 and then to 10, and the second removeAll needs the first to have
  // deleted the tree.
  struct Case {
    const char* what;
    std::function<bool()> run;
    bool result;
    const char* logged;  // nullptr: nothing logged
  } cases[] = {
      {"makeDirectories of an existing folder", [&] { return Filesystem::makeDirectories(full); },
       false, nullptr},
      {"remove of a missing file", [&] { return Filesystem::remove(dir / "none"); }, true, nullptr},
      {"remove of a non-empty folder", [&] { return Filesystem::remove(full); }, false,
       " failed with error: "},
      {"resizeFile of a folder", [&] { return Filesystem::resizeFile(full, 3); }, false,
       "source for resizeFile should exist and should be a file"},
      {"resizeFile of a missing path", [&] { return Filesystem::resizeFile(dir / "none", 3); },
       false, "source for resizeFile should exist and should be a file"},
      {"resizeFile shrinks", [&] { return Filesystem::resizeFile(f, 2); }, true, nullptr},
      {"resizeFile grows", [&] { return Filesystem::resizeFile(f, 10); }, true, nullptr},
      {"removeAll of a tree", [&] { return Filesystem::removeAll(full); }, true, nullptr},
      {"removeAll of nothing", [&] { return Filesystem::removeAll(full); }, true, nullptr},
  };
  for (const auto& c : cases) {
    // Without this, lines logged by earlier rows would be counted for the current one.
    installed.log->clear();
    EXPECT_EQ(c.run(), c.result) << c.what;
    auto lines = installed.log->bodies();
    if (c.logged) {
      // Stops the test on a wrong count, since lines[0] is read next.
      ASSERT_EQ(lines.size(), 1u) << c.what;
      EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << c.what << ": " << (lines.empty() ? "" : lines[0]);
    }
  }
  EXPECT_EQ(f.getFileSize(), 10u);
  std::ifstream in(f.toString(), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // Shrinking "12345" to 2 bytes loses "345" for good: growing to 10 then adds 8 zero bytes after
  // "12".
  EXPECT_EQ(content, std::string("12") + std::string(8, '\0'));
  EXPECT_FALSE(full.exists());
}

TEST_F(FilesystemTest, SizesTimesAndStatusesHaveNeutralFailures) {
  InstalledLogger installed;
  Path f = file("f", "abc");
  EXPECT_EQ(f.getFileSize(), 3u);
  EXPECT_GT(f.getModTime(), 0);
  EXPECT_TRUE(f.exists());
  EXPECT_TRUE(f.isRegularFile());
  EXPECT_FALSE(f.isDirectory());
  // A folder has no file size here, so the result is UINT64_MAX. Check for that value before
  // adding sizes, as adding 1 to it wraps to 0.
  EXPECT_EQ(dir.getFileSize(), UINT64_MAX);
  EXPECT_EQ(installed.log->count("file_size threw exception: "), 1u);
  // For a missing file the time is 0, and the failure shows up in the log, not as an exception to
  // the caller.
  EXPECT_EQ((dir / "none").getModTime(), 0);
  EXPECT_EQ(installed.log->count("last_write_time threw exception: "), 1u);
  EXPECT_FALSE((dir / "none").exists());
}

TEST_F(FilesystemTest, PathComponentsAndComparison) {
  Path p("/a/b");
  EXPECT_EQ((p / "c.log").toString(), "/a/b/c.log");
  EXPECT_EQ((p + "-1").toString(), "/a/b-1");
  EXPECT_EQ((p / "c.log").getFilename(), "c.log");
  EXPECT_EQ(p.getParentPath().toString(), "/a");
  // Repeated slashes don't make paths differ.
  EXPECT_TRUE(Path("/a/b") == Path("/a//b"));
  EXPECT_FALSE(Path("/a/b") == Path("/a/c"));
  Path moved(std::move(p));
  // A path that was moved from can be assigned again, and doing so leaves the move's target
  // unchanged.
  p = Path("/x");
  EXPECT_EQ(moved.toString(), "/a/b");
  EXPECT_EQ(p.toString(), "/x");
}

TEST_F(FilesystemTest, BaseFoldersFollowTheRootOverrideElseTheUsersLibrary) {
  const std::string home = lumora::platform::userHome(lumora::testing::currentUserName());
  EXPECT_EQ(Filesystem::getDataPath(true).toString(),
            home + "/Library/Application Support/com.zarvo.meridot");
  EXPECT_EQ(Filesystem::getLogPath(false).toString(),
            home + "/Library/Logs/Zarvo/com.zarvo.meridot");
  // The flag asks for the folder to be created. The call with true has made sure of this one, so
  // false finds it; under the override below, false leaves the log folder absent until true is
  // passed.
  EXPECT_TRUE(Filesystem::getDataPath(false).isDirectory());
  // The override replaces the whole Library part of both paths, while the log path keeps its extra
  // middle folder.
  Filesystem::_g_rootPath = dir;
  EXPECT_EQ(Filesystem::getDataPath(false), dir / "com.zarvo.meridot");
  EXPECT_EQ(Filesystem::getLogPath(false), dir / "Zarvo" / "com.zarvo.meridot");
  EXPECT_FALSE(Filesystem::getLogPath(false).exists());
  EXPECT_TRUE(Filesystem::getLogPath(true).isDirectory());
}

TEST_F(FilesystemTest, SecondLockOnAFolderIsBusyAndMissingPathsAreNeither) {
  InstalledLogger installed;
  LockedPath first(dir);
  EXPECT_TRUE(first.isLocked());
  EXPECT_FALSE(first.isBusy());
  // The second lock conflicts although the same process holds the first. A lock owned per process,
  // such as an fcntl record lock, would be granted here.
  LockedPath second(dir);
  EXPECT_FALSE(second.isLocked());
  EXPECT_TRUE(second.isBusy());
  // Busy only for the would-block error (EWOULDBLOCK, 11 on Linux).
  EXPECT_EQ(installed.log->count("cannot lock: errno=11 path=" + dir.toString()), 1u);
  // Neither locked nor busy means that locking failed for another reason than a holder, so callers
  // have to test both flags.
  LockedPath missing(dir / "none");
  EXPECT_FALSE(missing.isLocked());
  EXPECT_FALSE(missing.isBusy());
  // Moving hands the lock over: the source reports unlocked, and the folder stays locked through
  // the target.
  LockedPath taken(std::move(first));
  EXPECT_TRUE(taken.isLocked());
  EXPECT_FALSE(first.isLocked());
}

TEST_F(FilesystemTest, LockIsHeldAcrossProcessesAndFreedWhenItsHolderDies) {
  ForkedChild child([&](ForkedChild& self) {
    LockedPath held(dir);
    self.tell(held.isLocked() ? 'L' : 'N');
    // Blocks so that held stays in scope, and the folder locked, while the parent makes its
    // attempt.
    self.hear();  // until killed
    return 0;
  });
  // Waiting for 'L' orders the two processes: the parent tries only after the child has the lock.
  ASSERT_EQ(child.expect(), 'L');
  {
    LockedPath mine(dir);
    EXPECT_FALSE(mine.isLocked());
    EXPECT_TRUE(mine.isBusy());
  }
  // SIGKILL gives the child no chance to run destructors, so it is the system that frees the lock
  // as it closes the dead process's files. The attempt below relies on the child being gone once
  // kill returns.
  child.kill(SIGKILL);
  LockedPath after(dir);
  EXPECT_TRUE(after.isLocked());
}

}  // namespace
}  // namespace meridot
