#pragma once
// A FormattedLogger that keeps its lines, installed as the SDK's logger for
// the life of the object.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot::testing {

class CapturingLogger : public FormattedLogger {
 public:
  using FormattedLogger::FormattedLogger;

  void processFormattedStatement(meridot_loglevel, const char*, std::string&& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines with the time and thread prefix cut off: "level: category: message (source)".
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      size_t thread = line.find(": t=");
      size_t level = thread == std::string::npos ? thread : line.find(": ", thread + 4);
      out.push_back(level == std::string::npos ? line : line.substr(level + 2));
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : lines()) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installs a CapturingLogger for the scope; `log` stays valid until the end.
class InstalledLogger {
 public:
  explicit InstalledLogger(meridot_loglevel level = meridot_loglevel_trace) {
    auto logger = std::make_unique<CapturingLogger>(level);
    log = logger.get();
    setLogger(std::move(logger));
    log->clear();  // "start logger"
  }
  ~InstalledLogger() { setLogger(nullptr); }
  CapturingLogger* log;
};

}  // namespace meridot::testing
