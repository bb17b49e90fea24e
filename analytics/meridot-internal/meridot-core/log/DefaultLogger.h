#pragma once
// The SDK's own logger: every enabled line goes synchronously to a log file
// in the SDK's log folder; on start, at every new file and at every change of
// the file parameters the folder is purged on the logger's serial queue: files
// older than the retention, then, oldest first, files while the folder is
// larger than its limit. Every file of the folder takes part, whoever wrote it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "analytics/meridot-internal/meridot-core/log/LogFile.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"

namespace meridot {

class DefaultLogger : public FormattedLogger {
 public:
  // (reason "Expire" or "Overflow", files removed, folder bytes before purging)
  using PurgeCallback = std::function<void(const std::string&, uint64_t, uint64_t)>;

  DefaultLogger(meridot_loglevel level, PurgeCallback onPurge);
  ~DefaultLogger() override;

  void setLogFileParams(const FileParams& params) override;
  void start() override;
  // Ends purging and waits for the tasks queued before; lines are still written.
  void stop() override;
  void processFormattedStatement(meridot_loglevel level, const char* category,
                                 std::string&& line) override;

  bool isStopped() const { return stopped_.load(); }

  static FileParams defaultParams();

 private:
  void queuePurgeTask();
  void purgeLogs();

  SerialQueue queue_;
  std::atomic<bool> stopped_{true};
  std::mutex fileMutex_;
  PurgeCallback onPurge_;
  FileParams params_;  // used on the serial queue only
  LogFile file_;
};

std::unique_ptr<DefaultLogger> getDefaultLogger(meridot_loglevel level,
                                                DefaultLogger::PurgeCallback onPurge);

}  // namespace meridot
