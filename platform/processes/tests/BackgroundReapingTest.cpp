// Background reaping as a module that is about to be unloaded ends it: the
// children that exit are reaped, a reaper never outlives the end, and a
// child still running is left to its parent process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/processes/Processes.h"
#include "testing/WaitUntil.h"

namespace processes = lumora::platform::processes;
using lumora::testing::waitUntil;

namespace {

size_t threadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
  return n;
}

bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

pid_t start(const std::string& path, const std::vector<std::string>& args = {}) {
  pid_t pid = 0;
  int error = 0;
  EXPECT_TRUE(processes::spawn(path, args, {}, pid, error)) << error;
  return pid;
}

}  // namespace

TEST(BackgroundReaping, EndReapsWhatExitsJoinsEveryReaperAndLeavesARunningChild) {
  // ThreadSanitizer's runtime starts a thread of its own with the first one.
  std::thread([] {}).join();
  const size_t before = threadCount();
  const pid_t quick = start("/bin/true");
  const pid_t slow = start("/bin/sleep", {"60"});
  processes::reapInBackground(quick);
  processes::reapInBackground(slow);
  // The quick child's reaper may already have reaped it and ended.
  EXPECT_GE(threadCount(), before + 1);
  EXPECT_LE(threadCount(), before + 2);
  EXPECT_EQ(processes::endBackgroundReaping(std::chrono::milliseconds(300)), 1u);
  EXPECT_EQ(threadCount(), before);
  EXPECT_TRUE(gone(quick)) << "reaped, not left a zombie";
  EXPECT_FALSE(gone(slow));
  // Still this process's child: nobody reaped it.
  kill(slow, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(slow, &status, 0), slow);

  // Reaping goes on for later children.
  const pid_t later = start("/bin/true");
  processes::reapInBackground(later);
  EXPECT_TRUE(waitUntil([&] { return gone(later); }));
  EXPECT_EQ(processes::endBackgroundReaping(std::chrono::seconds(5)), 0u);
  EXPECT_EQ(threadCount(), before);
}

// A program that ends while a reaper still waits for its child ends
// normally: the reaper stops with it.
TEST(BackgroundReaping, AProcessEndsWhileAChildIsStillReaped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const pid_t child = start("/bin/sleep", {"60"});
    processes::reapInBackground(child);
    if (write(fds[1], &child, sizeof child) != sizeof child) _exit(1);
    std::exit(7);
  }
  close(fds[1]);
  pid_t child = 0;
  EXPECT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  if (child > 0) kill(child, SIGKILL);
}
