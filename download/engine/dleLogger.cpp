#include "download/engine/dleLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/folders/FolderWalk.h"
#include "platform/folders/Folders.h"
#include "platform/users/Users.h"
#include "utility-services/logging/LoggingCore.h"
#include "utility/FileUtils.h"
#include "utility/LogTargetDefault.h"

std::atomic<dleLogger*> dleLogger::currLogger{nullptr};
std::atomic<bool> dleLogger::isInit{false};

namespace {
const char* kModule = "GQE";
std::recursive_mutex& initMutex() {
  static std::recursive_mutex m;
  return m;
}
}  // namespace

dleLogger::dleLogger() : kiva::Logger(kModule, nullptr, nullptr, nullptr, kModule) {}

dleLogger::~dleLogger() {
  if (currLogger == this) closeLogger();
}

std::string dleLogger::logFolder() {
  // The login user's home; with none known the folders hang off the root.
  std::string home;
  (void)KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_USER_HOME, home);
  const std::string logs = home + "/Library/Logs";
  const std::string folder = logs + "/Lumora/ZQZ/ZarvoDownload";
  // A folder that cannot be made leaves the log target to report it.
  (void)lumora::platform::folders::makeFolders(
      folder, 0777 & ~lumora::platform::folders::processUmask(), nullptr);
  lumora::platform::users::ConsoleUser console;
  if (lumora::platform::users::consoleUser(console) && console.known && geteuid() == 0) {
    // Root writes this log in the user's home: the folders become the user's,
    // writable by the user and readable by all, never by everyone. Each is
    // reached by descriptor, never through a link the user put in the path.
    for (const std::string& f : {logs + "/Lumora", logs + "/Lumora/ZQZ", folder}) {
      const lumora::platform::folders::Folder open = lumora::platform::folders::openFolder(f);
      if (open && fchown(open.fd(), console.uid, console.gid) == 0) (void)fchmod(open.fd(), 0755);
    }
  }
  return folder;
}

void dleLogger::initLogger() {
  std::lock_guard<std::recursive_mutex> guard(initMutex());
  if (isInit) return;
  delete currLogger.load();  // a logger left from a failed start
  // Built completely before it is published to other threads.
  dleLogger* logger = new dleLogger();
  logger->target_ = new kiva::LogTargetDefault(kModule);
  const std::string folder = logFolder();
  logger->target_->setLogFile("DLM.log", folder.c_str());
  logger->target_->setLogLevel(kiva::INFO);
  kiva::LoggingCore::getInstance()->registerTarget(logger->target_);
  currLogger = logger;
  isInit = true;
}

dleLogger* dleLogger::getCurrentLogger() {
  if (isInit) return currLogger;
  initLogger();
  return currLogger;
}

void dleLogger::closeLogger() {
  std::lock_guard<std::recursive_mutex> guard(initMutex());
  if (!isInit) return;
  isInit = false;
  dleLogger* logger = currLogger;
  currLogger = nullptr;
  kiva::LoggingCore::getInstance()->unregisterTarget(logger->target_);
  delete logger->target_;
  logger->target_ = nullptr;
  delete logger;
}

void DLELog(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  dleLogger::getCurrentLogger()->logit(level, "", "", format, args);
  va_end(args);
}
