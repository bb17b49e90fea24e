#pragma once
// The engine's platform helpers: the install-location chooser and the rules
// a folder must pass to receive an installation, the running application's
// own location and the package data embedded in its disk image, the start-up
// probes, the removal of the program's temporary copy, running code as the
// console user, the native error dialog and the display scale.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "utility-services/installshared/VXSharedUtils.h"
#include "utility/ProcessUtils.h"

// Folder-check error numbers: "0" none, "1" the root of a volume, "3" a
// removable, ejectable or read-only volume outside the user's home, "4" a
// network volume, "5" a case-sensitive volume, "6" locked (immutable or
// read-only), "7" any other failure. ("2", a path too long, is not made here.)

// Decides which folders the chooser shows and accepts, and whether a folder
// may receive an installation. One shared instance.
class QZMOpenPanelDelegate {
 public:
  static QZMOpenPanelDelegate& sharedDelegate();
  // Ends one use; the shared instance stays for the process.
  static void finalize();

  // An existing folder that is not a bundle.
  bool restrictFileOrPackage(const std::string& path) const;
  // The folder rules in their order; the first that applies sets
  // `errorNumStr` and answers false. On success `errorNumStr` is untouched.
  bool isInstallableFile(const std::string& path, std::string& errorNumStr) const;
  bool panelShouldShowFilename(const std::string& path) const;
  bool panelIsValidFilename(const std::string& path) const;
};

// One run of the chooser and its results. The texts are read and written
// under the object's lock.
class BrowseObject {
 public:
  void browseCall(const std::string& startPath);

  bool succeeded() const;
  std::string outDisplayPath() const;  // the chosen path in NFC form
  std::string outErrNumStr() const;
  std::string outInstallPath() const;  // the chosen path as the system gave it

 private:
  mutable std::mutex mutex_;
  bool succeeded_ = true;
  std::string outDisplayPath_;
  std::string outErrNumStr_;
  std::string outInstallPath_;
};

// Runs the chooser from `path`; on return `path` is the chosen folder and
// `errorNumber` its folder-check number. A cancelled chooser answers true
// with the start path and "0"; false only for a chosen folder that fails the
// checks. The window handle is not used.
bool getSelectedFolder(std::string& path, std::string& errorNumber, const std::string& title,
                       void* window);
// True for an empty path (errorNumber untouched); else the folder rules.
bool checkIfFolderInstallable(const std::string& path, std::string& errorNumber);

// The running bundle (or the executable outside any bundle), and its folder.
bool getAppSelfPath(std::string& out);
bool getAppSelfDirectory(std::string& out);

// The Base64-decoded "PackageData" of the property list embedded in the disk
// image that the running application lies on; false when there is none.
bool getKelpPackageDownloadMetaData(const std::string& appPath, std::string& data);

// Bytes available to a non-privileged user on the volume of `path`.
bool isDiskSpaceAvailable(const std::string& path, uint64_t requiredBytes,
                          uint64_t& availableBytes);
// What every run needs free on the temporary folder's volume: the parent and
// its children check the same path against the same amount, so a parent
// never starts a child that refuses to run for want of space.
constexpr uint64_t kRequiredTmpBytes = 104857600;
constexpr const char* kInsufficientDiskSpaceText =
    "Installation cannot proceed due to insufficient disk space. Free up some disk space and try "
    "again.";
// Whether the temporary folder's volume has kRequiredTmpBytes free beyond
// `alsoNeeded` (what this process is about to put there); `available` the
// free bytes. False when the folder or its volume cannot be read.
bool hasRequiredTmpSpace(uint64_t alsoNeeded, uint64_t& available);
bool isTempAccessible();
bool utilIsDriveCaseSensitive(const std::string& path, bool& caseSensitive);

// isSelfCopyInTemp: utility-services/installshared/VXSharedUtils.h.
// Deletes the folder that holds the running bundle when isSelfCopyInTemp;
// false, deleting nothing, otherwise.
bool deleteSelfDirInTemp();

// A blocking stop alert headed "Error" with the message, logged as shown (a
// modal dialog under GTK, recorded on the headless backend); with toConsole
// the message and a line feed on standard output instead. The title is not
// shown.
void showNativeDialog(bool toConsole, const std::string& message, const std::string& title);
// The program's standard error is /dev/null for the whole run (GTK and the
// web processes write there); what the person who started it must read goes
// to the descriptor main kept of the real one. -1 (the default) is fd 2.
void setConsoleErrorDescriptor(int fd);
// `line` and a line feed on that standard error.
void printToConsoleError(const std::string& line);
// utilGetDpiRatio: utility-services/installshared/VXSharedUtils.h.

// Makes the console user the effective user of the whole process for the
// guard's lifetime when the process runs as root and the user differs; the
// saved effective user comes back at the end. It is the utility library's
// guard, so it shares that guard's lock: guards of both kinds nest on one
// thread and exclude each other across threads.
class SwitchUserContextToLoginUser {
 public:
  SwitchUserContextToLoginUser() = default;
  ~SwitchUserContextToLoginUser() = default;
  SwitchUserContextToLoginUser(const SwitchUserContextToLoginUser&) = delete;
  SwitchUserContextToLoginUser& operator=(const SwitchUserContextToLoginUser&) = delete;

 private:
  KIVAUtils::SwitchToLoginUser guard_;
};
