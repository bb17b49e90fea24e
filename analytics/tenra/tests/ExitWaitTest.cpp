#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace tenra {
namespace {

// The probe's next line, or what came before the deadline passed.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return line;
    char c;
    if (read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

TEST(ExitWaitTest, ExitWaitsForARunningDefaultExecutorTask) {
  struct Case {
    const char* mode;
    std::vector<std::string> lines;  // after the byte was sent
  };
  const Case cases[] = {
      {"plain", {"ran"}},
      // The task arms a timer during exit, with the timer thread already
      // holding a pending timer: it fires and the task ends.
      {"timer", {"timer", "ran"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    char* argv[] = {const_cast<char*>(TENRA_EXIT_PROBE), const_cast<char*>(c.mode), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, TENRA_EXIT_PROBE, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    EXPECT_EQ(readLine(fromChild[0], deadline), "exiting");
    // The child is inside exit() with its task blocked: it cannot have ended.
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
    EXPECT_EQ(write(toChild[1], "x", 1), 1);
    for (const std::string& line : c.lines) EXPECT_EQ(readLine(fromChild[0], deadline), line);
    EXPECT_EQ(readLine(fromChild[0], deadline), "");  // the child's end
    if (waitpid(pid, &status, WNOHANG) == 0) {
      // Still there after the deadline: a hang; end it.
      if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status)) << status;
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    close(toChild[1]);
    close(fromChild[0]);
  }
}

}  // namespace
}  // namespace tenra
