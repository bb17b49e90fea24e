#include "platform/task/Task.h"

#include <gtest/gtest.h>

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
