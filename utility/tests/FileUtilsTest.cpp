#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"

using KIVAUtils::FileUtils;
using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;
namespace fs = std::filesystem;

namespace {

struct stat statOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

}  // namespace

TEST(CreateDirectory, CreatesMissingParentsAndAcceptsExistingFolders) {
  Sandbox sb;
  const std::string dir = sb.path("/Library/Logs/Lumora/ZQZ");
  EXPECT_TRUE(FileUtils::CreateDirectoryAtPath(dir, false));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(FileUtils::CreateDirectoryAtPath(dir, false));
  sb.writeFile("/Library/Logs/file", "x");
  RecordingLogger log;
  EXPECT_FALSE(FileUtils::CreateDirectoryAtPathEx(sb.path("/Library/Logs/file/sub"), &log));
  EXPECT_TRUE(log.contains("Failed to create directory at path ex " +
                           sb.path("/Library/Logs/file/sub") + " "));
}

TEST(CreateDirectory, WithPermissionsInheritsTheAncestorsOwnerAndMode0775) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand folders to another owner";
  Sandbox sb;
  const std::string base = sb.makeDir("/Users/Shared/Base");
  ASSERT_EQ(chown(base.c_str(), 65534, 65534), 0);
  RecordingLogger log;
  const std::string dir = base + "/a/b";
  ASSERT_TRUE(FileUtils::CreateDirectoryAtPathEx(dir, &log, true));
  for (const std::string& d : {base + "/a", dir}) {
    EXPECT_EQ(statOf(d).st_uid, 65534u) << d;
    EXPECT_EQ(statOf(d).st_gid, 65534u) << d;
    EXPECT_EQ(statOf(d).st_mode & 07777, 0775u) << d;
  }
  EXPECT_TRUE(log.contains(" shouldSetPermission is true, parent folder found  =  " + base + " "));
  EXPECT_TRUE(log.contains("shouldSetPermission is true,owner =65534,group =65534"));
}

TEST(CreateDirectory, WellKnownFolderIsResolvedAndCreated) {
  Sandbox sb;
  std::string path;
  ASSERT_TRUE(FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_LAUNCH_AGENTS, path, false));
  EXPECT_TRUE(fs::is_directory(sb.path("/Library/LaunchAgents")));
  ASSERT_TRUE(FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_VONAPP, path, false));
  EXPECT_EQ(path, sb.path("/Library/Application Support/Zarvo/KIVA/VonApp"));
  EXPECT_TRUE(fs::is_directory(path));
  std::string untouched = "keep";
  EXPECT_FALSE(FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_NO_FOLDER_1, untouched));
}
