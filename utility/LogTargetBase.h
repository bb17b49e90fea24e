#pragma once
// The abstract log target: receives finished log records and puts them
// somewhere. It knows where its file lies, its level (lowered by the marker
// files of the log folder) and how often it is registered.

#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>

#include "utility/LogFile.h"
#include "utility/LogLevel.h"

namespace kiva {

// The header block written at the top of a log after each rotation.
struct stLogHeader {
  std::string topLine;
  std::map<std::string, std::string> entries;  // ordered by key
  std::string bottomLine;
  bool merge = false;
};

class LogTargetBase {
 public:
  LogTargetBase();
  explicit LogTargetBase(const char* identifier);
  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  // Opens `stream` on the target's log file path.
  virtual bool SetStreamHandle(LogFileStream& stream) = 0;
  virtual ~LogTargetBase();
  // Called at every registration; prepares the target for writing.
  virtual bool onRegisterTarget() = 0;
  // Called when the last registration is removed; closes the target.
  virtual bool onUnregisterTarget() = 0;
  // One record. The texts are session id, domain, sub-domain, component and
  // two caller texts (null is empty). `args` may be null: the format is then
  // the message as it stands. `timeMs` is milliseconds since the epoch, 0 for
  // now. `takeLock` serialises the write with every other writer of the file.
  // False when the record was meant for this target but did not reach it.
  virtual bool writeLog(int32_t level, const char* sessionId, const char* domain,
                        const char* subDomain, const char* component, const char* text5,
                        const char* text6, const char* format, va_list* args, int64_t timeMs,
                        bool takeLock) = 0;
  virtual void logHeader(int32_t level, const char* sessionId, const char* domain,
                         const char* subDomain, const char* component, const stLogHeader* header,
                         bool takeLock) = 0;

  bool setIdentifier(const char* identifier);
  const std::string& getIdentifier() const { return identifier_; }

  // Stores the level, then lets the marker files lower it to DEBUG or TRACE.
  void setLogLevel(Log_Level level);
  Log_Level getLogLevel() const { return level_; }

  // Places the log file: `name` (a plain file name; null or empty keeps the
  // current one) in `folder` (null or empty: the default log folder).
  bool setLogFile(const char* name, const char* folder);

  void incrementRefCount();
  void decrementRefCount();
  uint32_t getRefCount();

  const std::string& getLogFileName() const { return logFileName_; }
  const std::string& getLogFilePath() const { return logFilePath_; }
  bool isUsable() const { return usable_; }
  bool isRegistered() const { return registered_; }

 protected:
  std::string identifier_;
  std::string separator_ = " | ";
  std::string logFileName_ = "KIVA.log";
  std::string logFilePath_;
  Log_Level level_ = INFO;
  LogFileStream stream_;
  bool usable_ = true;
  bool registered_ = false;
  uint32_t refCount_ = 0;
  pthread_mutex_t refCountMutex_;

 private:
  void init();
};

}  // namespace kiva
