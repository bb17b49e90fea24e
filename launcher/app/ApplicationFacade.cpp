#include "launcher/app/ApplicationFacade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installrecord/DesktopAppRecord.h"
#include "launcher/app/QBTIngestWrapper.h"
#include "launcher/evq/EVQWrapper.h"
#include "platform/users/Users.h"
#include "platform/root/SystemRoot.h"
#include "utility/FileUtils.h"
#include "utility-services/logging/LoggingCore.h"
#include "utility/StringUtils.h"

using KIVAUtils::FileUtils;

namespace {
ApplicationFacade* instance = nullptr;

// As the log target makes its default folder: the console user's, 0755, so
// that root's copies and the user's share it and only its owner adds entries.
void handToConsoleUser(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  lumora::platform::users::ConsoleUser user;
  if (lumora::platform::users::consoleUser(user) && user.known) (void)fchown(fd, user.uid, user.gid);
  (void)fchmod(fd, 0755);
  ::close(fd);
}
}  // namespace

ApplicationFacade* ApplicationFacade::getInstance() {
  if (!instance) instance = new ApplicationFacade();
  return instance;
}

void ApplicationFacade::closeApplicationFacade() {
  if (!instance) return;
  instance->workflow_.waitForThreadsToTerminate();
  delete instance;
  instance = nullptr;
}

ApplicationFacade::ApplicationFacade() : logTarget_("QBT") {
  const bool root = geteuid() == 0;
  if (!root) {
    std::string path;
    // Best effort: whoever writes into them later reports a missing folder.
    (void)FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_USER_ZARVO, path, true);
    (void)FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_USER_KIVA, path, true);
  }
  std::string logs;
  bool haveLogs = false;
  if (root) {
    logs = lumora::platform::sysPath("/Library/Logs");
    haveLogs = true;
  } else {
    haveLogs = FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_LOGS, logs);
  }
  std::string folder;
  if (haveLogs && FileUtils::RemoveSeparatorAtEnd(logs)) {
    const std::string lumora = logs + "/Lumora";
    folder = lumora + "/ZQZ";
    if (!FileUtils::PathExists(folder)) {
      // Without its folder the log goes to the log target's default one.
      if (!FileUtils::CreateDirectoryAtPath(folder, false)) folder.clear();
      lumora::platform::users::ConsoleUser user;
      if (!folder.empty() && !root && lumora::platform::users::consoleUser(user)) {
        handToConsoleUser(lumora);
        handToConsoleUser(folder);
      }
    }
  }
  logTarget_.setLogFile("ZQZ.log", folder.c_str());
  logTarget_.setLogLevel(kiva::INFO);
  kiva::LoggingCore::getInstance()->registerTarget(&logTarget_);
  logger_ = std::make_unique<kiva::Logger>("QBT", "", "ZQZ", "QBT", "ApplicationFacade");
  logger_->info("**************** Starting QBT workflow. Version: %s *******************",
                kVersion);
}

ApplicationFacade::~ApplicationFacade() {
  // No fixed pause first: the workflow's threads are joined by now, and
  // finalize waits for the analytics client's own thread to finish.
  EVQWrapper::close();
  QBTIngestWrapper::finalize();
  if (!session_.launchZQZ)
    logger_->info("ZQZ installation end with exit code: %d", session_.errorCode.load());
  logger_->info("****************Closing QBT workflow*******************");
  kiva::LoggingCore::getInstance()->unregisterTarget(&logTarget_);
  logger_.reset();
}

bool ApplicationFacade::initApplicationFacade() {
  std::string parent, desktop, older;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_FOLDER, parent) ||
      !FileUtils::RemoveSeparatorAtEnd(parent) || !FileUtils::GetParentDirectory(parent) ||
      !FileUtils::RemoveSeparatorAtEnd(parent)) {
    logger_->log(50, "", "", "QBT can not find the folder it runs from");
    initFailure_ = "it cannot find the folder it runs from";
    return false;
  }

  // A folder that does not resolve stays empty and matches nothing below.
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, desktop) ||
      !FileUtils::RemoveSeparatorAtEnd(desktop))
    desktop.clear();
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZOR_UTILITIES, older) ||
      !FileUtils::RemoveSeparatorAtEnd(older))
    older.clear();
  initFailure_.clear();
  if ((!desktop.empty() && parent == desktop) || (!older.empty() && parent == older)) {
    logger_->log(50, "", "", "QBT can not run from location: %s", parent.c_str());
    initFailure_ = "it cannot run from " + parent;
    return false;
  }
  if (!session_.init()) {
    logger_->log(50, "", "", "FAILED to init the session proxy");
    std::string tmp;
    // Only named in the message: unknown, the message names no folder.
    (void)FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, tmp);
    initFailure_ = session_.errorCode == 305
                       ? "the temporary folder " + tmp + " cannot be used"
                       : "its texts (Contents/Resources/Dictionary/en_US/stringTable.zdct) cannot be read";
    return false;
  }
  mediator_.bind(&session_, &session_.utils, &session_.viewHandles);
  if (!workflow_.init(&session_, &mediator_)) {
    logger_->log(50, "", "", "FAILED to init the workflow manager");
    initFailure_ = "its workflow could not be prepared";
    return false;
  }
  return true;
}

bool ApplicationFacade::startWorkflowManagerThread() {
  workflow_.setRunning(true);
  workflow_.run();
  return true;
}

bool ApplicationFacade::shouldLaunchQBTAsZQZLauncher() {
  logger_->log(10, "", "", "Inside check for shouldLaunchQBTAsZQZLauncher");
  auto no = [&] {
    logger_->log(10, "", "", "Inside check for shouldLaunchQBTAsZQZLauncher: Returning false");
    return false;
  };
  if (session_.installationMode > 1) return no();
  std::string desktop;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, desktop) ||
      !FileUtils::RemoveSeparatorAtEnd(desktop))
    return no();
  if (!FileUtils::PathExists(desktop + "/pkr.db")) {
    logger_->info(
        "Inside check for shouldLaunchQBTAsZQZLauncher: ZQZ/pkr.db does not exist at location "
        "%s. Continue with installation",
        desktop.c_str());
    return false;
  }
  // The package record alone is there from the first package on: only the
  // completion record written last says the desktop app is whole.
  if (std::string why; !lumora::installrecord::isComplete(desktop, why)) {
    logger_->info(
        "Inside check for shouldLaunchQBTAsZQZLauncher: the desktop app at %s is not completely "
        "installed (%s). Continue with installation",
        desktop.c_str(), why.c_str());
    return false;
  }
  workflow_.setZQZVersions();
  if (installedZQZVersion.empty()) return no();
  logger_->info("Inside check for shouldLaunchQBTAsZQZLauncher: QBT %s and ZQZ %s", kVersion,
                installedZQZVersion.c_str());
  // Zeroed: the parser leaves the numbers a shorter text lacks as they were.
  KIVAUtils::StringUtils::PackageVersion own{}, installed{};
  KIVAUtils::StringUtils::GetPackageVersionFromPackageVersionString(kVersion, own);
  KIVAUtils::StringUtils::GetPackageVersionFromPackageVersionString(installedZQZVersion, installed);
  if (KIVAUtils::StringUtils::ComparePackageVersion(own, installed) == -1) {
    logger_->info(
        "Inside check for shouldLaunchQBTAsZQZLauncher: QBT found of lower version. Launching "
        "ZQZ...");
    return true;
  }
  return no();
}
