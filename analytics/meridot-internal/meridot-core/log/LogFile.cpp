/*
 * Appends lines to a stream and picks a fresh, time-stamped file when one is needed. Each log()
 * call first runs the rotation test, which on a change takes a new name, notifies the owner and
 * opens the file.
 */
#include "analytics/meridot-internal/meridot-core/log/LogFile.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdio>

#include "analytics/meridot-internal/meridot-core/utils/Time.h"

namespace meridot {

LogFile::LogFile(Path folder, std::string prefix, uint64_t maxSize, std::function<void()> onRotate)
    : folder_(std::move(folder)),
      prefix_(std::move(prefix)),
      onRotate_(std::move(onRotate)),
      maxSize_(maxSize) {}

void LogFile::log(const std::string& line) {
  // Tested before the write, so a line is never split and a file can pass its limit by one line:
  // with a limit of 100 and 90 written, a 20-character line brings it to 111, and the next line
  // rotates.
  rotateLog();
  stream_ << line << '\n';
  stream_.flush();
  written_ += line.size() + 1;
}

void LogFile::rotateLog() {
  // A failed stream also leads here, so after an open or write error the next line tries a new
  // file.
  if (!mustOpen_ && stream_.good() && written_ <= maxSize_) return;
  if (stream_.is_open()) stream_.close();
  current_ = getNextFileName(
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
  if (onRotate_) onRotate_();
  stream_.clear();
  stream_.open(current_.toString(), std::ios::out | std::ios::trunc);
  mustOpen_ = false;
}

Path LogFile::getNextFileName(TimePoint time) {
  std::string stamp = utils::toString(time);
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  std::replace(stamp.begin(), stamp.end(), 'T', '_');
  // 19 characters hold YYYY-MM-DD_hh-mm-ss; finer digits are cut, so a second file in the same
  // second gets the suffix _000002.
  stamp.resize(std::min<size_t>(stamp.size(), 19));
  const Path base = folder_ / (prefix_ + "-");
  // Tested without the logging file functions: this runs under the file lock.
  Path candidate = base + (stamp + ".log");
  for (int n = 2; boost::filesystem::exists(candidate.native()); ++n) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "_%06d", n);
    candidate = base + (stamp + suffix + ".log");
  }
  written_ = 0;
  return candidate;
}

}  // namespace meridot
