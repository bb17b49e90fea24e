/*
 * Messages that the logging core hands to writeLog are formatted, stored with their level under a
 * mutex, and searched by contains(). The constructor registers the object and the destructor takes
 * it out again, so a test sees only what is logged while its instance lives.
 */
#pragma once
// Records what the engine logs: a target registered under the engine's "GQE"
// identifier beside its own file target.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "download/engine/dleLogger.h"
#include "utility-services/logging/LoggingCore.h"
#include "utility/LogTargetBase.h"

class DLECapture : public kiva::LogTargetBase {
 public:
  // The engine's logger is made afresh for the test's own system root.
  DLECapture() : kiva::LogTargetBase("GQE") {
    dleLogger::closeLogger();
    kiva::LoggingCore::getInstance()->registerTarget(this);
  }
  ~DLECapture() override {
    kiva::LoggingCore::getInstance()->unregisterTarget(this);
    dleLogger::closeLogger();
  }
  bool SetStreamHandle(kiva::LogFileStream&) override { return true; }
  bool onRegisterTarget() override { return true; }
  bool onUnregisterTarget() override { return true; }
  bool writeLog(int32_t level, const char*, const char*, const char*, const char*, const char*,
                const char*, const char* format, va_list* args, int64_t, bool) override {
    // A message longer than 4095 characters is cut, and a null format is stored as an empty text.
    char buffer[4096] = "";
    if (format && args) vsnprintf(buffer, sizeof buffer, format, *args);
    else if (format) snprintf(buffer, sizeof buffer, "%s", format);
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back({level, buffer});
    return true;
  }
  void logHeader(int32_t, const char*, const char*, const char*, const char*,
                 const kiva::stLogHeader*, bool) override {}

  // A negative level accepts a message of any level; otherwise text and level must match in the
  // same entry.
  bool contains(const std::string& text, int level = -1) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines)
      if (l.second.find(text) != std::string::npos && (level < 0 || l.first == level)) return true;
    return false;
  }
  // Code that reads this directly bypasses the mutex, so no other thread may be logging then.
  std::vector<std::pair<int, std::string>> lines;

 private:
  std::mutex mutex_;
};
