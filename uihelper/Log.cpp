#include "uihelper/Log.h"

#include <sched.h>

#include <atomic>
#include <cstdarg>

extern "C" {
const char* kModuleName = "UvxHelper";
UVXLogMessageFnPtr kLogMessageFnPtr = &logMessage;
R7Logger* logger = nullptr;
PlatformLock loggerLock;
}

namespace {

// Worker threads may log while the context is torn down: a call counts
// itself in before it looks at the flag, and close waits for the count.
std::atomic<bool> gClosed{true};
std::atomic<int> gCallsInside{0};

}  // namespace

namespace uvxlog {

void open() { gClosed.store(false); }

void close() {
  gClosed.store(true);
  while (gCallsInside.load() != 0) sched_yield();
}

}  // namespace uvxlog

int32_t logMessage(int32_t level, const char* module, const char* component, const char* text4,
                   const char* text5, const char* format, ...) {
  gCallsInside.fetch_add(1);
  R7Logger* current = gClosed.load() ? nullptr : logger;
  if (current) {
    va_list args;
    va_start(args, format);
    loggerLock.acquireLock();
    current->logMessage(level, module, component, text4, text5, format, args);
    loggerLock.freeLock();
    va_end(args);
  }
  gCallsInside.fetch_sub(1);
  return 0;
}
