// A watch on one process says when that process has ended, also before
// anyone reaped it; the requester's id is taken only when it is a plain one.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/processes/Processes.h"
#include "testing/WaitUntil.h"

namespace lp = lumora::platform::processes;

namespace {

TEST(EndWatch, EndsWithItsProcessEvenUnreaped) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  lp::EndWatch watch(child);
  EXPECT_FALSE(watch.ended());
  kill(child, SIGKILL);
  // A zombie still answers kill(0): the watch does not wait for the reaping.
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return watch.ended(); }, std::chrono::seconds(10)));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(watch.ended());
  EXPECT_TRUE(lp::EndWatch(0).ended());
}

TEST(EndWatch, TheRequesterIsAPlainProcessId) {
  struct Case {
    const char* value;  // nullptr: unset
    pid_t pid;
  };
  for (const Case& c : std::vector<Case>{{nullptr, 0}, {"", 0}, {"42", 42}, {"1", 0}, {"0", 0}, {"-7", 0},
                                         {"12x", 0}, {"99999999999", 0}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv(lp::kRequesterPidVariable, c.value, 1);
    else
      unsetenv(lp::kRequesterPidVariable);
    EXPECT_EQ(lp::requesterPid(), c.pid);
  }
  unsetenv(lp::kRequesterPidVariable);
}

}  // namespace
