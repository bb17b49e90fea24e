/*
 * Saves a volume facts plist in a sandbox, then asks for file system information on and off the
 * recorded volume: removability and type must follow the plist, while writability follows the real
 * mount. Both query functions must also fail for a path that does not exist.
 */
#include "platform/volumes/FileSystemInfo.h"

#include <gtest/gtest.h>

#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "testing/Sandbox.h"

namespace lp = lumora::platform;
using lumora::testing::Sandbox;

TEST(FileSystemInfo, RemovableFromTheFactsWritableFromTheMount) {
  Sandbox box;
  box.makeDir("/Volumes/Stick/Folder");
  lp::Plist entry;
  entry.setBool("Removable", true);
  entry.setString("FileSystemType", "msdos");
  lp::Plist facts;
  facts.setDict("/Volumes/Stick", entry);
  ASSERT_TRUE(facts.save(box.path(lp::files::kVolumeFactsPlist)));

  // A null type skips the type check, because the plist records no type for the startup volume.
  struct Case {
    const char* path;
    bool removable;
    const char* type;
  } cases[] = {{"/Applications", false, nullptr}, {"/Volumes/Stick/Folder", true, "msdos"}};
  for (const Case& c : cases) {
    lp::WorkspaceFileSystemInfo info;
    ASSERT_TRUE(lp::workspaceFileSystemInfo(box.path(c.path), info)) << c.path;
    EXPECT_EQ(info.removable, c.removable) << c.path;
    EXPECT_EQ(info.unmountable, c.removable) << c.path;
    EXPECT_TRUE(info.writable) << c.path;
    if (c.type) {
      EXPECT_EQ(info.type, c.type);
    }
    // Starts as the opposite of the expected answer, so a call that returns true without setting
    // it is caught.
    bool readOnly = true;
    EXPECT_TRUE(lp::volumeIsReadOnly(box.path(c.path), readOnly));
    EXPECT_FALSE(readOnly);
  }
  lp::WorkspaceFileSystemInfo info;
  EXPECT_FALSE(lp::workspaceFileSystemInfo(box.path("/missing"), info));
  bool readOnly = false;
  EXPECT_FALSE(lp::volumeIsReadOnly(box.path("/missing"), readOnly));
}
