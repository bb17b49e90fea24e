#pragma once
// The setup tool's one log: every record of the tool, of the utility code in
// it and of the product install library goes to "Install.log" in the
// installer log folder, and the run's warnings, errors and fatal messages are
// kept for the summary block that ends it.

#include <cstdarg>
#include <cstdint>
#include <string>

#include "utility-services/logging/Logger.h"
#include "utility/LogTargetDefault.h"
#include "utility/NativeCriticalSection.h"

namespace setup {

class SetupLogger {
 public:
  SetupLogger();
  ~SetupLogger();
  SetupLogger(const SetupLogger&) = delete;
  SetupLogger& operator=(const SetupLogger&) = delete;

  void log(int32_t level, const char* module, const char* component, const char* text1,
           const char* text2, const char* format, va_list args);
  // Keeps a WARN, ERROR or FATAL message (cut to 4094 characters).
  void collectSummaryLine(int32_t level, const char* format, va_list args);
  // The kept errors go; fatal messages and warnings stay.
  void resetErrors();
  void getSummary(std::string& text) const;
  // One INFO record with `text` written as it is (no format directives).
  void logLiteral(const char* component, const std::string& text);

  kiva::Logger& logger() { return logger_; }

 private:
  kiva::Logger logger_;
  kiva::LogTargetDefault* fileTarget_;
  int32_t fatalCount_ = 0;
  int32_t errorCount_ = 0;
  int32_t warningCount_ = 0;
  std::string fatalLines_;
  std::string errorLines_;
  std::string warningLines_;
};

// The process-wide log lock: one record and its summary bookkeeping at a time.
KIVAUtils::NativeCriticalSection& logLock();

// The tool's log callback: 0 when the record was taken, 1 without a SetupLogger.
int setupLogCallback(int32_t level, const char* module, const char* component, const char* text1,
                     const char* text2, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
int setupLogCallbackV(int32_t level, const char* module, const char* component,
                      const char* text1, const char* text2, const char* format, va_list args);

// The SetupLogger's logger for the library, or null.
kiva::AbstractLogger* getSetupLogger();
SetupLogger* currentSetupLogger();
// Publishes (or, with null, withdraws) the process's SetupLogger.
void publishSetupLogger(SetupLogger* logger);

// The tool's own records: module "VXSetup", the class name as component.
void setupLog(int32_t level, const char* component, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The installer log folder under the system root.
std::string installerLogFolder();

}  // namespace setup
