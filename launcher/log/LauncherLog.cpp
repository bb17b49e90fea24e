#include "launcher/log/LauncherLog.h"

#include "launcher/utilities/QBTUtils.h"

extern "C" {
const char* kModuleName = "HelperToolCommunicator";
QBTLogMessageFnPtr kLogMessageFnPtr = &logMessage;
}

namespace {
// From the start of the program, the utility code logs through logMessage.
const bool kInstalled = launcher::installLogMessage();
}  // namespace
