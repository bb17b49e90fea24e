/*
 * Checks that a delay in seconds or an HTTP date becomes a wait in seconds.
 */
#include "platform/http/RetryAfter.h"

#include <gtest/gtest.h>

namespace lumora::platform::http {
namespace {

TEST(RetryAfter, DelaySecondsAndHttpDates) {
  // A fixed now makes the dates exact: 12:53:50 less 12:53:20 is 30.
  const time_t now = 1784206400;  // Thu, 16 Jul 2026 12:53:20 GMT
  struct Case {
    const char* value;
    // -1 marks unreadable text; a huge number is capped, not overflowed.
    int64_t seconds;
  } cases[] = {
      {"30", 30},
      {" 7 ", 7},
      {"0", 0},
      {"Thu, 16 Jul 2026 12:53:50 GMT", 30},  // IMF-fixdate
      {"Thursday, 16-Jul-26 12:54:20 GMT", 60},  // RFC 850
      {"Thu Jul 16 12:53:25 2026", 5},  // asctime
      {"Thu, 16 Jul 2026 12:00:00 GMT", 0},  // passed
      {"99999999999999999999", INT64_C(999999999999)},
      {"", -1},
      {"soon", -1},
      {"-5", -1},
      {"12abc", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(retryAfterSeconds(c.value, now), c.seconds) << c.value;
}

}  // namespace
}  // namespace lumora::platform::http
