/*
 * Reads the system clock, splits it into seconds and a fraction, and formats the pair as text;
 * also makes random GUIDs. strftime has no field for fractions of a second, so formatTime has it
 * write zeros in their place and putDigits then overwrites them. An empty string reports a time
 * that could not be converted or did not fit.
 */
#include "analytics/meridot-internal/meridot-core/utils/Time.h"

#include <uuid/uuid.h>

#include <cstring>

namespace meridot::utils {

namespace detail {

namespace {
// Writes `value` as `width` decimal digits, keeping the lowest ones.
void putDigits(char* at, int width, int value) {
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  // Fills from the right, so short values get leading zeros: width 3 turns 42 into "042" and 1234
  // into "234".
  for (int i = width - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
}
}  // namespace

std::string formatTime(std::time_t seconds, int microseconds, TimeForm form) {
  std::tm calendar{};
  bool local = form == TimeForm::kLocalMilliseconds;
  if (!(local ? localtime_r(&seconds, &calendar) : gmtime_r(&seconds, &calendar))) return {};
  char buffer[32];
  switch (form) {
    case TimeForm::kUtcMicroseconds: {
      // "%FT%T" is 19 characters, then ".000000Z".
      if (strftime(buffer, 28, "%FT%T.000000Z", &calendar) == 0) return {};
      // Index 20 is the first digit after the 19 characters and the dot. The limit of 28 is 19 + 8
      // + the terminating null, so a five-digit year, which would shift the digits, fails above
      // instead.
      putDigits(buffer + 20, 6, microseconds);
      break;
    }
    case TimeForm::kLocalMilliseconds: {
      if (strftime(buffer, 29, "%FT%T.000%z", &calendar) == 0) return {};
      // Cuts, does not round: 123999 microseconds give "123".
      putDigits(buffer + 20, 3, microseconds / 1000);
      break;
    }
    case TimeForm::kUtcSeconds:
      if (strftime(buffer, 21, "%FT%TZ", &calendar) == 0) return {};
      break;
  }
  return buffer;
}

}  // namespace detail

std::time_t getCurrentTime(int& microseconds) {
  auto now = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now());
  auto sinceEpoch = now.time_since_epoch().count();
  std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000000);
  microseconds = static_cast<int>(sinceEpoch % 1000000);
  // Division truncates toward zero, so a count of -1 gives 0 seconds and -1 microseconds; this
  // makes it second -1 with 999999.
  if (microseconds < 0) {  // before 1970
    microseconds += 1000000;
    --seconds;
  }
  return seconds;
}

std::string getCurrentTimeFormatted() {
  int micros = 0;
  std::time_t seconds = getCurrentTime(micros);
  return detail::formatTime(seconds, micros, detail::TimeForm::kUtcMicroseconds);
}

std::string getCurrentLocalTimeFormatted() {
  int micros = 0;
  std::time_t seconds = getCurrentTime(micros);
  return detail::formatTime(seconds, micros, detail::TimeForm::kLocalMilliseconds);
}

std::string toString(
    std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(time));
  return detail::formatTime(seconds, 0, detail::TimeForm::kUtcSeconds);
}

std::string newGuid() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the terminating null.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace meridot::utils
