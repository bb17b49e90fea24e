// The elevated child's Install Helper step as a program of its own, so that
// a test can run it from a bundle inside its sandbox: launchInstallHelper
// with argv[1] as the pipe name for REINIT. Prints the log lines, then
// "launched=1" or "launched=0", and ends with 0 or 1.

#include <cstdarg>
#include <cstdio>

#include "utility/LogHooks.h"
#include "webinstaller/core/InstallHelperInterface.h"

namespace {

void printLog(int32_t level, const char*, const char* component, const char*, const char*,
              const char* format, ...) {
  std::printf("%d %s: ", level, component);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  KIVAUtils::SetLogger(printLog, nullptr);
  webinstaller::InstallHelperInterface helper;
  const bool launched = helper.launchInstallHelper(argc > 1 ? argv[1] : "");
  std::printf("launched=%d\n", launched ? 1 : 0);
  return launched ? 0 : 1;
}
