#pragma once
// The process's user ids: whether the agent runs elevated, and running a
// job as the logged-in user when it does.

#include <cstdint>
#include <functional>

// The logged-in user cannot be found or taken on.
inline constexpr int32_t kTskLoggedInUserNotFound = -907;

namespace tsk::utils {

class Process {
 public:
  // True when the real or the effective user id is 0.
  static bool isRunningElevated();
  // When elevated, makes the process the logged-in user (the console user)
  // for good: groups, real, effective and saved ids. 0, or -907 when there
  // is no such user other than root or a step fails; 0 at once when not
  // elevated.
  static int32_t setUidToLoggedInUserIfElevated();
  // Runs `job`, its answer in `result`: in this process when not elevated,
  // else in a child that first drops to the logged-in user, so that the
  // outside code never runs with a root id left to take back. 0, or -907
  // when the child cannot drop (the job does not run then).
  static int32_t runAsLoggedInUserIfElevated(const std::function<int32_t()>& job,
                                             int32_t& result);
};

}  // namespace tsk::utils
