#pragma once
// The wait a "Retry-After" answer field asks for.

#include <cstdint>
#include <ctime>
#include <string>

namespace lumora::platform::http {

// Seconds to wait from `now`: the field's delay-seconds, or the distance to
// its HTTP date (0 once the date has passed). -1 for a value that is neither.
int64_t retryAfterSeconds(const std::string& value, time_t now);

}  // namespace lumora::platform::http
