/*
 * Defines the two process-wide logging globals; no function is set at first.
 */
#include "installengine/core/EngineLog.h"

extern "C" {
KIVALogMessageFnPtr kLogMessageFnPtr = nullptr;
const char* kModuleName = "";
}
