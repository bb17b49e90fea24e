/*
 * Keeps the engine's log output in memory so that a test can ask afterwards which lines were
 * written. The constructor empties the shared list and installs record() as the engine's log hook;
 * record() formats each call and appends it, and has() and holds() search the list. The hook is
 * static and gets no object, so the list and its mutex are static too, and a new recorder drops
 * the lines of the one before.
 */
#pragma once
// Records what the engine logs through kLogMessageFnPtr while it lives.

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "installengine/log/EngineLog.h"

struct EngineLogLine {
  int level;
  std::string tag;
  std::string text;
};

class EngineLogRecorder {
 public:
  EngineLogRecorder() {
    std::lock_guard<std::mutex> hold(mutex());
    lines().clear();
    kLogMessageFnPtr = &record;
  }
  ~EngineLogRecorder() { kLogMessageFnPtr = nullptr; }
  static std::vector<EngineLogLine>& lines() {
    static std::vector<EngineLogLine> recorded;
    return recorded;
  }
  bool has(int level, const std::string& tag, const std::string& text) const {
    std::lock_guard<std::mutex> hold(mutex());
    for (const EngineLogLine& l : lines())
      if (l.level == level && l.tag == tag && l.text == text) return true;
    return false;
  }
  // A line at `level` of `tag` whose text holds `part`.
  bool holds(int level, const std::string& tag, const std::string& part) const {
    std::lock_guard<std::mutex> hold(mutex());
    for (const EngineLogLine& l : lines())
      if (l.level == level && l.tag == tag && l.text.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  // Lines may come from several threads.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static void record(int32_t level, const char*, const char* component, const char*, const char*,
                     const char* format, ...) {
    // Longer messages are cut to 2047 characters plus the terminator.
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(mutex());
    // A null component is stored as an empty tag.
    lines().push_back({level, component ? component : "", buffer});
  }
};
