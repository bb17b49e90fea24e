#pragma once
// The launcher program's log hooks: the data symbols that the utility code
// compiled into it reads, and the static set-up that routes the utility
// library's logging through logMessage. Only the launcher program links this
// (other programs define their own symbols of these names).

#include <cstdint>

typedef int (*QBTLogMessageFnPtr)(int32_t, const char*, const char*, const char*, const char*,
                                  const char*, ...);

extern "C" {
// "HelperToolCommunicator", passed with every record.
extern const char* kModuleName;
// &logMessage.
extern QBTLogMessageFnPtr kLogMessageFnPtr;
}
