#pragma once
// A forked child process for two-process tests (locks, pipes). The body runs
// in the child, which ends with _exit and its result as exit code, so no test
// fixture or sandbox is torn down twice. Parent and child trade single bytes.

#include <sys/types.h>

#include <functional>

namespace lumora::testing {

class ForkedChild {
 public:
  // Starts the child at once. The body receives this object to talk back.
  explicit ForkedChild(std::function<int(ForkedChild&)> body);
  // Kills a child that still runs and reaps it.
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  pid_t pid() const { return pid_; }

  // Parent side. expect: the next byte from the child within the time (ms),
  // or '\0' when none came. send: one byte to the child.
  char expect(int timeoutMs = 20000);
  void send(char c);
  // Sends a signal and reaps the child; its wait status.
  int kill(int signal);
  // Reaps the child; its exit code, or -1 when it did not exit normally.
  int join();

  // Child side.
  void tell(char c);
  // The next byte from the parent; '\0' when the parent has gone.
  char hear();

 private:
  pid_t pid_ = -1;
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
  bool reaped_ = false;
};

}  // namespace lumora::testing
