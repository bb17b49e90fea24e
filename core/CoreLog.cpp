/*
 * Holds the module's exported data, and numbers the calling thread by its Linux kernel thread id.
 */
#include "core/CoreLog.h"

#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
const char* kModuleName = "Core";
LogMessageFn kLogMessageFnPtr = nullptr;
KIVAUtils::SystemLevelMutex* gDeploymentLock = nullptr;
}

namespace core {

unsigned currentThreadNumber() { return static_cast<unsigned>(syscall(SYS_gettid)); }

}  // namespace core
