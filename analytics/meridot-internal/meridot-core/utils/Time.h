#pragma once
// The SDK's time stamps and GUIDs.

#include <chrono>
#include <ctime>
#include <string>

namespace meridot::utils {

// Now in whole seconds since 1970; `microseconds` gets the fraction (0 to 999999).
std::time_t getCurrentTime(int& microseconds);
// Now in UTC, "YYYY-MM-DDThh:mm:ss.uuuuuuZ": the time of every SDK log line.
std::string getCurrentTimeFormatted();
// Now in local time, "YYYY-MM-DDThh:mm:ss.mmm+hhmm": the time stamp of events.
std::string getCurrentLocalTimeFormatted();
// `time` in UTC, "YYYY-MM-DDThh:mm:ssZ": used in log file names.
std::string toString(std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> time);
// A new random GUID: 36 lower-case hexadecimal characters in groups 8-4-4-4-12.
std::string newGuid();

namespace detail {
enum class TimeForm { kUtcMicroseconds, kLocalMilliseconds, kUtcSeconds };
// The one formatter behind the three time texts, for a given instant; empty
// when the calendar time cannot be formatted.
std::string formatTime(std::time_t seconds, int microseconds, TimeForm form);
}  // namespace detail

}  // namespace meridot::utils
