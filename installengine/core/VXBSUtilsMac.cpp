/*
 * Lets the user choose an install folder and judges it, locates the running application and the
 * data in its disk image, and provides start-up probes and error output. A choice runs from
 * getSelectedFolder through BrowseObject to the platform panel, whose callbacks ask the shared
 * delegate what to show; the chosen folder then goes through checkIfFolderInstallable to the full
 * rules. The chooser title is shared by the process under its own mutex, and each BrowseObject
 * locks its results separately; neither lock is held while the panel runs. The functions for the
 * disk image and the temporary copy start from the bundle's path.
 */
#include "installengine/core/VXBSUtilsMac.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "installengine/log/EngineLog.h"
#include "installengine/core/FileSystemPath.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/fileflags/FileFlags.h"
#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"
#include "platform/volumes/FileSystemInfo.h"
#include "platform/volumes/Volumes.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;
namespace lp = lumora::platform;

namespace {

constexpr const char* kComponent = "VXBSUtilsMac";

#define VXLOG(level, ...) installengine::engineLog(level, kComponent, "", __VA_ARGS__)

// Allocated once and never freed, so a thread still running at process exit finds a live mutex.
std::mutex& titleMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// The chooser's title: also its prompt. Lives for the process.
std::string& chooserTitle() {
  // Hold titleMutex() for as long as the returned reference is used, as both callers do.
  static std::string* title = new std::string;
  return *title;
}

// stat follows symbolic links, so a link to a folder counts as a folder. An empty path or a failed
// stat answers false.
bool isFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// compare cuts the range to the length of the text, so a text shorter than the prefix is simply
// unequal. An empty prefix matches everything, which is why the home check tests for an empty home
// first.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The mount point of the volume that holds an absolute path, walking up past
// parts that do not exist.
bool mountPointOfPath(const std::string& start, std::string& mountPoint) {
  FileSystemPath path(start);
  while (true) {
    const std::string text = path.AsNative();
    if (text.empty() || text[0] != '/') return false;
    lp::FileSystemStats stats;
    // For "/Volumes/Disk/new/deep", where only "/Volumes/Disk" exists, the first two rounds fail
    // and the third finds the volume.
    if (lp::fileSystemStats(text, stats)) {
      mountPoint = stats.mountedOn;
      return true;
    }
    // Only a missing or overlong path is worth another try with its parent; other errors end the
    // search. errno is read straight after the failed call, so put nothing between them that could
    // change it.
    if (errno != ENOENT && errno != ENAMETOOLONG) return false;
    FileSystemPath parent = path.Parent();
    // A parent equal to its child means there is nothing further up; without this test the loop
    // would not end there.
    if (parent.AsNative() == text) return false;
    path = parent;
  }
}

// The user's home as the folder checks compare it: the console user's, under the root.
std::string userHome() {
  // Empty when no console user is found; the folder rules then treat the path as outside the home.
  lp::users::UserEntry user;
  return lp::users::loginUser(user) ? user.home : std::string();
}

// realpath resolves links and dot parts and needs an existing path. On failure the result is
// empty, which isFolder rejects.
std::string canonicalPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

// ---------------------------------------------------------------- QZMOpenPanelDelegate

QZMOpenPanelDelegate& QZMOpenPanelDelegate::sharedDelegate() {
  // The delegate has no fields, so callers share it without a lock.
  static QZMOpenPanelDelegate* shared = new QZMOpenPanelDelegate;
  return *shared;
}

void QZMOpenPanelDelegate::finalize() {}

bool QZMOpenPanelDelegate::restrictFileOrPackage(const std::string& path) const {
  return isFolder(path) && !MacUtils::IsFilePackageAtPath(path);
}

// The order of the rules decides which number the user gets: a network share that is also
// read-only answers "4", since that rule comes before the removable and read-only ones.
bool QZMOpenPanelDelegate::isInstallableFile(const std::string& path,
                                             std::string& errorNumStr) const {
  auto fail = [&](const char* number) {
    errorNumStr = number;
    return false;
  };
  // Rules 1 to 3: an existing folder that is not a bundle.
  if (path.empty() || !isFolder(path) || MacUtils::IsFilePackageAtPath(path)) return fail("7");
  // 4: network volumes (a remote source or a network file-system type; tmpfs,
  // overlay and a container's root are local).
  if (FileUtils::isPathANetworkDrive(path)) return fail("4");
  // 5: removable, ejectable or not writable, unless inside the user's home.
  lp::WorkspaceFileSystemInfo info;
  // A volume whose details cannot be read is treated like a removable one: it is refused with "3"
  // unless the path lies in the user's home.
  const bool known = lp::workspaceFileSystemInfo(path, info);
  if ((!known || info.removable || !info.writable || info.unmountable)) {
    // The home exempts a folder from this rule only. One on a read-only volume passes here but
    // still gets "6" from the volume test below.
    const std::string home = userHome();
    if (home.empty() || !startsWith(path, home)) return fail("3");
  }
  // 6: the item is locked.
  bool immutable = false;
  // A query that fails refuses the folder with "7" instead of letting it through; the two volume
  // queries below do the same.
  if (!lp::fileflags::isImmutable(path, immutable)) return fail("7");
  if (immutable) return fail("6");
  // 7: the volume is read-only.
  bool readOnly = false;
  if (!lp::volumeIsReadOnly(path, readOnly)) return fail("7");
  if (readOnly) return fail("6");
  // 8: case-sensitive volumes.
  bool caseSensitive = false;
  if (!FileSystemUtilsMac::IsCaseSensitive(caseSensitive, path)) return fail("7");
  if (caseSensitive) return fail("5");
  // 9: the root of a volume.
  std::string mountPoint;
  // An unknown mount point does not refuse the folder. With a volume mounted at "/Volumes/Disk",
  // that path gets "1", while "/Volumes/Disk/Apps" passes.
  if (mountPointOfPath(path, mountPoint) && mountPoint == path) return fail("1");
  return true;
}

// Both panel callbacks apply just the light folder test. The full rules run after the choice, so
// an unsuitable folder can be picked and then answered with its error number.
bool QZMOpenPanelDelegate::panelShouldShowFilename(const std::string& path) const {
  return restrictFileOrPackage(path);
}

bool QZMOpenPanelDelegate::panelIsValidFilename(const std::string& path) const {
  return restrictFileOrPackage(path);
}

// ---------------------------------------------------------------- BrowseObject

void BrowseObject::browseCall(const std::string& startPath) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // These are the results of a cancelled chooser. They are set before the panel opens, because a
    // cancel changes nothing further down.
    succeeded_ = true;
    outErrNumStr_ = "0";
    outDisplayPath_ = outInstallPath_ = startPath;
  }
  lp::dialogs::OpenPanel panel;
  panel.canChooseFiles = false;
  panel.canCreateDirectories = true;
  panel.allowsMultipleSelection = false;
  panel.canChooseDirectories = true;
  {
    std::lock_guard<std::mutex> lock(titleMutex());
    panel.title = panel.prompt = chooserTitle();
  }
  QZMOpenPanelDelegate& delegate = QZMOpenPanelDelegate::sharedDelegate();
  // Capturing the delegate by reference works because the shared instance is never destroyed.
  panel.shouldShow = [&delegate](const std::string& p) { return delegate.panelShouldShowFilename(p); };
  panel.isValid = [&delegate](const std::string& p) { return delegate.panelIsValidFilename(p); };
  // An empty start path, or one that is not a folder, opens the panel at the Applications folder
  // instead.
  panel.directory = isFolder(startPath) ? startPath : lp::sysPath("/Applications");

  std::vector<std::string> paths;
  if (lp::dialogs::runModal(panel, paths) == lp::dialogs::kOK && !paths.empty()) {
    const std::string chosen = paths.back();
    std::string display;
    if (!StringUtils::UTF8ToNFCNative(chosen, display)) display = chosen;
    // Has to start as "0", because a folder that passes the rules leaves the number untouched.
    std::string errorNumber = "0";
    // Runs before the lock is taken, so getters on other threads do not wait while the volume is
    // queried.
    const bool installable = checkIfFolderInstallable(chosen, errorNumber);
    std::lock_guard<std::mutex> lock(mutex_);
    outInstallPath_ = chosen;
    outDisplayPath_ = display;
    outErrNumStr_ = errorNumber;
    if (!installable) succeeded_ = false;
  }
  QZMOpenPanelDelegate::finalize();
}

bool BrowseObject::succeeded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return succeeded_;
}

std::string BrowseObject::outDisplayPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outDisplayPath_;
}

std::string BrowseObject::outErrNumStr() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outErrNumStr_;
}

std::string BrowseObject::outInstallPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outInstallPath_;
}

// ---------------------------------------------------------------- chooser and checks

bool getSelectedFolder(std::string& path, std::string& errorNumber, const std::string& title,
                       void* /*window*/) {
  BrowseObject browse;
  {
    std::lock_guard<std::mutex> lock(titleMutex());
    // Must be stored before browseCall, which copies it into the panel's title and prompt.
    chooserTitle() = title;
  }
  // The panel backend runs the panel where the platform needs it and blocks
  // this caller until it closes.
  browse.browseCall(path);
  path = browse.outInstallPath();
  errorNumber = browse.outErrNumStr();
  return browse.succeeded();
}

bool checkIfFolderInstallable(const std::string& path, std::string& errorNumber) {
  // Answered before the delegate is asked, since its first rule would refuse an empty path with
  // "7".
  if (path.empty()) return true;
  const bool installable = QZMOpenPanelDelegate::sharedDelegate().isInstallableFile(path, errorNumber);
  QZMOpenPanelDelegate::finalize();
  return installable;
}

// ---------------------------------------------------------------- own location

bool getAppSelfPath(std::string& out) {
  out.clear();
  std::string bundle;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, bundle)) return false;
  // macOS can run a downloaded application from a temporary mount; this lookup finds the original
  // place. It works on URL-encoded text, so a copy is encoded and the answer decoded, while
  // `bundle` keeps the plain path in case there is no such mount.
  std::string encoded = bundle;
  StringUtils::GetURLEncodedString(encoded);
  std::string real;
  if (FileUtils::GetMountPathForTranslocatedApp(encoded, real)) {
    StringUtils::GetURLDecodedString(real);
    if (real.empty()) return false;
    bundle = real;
  }
  out = bundle;
  VXLOG(20, "Self Path for current App is %s", out.c_str());
  return true;
}

bool getAppSelfDirectory(std::string& out) {
  out.clear();
  // GetParentDirectory edits in place: `out` is first "/Applications/X.app", then "/Applications".
  // Use it only when the answer is true.
  return getAppSelfPath(out) && FileUtils::GetParentDirectory(out);
}

bool getKelpPackageDownloadMetaData(const std::string& appPath, std::string& data) {
  VXLOG(30, "Self Path for Current APP is %s ", appPath.c_str());
  std::string dmgPath;
  std::string encoded = appPath;
  StringUtils::GetURLEncodedString(encoded);
  std::string translocated;
  if (FileUtils::GetMountPathForTranslocatedApp(encoded, translocated)) {
    VXLOG(30, "Mount Path for Translocated app is %s ", translocated.c_str());
    // The parent of the original bundle is taken as the mount point: "/Volumes/Img/X.app" gives
    // "/Volumes/Img". It is cut from the encoded text and decoded only afterwards.
    std::string mount = translocated;
    if (!FileUtils::GetParentDirectory(mount)) mount.clear();
    StringUtils::GetURLDecodedString(mount);
    // A failed lookup clears the path, because the test further down takes any text as a found
    // image and would skip the last attempt.
    if (!FileUtils::GetDmgPathFromMountPath(mount, dmgPath)) dmgPath.clear();
    VXLOG(30, "DMG path for Translocated app is %s ", dmgPath.c_str());
  } else {
    std::string folder;
    const bool found = FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_FOLDER, folder);
    VXLOG(30, "Mount path for app is %s ", folder.c_str());
    // The test is made on the macOS location of the folder.
    if (found && startsWith(lp::macPathOf(folder), "/Volumes/")) {
      if (!FileUtils::GetDmgPathFromMountPath(folder, dmgPath)) dmgPath.clear();
      VXLOG(30, "DMG path for app is %s ", dmgPath.c_str());
    }
  }
  // Last resort when neither the original location nor a folder under /Volumes/ led to an image.
  if (dmgPath.empty()) {
    std::string mountPath;
    if (!FileUtils::GetSelfDmgPath("", dmgPath, mountPath) || dmgPath.empty()) {
      VXLOG(30, "Unable to find self DMG path for App %s", appPath.c_str());
      return false;
    }
  }
  VXLOG(30, "DMG path for current app is %s ", dmgPath.c_str());
  std::string embedded;
  if (!FileUtils::GetEmbeddedDataFromDMG(dmgPath, embedded) || embedded.empty()) {
    VXLOG(30, "Unable to find embedded data in DMG %s", dmgPath.c_str());
    return false;
  }
  VXLOG(10, "Embedded data found in DMG is %s", embedded.c_str());
  // The property list is searched as plain text: first the key, then the next <string> after it.
  // The 8 added below is the length of "<string>". From
  // "<key>PackageData</key><string>QUJD</string>" the cut is "QUJD", which decodes to "ABC".
  const size_t key = embedded.find("<key>PackageData</key>");
  if (key == std::string::npos) return false;
  const size_t open = embedded.find("<string>", key);
  if (open == std::string::npos) return false;
  const size_t begin = open + 8;
  const size_t close = embedded.find("</string>", begin);
  if (close == std::string::npos) return false;
  const std::string base64 = embedded.substr(begin, close - begin);
  // Decoded into a local text, so `data` is unchanged on every path that answers false.
  std::string decoded;
  if (!StringUtils::DecodeBase64Data(base64.c_str(), static_cast<int32_t>(base64.size()), decoded))
    return false;
  data = decoded;
  VXLOG(30, "Embedded data for package download is %s", data.c_str());
  return true;
}

// ---------------------------------------------------------------- probes

bool isDiskSpaceAvailable(const std::string& path, uint64_t requiredBytes,
                          uint64_t& availableBytes) {
  struct statfs st {};
  if (statfs(path.c_str(), &st) != 0) return false;
  // Both factors are widened before the product, so that it is computed in 64 bits. With blocks of
  // 4096 bytes and 25600 of them free, this gives 104857600, exactly kRequiredTmpBytes, which is
  // enough when nothing else is needed.
  availableBytes = static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
  return availableBytes >= requiredBytes;
}

bool hasRequiredTmpSpace(uint64_t alsoNeeded, uint64_t& available) {
  // Set first because a failed folder lookup or statfs writes nothing to it; the caller then reads
  // 0 and not an old value.
  available = 0;
  std::string tmp;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, tmp)) return false;
  const uint64_t required = kRequiredTmpBytes + alsoNeeded;
  return isDiskSpaceAvailable(tmp, required, available) && available >= required;
}

bool isTempAccessible() { return true; }

bool utilIsDriveCaseSensitive(const std::string& path, bool& caseSensitive) {
  return FileUtils::isDriveCaseSensitive(path, caseSensitive);
}

// ---------------------------------------------------------------- temporary copy

bool deleteSelfDirInTemp() {
  std::string bundle;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, bundle)) return false;
  // This test must stay ahead of the deletion: without it, a program started from its normal place
  // would delete the folder it lies in.
  if (!isSelfCopyInTemp(bundle)) return false;
  std::string folder = bundle;
  if (!FileUtils::GetParentDirectory(folder)) return false;
  // Links are resolved first, so the deletion gets the real folder. If that fails, the empty text
  // stops at the next test and nothing is deleted.
  const std::string canonical = canonicalPath(folder);
  if (!isFolder(canonical)) return false;
  return FileUtils::DeleteDirectoryAtPath(canonical, true, true, nullptr, true, true);
}

// ---------------------------------------------------------------- dialogs and screen

void showNativeDialog(bool toConsole, const std::string& message, const std::string& /*title*/) {
  if (toConsole) {
    std::fprintf(stdout, "%s\n", message.c_str());
    // Standard output is buffered when it goes to a pipe or file; the flush makes the message
    // appear at once.
    std::fflush(stdout);
    return;
  }
  // The log keeps what the user was shown, also where no window draws it.
  VXLOG(50, "Showing the error alert: %s", message.c_str());
  lp::dialogs::displayStopAlert("Error", message, "");
}

namespace {
// Atomic, so one thread may set it while another prints.
std::atomic<int> consoleErrorDescriptor{-1};
}  // namespace

void setConsoleErrorDescriptor(int fd) { consoleErrorDescriptor = fd; }

void printToConsoleError(const std::string& line) {
  const int fd = consoleErrorDescriptor.load() >= 0 ? consoleErrorDescriptor.load() : 2;
  const std::string text = line + "\n";
  // write may take only part of the text: if 60 of 100 bytes go out, the next round sends the
  // remaining 40. An interrupted call is repeated; any other error, or a result of 0, ends the
  // output without a report.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

