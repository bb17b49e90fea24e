#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace tenra {
namespace {

TEST(ExitWaitTest, ExitWaitsForARunningDefaultExecutorTask) {
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  char* argv[] = {const_cast<char*>(TENRA_EXIT_PROBE), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, TENRA_EXIT_PROBE, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);

  auto readLine = [&] {
    std::string line;
    char c;
    while (read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
    return line;
  };
  ASSERT_EQ(readLine(), "exiting");
  // The child is inside exit() with its task blocked: it cannot have ended.
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  EXPECT_EQ(readLine(), "ran");
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(toChild[1]);
  close(fromChild[0]);
}

}  // namespace
}  // namespace tenra
