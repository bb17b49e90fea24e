/*
 * Carries one setup run from its arguments to its process status. run() parses the arguments,
 * loads the engine library from the program's folder, then serves a named pipe or works from the
 * command line, and blocks until signalFinished() sets the finish event. finish() logs the result
 * and tears down the channel, the engine and the event. setArguments() has to come before run(),
 * and finish() after it. Code here that reads or resets the published logger's summary does so
 * under logLock().
 */
#include "setup/AppContext.h"

#include <cstdio>

#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/NativeLibrary.h"

namespace setup {

namespace {
constexpr const char* kComponent = "AppContext";
}

// The function-local static is built once, on the first call, even when threads race for it.
AppContext& AppContext::getInstance() {
  static AppContext context;
  return context;
}

AppContext::AppContext() {
  finishEvent_ = KIVAUtils::EventUtils::CreateEvnt();
  logger_ = std::make_unique<SetupLogger>();
  // Published ahead of the first setupLog() call, so the start banner has a logger to go to.
  publishSetupLogger(logger_.get());
  setupLog(kiva::INFO, kComponent,
           "************************* START Zarvo Setup *************************");
  setupLog(kiva::INFO, kComponent, "Zarvo Setup Version: %s", kSetupVersion);
}

AppContext::~AppContext() {
  setupLog(kiva::INFO, kComponent,
           "*************************  END Zarvo Setup  *************************");
  // Withdrawn before the object is destroyed, so currentSetupLogger() cannot hand out a dangling
  // pointer.
  publishSetupLogger(nullptr);
  logger_.reset();
}

// Only the pointers are kept, so argv must stay alive until run() has parsed it.
void AppContext::setArguments(int argc, const char* const* argv) {
  argc_ = argc;
  argv_ = argv;
}

// The answer depends on parser_, so it means something only once run() has parsed the arguments.
bool AppContext::isCommandLineMode() const { return !parser_.hasArgument("pipeName"); }

void AppContext::run() {
  parser_.parseCommandLineArguments(argc_, argv_);
  std::string folder;
  // GetParentDirectory() shortens the program's path in place: /x/setup becomes /x, and the
  // library is then sought at /x/VXPKR.dylib.
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_APP_PATH, folder) ||
      !KIVAUtils::FileUtils::GetParentDirectory(folder)) {
    // Nothing can be loaded without the program's own folder: a failure,
    // never a silent success.
    setupLog(kiva::FATAL, kComponent, "Failed to resolve the folder of the running program.");
    setExitCode(kLibraryMissing);
    return;
  }
  const std::string library = KIVAUtils::FileUtils::JoinedPath(folder, {"VXPKR.dylib"});
  // Every run ends with 196 without it: the person learns why at once.
  if (!pkrHelper_.loadEngineLibrary(library))
    std::fprintf(stderr, "The product install library %s could not be loaded or lacks an entry point.\n",
                 library.c_str());

  if (!isCommandLineMode()) {
    std::string pipeName;
    parser_.getValueForArgument("pipeName", pipeName);
    ipc_.setPipeName(pipeName);
    if (!ipc_.connect()) {
      // A run that served nothing is no success for whoever started it.
      setExitCode(1);
      // Without a channel no message could end the run, so the event is set here and the wait
      // below can return.
      signalFinished();
    }
  } else {
    pkrHelper_.runCommandLine();
  }
  const int32_t waited = KIVAUtils::EventUtils::WaitforEvent(finishEvent_, -1);
  if (waited == 2) setupLog(kiva::ERROR, kComponent, "WaitforEvent returned error = %d", waited);
}

void AppContext::signalFinished() { KIVAUtils::EventUtils::SetEvnt(finishEvent_); }

void AppContext::finish() {
  // The event is destroyed last because the pipe reader and sendMessage() signal it. An exception
  // skips the remaining steps but does not leave finish().
  try {
    logExitCode();
    ipc_.disconnect();
    pkrHelper_.unloadEngine();
    KIVAUtils::EventUtils::DestroyEvent(finishEvent_);
    finishEvent_ = nullptr;
  } catch (...) {
  }
}

// Both callers hold logLock(), so this function does not take it itself.
std::string AppContext::exitCodeText() {
  std::string text = "Exit Code: " + std::to_string(exitCode());
  if (SetupLogger* logger = currentSetupLogger()) logger->getSummary(text);
  return text;
}

void AppContext::logExitCode() {
  KIVAUtils::AutoAcquireCriticalSection hold(logLock());
  SetupLogger* logger = currentSetupLogger();
  if (!logger) return;
  logger->logLiteral(kComponent, exitCodeText());
}

void AppContext::resetLogSummary() {
  KIVAUtils::AutoAcquireCriticalSection hold(logLock());
  if (SetupLogger* logger = currentSetupLogger()) logger->resetErrors();
}

void AppContext::writeSummaryFile(const std::string& folder) {
  std::string path = folder;
  // An empty folder or "." means the temporary folder; if that cannot be found, no summary is
  // written.
  if ((path.empty() || path == ".") &&
      !KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_TMP, path))
    return;
  if (!KIVAUtils::FileUtils::AppendPath(path, "Summary.htm")) return;
  std::string content;
  {
    // The lock covers only building the text; the file is written after its release.
    KIVAUtils::AutoAcquireCriticalSection hold(logLock());
    content = "<PRE>" + exitCodeText() + "</PRE>";
  }
  if (!KIVAUtils::FileUtils::CreateFileWithContentAtPath(path, content, nullptr, false))
    setupLog(kiva::ERROR, kComponent, "Could not write the summary file %s", path.c_str());
}

void printUsage(const char* reason) {
  if (reason && *reason) std::fprintf(stderr, "setup: %s\n", reason);
  std::fputs(
      "usage: setup --install=1 | --uninstall=1 | --partialRepair=1 | --update=1\n"
      "             --driverXML=<driver file>\n"
      "             | --qrpCode=<code> --platform=<platform> --productVersion=<version>\n"
      "               [--baseVersion=<version>] [--deleteUserPreferences=true]\n"
      "       setup --pipeName=<channel>   (serve an installer over a named pipe)\n"
      "       setup --help\n"
      "The run's log is /Library/Logs/Zarvo/Installers/Install.log; its last line gives the\n"
      "exit code.\n",
      stderr);
  std::fflush(stderr);
}

void startCrashReporter(int argc, const char* const* argv) {
  try {
    KIVAUtils::CommandLineParser parser;
    parser.parseCommandLineArguments(argc, argv);
    // Parses the arguments separately because it works without the context. A missing framework or
    // entry point just leaves the run without a reporter.
    if (!parser.hasArgument("pipeName")) return;
    std::string path;
    if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_APP_FOLDER, path))
      return;
    path = KIVAUtils::FileUtils::JoinedPath(path, {"ZarvoCrashReporter.framework/ZarvoCrashReporter"});
    KIVAUtils::NativeLibrary library;
    if (!library.loadLibraryWithPath(path)) return;
    using Initialize = void (*)(void*, void*, int);
    using ShowOnlyOnce = void (*)();
    auto initialize =
        reinterpret_cast<Initialize>(library.getMethodHandle("ZarvoCrashReporterInitialize"));
    if (!initialize) return;
    initialize(nullptr, nullptr, 1);
    if (auto show = reinterpret_cast<ShowOnlyOnce>(
            library.getMethodHandle("ZarvoCrashReporterShowOnlyOnce")))
      show();
  } catch (...) {
  }
}

int processStatus(int32_t exitCode) {
  // A process status keeps only the low eight bits: 196 stays 196, but 256 would turn into 0 and
  // look like success, so it is reported as 255.
  const int status = exitCode & 0xFF;
  return status == 0 && exitCode != 0 ? 255 : status;
}

}  // namespace setup
