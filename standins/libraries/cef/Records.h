#pragma once
// What the framework stand-in records under the system root for tests.

namespace lumora::cefstandin {

// One JSON object a line per process the framework ran:
// {"pid":..,"type":"<--type>","switches":[["name","value"],...]}, the
// command line's switches in order after the application's hook ran.
inline constexpr const char* kSwitchesRecord = "/private/var/db/lumora/CEFSwitches";

}  // namespace lumora::cefstandin
