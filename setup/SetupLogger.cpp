/*
 * Routes log records from the tool, its utility code and the install library into one file target,
 * and keeps warnings, errors and fatal messages for a closing summary. Callbacks meet in
 * setupLogCallbackV, which under logLock() finds the published logger, writes the record and then
 * books it for the summary. A SetupLogger has to be constructed and then handed to
 * publishSetupLogger; until that happens the callback drops records and returns 1. It has to be
 * withdrawn with null before it is destroyed.
 */
#include "setup/SetupLogger.h"

#include <atomic>
#include <cstdio>

#include "platform/root/SystemRoot.h"
#include "utility-services/logging/LoggingCore.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/LogLevel.h"

namespace setup {

namespace {

// Atomic because getSetupLogger and currentSetupLogger read it without the log lock.
std::atomic<SetupLogger*> gLogger{nullptr};

// The utility code's hook returns nothing; it forwards to the tool's callback.
void utilityLogHook(int32_t level, const char* module, const char* component, const char* text1,
                    const char* text2, const char* format, ...) {
  va_list args;
  va_start(args, format);
  setupLogCallbackV(level, module, component, text1, text2, format, args);
  va_end(args);
}

const std::string kRule(85, '-');

}  // namespace

std::string installerLogFolder() { return lumora::platform::sysPath("/Library/Logs/Zarvo/Installers"); }

// Built on first use, so it is ready however early a record arrives.
KIVAUtils::NativeCriticalSection& logLock() {
  static KIVAUtils::NativeCriticalSection lock("");
  return lock;
}

// The target is registered before the utility hook is set, so a forwarded record finds somewhere
// to go.
SetupLogger::SetupLogger()
    : logger_("VXSetup", "", "VXSetup", "VXSetup", ""), fileTarget_(nullptr) {
  std::string folder = installerLogFolder();
  // Without its folder the log goes to the log target's default one.
  if (!KIVAUtils::FileUtils::CreateDirectoryAtPathEx(folder, nullptr, false)) folder.clear();
  fileTarget_ = new kiva::LogTargetDefault("VXSetup");
  fileTarget_->setLogFile("Install.log", folder.c_str());
  kiva::LoggingCore::getInstance()->registerTarget(fileTarget_);
  logger_.setSessionId(kiva::LoggingCore::generateSessionId().c_str());
  KIVAUtils::SetLogger(utilityLogHook, nullptr);
}

// Undoes the constructor in reverse: the hook goes first, and the target is unregistered before it
// is deleted, since the logging core knows it by pointer.
SetupLogger::~SetupLogger() {
  KIVAUtils::SetLogger(nullptr, nullptr);
  kiva::LoggingCore::getInstance()->unregisterTarget(fileTarget_);
  delete fileTarget_;
}

// The component is state of the shared logger, so setting it and writing the record must not be
// split by another thread; setupLogCallbackV holds the lock for this.
void SetupLogger::log(int32_t level, const char* /*module*/, const char* component,
                      const char* text1, const char* text2, const char* format, va_list args) {
  logger_.setComponent(component ? component : "");
  logger_.logit(level, text1, text2, format, args);
}

// Other levels return before args is touched. Each kept line starts with its own newline: a WARN
// of "disk %d" with 3 adds "\nWARN: disk 3". A null format still counts, with an empty message.
void SetupLogger::collectSummaryLine(int32_t level, const char* format, va_list args) {
  std::string* lines = nullptr;
  const char* word = nullptr;
  switch (level) {
    case kiva::WARN:
      ++warningCount_;
      lines = &warningLines_;
      word = "WARN: ";
      break;
    case kiva::ERROR:
      ++errorCount_;
      lines = &errorLines_;
      word = "ERROR: ";
      break;
    case kiva::FATAL:
      ++fatalCount_;
      lines = &fatalLines_;
      word = "FATAL: ";
      break;
    default:
      return;
  }
  char buffer[4095];
  buffer[0] = '\0';
  if (format) std::vsnprintf(buffer, sizeof buffer, format, args);
  lines->append("\n").append(word).append(buffer);
}

void SetupLogger::resetErrors() {
  errorCount_ = 0;
  errorLines_.clear();
}

// Appends to text. Messages are grouped by severity, so their order in time across the groups is
// lost.
void SetupLogger::getSummary(std::string& text) const {
  text += "\n";
  text += "-------------------------------------- Summary --------------------------------------\n";
  text += " - " + std::to_string(fatalCount_) + " fatal error(s), " +
          std::to_string(errorCount_) + " error(s), " + std::to_string(warningCount_) +
          " warnings(s) \n";
  text += fatalLines_;
  text += errorLines_;
  text += warningLines_;
  text += "\n" + kRule + "\n";
}

// Goes straight to the logger, so it never enters the summary.
void SetupLogger::logLiteral(const char* component, const std::string& text) {
  logger_.setComponent(component);
  logger_.log(kiva::INFO, "", "", "%s", text.c_str());
}

int setupLogCallbackV(int32_t level, const char* module, const char* component,
                      const char* text1, const char* text2, const char* format, va_list args) {
  KIVAUtils::AutoAcquireCriticalSection hold(logLock());
  SetupLogger* logger = gLogger.load();
  if (!logger) return 1;
  va_list copy;
  // Writing the record uses up args, so the summary needs a copy taken beforehand.
  va_copy(copy, args);
  logger->log(level, module, component, text1, text2, format, args);
  logger->collectSummaryLine(level, format, copy);
  va_end(copy);
  return 0;
}

int setupLogCallback(int32_t level, const char* module, const char* component, const char* text1,
                     const char* text2, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int taken = setupLogCallbackV(level, module, component, text1, text2, format, args);
  va_end(args);
  return taken;
}

void setupLog(int32_t level, const char* component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  setupLogCallbackV(level, "VXSetup", component, "", "", format, args);
  va_end(args);
}

kiva::AbstractLogger* getSetupLogger() {
  SetupLogger* logger = gLogger.load();
  return logger ? &logger->logger() : nullptr;
}

SetupLogger* currentSetupLogger() { return gLogger.load(); }

void publishSetupLogger(SetupLogger* logger) {
  // Waits for a record in progress, so once null is published no callback still uses the old
  // logger.
  KIVAUtils::AutoAcquireCriticalSection hold(logLock());
  gLogger.store(logger);
}

}  // namespace setup
