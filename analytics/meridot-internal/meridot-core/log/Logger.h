#pragma once
// The analytics SDK's log facade: one process-wide logger slot, the logger
// interface, its formatting base and scoped "Begin "/"End " records.
//
// Every log site tests the installed logger's level before it formats
// anything (MERIDOT_LOG, MERIDOT_LOG_STREAM); with no logger installed nothing
// is written. The slot is an atomic pointer, read from every thread; it is set
// before the SDK's threads use it and emptied after they stop.

#include <atomic>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"

namespace meridot {

class Logger {
 public:
  struct FileParams {
    std::string prefix;
    uint64_t logFileRotationSize = 0;     // bytes written to one file
    uint64_t logFolderSize = 0;           // bytes the folder may hold
    uint64_t logFileRetentionPeriod = 0;  // milliseconds a file may age
  };

  virtual ~Logger() = default;
  virtual meridot_loglevel getLogLevel() const = 0;
  virtual void setLogLevel(meridot_loglevel level) = 0;
  // Neither tests the level: the log site does.
  virtual void log(meridot_loglevel level, const char* category, const char* function,
                   const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 7, 8))) = 0;
  virtual void logStream(meridot_loglevel level, const char* category, const char* function,
                         const char* file, int line, const std::ostringstream& text) = 0;
  virtual void setLogFileParams(const FileParams&) {}
  virtual void start() {}
  virtual void stop() {}
};

// Builds each line: UTC time, thread, level, category, message and source.
class FormattedLogger : public Logger {
 public:
  explicit FormattedLogger(meridot_loglevel level = meridot_loglevel_error) : level_(level) {}
  meridot_loglevel getLogLevel() const override {
    return static_cast<meridot_loglevel>(level_.load(std::memory_order_relaxed));
  }
  void setLogLevel(meridot_loglevel level) override {
    level_.store(level, std::memory_order_relaxed);
  }
  void log(meridot_loglevel level, const char* category, const char* function, const char* file,
           int line, const char* format, ...) override __attribute__((format(printf, 7, 8)));
  void logStream(meridot_loglevel level, const char* category, const char* function,
                 const char* file, int line, const std::ostringstream& text) override;
  // Receives each finished line, without a new-line character.
  virtual void processFormattedStatement(meridot_loglevel level, const char* category,
                                         std::string&& line) = 0;

  // The line as written: exposed for the log-file logger and for tests.
  static std::string formatLine(meridot_loglevel level, const char* category,
                                const char* function, const char* file, int line,
                                const std::string& message);

 private:
  std::atomic<int32_t> level_;
};

// The installed logger, or null.
inline Logger* getLogger();
// Installs `logger` (destroying the one it replaces) or, with null, stops and
// removes the installed one.
void setLogger(std::unique_ptr<Logger> logger);

// The installed logger when it writes messages of `level`, else null.
inline Logger* loggerFor(meridot_loglevel level) {
  Logger* logger = getLogger();
  return logger && logger->getLogLevel() >= level ? logger : nullptr;
}

// Installs its logger only into an empty slot; its end removes the installed one.
class LogManager {
 public:
  explicit LogManager(std::unique_ptr<Logger> logger);
  ~LogManager();
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;
  void start();
};

// One scoped record: begin() writes "Begin " + text, the end of an active
// record writes "End " + text, each only when the level allows. The texts
// are static strings the record does not own.
struct LogRecordData {
  std::ostringstream text;
  const char* category = "";
  meridot_loglevel level = meridot_loglevel_off;
  const char* function = "";
  const char* file = "";
  int line = 0;
  bool active = false;
};

class ScopedLog {
 public:
  ScopedLog(const char* category, meridot_loglevel level, const char* function, const char* file,
            int line);
  ScopedLog(ScopedLog&& other) noexcept;
  ScopedLog& operator=(ScopedLog&&) = delete;
  ~ScopedLog() { end(); }

  template <typename T>
  ScopedLog& operator<<(const T& value) {
    if (enabled_) data_.text << value;
    return *this;
  }
  std::ostringstream& stream() { return data_.text; }
  void begin();
  void end();

 private:
  void write(const char* word);

  LogRecordData data_;
  bool enabled_;  // a record below the level at its start formats nothing
};

namespace detail {
extern std::atomic<Logger*> g_logger;
}
inline Logger* getLogger() { return detail::g_logger.load(std::memory_order_acquire); }

}  // namespace meridot

// A printf-style record, formatted only when the installed logger writes `level`.
#define MERIDOT_LOG(level, category, function, file, line, ...)                     \
  do {                                                                             \
    if (::meridot::Logger* meridotLogger_ = ::meridot::loggerFor(level))           \
      meridotLogger_->log((level), (category), (function), (file), (line), __VA_ARGS__); \
  } while (0)

// A record built with <<, formatted only when the installed logger writes `level`.
#define MERIDOT_LOG_STREAM(level, category, function, file, line, parts)        \
  do {                                                                         \
    if (::meridot::Logger* meridotLogger_ = ::meridot::loggerFor(level)) {     \
      std::ostringstream meridotText_;                                         \
      meridotText_ << parts;                                                   \
      meridotLogger_->logStream((level), (category), (function), (file), (line), meridotText_); \
    }                                                                          \
  } while (0)
