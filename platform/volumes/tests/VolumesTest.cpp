/*
 * Exercises the volume queries against a sandbox that plays the system root, from a root with no
 * recorded facts to one whose facts come from the plist. Recording and forgetting change that
 * plist, and the queries that follow must show the change at once, since the mount point reported
 * for a path depends on it. The last test makes real Linux mounts instead, and therefore needs
 * root and a private mount namespace.
 */
#include "platform/volumes/Volumes.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "testing/Sandbox.h"

namespace lp = lumora::platform;
using lumora::testing::Sandbox;

// With no facts recorded the defaults must come through, and the mount point is the system root
// itself rather than whichever Linux mount holds the sandbox.
TEST(Volumes, SandboxRootIsAStockStartupVolume) {
  Sandbox box;
  box.writeFile("/Users/Shared/a.txt", "x");
  lp::FileSystemStats stats;
  ASSERT_TRUE(lp::fileSystemStats(box.path("/Users/Shared/a.txt"), stats));
  EXPECT_EQ(stats.mountedOn, box.root());
  EXPECT_FALSE(stats.mountedFrom.empty());

  lp::VolumeFacts facts;
  ASSERT_TRUE(lp::volumeFactsOfPath(box.path("/Users/Shared"), facts));
  EXPECT_EQ(facts.name, "Macintosh HD");
  EXPECT_FALSE(facts.caseSensitive);
  EXPECT_TRUE(facts.solidState);
  EXPECT_FALSE(facts.removable);
}

TEST(Volumes, MissingPathFailsWithErrno) {
  Sandbox box;
  lp::FileSystemStats stats;
  // Cleared first, so an ENOENT left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_FALSE(lp::fileSystemStats(box.path("/no/such/file"), stats));
  EXPECT_EQ(errno, ENOENT);
  lp::VolumeFacts facts;
  EXPECT_FALSE(lp::volumeFactsOfPath(box.path("/no/such/file"), facts));
}

TEST(Volumes, FactsPlistOverridesTheStartupVolume) {
  Sandbox box;
  lp::Plist root;
  root.setString("VolumeName", "Data");
  root.setBool("CaseSensitive", true);
  root.setBool("SolidState", false);
  root.setString("MountedFrom", "server:/export");
  root.setString("FileSystemType", "nfs");
  lp::Plist facts;
  facts.setDict("/", root);
  // Saved straight to the file rather than through recordStartupVolume, so the key names and the
  // reading of them are tested by themselves.
  ASSERT_TRUE(facts.save(box.path(lp::files::kVolumeFactsPlist)));

  lp::FileSystemStats stats;
  ASSERT_TRUE(lp::fileSystemStats(box.path("/Applications"), stats));
  EXPECT_EQ(stats.mountedOn, box.root());
  EXPECT_EQ(stats.mountedFrom, "server:/export");
  EXPECT_EQ(stats.typeName, "nfs");
  lp::VolumeFacts v;
  ASSERT_TRUE(lp::volumeFactsOfPath(box.path("/Applications"), v));
  EXPECT_EQ(v.name, "Data");
  EXPECT_TRUE(v.caseSensitive);
  EXPECT_FALSE(v.solidState);
}

TEST(Volumes, RecordedVolumeIsItsOwnMountUntilForgotten) {
  Sandbox box;
  // The file has to exist, because fileSystemStats answers for existing paths only.
  box.writeFile("/Volumes/Lumora Installer/Install.app/x", "x");
  lp::VolumeFacts image;
  image.name = "Lumora Installer";
  image.removable = true;
  image.imagePath = box.path("/Users/Shared/Installer.dmg");
  image.deviceEntry = "/dev/disk4s1";
  const std::string mount = box.path("/Volumes/Lumora Installer");
  ASSERT_TRUE(lp::recordVolume(mount, image));

  lp::FileSystemStats stats;
  ASSERT_TRUE(lp::fileSystemStats(mount + "/Install.app/x", stats));
  EXPECT_EQ(stats.mountedOn, mount);
  // VolumeFacts has no mounted-from field: the device entry takes that part, and the type is
  // recordVolume's default argument.
  EXPECT_EQ(stats.mountedFrom, "/dev/disk4s1");
  EXPECT_EQ(stats.typeName, "hfs");
  // A sibling folder whose name merely begins the same is not on the volume.
  box.makeDir("/Volumes/Lumora Installer 2");
  ASSERT_TRUE(lp::fileSystemStats(box.path("/Volumes/Lumora Installer 2"), stats));
  EXPECT_EQ(stats.mountedOn, box.root());

  auto volumes = lp::mountedVolumes();
  // A lower bound, since Linux mounts below the root would be listed as well.
  ASSERT_GE(volumes.size(), 2u);
  EXPECT_EQ(volumes.front().mountPoint, box.root());
  bool found = false;
  for (const auto& v : volumes)
    if (v.mountPoint == mount) {
      found = true;
      EXPECT_TRUE(v.facts.removable);
      EXPECT_EQ(v.facts.imagePath, image.imagePath);
      EXPECT_EQ(v.facts.name, "Lumora Installer");
    }
  EXPECT_TRUE(found);

  EXPECT_TRUE(lp::forgetVolume(mount));
  // Forgetting a second time fails because nothing is recorded there any more; the folder stays on
  // disk and counts as part of the root volume again.
  EXPECT_FALSE(lp::forgetVolume(mount));
  ASSERT_TRUE(lp::fileSystemStats(mount, stats));
  EXPECT_EQ(stats.mountedOn, box.root());
}

// The root is refused as well as a path outside it: its facts change through recordStartupVolume
// alone.
TEST(Volumes, OnlyPathsBelowTheRootCanBeRecorded) {
  Sandbox box;
  lp::VolumeFacts v;
  EXPECT_FALSE(lp::recordVolume("/elsewhere", v));
  EXPECT_FALSE(lp::recordVolume(box.root(), v));
}

TEST(Volumes, TheStartupVolumesFactsCanBeReplaced) {
  Sandbox box;
  lp::VolumeFacts sensitive;
  sensitive.name = "Macintosh HD";
  sensitive.caseSensitive = true;
  ASSERT_TRUE(lp::recordStartupVolume(sensitive));
  lp::VolumeFacts facts;
  ASSERT_TRUE(lp::volumeFactsOfPath(box.path("/Users"), facts));
  EXPECT_TRUE(facts.caseSensitive);
  EXPECT_EQ(lp::mountedVolumes().size(), 1u);  // still the one startup volume
  EXPECT_FALSE(lp::forgetVolume(box.root()));
}

// Each case runs in a process of its own, so the mount namespace it makes
// private ends with it.
TEST(Volumes, MountDeviceIsReadByDeviceNumberAndUnescaped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount file systems";
  // A new namespace starts with the propagation of the old one, so the whole tree is made private
  // first; otherwise mounts made here could spread to the machine's own namespace.
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
  Sandbox box;
  // tmpfs takes any text as its source. The kernel writes blank, tab and backslash in mountinfo as
  // octal escapes, for example \040 for the blank, so these names come back intact only when they
  // are unescaped.
  struct Case {
    const char* source;
    const char* mountPoint;
  } cases[] = {
      {"/dev/disk with blank", "/Volumes/With Blank"},
      {"tab\tand\\back", "/Volumes/Plain"},
  };
  for (const Case& c : cases) {
    const std::string at = box.path(c.mountPoint);
    std::filesystem::create_directories(at);
    ASSERT_EQ(mount(c.source, at.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    // Written after the mount, so the file lies on the new tmpfs; written earlier it would be
    // hidden beneath it.
    box.writeFile(std::string(c.mountPoint) + "/file", "x");
    std::string device;
    ASSERT_TRUE(lp::mountDeviceOf(at + "/file", device)) << c.mountPoint;
    EXPECT_EQ(device, c.source);
  }
  // A bind of the same file system names its source too, wherever it is seen.
  const std::string bind = box.path("/Volumes/Bound");
  std::filesystem::create_directories(bind);
  // The bind shares the device number of the second tmpfs, so the file written there is visible
  // here and leads to the same source.
  ASSERT_EQ(mount(box.path("/Volumes/Plain").c_str(), bind.c_str(), nullptr, MS_BIND, nullptr), 0);
  std::string device;
  ASSERT_TRUE(lp::mountDeviceOf(bind + "/file", device));
  EXPECT_EQ(device, "tab\tand\\back");
  errno = 0;
  EXPECT_FALSE(lp::mountDeviceOf(box.path("/no/such"), device));
  EXPECT_EQ(errno, ENOENT);
}
