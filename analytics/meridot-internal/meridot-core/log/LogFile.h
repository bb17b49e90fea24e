#pragma once
// The SDK's log file: lines appended and flushed one by one, a new file
// (never an old one reopened) once the current one exceeds its maximum size.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"

namespace meridot {

class LogFile {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

  // `onRotate` runs under the caller's lock at every new file: it must not log.
  LogFile(Path folder, std::string prefix, uint64_t maxSize, std::function<void()> onRotate);

  // From the next file on; the open file keeps its name.
  void setPrefix(const std::string& prefix) { prefix_ = prefix; }
  // From the next rotation test on.
  void setMaxSize(uint64_t bytes) { maxSize_ = bytes; }
  // The caller serialises calls (the logger's file mutex). Never logs.
  void log(const std::string& line);
  void rotateLog();
  // folder / prefix-YYYY-MM-DD_hh-mm-ss[_NNNNNN].log, the first that is free.
  Path getNextFileName(TimePoint time);

  const Path& currentPath() const { return current_; }

 private:
  Path folder_;
  std::string prefix_;
  Path current_;
  std::function<void()> onRotate_;
  bool mustOpen_ = true;
  uint64_t written_ = 0;
  uint64_t maxSize_;
  std::ofstream stream_;
};

}  // namespace meridot
