#pragma once
// A log target that keeps the records of one target identifier ("QBT") for
// the life of the object: tests read what kiva::Logger objects wrote. Header
// only; the test links the utility services' logging core.

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "utility-services/logging/LoggingCore.h"
#include "utility/LogTargetBase.h"

namespace lumora::testing {

class LogCapture : public kiva::LogTargetBase {
 public:
  struct Record {
    int32_t level;
    std::string component;  // the fourth naming text
    std::string text5;
    std::string text6;
    std::string message;
  };

  explicit LogCapture(const char* identifier = "QBT") : kiva::LogTargetBase(identifier) {
    kiva::LoggingCore::getInstance()->registerTarget(this);
  }
  ~LogCapture() override { kiva::LoggingCore::getInstance()->unregisterTarget(this); }

  bool SetStreamHandle(kiva::LogFileStream&) override { return true; }
  bool onRegisterTarget() override { return true; }
  bool onUnregisterTarget() override { return true; }
  bool writeLog(int32_t level, const char*, const char*, const char*, const char* component,
                const char* text5, const char* text6, const char* format, va_list* args, int64_t,
                bool) override {
    char buffer[8192] = "";
    if (format && args) vsnprintf(buffer, sizeof buffer, format, *args);
    else if (format) snprintf(buffer, sizeof buffer, "%s", format);
    auto s = [](const char* t) { return t ? std::string(t) : std::string(); };
    std::lock_guard<std::mutex> hold(mutex_);
    records_.push_back({level, s(component), s(text5), s(text6), buffer});
    return true;
  }
  void logHeader(int32_t, const char*, const char*, const char*, const char*,
                 const kiva::stLogHeader*, bool) override {}

  std::vector<Record> records() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return records_;
  }
  // How many records hold `text`.
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const Record& r : records())
      if (r.message.find(text) != std::string::npos) ++n;
    return n;
  }
  bool contains(const std::string& text) const { return count(text) > 0; }
  // The level of the first record holding `text`, -1 when none.
  int32_t levelOf(const std::string& text) const {
    for (const Record& r : records())
      if (r.message.find(text) != std::string::npos) return r.level;
    return -1;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace lumora::testing
