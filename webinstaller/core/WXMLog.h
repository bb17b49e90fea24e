#pragma once
// The web installer's own log calls: module "WXMB", a component per class and
// a sub-component, through the utility library's log function, which the
// application context installs; else through the library's logger hook; a
// call is dropped while neither is installed.

#include <cstdint>

#include "utility/AbstractLogger.h"
#include "utility/LogLevel.h"

namespace webinstaller {

inline constexpr const char* kWebInstallerVersion = "2.10.0.18";
inline constexpr const char* kLogModule = "WXMB";

void wxmLog(int32_t level, const char* component, const char* subComponent, const char* format,
            ...) KIVA_PRINTF(4, 5);

}  // namespace webinstaller
