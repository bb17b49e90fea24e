/*
 * Keeps what log targets have in common: level, file location, usability and registration count.
 * Construction sets INFO, which marker files may lower. setLogFile builds the path and has the
 * derived class's SetStreamHandle try it, so it must not be called from this base's constructor.
 * Marker names come from the log file name, so setLogLevel has to follow setLogFile for the
 * markers of a new name to count.
 */
#include "utility/LogTargetBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders/FolderWalk.h"
#include "utility/LogHelpers.h"
#include "utility/LogPlatform.h"

namespace kiva {
namespace {

// The default folder is shared by the console user's programs and their
// elevated copies: it belongs to the console user, and only its owner writes
// new entries into it.
// The folder is reached by descriptor without following a link: the Logs
// folder above it is the user's.
void handToConsoleUser(const std::string& folder) {
  const lumora::platform::folders::Folder open = lumora::platform::folders::openFolder(folder);
  if (!open) return;
  uid_t uid;
  gid_t gid;
  // With nobody at the console the owner stays and only the mode is set. Failures are ignored, as
  // setLogFile goes on to open the file and judges by that.
  if (detail::consoleUserIds(uid, gid)) (void)fchown(open.fd(), uid, gid);
  (void)fchmod(open.fd(), 0755);
}

}  // namespace

LogTargetBase::LogTargetBase() { init(); }

LogTargetBase::LogTargetBase(const char* identifier) {
  if (identifier) identifier_ = identifier;
  init();
}

void LogTargetBase::init() {
  pthread_mutex_init(&refCountMutex_, nullptr);
  setLogLevel(INFO);
}

LogTargetBase::~LogTargetBase() {
  refCount_ = 0;
  pthread_mutex_destroy(&refCountMutex_);
  stream_.close();
}

bool LogTargetBase::setIdentifier(const char* identifier) {
  if (!identifier) return false;
  identifier_ = identifier;
  return true;
}

// The first marker found decides. For "KIVA.log" the order is KIVA.trace, KIVA.debug, zsu.trace,
// zsu.debug. With KIVA.debug present, WARN (40) drops to DEBUG (20), a requested TRACE (10) stays,
// and zsu.trace is not looked at. Without a folder the level stays as given.
void LogTargetBase::setLogLevel(Log_Level level) {
  level_ = level;
  std::string folder;
  if (!getMarkerLogsPath(folder) && !getTempPath(folder)) return;
  auto marker = [&](const std::string& name) {
    std::string path = folder;
    return appendPath(path, name) && fileExistsAtPath(path);
  };
  std::string name = logFileName_;
  changeFileExtension(name, "trace");
  if (marker(name)) {
    level_ = TRACE;
    return;
  }
  changeFileExtension(name, "debug");
  if (marker(name)) {
    if (level > DEBUG) level_ = DEBUG;
    return;
  }
  if (marker("zsu.trace")) {
    level_ = TRACE;
    return;
  }
  if (marker("zsu.debug") && level > DEBUG) level_ = DEBUG;
}

bool LogTargetBase::setLogFile(const char* name, const char* folder) {
  const bool newName = name && *name;
  if (folder && *folder) {
    logFilePath_ = folder;
  } else {
    std::string logs;
    if (!getTempPath(logs)) {
      usable_ = false;
      return false;
    }
    const std::string lumora = logs + "/Lumora";
    const std::string zqz = lumora + "/ZQZ";
    if (!folderExitsAtPath(zqz)) {
      if (!createDirectoryPath(zqz)) {
        usable_ = false;
        return false;
      }
      handToConsoleUser(lumora);
      handToConsoleUser(zqz);
    }
    logFilePath_ = zqz;
  }
  if (newName && !isFileName(name)) {
    usable_ = false;
    return false;
  }
  if (!appendPath(logFilePath_, newName ? std::string(name) : logFileName_)) {
    usable_ = false;
    return false;
  }
  getFilePathBaseName(logFilePath_, logFileName_);
  // A registered target moves its live stream to the new file. Otherwise a local stream only tests
  // that the file can be opened, and closes at the end of the block.
  if (registered_) {
    usable_ = SetStreamHandle(stream_);
  } else {
    LogFileStream probe;
    usable_ = SetStreamHandle(probe);
  }
  return usable_;
}

void LogTargetBase::incrementRefCount() {
  pthread_mutex_lock(&refCountMutex_);
  ++refCount_;
  pthread_mutex_unlock(&refCountMutex_);
}

void LogTargetBase::decrementRefCount() {
  pthread_mutex_lock(&refCountMutex_);
  // The count is unsigned: going below 0 would wrap it to 4294967295.
  if (refCount_ > 0) --refCount_;
  pthread_mutex_unlock(&refCountMutex_);
}

uint32_t LogTargetBase::getRefCount() {
  pthread_mutex_lock(&refCountMutex_);
  const uint32_t count = refCount_;
  pthread_mutex_unlock(&refCountMutex_);
  return count;
}

}  // namespace kiva
