/*
 * Writes formatted lines to a log file on the calling thread and leaves the folder's upkeep to
 * tasks on a serial queue. The file is guarded by fileMutex_, while the parameters need no lock
 * after construction because only queued tasks touch them. A new file triggers a purge through the
 * rotation callback, which runs with the mutex held and therefore only queues the work.
 */
#include "analytics/meridot-internal/meridot-core/log/DefaultLogger.h"

#include <map>
#include <utility>

#include "analytics/meridot-internal/meridot-core/utils/Time.h"

namespace meridot {

Logger::FileParams DefaultLogger::defaultParams() {
  FileParams params;
  params.prefix = "meridot";
  params.logFileRotationSize = 104857600;      // 100 MiB
  params.logFolderSize = 1073741824;           // 1 GiB
  params.logFileRetentionPeriod = 7776000000;  // 90 days in ms
  return params;
}

// The file is built from params_, which must stay declared before file_. Until start() clears
// stopped_, rotations queue no purge.
DefaultLogger::DefaultLogger(meridot_loglevel level, PurgeCallback onPurge)
    : FormattedLogger(level),
      onPurge_(std::move(onPurge)),
      params_(defaultParams()),
      file_(Filesystem::getLogPath(true), params_.prefix, params_.logFileRotationSize,
            [this] { queuePurgeTask(); }) {}

// Queued tasks capture this, and file_ is destroyed before queue_, so the queue has to be stopped
// first.
DefaultLogger::~DefaultLogger() { stop(); }

void DefaultLogger::processFormattedStatement(meridot_loglevel, const char*, std::string&& line) {
  std::lock_guard<std::mutex> lock(fileMutex_);
  file_.log(line);
}

void DefaultLogger::start() {
  stopped_ = false;
  queuePurgeTask();
}

void DefaultLogger::stop() {
  // Set before the queue is stopped, so that a running purge leaves its loops early.
  stopped_ = true;
  queue_.stop();
}

void DefaultLogger::setLogFileParams(const FileParams& params) {
  queue_.enqueue([this, params] {
    params_ = params;
    {
      std::lock_guard<std::mutex> lock(fileMutex_);
      file_.setMaxSize(params_.logFileRotationSize);
      file_.setPrefix(params_.prefix);
    }
    purgeLogs();
  });
}

void DefaultLogger::queuePurgeTask() {
  if (stopped_) return;
  queue_.enqueue([this] { purgeLogs(); });
}

void DefaultLogger::purgeLogs() {
  struct MetaData {
    bool expired;
    uint64_t size;
  };
  int microseconds = 0;
  const int64_t now = utils::getCurrentTime(microseconds);
  const int64_t retention = static_cast<int64_t>(params_.logFileRetentionPeriod / 1000);
  const Path folder = Filesystem::getLogPath(false);

  // Oldest first; files of one second in name order.
  std::map<std::pair<int64_t, std::string>, MetaData> entries;
  uint64_t total = 0;
  Filesystem::listDirectory(folder, [&](const std::string& name) {
    const Path path = folder / name;
    const int64_t time = path.getModTime();
    uint64_t size = path.getFileSize();
    // Gone since the listing (moved or deleted by another hand): not a file
    // of the folder, and never an expired one.
    if (!path.exists()) return !stopped_.load();
    // An entry without a size (a folder) must not count as 16 EiB, which
    // would overflow the total and empty the whole folder.
    if (size == UINT64_MAX) size = 0;
    // The key is the negated age: a file 100 s old (-100) sorts before one 50 s old (-50). The
    // name keeps files of the same second apart.
    entries[{time - now, name}] = MetaData{now - time > retention, size};
    total += size;
    return !stopped_.load();
  });

  const uint64_t bytesBefore = total;
  uint64_t expired = 0;
  uint64_t overflow = 0;
  // Expired entries come first, so the first unexpired one within the limit ends the work. With a
  // limit of 1000 and three unexpired files of 400, the total of 1200 costs the oldest file, and
  // the loop ends at 800.
  for (const auto& [key, meta] : entries) {
    if (stopped_) break;
    if (meta.expired) {
      ++expired;
    } else if (total <= params_.logFolderSize) {
      break;
    } else {
      ++overflow;
    }
    Filesystem::remove(folder / key.second);
    total -= std::min(meta.size, total);
  }
  if (!onPurge_) return;
  // One purge can report both reasons, each with the same size from before the removals.
  if (expired) onPurge_("Expire", expired, bytesBefore);
  if (overflow) onPurge_("Overflow", overflow, bytesBefore);
}

std::unique_ptr<DefaultLogger> getDefaultLogger(meridot_loglevel level,
                                                DefaultLogger::PurgeCallback onPurge) {
  return std::make_unique<DefaultLogger>(level, std::move(onPurge));
}

}  // namespace meridot
