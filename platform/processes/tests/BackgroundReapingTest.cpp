// Background reaping as a module that is about to be unloaded ends it: the
// children that exit are reaped, a reaper never outlives the end, and a
// child still running is left to its parent process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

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
  const size_t before = threadCount();
  const pid_t quick = start("/bin/true");
  const pid_t slow = start("/bin/sleep", {"60"});
  processes::reapInBackground(quick);
  processes::reapInBackground(slow);
  EXPECT_EQ(threadCount(), before + 2);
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
