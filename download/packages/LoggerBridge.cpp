/*
 * Carries printf-style log lines to a logger that the caller installs. Each pdm function gathers
 * its arguments into a va_list for emit, which fetches the current logger, formats the text and
 * picks the logger method by kind. The logger pointer is atomic, while the component name is
 * guarded by a mutex.
 */
#include "download/packages/LoggerBridge.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zarvo::PackageDownloadManager {
namespace {

std::mutex& componentLock() {
  static std::mutex lock;
  return lock;
}

// Formats once, then hands the finished text on, so that a logger never sees
// our arguments through a second variadic hop.
std::string formatText(const char* fmt, va_list args) {
  if (!fmt) return std::string();
  char buffer[4096];
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it works on a copy and leaves args for
  // the second pass.
  va_copy(copy, args);
  const int n = vsnprintf(buffer, sizeof buffer, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // vsnprintf returns the length without the terminator: 4095 characters still fit the buffer,
  // 4096 need the second pass.
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&text[0], text.size(), fmt, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

enum class Kind { kTrace, kDebug, kInfo, kWarn, kError };

void emit(Kind kind, const char* sub, const char* fmt, va_list args) {
  kiva::AbstractLogger* logger = LoggerBridge::GetInstance()->getLoggerPtr();
  // Tested before formatting, so without a logger no text is built.
  if (!logger) return;
  try {
    const std::string text = formatText(fmt, args);
    switch (kind) {
      // The finished text goes through "%s", so a percent sign in it is not read as a format
      // again.
      case Kind::kTrace: logger->trace("%s", text.c_str()); break;
      case Kind::kDebug: logger->debug("%s", text.c_str()); break;
      case Kind::kInfo: logger->info("%s", text.c_str()); break;
      case Kind::kWarn: logger->warn(sub ? sub : "", "%s", text.c_str()); break;
      case Kind::kError: logger->error(sub ? sub : "", "%s", text.c_str()); break;
    }
  } catch (...) {
    // A logger that throws loses its line, never the download.
  }
}

}  // namespace

LoggerBridge* LoggerBridge::GetInstance() {
  static LoggerBridge* instance = new LoggerBridge();
  return instance;
}

void LoggerBridge::setLoggerInfo(kiva::AbstractLogger* logger, const std::string& componentName) {
  {
    std::lock_guard<std::mutex> guard(componentLock());
    component_ = componentName;
  }
  // Stored after the name, so a thread that sees this logger does not find the name from before
  // the call.
  logger_.store(logger);
}

std::string LoggerBridge::getComponentName() const {
  std::lock_guard<std::mutex> guard(componentLock());
  return component_;
}

#define PDM_EMIT(kind, sub)     \
  va_list args;                 \
  va_start(args, format);       \
  emit(kind, sub, format, args); \
  va_end(args)

void pdmTrace(const char* format, ...) { PDM_EMIT(Kind::kTrace, nullptr); }
void pdmDebug(const char* format, ...) { PDM_EMIT(Kind::kDebug, nullptr); }
void pdmInfo(const char* format, ...) { PDM_EMIT(Kind::kInfo, nullptr); }
void pdmWarn(const char* subComponent, const char* format, ...) {
  PDM_EMIT(Kind::kWarn, subComponent);
}
void pdmError(const char* subComponent, const char* format, ...) {
  PDM_EMIT(Kind::kError, subComponent);
}

#undef PDM_EMIT

}  // namespace zarvo::PackageDownloadManager
