/*
 * Checks isImmutable on real sandbox items: unflagged and missing ones first, then, where
 * privileges and the file system allow it, a folder whose flag is switched on and off through
 * chattr.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/fileflags/FileFlags.h"
#include "platform/task/Task.h"
#include "testing/Sandbox.h"

namespace ff = lumora::platform::fileflags;
using lumora::testing::Sandbox;

namespace {

// True only when the program ran and reported status 0, so a file system that refuses the flag
// leads to a skip.
bool chattr(const std::string& flag, const std::string& path) {
  std::string out;
  int status = -1;
  return lumora::platform::Task::run("/usr/bin/chattr", {flag, path},
                                     lumora::platform::Task::Output::kOutputAndError, out,
                                     status) &&
         status == 0;
}

}  // namespace

TEST(Immutable, PlainItemsAndMissingOnes) {
  Sandbox box;
  const std::string folder = box.makeDir("/Users/Shared/Folder");
  const std::string file = box.writeFile("/Users/Shared/file", "x");
  for (const std::string& path : {folder, file}) {
    // Starts as the opposite of the expected answer, so a call that stores nothing fails the
    // check.
    bool immutable = true;
    EXPECT_TRUE(ff::isImmutable(path, immutable)) << path;
    EXPECT_FALSE(immutable) << path;
  }
  bool immutable = true;
  EXPECT_FALSE(ff::isImmutable(box.path("/Users/Shared/missing"), immutable));
  EXPECT_TRUE(immutable);

  // Setting the flag needs root and a file system with inode flags.
  if (geteuid() != 0 || !chattr("+i", folder)) GTEST_SKIP() << "cannot set the immutable flag here";
  EXPECT_TRUE(ff::isImmutable(folder, immutable));
  EXPECT_TRUE(immutable);
  // An immutable folder cannot be removed, even by root.
  EXPECT_TRUE(chattr("-i", folder));
  EXPECT_TRUE(ff::isImmutable(folder, immutable));
  EXPECT_FALSE(immutable);
}
