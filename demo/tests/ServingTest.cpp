// A demo's machine served for runs by hand: the caller learns whether the
// machine was made, and a stop waits for the server to take it down.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "demo/Serving.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;

namespace {

pid_t servedPid(const std::string& folder) {
  std::ifstream in(folder + "/server.pid");
  pid_t pid = 0;
  return in >> pid ? pid : 0;
}

// The server is this test's child: its end is seen once reaped.
bool reaped(pid_t pid) { return waitpid(pid, nullptr, 0) == pid; }

struct Case {
  const char* what;
  bool lays, takesDown;
  int served, stopped;
};

}  // namespace

TEST(Serving, TheCallerLearnsWhetherTheMachineWasMadeAndTheStopWhetherItWentDown) {
  const Case cases[] = {
      {"made and taken down", true, true, 0, 0},
      {"made, something stayed at the stop", true, false, 0, 1},
      {"could not be made", false, true, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lumora::testing::TempDir folder("serving");
    const std::string made = folder.path() + "/made", down = folder.path() + "/down";
    const int served = demo::serveInBackground(
        folder.path(),
        [&] {
          std::ofstream(made) << getpid();
          return c.lays;
        },
        [&] {
          std::ofstream(down) << "down";
          return c.takesDown;
        });
    EXPECT_EQ(served, c.served);
    const pid_t pid = servedPid(folder.path());
    if (c.served != 0) {
      // Nothing is left serving: no pid to stop, and a stop says so.
      EXPECT_EQ(pid, 0);
      EXPECT_EQ(demo::stopServing(folder.path()), 1);
      EXPECT_TRUE(fs::exists(down)) << "what the failed lay made is taken down";
      continue;
    }
    // The machine was made in the server, which serves on after the call.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(lumora::testing::readWholeFile(made), std::to_string(pid));
    EXPECT_EQ(kill(pid, 0), 0);
    EXPECT_FALSE(fs::exists(down));
    // The stop waits for the server's end, here a zombie until reaped.
    EXPECT_EQ(demo::stopServing(folder.path()), c.stopped);
    EXPECT_TRUE(fs::exists(down));
    EXPECT_FALSE(fs::exists(folder.path() + "/server.pid"));
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(demo::stopServing(folder.path()), 1) << "a second stop finds no server";
  }
}
