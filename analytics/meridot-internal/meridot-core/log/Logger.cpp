/*
 * Formats log records and manages the process-wide logger slot. Printf-style and stream records
 * both pass through formatLine() and end in processFormattedStatement(), which the concrete logger
 * supplies. The slot owns its logger through a raw atomic pointer, so each replacement exchanges
 * the pointer first and deletes the old object afterwards. Scoped records look the logger up again
 * for each line they write.
 */
#include "analytics/meridot-internal/meridot-core/log/Logger.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "analytics/meridot-internal/meridot-core/utils/Time.h"

namespace meridot {

namespace detail {
std::atomic<Logger*> g_logger{nullptr};
}

namespace {

// The single owner of the installed logger: what is still installed at
// process exit is destroyed then.
struct LoggerOwner {
  // The slot is emptied before the delete runs, so log sites reached from the logger's destructor
  // find no logger.
  ~LoggerOwner() { delete detail::g_logger.exchange(nullptr); }
} g_loggerOwner;

std::string hexThreadId() {
  char text[24];
  // The kernel's thread id in hexadecimal: 4660 becomes "1234".
  snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(gettid()));
  return text;
}

}  // namespace

// Yields "time: t=thread: level: category: message (function.file.line)". Null texts become empty
// ones, since appending a null pointer to a string is undefined.
std::string FormattedLogger::formatLine(meridot_loglevel level, const char* category,
                                        const char* function, const char* file, int line,
                                        const std::string& message) {
  std::string text = utils::getCurrentTimeFormatted();
  text += ": t=";
  text += hexThreadId();
  text += ": ";
  text += logLevelToString(level);
  text += ": ";
  text += category ? category : "";
  text += ": ";
  text += message;
  text += " (";
  text += function ? function : "";
  text += ".";
  text += file ? file : "";
  text += ".";
  text += std::to_string(line);
  text += ")";
  return text;
}

void FormattedLogger::log(meridot_loglevel level, const char* category, const char* function,
                          const char* file, int line, const char* format, ...) {
  std::string message;
  if (format) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first pass only measures and uses up its argument list, so it works on a copy and the
    // second pass reads the original.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty result or a formatting error (negative length) leaves the message empty; the line
    // is still written.
    if (length > 0) {
      std::vector<char> buffer(static_cast<size_t>(length) + 1);
      if (vsnprintf(buffer.data(), buffer.size(), format, args) == length)
        message.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
  }
  processFormattedStatement(level, category,
                            formatLine(level, category, function, file, line, message));
}

void FormattedLogger::logStream(meridot_loglevel level, const char* category,
                                const char* function, const char* file, int line,
                                const std::ostringstream& text) {
  processFormattedStatement(level, category,
                            formatLine(level, category, function, file, line, text.str()));
}

void setLogger(std::unique_ptr<Logger> logger) {
  if (logger) {
    // The release half of the exchange pairs with the acquire in getLogger(): a thread that sees
    // the pointer also sees the constructed logger.
    delete detail::g_logger.exchange(logger.release(), std::memory_order_acq_rel);
    MERIDOT_LOG(meridot_loglevel_info, "log", "setLogger", "logger", __LINE__, "start logger");
    return;
  }
  // The order matters: the last line needs the logger still installed, and stop() runs while log
  // sites can still reach it. Only then is the slot emptied and the object deleted.
  MERIDOT_LOG(meridot_loglevel_info, "log", "setLogger", "logger", __LINE__, "stop logger");
  if (Logger* installed = getLogger()) installed->stop();
  delete detail::g_logger.exchange(nullptr, std::memory_order_acq_rel);
}

LogManager::LogManager(std::unique_ptr<Logger> logger) {
  // When the slot is taken, the given logger is destroyed unused together with the parameter.
  if (!getLogger()) setLogger(std::move(logger));
}

LogManager::~LogManager() { setLogger(nullptr); }

void LogManager::start() {
  if (Logger* logger = getLogger()) logger->start();
}

ScopedLog::ScopedLog(const char* category, meridot_loglevel level, const char* function,
                     const char* file, int line)
    : enabled_(loggerFor(level) != nullptr) {
  data_.category = category;
  data_.level = level;
  data_.function = function;
  data_.file = file;
  data_.line = line;
  // Active from construction on, so the end is written even if begin() was never called.
  data_.active = true;
}

ScopedLog::ScopedLog(ScopedLog&& other) noexcept : enabled_(other.enabled_) {
  data_.text = std::move(other.data_.text);
  data_.category = other.data_.category;
  data_.level = other.data_.level;
  data_.function = other.data_.function;
  data_.file = other.data_.file;
  data_.line = other.data_.line;
  data_.active = other.data_.active;
  // Only the new record may write the "End " line; the source's destructor then does nothing.
  other.data_.active = false;
}

void ScopedLog::begin() { write("Begin "); }

void ScopedLog::end() {
  if (!data_.active) return;
  // Cleared before writing, so an explicit end() followed by the destructor gives one line.
  data_.active = false;
  write("End ");
}

void ScopedLog::write(const char* word) {
  // Looked up anew, because the logger or its level can change between begin and end.
  Logger* logger = loggerFor(data_.level);
  if (!logger) return;
  std::ostringstream line;
  line << word << data_.text.str();
  logger->logStream(data_.level, data_.category, data_.function, data_.file, data_.line, line);
}

}  // namespace meridot
