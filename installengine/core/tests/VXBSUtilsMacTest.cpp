/*
 * These tests run the Mac helper functions against a Sandbox, whose path() turns a Mac path into
 * one below a private root on this machine. Volume properties come from a facts file that
 * recordVolume() writes, or from real mounts where the process may make them. Dialogs go to a
 * headless back end that is fed answers beforehand and asked afterwards what was shown. Functions
 * that depend on where the running app lies are exercised by copying a probe program into a bundle
 * and starting it as a process of its own. Log output is caught through a global function pointer,
 * which the fixture sets and clears around each test.
 */
#include "installengine/core/VXBSUtilsMac.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "installengine/log/EngineLog.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"
#include "platform/task/Task.h"
#include "platform/users/Users.h"
#include "platform/volumes/Volumes.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"

namespace fs = boost::filesystem;
namespace lp = lumora::platform;
namespace headless = lumora::platform::dialogs::headless;
using lumora::testing::Sandbox;

namespace {

// The lines live in a static because the log hook is a plain function pointer and cannot carry
// state of its own. SetUp empties the list, so each fixture test sees only its own output.
std::vector<std::string>& logLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Stores a line as level, component and text with single blanks between them, for example "20
// VXBSUtilsMac Self Path ...". Text beyond 4095 characters is cut off by vsnprintf.
void captureLog(int32_t level, const char*, const char* component, const char*, const char*,
                const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  logLines().push_back(std::to_string(level) + " " + component + " " + buffer);
}

// Compares whole lines, so a trailing blank in the expected text counts.
bool logged(const std::string& line) {
  for (const std::string& l : logLines())
    if (l == line) return true;
  return false;
}

// Records `mac` (a folder under the root) as a volume of its own with these facts.
void recordVolume(Sandbox& box, const std::string& mac, const std::string& key,
                  bool value, const std::string& type = "", const std::string& from = "") {
  const std::string file = box.path(lp::files::kVolumeFactsPlist);
  // Existing facts are loaded first and the new entry is added to them, so several calls in one
  // test build up a set of volumes. Without a readable file the set starts empty.
  auto facts = lp::Plist::load(file);
  lp::Plist all = facts ? *facts : lp::Plist();
  lp::Plist entry;
  // Empty arguments are left out of the entry, so a volume can be recorded with no special
  // property at all, as /Volumes/Plain is.
  if (!key.empty()) entry.setBool(key, value);
  if (!type.empty()) entry.setString("FileSystemType", type);
  if (!from.empty()) entry.setString("MountedFrom", from);
  all.setDict(mac, entry);
  ASSERT_TRUE(all.save(file));
}

struct RuleCase {
  std::string path;   // a path on this machine
  bool installable;
  const char* number;  // the error number afterwards
};

void checkRules(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    // The marker shows that a folder which passes leaves the caller's error number untouched.
    std::string number = "unchanged";
    EXPECT_EQ(checkIfFolderInstallable(c.path, number), c.installable) << c.path;
    EXPECT_EQ(number, c.number) << c.path;
  }
}

class VXBSUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    logLines().clear();
    kLogMessageFnPtr = captureLog;
  }
  // Clears the hook so that later code does not log into this test's list.
  void TearDown() override { kLogMessageFnPtr = nullptr; }
  Sandbox box;
};

TEST_F(VXBSUtils, FolderRulesWithoutMounts) {
  const std::string home = box.home();
  box.makeDir("/Applications/Target");
  box.makeDir("/Applications/Product.app");
  box.writeFile("/Applications/file", "x");
  box.makeDir("/Volumes/Share/Folder");
  recordVolume(box, "/Volumes/Share", "", false, "smbfs", "//server/share");
  box.makeDir("/Volumes/Nfs/Folder");
  recordVolume(box, "/Volumes/Nfs", "", false, "nfs", "server:/export");
  box.makeDir("/Volumes/Stick/Folder");
  recordVolume(box, "/Volumes/Stick", "Removable", true);
  fs::create_directories(home + "/Stick/Folder");
  // The facts are keyed by Mac path, so a home folder given as a path on this machine has to be
  // translated back first.
  recordVolume(box, lp::macPathOf(home + "/Stick"), "Removable", true);
  box.makeDir("/Volumes/Sensitive/Folder");
  recordVolume(box, "/Volumes/Sensitive", "CaseSensitive", true);
  box.makeDir("/Volumes/Plain/Folder");
  recordVolume(box, "/Volumes/Plain", "", false);

  // An empty path passes. A missing folder, a plain file and an .app bundle all give 7, both
  // network file systems 4, a removable volume outside the home 3 and a case-sensitive one 5. The
  // top of a volume gives 1 even if a folder inside it is accepted, as the two Plain rows show.
  checkRules({
      {box.path("/Applications/Target"), true, "unchanged"},
      {"", true, "unchanged"},
      {box.path("/Applications/Missing"), false, "7"},
      {box.path("/Applications/file"), false, "7"},
      {box.path("/Applications/Product.app"), false, "7"},
      {box.path("/Volumes/Share/Folder"), false, "4"},
      {box.path("/Volumes/Nfs/Folder"), false, "4"},
      {box.path("/Volumes/Stick/Folder"), false, "3"},
      {home + "/Stick/Folder", true, "unchanged"},  // removable, but in the home
      {box.path("/Volumes/Sensitive/Folder"), false, "5"},
      {box.path("/Volumes/Plain/Folder"), true, "unchanged"},
      {box.path("/Volumes/Plain"), false, "1"},
      {box.root(), false, "1"},
  });
}

// Real mounts below a sandbox, in a mount namespace of this test process
// only, so nothing is left mounted on the machine whatever happens.
class RealMounts : public ::testing::Test {
 protected:
  // The sandbox is created only once the private namespace stands. A skip in SetUp still runs
  // TearDown, which then finds no mounts and an empty pointer. Marking the whole tree private
  // keeps mounts made here from propagating back to the namespace the process came from.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount file systems";
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    box = std::make_unique<Sandbox>();
  }
  void TearDown() override {
    // Unmounts in reverse order, so that a mount lying inside another goes first, and detaches
    // even if something still holds it open. This comes before the sandbox is released, because
    // the mount points lie inside it.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    box.reset();
  }

  std::string tmpfs(const std::string& at) {
    fs::create_directories(at);
    EXPECT_EQ(mount("tmpfs", at.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    mounts.push_back(at);
    return at;
  }
  std::string readOnlyBind(const std::string& from, const std::string& at) {
    // The folder is made in the source before the bind, since nothing can be created through the
    // mount once it is read-only.
    fs::create_directories(from + "/Folder");
    fs::create_directories(at);
    EXPECT_EQ(mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0);
    mounts.push_back(at);
    // A read-only bind takes two calls: Linux ignores the read-only flag on the first bind, so it
    // has to be set by a remount.
    EXPECT_EQ(mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    return at;
  }
  // True only if the program could be run and ended with status 0; its output is dropped.
  bool run(const std::string& program, const std::vector<std::string>& args) {
    std::string out;
    int status = -1;
    return lp::Task::run(program, args, lp::Task::Output::kOutputAndError, out, status) &&
           status == 0;
  }
  std::string ext4(const std::string& image, const std::string& at) {
    {
      // The inner block closes the stream, so the empty file exists on disk before it is resized.
      std::ofstream file(image);
    }
    // 8 << 20 is 8388608 bytes, or 8 MiB. The -F option below makes mkfs accept a plain file where
    // it expects a block device.
    fs::resize_file(image, 8 << 20);
    fs::create_directories(at);
    EXPECT_TRUE(run("/usr/sbin/mkfs.ext4", {"-q", "-F", image}));
    EXPECT_TRUE(run("/usr/bin/mount", {"-o", "loop", image, at}));
    mounts.push_back(at);
    return at;
  }

  std::unique_ptr<Sandbox> box;
  std::vector<std::string> mounts;
};

TEST_F(RealMounts, FolderRules) {
  if (!run("/usr/sbin/mkfs.ext4", {"-V"})) GTEST_SKIP() << "mkfs.ext4 is missing";
  const std::string shared = box->path("/Users/Shared");
  const std::string home = box->home();
  tmpfs(shared + "/tmpfs");
  fs::create_directories(shared + "/tmpfs/Folder");
  readOnlyBind(shared + "/rosrc", shared + "/ro");
  readOnlyBind(home + "/rosrc", home + "/ro");
  ext4(shared + "/disk.img", shared + "/ext4");
  fs::create_directories(shared + "/ext4/Folder");
  fs::create_directories(shared + "/ext4/Locked");
  // The tests run as root, which ordinary permission bits do not stop from writing. The immutable
  // flag does, so this folder is refused although its volume is writable.
  ASSERT_TRUE(run("/usr/bin/chattr", {"+i", shared + "/ext4/Locked"}));
  // Volume facts over real mounts: a case-sensitive and a removable one.
  tmpfs(shared + "/sensitive");
  fs::create_directories(shared + "/sensitive/Folder");
  recordVolume(*box, "/Users/Shared/sensitive", "CaseSensitive", true);
  tmpfs(shared + "/usb");
  fs::create_directories(shared + "/usb/Folder");
  recordVolume(*box, "/Users/Shared/usb", "Removable", true);
  tmpfs(home + "/usb");
  fs::create_directories(home + "/usb/Folder");
  recordVolume(*box, lp::macPathOf(home + "/usb"), "Removable", true);

  // Not being writable has two numbers: a read-only volume outside the home gives 3, as a
  // removable one does, while a read-only volume in the home and the locked folder both give 6.
  checkRules({
      {shared + "/tmpfs/Folder", true, "unchanged"},  // tmpfs is a local volume
      {shared + "/tmpfs", false, "1"},
      {shared + "/ro/Folder", false, "3"},  // not writable, outside the home
      {home + "/ro/Folder", false, "6"},    // read-only, inside the home
      {shared + "/ext4/Folder", true, "unchanged"},
      {shared + "/ext4", false, "1"},
      {shared + "/ext4/Locked", false, "6"},
      {shared + "/sensitive/Folder", false, "5"},
      {shared + "/usb/Folder", false, "3"},
      {home + "/usb/Folder", true, "unchanged"},
      {home, true, "unchanged"},
  });
  // Takes the immutable flag off again so the folder can be changed; checkRules uses only EXPECT,
  // so this line is reached even if a rule check fails.
  run("/usr/bin/chattr", {"-i", shared + "/ext4/Locked"});
}

TEST_F(VXBSUtils, ChooserThroughTheHeadlessPanel) {
  const std::string start = box.makeDir("/Applications/Start");
  const std::string chosen = box.makeDir("/Applications/Chosen");
  // "é" written decomposed: shown precomposed, installed as given.
  const std::string decomposed = box.makeDir("/Applications/Cafe\xcc\x81");

  // The answer holds whether the panel was confirmed and the chosen paths. Cancelling counts as
  // success, with the start path and "0". A folder that fails a rule is still handed back in path,
  // together with its number, so the caller can name it. A choice that the delegate refuses ends
  // like a cancelled panel.
  struct Case {
    headless::PanelAnswer answer;
    std::string startPath;
    bool result;
    std::string path;
    std::string number;
  } cases[] = {
      {{false, {}}, start, true, start, "0"},                       // cancelled
      {{true, {chosen}}, start, true, chosen, "0"},                 // a good folder
      {{true, {box.root()}}, start, false, box.root(), "1"},        // fails a rule
      {{true, {box.path("/Applications/x.app")}}, start, true, start, "0"},  // delegate refuses
      {{true, {chosen}}, box.path("/Nowhere"), true, chosen, "0"},
  };
  box.makeDir("/Applications/x.app");
  for (const Case& c : cases) {
    // Each round starts from a clean back end, so exactly one shown panel is expected per call.
    headless::reset();
    headless::queuePanelAnswer(c.answer);
    // Unlike checkIfFolderInstallable, the chooser writes the number on success too, so "unset"
    // must be replaced by "0".
    std::string path = c.startPath, number = "unset";
    EXPECT_EQ(getSelectedFolder(path, number, "Install Location", nullptr), c.result) << c.path;
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(number, c.number) << c.path;
    const auto shown = headless::shownPanels();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].panel.title, "Install Location");
    EXPECT_EQ(shown[0].panel.prompt, "Install Location");
    EXPECT_FALSE(shown[0].panel.canChooseFiles);
    EXPECT_TRUE(shown[0].panel.canChooseDirectories);
    EXPECT_TRUE(shown[0].panel.canCreateDirectories);
    EXPECT_FALSE(shown[0].panel.allowsMultipleSelection);
    // A start folder that does not exist makes the panel open in /Applications.
    EXPECT_EQ(shown[0].panel.directory,
              c.startPath == start ? start : box.path("/Applications"));
    // The panel shows folders, never bundles or files.
    EXPECT_TRUE(shown[0].panel.shouldShow(chosen));
    EXPECT_FALSE(shown[0].panel.shouldShow(box.path("/Applications/x.app")));
  }

  headless::reset();
  headless::queuePanelAnswer({true, {decomposed}});
  // The chosen name spells its last letter as e plus U+0301, bytes cc 81. The display path must
  // carry U+00E9, bytes c3 a9, while the install path keeps the original bytes, since a file
  // system that compares names byte by byte would not find the other spelling.
  BrowseObject browse;
  browse.browseCall(start);
  EXPECT_TRUE(browse.succeeded());
  EXPECT_EQ(browse.outInstallPath(), decomposed);
  EXPECT_EQ(browse.outDisplayPath(), box.path("/Applications/Caf\xc3\xa9"));
  EXPECT_EQ(browse.outErrNumStr(), "0");
}

TEST_F(VXBSUtils, OwnLocationOutsideAnyImage) {
  std::string self = "old", folder = "old";
  ASSERT_TRUE(getAppSelfPath(self));
  // The test program lies in no bundle: the executable itself.
  EXPECT_EQ(self, lp::processes::selfExecutablePath());
  EXPECT_TRUE(logged("20 VXBSUtilsMac Self Path for current App is " + self));
  ASSERT_TRUE(getAppSelfDirectory(folder));
  EXPECT_EQ(folder, fs::path(self).parent_path().string());

  std::string data = "unchanged";
  // Without a disk image behind the program the call fails and must not touch the caller's data.
  // The three log lines below follow its steps: own path, the folder taken as mount path, then the
  // failed search for an image.
  EXPECT_FALSE(getKelpPackageDownloadMetaData(self, data));
  EXPECT_EQ(data, "unchanged");
  EXPECT_TRUE(logged("30 VXBSUtilsMac Self Path for Current APP is " + self + " "));
  EXPECT_TRUE(logged("30 VXBSUtilsMac Mount path for app is " + folder + " "));
  EXPECT_TRUE(logged("30 VXBSUtilsMac Unable to find self DMG path for App " + self));
}

// A copy of the probe program as the executable of `bundle` (a path on this machine).
std::string installProbe(const std::string& bundle) {
  // The path follows the layout of a Mac bundle, with the executable in Contents/MacOS, so the
  // program can recognise the bundle it runs from.
  const std::string exe = bundle + "/Contents/MacOS/Probe";
  fs::create_directories(fs::path(exe).parent_path());
  // VXBS_PROBE is a path set by the build. Overwriting lets the helper be called again for the
  // same bundle, and the mode set afterwards makes the copy executable.
  fs::copy_file(VXBS_PROBE, exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms(0755));
  return exe;
}

// Passes one verb, captures standard output only and returns the exit status, which the callers
// use as the yes or no of the tested function.
int runProbe(const std::string& exe, const std::string& verb, std::string& out) {
  int status = -1;
  EXPECT_TRUE(lp::Task::run(exe, {verb}, lp::Task::Output::kStandardOutput, out, status));
  return status;
}

TEST_F(VXBSUtils, PackageDataFromTheImageTheAppRunsFrom) {
  box.installProgram("/usr/bin/hdiutil", HDIUTIL_STANDIN);
  // Set before any program is started, because child processes take over the environment; the test
  // removes it again at its end.
  setenv("LUMORA_ROOT", box.root().c_str(), 1);
  installProbe(box.path("/Users/Shared/src/Probe.app"));
  // The bytes 01 and ff are not printable text, so the comparison at the end shows that the data
  // comes back unchanged and not merely as readable characters.
  const std::string package = "<package name=\"Kelp\">\x01\xff</package>";
  std::string base64;
  KIVAUtils::StringUtils::EncodeDataInBase64(reinterpret_cast<const unsigned char*>(package.data()),
                                             static_cast<int32_t>(package.size()), base64);
  lp::Plist embed;
  embed.setString("PackageData", base64);
  ASSERT_TRUE(embed.save(box.path("/Users/Shared/embed.plist")));
  // Holds the same data under a different key. The probe must report failure for it, so the
  // presence of some embedded data is not enough.
  lp::Plist other;
  other.setString("ProductDetails", base64);
  ASSERT_TRUE(other.save(box.path("/Users/Shared/other.plist")));

  struct Case {
    const char* volume;
    const char* embedded;  // null: no embedded data
    int status;
    std::string data;
  } cases[] = {
      {"Kelp", "/Users/Shared/embed.plist", 0, package},
      {"NoPackage", "/Users/Shared/other.plist", 1, ""},
      {"Bare", nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    const std::string image = box.path(std::string("/Users/Shared/") + c.volume + ".dmg");
    std::vector<std::string> args = {"create", "-srcfolder", box.path("/Users/Shared/src"),
                                     "-volname", c.volume, "-ov"};
    // The -embed pair is added only for images that carry data, and the image path follows as the
    // last argument in either case.
    if (c.embedded) args.insert(args.end(), {"-embed", box.path(c.embedded)});
    args.push_back(image);
    std::string out;
    int status = -1;
    ASSERT_TRUE(lp::Task::run(box.path("/usr/bin/hdiutil"), args,
                              lp::Task::Output::kOutputAndError, out, status));
    ASSERT_EQ(status, 0) << out;
    const std::string mount = box.path(std::string("/Volumes/") + c.volume);
    std::string mounted;
    bool now = false;
    // The image has to be mounted before the probe is started, as the executable is run from
    // inside the volume and finds its image from there.
    ASSERT_TRUE(KIVAUtils::FileUtils::MountDmgAtPath(image, mount, mounted, false, now));
    const std::string exe = mount + "/Probe.app/Contents/MacOS/Probe";
    EXPECT_EQ(runProbe(exe, "kelp", out), c.status) << c.volume;
    EXPECT_EQ(out, c.data) << c.volume;
    // Each image is unmounted before the next round; the probe has ended by then, since runProbe
    // waits for its exit status.
    EXPECT_TRUE(KIVAUtils::FileUtils::UnmountDmgAtPath(mount));
  }
  unsetenv("LUMORA_ROOT");
}

TEST_F(VXBSUtils, OnlyTheOwnTemporaryCopyIsDeleted) {
  setenv("LUMORA_ROOT", box.root().c_str(), 1);
  const std::string guid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  const std::string home = box.home();
  // Only a folder that is named by a GUID and lies directly in the system's tmp may go, in upper
  // or lower case. A tmp folder in the home does not count even with a GUID inside it, and neither
  // does a name with one digit too many or a folder below it.
  struct Case {
    std::string folder;  // holds Probe.app
    bool deleted;
  } cases[] = {
      {box.path("/tmp/" + guid), true},
      {box.path("/tmp/" + std::string("3f2504e0-4f89-11d3-9a0c-0305e82c3302")), true},
      {home + "/Downloads/tmp", false},
      {home + "/Downloads/tmp/" + guid, false},
      {home + "/tmpfiles", false},
      {box.path("/tmp/not-a-guid"), false},
      {box.path("/tmp/" + guid + "0/sub"), false},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.folder);
    // A foreign file lies beside the bundle. It shows that a refused deletion leaves the
    // neighbours alone, while an accepted one takes the whole folder.
    std::ofstream(c.folder + "/user file") << "keep me";
    const std::string exe = installProbe(c.folder + "/Probe.app");
    std::string out;
    // The probe exits with 0 if it deleted its folder and with 1 if it declined.
    EXPECT_EQ(runProbe(exe, "delete-self", out), c.deleted ? 0 : 1) << c.folder;
    EXPECT_EQ(fs::exists(c.folder), !c.deleted) << c.folder;
    if (!c.deleted) {
      EXPECT_TRUE(fs::exists(c.folder + "/user file")) << c.folder;
    }
  }
  unsetenv("LUMORA_ROOT");
}

TEST_F(VXBSUtils, TheTemporaryCopyIsJudgedOnCanonicalPaths) {
  const std::string guid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  const std::string docs = box.makeDir("/Users/Shared/Documents");
  box.makeDir("/tmp/" + guid);
  // A GUID-named link in tmp that leads elsewhere is not the copy's folder;
  // a link elsewhere that leads into tmp's GUID folder is.
  ASSERT_EQ(symlink(docs.c_str(), box.path("/tmp/0F2504E0-4F89-11D3-9A0C-0305E82C3301").c_str()), 0);
  ASSERT_EQ(symlink(box.path("/tmp/" + guid).c_str(), box.path("/Users/Shared/link").c_str()), 0);
  // The path is resolved before it is judged, so "GUID/../GUIDx" is seen as the folder GUIDx,
  // which is no GUID. Installer.app is never created here, so the answer must not depend on the
  // bundle being there.
  struct Case {
    std::string bundle;
    bool copy;
  } cases[] = {
      {box.path("/tmp/" + guid + "/Installer.app"), true},
      {box.path("/tmp/0F2504E0-4F89-11D3-9A0C-0305E82C3301/Installer.app"), false},
      {box.path("/Users/Shared/link/Installer.app"), true},
      {box.path("/tmp/Installer.app"), false},
      {box.path("/tmp/" + guid + "/../" + guid + "x/Installer.app"), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSelfCopyInTemp(c.bundle), c.copy) << c.bundle;
}

TEST_F(VXBSUtils, ProbesDialogsAndScreen) {
  // The value 7 is a marker that shows whether the call wrote its result. A request that is too
  // large still reports the free space, while a missing path leaves the marker in place.
  uint64_t available = 7;
  EXPECT_TRUE(isDiskSpaceAvailable(box.root(), 0, available));
  EXPECT_GT(available, 0u);
  const uint64_t free = available;
  EXPECT_FALSE(isDiskSpaceAvailable(box.root(), UINT64_MAX, available));
  EXPECT_GT(available, 0u);
  available = 7;
  EXPECT_FALSE(isDiskSpaceAvailable(box.path("/missing"), 0, available));
  EXPECT_EQ(available, 7u);
  (void)free;
  EXPECT_TRUE(isTempAccessible());
  // Starts as true, so that the false expected below must have been written by the call.
  bool sensitive = true;
  EXPECT_TRUE(utilIsDriveCaseSensitive(box.root(), sensitive));
  EXPECT_FALSE(sensitive);

  testing::internal::CaptureStdout();
  // With true as first argument the message goes to standard output with a line break and no alert
  // appears; with false it becomes an alert under the header "Error".
  showNativeDialog(true, "Installer failed to initialize.", "Zarvo Installer");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Installer failed to initialize.\n");
  EXPECT_TRUE(headless::shownAlerts().empty());
  showNativeDialog(false, "Installer failed to initialize.", "Zarvo Installer");
  ASSERT_EQ(headless::shownAlerts().size(), 1u);
  EXPECT_EQ(headless::shownAlerts()[0].header, "Error");
  EXPECT_EQ(headless::shownAlerts()[0].message, "Installer failed to initialize.");

  // The ratio is the resolution divided by 72: 144 / 72 = 2 and 108 / 72 = 1.5. 144.9 / 72 =
  // 2.0125 must come out as 2, so a small excess is rounded away.
  struct Case {
    double dpi;
    float ratio;
  } cases[] = {{72, 1.0f}, {144, 2.0f}, {144.9, 2.0f}, {108, 1.5f}};
  EXPECT_EQ(utilGetDpiRatio(), 1.0f);
  for (const Case& c : cases) {
    headless::setScreenResolution(c.dpi, c.dpi);
    EXPECT_EQ(utilGetDpiRatio(), c.ratio) << c.dpi;
  }
}

// Must be the user id of the account named as console user in the test below.
constexpr uid_t kNobody = 65534;

TEST(SwitchUserContextToLoginUser, FilesMadeInsideBelongToTheConsoleUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the console user";
  Sandbox::Options options;
  options.consoleUser = "nobody";
  Sandbox box(options);
  // The switched user has to pass through the sandbox root to reach /tmp/inside, so the root must
  // be open to others.
  chmod(box.root().c_str(), 0755);
  const std::string inside = box.path("/tmp/inside"), after = box.path("/tmp/after");
  {
    // Acts for the length of this block: the effective user changes on construction and is root
    // again once the guard is gone. Both files are closed within their own statements, so
    // ownership reflects the user at that moment.
    SwitchUserContextToLoginUser guard;
    EXPECT_EQ(geteuid(), kNobody);
    std::ofstream(inside) << "x";
  }
  EXPECT_EQ(geteuid(), 0u);
  std::ofstream(after) << "x";
  struct stat st {};
  ASSERT_EQ(stat(inside.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  ASSERT_EQ(stat(after.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// The effective user belongs to the whole process, so two overlapping guards of different classes
// could restore the wrong user. They therefore have to exclude each other across threads.
TEST(SwitchUserContextToLoginUser, ExcludesTheUtilityGuardOnAnotherThread) {
  Sandbox box;
  std::atomic<bool> starting{false}, entered{false};
  // Declared outside the block so that the thread can outlive the guard and enter only after it
  // has gone.
  std::unique_ptr<std::thread> other;
  {
    SwitchUserContextToLoginUser guard;
    other = std::make_unique<std::thread>([&] {
      starting = true;
      KIVAUtils::SwitchToLoginUser inner;
      entered = true;
    });
    auto wait = [](const std::atomic<bool>& flag, int ms) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (!flag && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return flag.load();
    };
    // Waiting for this flag first makes the next check meaningful: the thread is then known to be
    // running, and not entering within 100 ms is due to the guard and not to a slow start.
    ASSERT_TRUE(wait(starting, 20000));
    // It stays out for as long as this guard lives.
    EXPECT_FALSE(wait(entered, 100));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!entered && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(entered);
  // The thread uses the local flags by reference, and destroying a thread that was not joined
  // would end the process.
  other->join();
}

}  // namespace
