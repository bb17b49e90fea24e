#include "platform/task/Task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "testing/Sandbox.h"

using lumora::platform::Task;

TEST(Task, CapturesOutputAndStatusWithoutAShell) {
  std::string text;
  int status = -1;
  ASSERT_TRUE(Task::run("/bin/echo", {"a b", "$HOME;", "*"}, Task::Output::kStandardOutput, text,
                        status));
  EXPECT_EQ(text, "a b $HOME; *\n");
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(Task::run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"},
                        Task::Output::kOutputAndError, text, status));
  EXPECT_EQ(text, "out\nerr\n");
  EXPECT_EQ(status, 3);
}

TEST(Task, ChildSeesTheSystemRoot) {
  lumora::testing::Sandbox box;
  std::string text;
  int status = -1;
  ASSERT_TRUE(Task::run("/usr/bin/printenv", {"LUMORA_ROOT"}, Task::Output::kStandardOutput, text,
                        status));
  EXPECT_EQ(text, box.root() + "\n");
}

TEST(Task, MissingProgramFailsToStart) {
  Task task;
  int error = 0;
  EXPECT_FALSE(task.start("/no/such/program", {}, Task::Output::kStandardOutput, error));
  EXPECT_EQ(error, ENOENT);
  int status = 0;
  EXPECT_FALSE(task.wait(status));
}

// A task dropped before it was waited for closes its pipe once: a
// descriptor that another thread opens meanwhile under the same number
// stays open.
TEST(Task, DroppedTaskLeavesOtherDescriptorsAlone) {
  const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  close(lowest);  // the pipe's read end takes this number
  auto task = std::make_unique<Task>();
  int error = 0;
  ASSERT_TRUE(task->start("/bin/sleep", {"0.5"}, Task::Output::kStandardOutput, error));
  std::atomic<bool> reused{false};
  std::thread other([&] {
    // Once the task has let go of its pipe, the number is taken by another file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fcntl(lowest, F_GETFD) != -1) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    reused = devNull >= 0 && dup2(devNull, lowest) == lowest;
    if (devNull != lowest) close(devNull);
  });
  task.reset();  // waits for the child
  other.join();
  ASSERT_TRUE(reused);
  EXPECT_NE(fcntl(lowest, F_GETFD), -1);
  close(lowest);
}
