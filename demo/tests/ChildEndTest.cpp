// The demos' watchers sleep between their looks at a running program; a
// look's sleep ends when the program ends, so a road's measured end is the
// program's, not the watcher's next turn.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include <atomic>
#include <thread>

#include "testing/ChildProcess.h"
#include "testing/WaitUntil.h"

TEST(ChildEnd, ASleepEndsWhenTheWatchedChildEnds) {
  struct Case {
    const char* what;
    const char* program;
  } cases[] = {{"ends while the sleep runs", "/bin/true"}, {"still running, then stopped", "/bin/sleep"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lumora::testing::ChildProcess child({c.program, "600"});
    std::atomic<bool> woke{false};
    // An hour: only the child's end can end it within the test's time.
    std::thread sleeper([&, pid = child.pid()] {
      lumora::testing::sleepUntilEnded(pid, 3600 * 1000);
      woke = true;
    });
    // Killed, not reaped: the watcher reaps its child only after the look.
    if (std::string(c.program) == "/bin/sleep") kill(child.pid(), SIGKILL);
    const bool ended = lumora::testing::waitUntil([&] { return woke.load(); });
    EXPECT_TRUE(ended);
    if (ended) {
      sleeper.join();
    } else {
      sleeper.detach();
    }
  }
}
