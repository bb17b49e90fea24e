// The system-wide locks the web installer shares with the other installers
// of the family, the desktop app's launch agent and the product installed
// from the app store.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"
#include "utility/FileUtils.h"
#include "utility/NativeLock.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WebInstallerUtils.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

using KIVAUtils::FileUtils;
using KIVAUtils::LOCK_TYPE_TMP;
using KIVAUtils::NativeLock;
using KIVAUtils::SystemLevelMutex;

namespace {
constexpr const char* kComponent = "WorkflowManager";
constexpr const char* kLaunchAgentName = "com.zarvo.ZarvoLumora.plist";
constexpr const char* kAppStoreEvent = "qbt-appstore-installed-product";
// Tries are a second apart with no pause after the last, so 4 tries sleep 3 seconds in all and 8
// tries sleep 7.
constexpr int kFirstRunAttempts = 4;
constexpr int kRetryAttempts = 8;
}  // namespace

// Makes a new lock object for each try and destroys it on failure, so after this call a non-null
// bootstrapperLock means the lock is held.
bool WorkflowManager::acquireBootstrapperLock() {
  bootstrapperLock = std::make_unique<SystemLevelMutex>(KIVAUtils::BOOTSTRAPPER_LOCK_ID);
  if (bootstrapperLock->acquireLock()) {
    wxmLog(kiva::INFO, kComponent, "", "Bootstrapper Lock acquired");
    return true;
  }
  if (bootstrapperLock->lastError().empty())
    wxmLog(kiva::ERROR, kComponent, "", "Failed to acquire Bootstrapper Lock");
  else
    wxmLog(kiva::ERROR, kComponent, "", "Failed to acquire Bootstrapper Lock: %s",
           bootstrapperLock->lastError().c_str());
  bootstrapperLock.reset();
  return false;
}

// Only reads firstBootstrapperLockAttempt to choose the number of tries; changing it is left to
// other code. When all tries fail, lockStatus is 2.
bool WorkflowManager::acquireBootstrapperLockWithRetry() {
  const int attempts = firstBootstrapperLockAttempt ? kFirstRunAttempts : kRetryAttempts;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (acquireBootstrapperLock()) return true;
    if (attempt < attempts) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  lockStatus = 2;
  return false;
}

// Leaves lockStatus alone, unlike releaseLocks, so the value set by the failing step can still be
// read. The installation lock is not touched either.
void WorkflowManager::dropLocks() {
  bootstrapperLock.reset();
  qbtLock.reset();
}

// Takes the bootstrapper lock, then the QBT lock, then looks whether another installer is at work.
// True means the locks taken are held and lockStatus is 7; on false neither is kept, and
// lockStatus tells which step failed, 2 to 6.
bool WorkflowManager::acquireLocks() {
  ApplicationContext* context = ApplicationContext::getInstance();
  if (!acquireBootstrapperLockWithRetry()) return false;

  // A silent run takes no QBT lock, so qbtLock stays unset and the release code has to allow for
  // null.
  if (!context->silentMode) {
    qbtLock = std::make_unique<NativeLock>(KIVAUtils::QBT_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
    if (!qbtLock->acquireLock()) {
      wxmLog(kiva::ERROR, kComponent, "", "Failed to acquire QBT Lock");
      setErrorCode("QBTLockAcquireFailed");
      handleWorkflowError(81, false);
      lockStatus = 3;
      dropLocks();
      return false;
    }
    wxmLog(kiva::INFO, kComponent, "", "QBT Lock acquired");
  }

  // The other installers' locks are only looked at, never taken, so nothing has to be released for
  // them.
  const bool deployment = SystemLevelMutex::IsLocked(KIVAUtils::DEPLOYMENT_LOCK_ID);
  const bool productInstallLibrary =
      !context->zsuMode && SystemLevelMutex::IsLocked(KIVAUtils::VX_WORKFLOW_LOCK_ID);
  const bool olderManager =
      NativeLock::IsLocked(KIVAUtils::ZOR_WORKFLOW_LOCK_ID, 255, LOCK_TYPE_TMP, nullptr, false);

  if (deployment || productInstallLibrary) {
    wxmLog(kiva::ERROR, kComponent, "", "Dep workflow is going on");
    // The text names each lock found: both together give "DepWorkflowKORBVX". lockStatus keeps
    // only the last one, so 5 then replaces 4.
    std::string errorText = "DepWorkflow";
    if (deployment) {
      errorText += "KORB";
      lockStatus = 4;
    }
    if (productInstallLibrary) {
      errorText += "VX";
      lockStatus = 5;
    }
    setErrorCode(errorText);
    handleWorkflowError(81, false);
    dropLocks();
    return false;
  }
  if (!olderManager) {
    lockStatus = 7;
    return true;
  }
  wxmLog(kiva::ERROR, kComponent, "", "ZOR workflow is going on");
  // The one error here passed as recoverable. The locks are dropped all the same, so another try
  // has to go through acquireLocks from the start.
  handleWorkflowError(82, true);
  lockStatus = 6;
  dropLocks();
  return false;
}

// A single try without waiting. It reports no workflow error, so the caller decides what a failure
// means.
bool WorkflowManager::acquireZqzInstallationLock() {
  zqzInstallationLock =
      std::make_unique<NativeLock>(KIVAUtils::ZQZ_INSTALL_LOCK_ID, 1, LOCK_TYPE_TMP, nullptr, false);
  if (zqzInstallationLock->acquireLock()) return true;
  wxmLog(kiva::ERROR, kComponent, "", "Failed to Acquire zqz installation lock.");
  return false;
}

// Gives back what is held and skips what is not, so a second call does no harm. A failed release
// is only logged and the object is destroyed anyway; the result is true in each case. With
// keepInstallationLock the installation lock stays with this process.
bool WorkflowManager::releaseLocks(bool keepInstallationLock) {
  if (bootstrapperLock) {
    if (!bootstrapperLock->releaseLock())
      wxmLog(kiva::ERROR, kComponent, "", "Failed to release bootstrapper lock");
    bootstrapperLock.reset();
  }
  if (qbtLock) {
    if (!qbtLock->releaseLock()) wxmLog(kiva::ERROR, kComponent, "", "Failed to release qbt lock");
    qbtLock.reset();
  }
  if (!keepInstallationLock && zqzInstallationLock) {
    if (!zqzInstallationLock->releaseLock())
      wxmLog(kiva::ERROR, kComponent, "", "Failed to release zqzInstallation lock");
    zqzInstallationLock.reset();
  }
  lockStatus = 8;
  return true;
}

void WorkflowManager::loadLaunchAgent() {
  std::string plist;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LAUNCH_AGENTS, plist)) {
    wxmLog(kiva::ERROR, kComponent, "", "No launch agents folder: the launch agent is not loaded");
    return;
  }
  // Joined without a separator, so the folder path has to end with a slash.
  plist += kLaunchAgentName;
  struct stat info {};
  if (::stat(plist.c_str(), &info) != 0) {
    wxmLog(kiva::DEBUG, kComponent, "", "LaunchdPlist file is not present at %s", plist.c_str());
    return;
  }
  namespace users = lumora::platform::users;
  // Only the success of the lookup counts; nothing in the account entry is read.
  users::UserEntry account;
  if (!users::lookupUser(::geteuid(), account)) {
    wxmLog(kiva::DEBUG, kComponent, "", "getpwuid returned NULL pointer to logged in user");
    return;
  }
  // No shell: the path is one argument whatever it holds. The child runs
  // with this process's effective id, which is that account's.
  const std::string tool = lumora::platform::sysPath("/bin/launchctl");
  const std::vector<std::string> args = {"load", "-w", "-F", plist};
  // This joined text is for the log alone. The tool gets the separate arguments, so a space in the
  // path does not split it.
  std::string command = tool;
  for (const std::string& arg : args) command += " " + arg;
  wxmLog(kiva::DEBUG, kComponent, "", "Running launchctl Command: %s", command.c_str());
  namespace processes = lumora::platform::processes;
  processes::SpawnOptions options;
  options.quietErrors = true;
  pid_t pid = -1;
  int error = 0;
  if (!processes::spawn(tool, args, options, pid, error)) return;
  // The calling thread is held here until the tool has ended.
  int status = 0;
  (void)processes::waitForExit(pid, status);  // reaped; the tool's status is not asked
}

// Goes from the bundle id to the app's folder and on to its executable. The return value is 0
// whether or not the product is found; the outcome lies in installedProductLaunchPath and the
// events.
int32_t WorkflowManager::detectAppStoreInstalledProduct() {
  InterfaceLayer* layer = interfaceLayer();
  std::string bundleId;
  if (!layer || !layer->getBundleIdOfLatestVersion(bundleId)) return 0;
  std::string appPath, executable;
  bool found = false;
  if (KIVAUtils::BundleUtils::GetAppPathForBundleIdentifier(bundleId, appPath) &&
      FileUtils::GetBundleExecutablePath(appPath, executable)) {
    // Paths alone are not enough: the executable must exist and not be a folder. stat follows
    // links, so a link to a missing file counts as not found.
    struct stat info {};
    found = ::stat(executable.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  }
  if (found) {
    // Set only on success; otherwise an earlier value stays.
    installedProductLaunchPath = executable;
    wxmLog(kiva::INFO, kComponent, "", "Found product launch path : %s", executable.c_str());
    InterfaceLayer::EventParams none;
    layer->sendServiceEvent(kAppStoreEvent, none);
  }
  // Sent in both cases with "yes" or "no", while the service event above goes out only for a
  // product that was found.
  layer->sendIngestEvent(kAppStoreEvent, "Boot Strap", "detect", "non-qzd-install",
                         found ? "yes" : "no", {{"event.build", bundleId}});
  return 0;
}

}  // namespace webinstaller
