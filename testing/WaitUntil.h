#pragma once
// Polling with a deadline, for tests that wait on another thread or process:
// never a fixed sleep, so a loaded machine only makes them slower.

#include <chrono>
#include <functional>
#include <thread>

namespace lumora::testing {

// Polls `done` until it holds or `timeout` has passed; false on the timeout.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20),
                      std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace lumora::testing
