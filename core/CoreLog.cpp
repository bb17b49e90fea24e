#include "core/CoreLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
const char* kModuleName = "Core";
LogMessageFn kLogMessageFnPtr = nullptr;
KIVAUtils::SystemLevelMutex* gDeploymentLock = nullptr;
}

namespace core {

void log(int32_t level, const char* component, const char* format, ...) {
  LogMessageFn fn = kLogMessageFnPtr;
  if (!fn) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(needed));
  }
  va_end(args);
  // The text is passed as an argument, never as a format: it may hold "%".
  fn(level, kModuleName, component, "", "", "%s", text.c_str());
}

unsigned currentThreadNumber() { return static_cast<unsigned>(syscall(SYS_gettid)); }

}  // namespace core
