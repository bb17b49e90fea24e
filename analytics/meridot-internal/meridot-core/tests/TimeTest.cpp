/*
 * Checks the text forms of an instant, the current-time helpers and the id generator. Fixed
 * instants are formatted under several zones through a scoped change of TZ, which affects the
 * whole process, so such a test must not share it with threads that use local time.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <regex>
#include <set>

#include "analytics/meridot-internal/meridot-core/utils/Time.h"

namespace meridot::utils {
namespace {

// 2024-05-01T10:00:00Z
constexpr std::time_t kFirstOfMay = 1714557600;

class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = getenv("TZ");
    hadOld_ = old != nullptr;
    // Copied, because the setenv below may invalidate the pointer that getenv gave.
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    // An unset TZ and an empty one are different settings, so the destructor has to know which it
    // found.
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

TEST(TimeTest, TheThreeFormsOfOneInstant) {
  using detail::TimeForm;
  struct Case {
    const char* zone;
    std::time_t seconds;
    int micros;
    TimeForm form;
    const char* expected;
  };
  // The sign in a POSIX zone is reversed: XYZ-2 lies two hours east of UTC, so 10:00 becomes 12:00
  // with +0200. Fractions are cut, not rounded: 999999 microseconds give .999 and 42 give .000.
  const Case cases[] = {
      {"UTC0", kFirstOfMay, 42, TimeForm::kUtcMicroseconds, "2024-05-01T10:00:00.000042Z"},
      {"XYZ-2", kFirstOfMay, 42, TimeForm::kUtcMicroseconds, "2024-05-01T10:00:00.000042Z"},
      {"XYZ-2", kFirstOfMay, 42, TimeForm::kLocalMilliseconds, "2024-05-01T12:00:00.000+0200"},
      {"XYZ-2", kFirstOfMay, 999999, TimeForm::kLocalMilliseconds, "2024-05-01T12:00:00.999+0200"},
      {"XYZ+5", kFirstOfMay, 123456, TimeForm::kLocalMilliseconds, "2024-05-01T05:00:00.123-0500"},
      {"XYZ-2", kFirstOfMay, 999999, TimeForm::kUtcSeconds, "2024-05-01T10:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TimeZone zone(c.zone);
    EXPECT_EQ(detail::formatTime(c.seconds, c.micros, c.form), c.expected);
  }
  EXPECT_EQ(toString(std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>(
                std::chrono::seconds(kFirstOfMay) + std::chrono::microseconds(5))),
            "2024-05-01T10:00:00Z");
}

TEST(TimeTest, CurrentTimesHaveTheirLengths) {
  int micros = -1;
  std::time_t now = getCurrentTime(micros);
  EXPECT_GT(now, kFirstOfMay);
  EXPECT_GE(micros, 0);
  EXPECT_LE(micros, 999999);
  EXPECT_TRUE(std::regex_match(getCurrentTimeFormatted(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
  EXPECT_TRUE(std::regex_match(getCurrentLocalTimeFormatted(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4})")));
}

TEST(GuidTest, LowerCaseGroupsAndNoRepeats) {
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string guid = newGuid();
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace meridot::utils
