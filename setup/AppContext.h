#pragma once
// The setup tool's process-wide context: its arguments, exit code, log,
// library binding and the event that ends the run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "setup/IPCInterface.h"
#include "setup/PKRHelperInterface.h"
#include "setup/SetupLogger.h"
#include "utility-services/commandline/CommandLineParser.h"
#include "utility/EventUtils.h"

namespace setup {

inline constexpr const char* kSetupVersion = "5.9.0.373";

class AppContext {
 public:
  static AppContext& getInstance();

  void setArguments(int argc, const char* const* argv);
  void run();
  void finish();
  void signalFinished();
  bool isCommandLineMode() const;

  void writeSummaryFile(const std::string& folder);
  void logExitCode();
  void resetLogSummary();

  int32_t exitCode() const { return exitCode_.load(); }
  // Set by the main thread and the library's threads; the last writer wins.
  void setExitCode(int32_t code) { exitCode_.store(code); }
  const KIVAUtils::CommandLineParser& parser() const { return parser_; }
  PKRHelperInterface& pkrHelper() { return pkrHelper_; }
  // Pipe mode: one message over the channel.
  bool sendMessage(const std::string& text) { return ipc_.sendMessage(text); }

 private:
  AppContext();
  ~AppContext();

  // Exit code, summary block: the text of the exit-code record and of Summary.htm.
  std::string exitCodeText();

  int argc_ = 0;
  const char* const* argv_ = nullptr;
  KIVAUtils::CommandLineParser parser_;
  std::atomic<int32_t> exitCode_{0};
  std::unique_ptr<SetupLogger> logger_;
  PKRHelperInterface pkrHelper_;
  IPCInterface ipc_;
  KIVA_Event_t finishEvent_ = nullptr;
};

// Starts the crash reporter framework beside the program, in pipe mode only.
void startCrashReporter(int argc, const char* const* argv);

// The process status for an exit code: never 0 for a failure.
int processStatus(int32_t exitCode);

// The command lines the tool takes, written to standard error, after
// `reason` when one is given ("setup: <reason>").
void printUsage(const char* reason = nullptr);

}  // namespace setup
