/*
 * Does the parts of waitFor that need no template: the scoped record, the repeated log line and
 * the pause between two polls.
 */
#include "analytics/meridot-internal/meridot-core/utils/AsyncHelper.h"

namespace meridot::detail {

ScopedLog openWaitRecord(const std::string& name) {
  ScopedLog record("utils", meridot_loglevel_info, "waitFor", "asynchelper", 37);
  record << "wait for " << name << " to be complete";
  record.begin();
  return record;
}

void logStillWaiting(const std::string& name) {
  MERIDOT_LOG(meridot_loglevel_info, "utils", "waitFor", "asynchelper", 40,
              "waiting for %s to be complete", name.c_str());
}

void sleepFor(lumora::platform::pauses::Poll& pause, std::chrono::milliseconds poll) {
  // poll × 1000000 ns, saturated.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Dividing the limit keeps the test itself from overflowing: 1 ms becomes 1000000 ns, while
  // kWaitForever becomes the int64_t maximum.
  int64_t ns = poll.count() > kMax / 1000000 ? kMax : poll.count() * 1000000;
  pause.wait(std::chrono::nanoseconds(ns));
}

}  // namespace meridot::detail
