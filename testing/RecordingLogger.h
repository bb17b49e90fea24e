/*
 * Keeps formatted log calls in memory so that a test can search them afterwards. The variadic
 * overrides go through one macro and logit goes straight in, and both end in add, which formats
 * the text and appends a record. One mutex guards the list, so several threads may log while a
 * test reads.
 */
#pragma once
// A kiva::AbstractLogger that keeps every record it receives, for tests that
// check what an operation logged.

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "utility/AbstractLogger.h"

namespace lumora::testing {

class RecordingLogger : public kiva::AbstractLogger {
 public:
  // For the forms with a component, caller1 is the component and caller2 the caller; warn, error
  // and fatal put their caller in caller1. Null texts are stored as empty strings.
  struct Record {
    int32_t level;
    std::string operation;  // "log", "logit", "warn", ...
    std::string caller1;
    std::string caller2;
    std::string message;
  };

  std::vector<Record> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  bool contains(const std::string& text) const {
    // records() returns a copy, so the search runs without the lock. Taking mutex_ here as well
    // would lock it twice in one thread, which std::mutex does not allow.
    for (const auto& r : records())
      if (r.message.find(text) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

// A macro because va_start has to run in the variadic function itself; it relies on the last named
// parameter being called `format`.
#define LUMORA_REC(op, level, c1, c2)  \
  va_list args;                        \
  va_start(args, format);              \
  add(level, op, c1, c2, format, args); \
  va_end(args)

  void trace(const char* format, ...) override { LUMORA_REC("trace", 10, "", ""); }
  void debug(const char* format, ...) override { LUMORA_REC("debug", 20, "", ""); }
  void info(const char* format, ...) override { LUMORA_REC("info", 30, "", ""); }
  void warn(const char* c, const char* format, ...) override { LUMORA_REC("warn", 40, c, ""); }
  void error(const char* c, const char* format, ...) override { LUMORA_REC("error", 50, c, ""); }
  void fatal(const char* c, const char* format, ...) override { LUMORA_REC("fatal", 60, c, ""); }
  void log(int32_t level, const char* c1, const char* c2, const char* format, ...) override {
    LUMORA_REC("log", level, c1, c2);
  }
  void logit(int32_t level, const char* c1, const char* c2, const char* format,
             va_list args) override {
    // The caller started this va_list and ends it, so there is no va_end here.
    add(level, "logit", c1, c2, format, args);
  }
  void logTrace(const char* comp, const char* format, ...) override {
    LUMORA_REC("logTrace", 10, comp, "");
  }
  void logDebug(const char* comp, const char* format, ...) override {
    LUMORA_REC("logDebug", 20, comp, "");
  }
  void logInfo(const char* comp, const char* format, ...) override {
    LUMORA_REC("logInfo", 30, comp, "");
  }
  void logWarn(const char* comp, const char* c, const char* format, ...) override {
    LUMORA_REC("logWarn", 40, comp, c);
  }
  void logError(const char* comp, const char* c, const char* format, ...) override {
    LUMORA_REC("logError", 50, comp, c);
  }
  void logFatal(const char* comp, const char* c, const char* format, ...) override {
    LUMORA_REC("logFatal", 60, comp, c);
  }
#undef LUMORA_REC

 private:
  void add(int32_t level, const char* op, const char* c1, const char* c2, const char* format,
           va_list args) {
    char buffer[8192];
    buffer[0] = '\0';
    // Cuts a message to 8191 bytes plus the terminator. A null format leaves the empty string set
    // above. Formatting happens before the lock is taken, so threads wait only for the append.
    if (format) vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back({level, op, c1 ? c1 : "", c2 ? c2 : "", buffer});
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace lumora::testing
