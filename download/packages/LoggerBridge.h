#pragma once
// The one slot through which a caller hands the package download manager its
// logger. Without a logger the manager writes no log at all: it never falls
// back to the module's logging hooks.

#include <atomic>
#include <string>

#include "utility/AbstractLogger.h"

namespace zarvo::PackageDownloadManager {

class LoggerBridge {
 public:
  // Created on first use; lives until the process ends.
  static LoggerBridge* GetInstance();

  // The logger is borrowed: the caller keeps it alive while downloads run.
  void setLoggerInfo(kiva::AbstractLogger* logger, const std::string& componentName);
  kiva::AbstractLogger* getLoggerPtr() const { return logger_.load(); }
  std::string getComponentName() const;

 private:
  LoggerBridge() = default;
  std::atomic<kiva::AbstractLogger*> logger_{nullptr};
  std::string component_;
};

// The manager's log lines. trace, debug and info take only a format; warn and
// error name a sub-component first.
void pdmTrace(const char* format, ...) KIVA_PRINTF(1, 2);
void pdmDebug(const char* format, ...) KIVA_PRINTF(1, 2);
void pdmInfo(const char* format, ...) KIVA_PRINTF(1, 2);
void pdmWarn(const char* subComponent, const char* format, ...) KIVA_PRINTF(2, 3);
void pdmError(const char* subComponent, const char* format, ...) KIVA_PRINTF(2, 3);

}  // namespace zarvo::PackageDownloadManager
