// installengine: the product install engine, parent or child by its command line.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "installengine/app/ApplicationContext.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "utility/LogLevel.h"

using installengine::ApplicationContext;

namespace {

void printExitCode(int code) { std::printf("Exit Code: %d          \n", code); }

}  // namespace

int main(int argc, char** argv) {
  // Kept close-on-exec: a copy that reached the processes this one starts
  // (the helper daemon among them) would hold the caller's pipe open.
  const int savedStderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  std::freopen("/dev/null", "a", stderr);
  setConsoleErrorDescriptor(savedStderr);
  int exitCode = 0;
  try {
    bool quitNow = false;
    ApplicationContext* context = ApplicationContext::getInstance();
    if (!context->initialize(argc, argv, quitNow)) {
      ApplicationContext::deleteInstance();
      throw std::exception();
    }
    if (!quitNow) {
      context->startWorkflow();
      context->finalize();
      exitCode = context->getExitCode();
    }
    ApplicationContext::deleteInstance();
  } catch (const VXBSException& e) {
    exitCode = e.code == 0 ? 1 : e.code;
    printExitCode(exitCode);
  } catch (...) {
    installengine::engineLog(kiva::ERROR, "main", "", "Something bad occured.");
    exitCode = 1;
    printExitCode(exitCode);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  setConsoleErrorDescriptor(-1);
  if (savedStderr >= 0) {
    dup2(savedStderr, 2);
    close(savedStderr);
  }
  return exitCode;
}
