// The process queries the programs ask instead of reading /proc themselves.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/processes/Processes.h"
#include "testing/WaitUntil.h"

namespace lpp = lumora::platform::processes;

namespace {

std::pair<dev_t, ino_t> identity(int fd) {
  struct stat info {};
  EXPECT_EQ(fstat(fd, &info), 0);
  return {info.st_dev, info.st_ino};
}

// Reads the zombie's state before it is reaped: alive to kill(0), not running.
TEST(ProcessQueries, AnEndedChildNotYetReapedIsNotRunning) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(gate[1]);
    char byte;
    (void)!read(gate[0], &byte, 1);
    _exit(0);
  }
  close(gate[0]);
  EXPECT_TRUE(lpp::isRunning(child));
  close(gate[1]);
  // The child ends; nobody reaps it until the end of the test.
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return !lpp::isRunning(child); }));
  EXPECT_TRUE(lpp::isAlive(child));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(lpp::isRunning(child));
  EXPECT_FALSE(lpp::isRunning(0));
  EXPECT_FALSE(lpp::isRunning(-1));
}

TEST(ProcessQueries, HoldsOpenSeesOnlyTheDescriptorsOfThatProcess) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::vector<std::pair<dev_t, ino_t>> pipeEnds = {identity(ends[0])};
  EXPECT_TRUE(lpp::holdsOpen(getpid(), pipeEnds));

  // A child that closed every copy of the pipe holds none of it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    close(ends[1]);
    close(ready[0]);
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_FALSE(lpp::holdsOpen(child, pipeEnds));
  EXPECT_FALSE(lpp::holdsOpen(getpid(), {}));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(lpp::holdsOpen(child, pipeEnds));
  for (int fd : {ends[0], ends[1], ready[0]}) close(fd);
}

TEST(ProcessQueries, ATracedChildKnowsItIsTraced) {
  EXPECT_FALSE(lpp::selfIsTraced());
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent traces the child; the child reports what it sees.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    const char seen = lpp::selfIsTraced() ? 'y' : 'n';
    (void)!write(answer[1], &seen, 1);
    _exit(0);
  }
  close(answer[1]);
  char seen = 0;
  const bool answered = read(answer[0], &seen, 1) == 1;
  int status = 0;
  waitpid(child, &status, 0);
  close(answer[0]);
  if (!answered && WIFEXITED(status) && WEXITSTATUS(status) == 2)
    GTEST_SKIP() << "tracing is not allowed here";
  EXPECT_EQ(seen, 'y');
}

}  // namespace
