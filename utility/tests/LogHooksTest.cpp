/*
 * Checks who gets a record from KIVAUtils::UtilLog: the logger passed in the call, else the plain
 * function hook, else the logger hook, else nobody. A plain function carries no state, so
 * plainHook stores what it gets in the global g_calls, while a logger hook keeps its own records.
 * The hooks set by SetLogger outlast a test, so the fixture empties the list before each test and
 * unsets both hooks after it.
 */
#include "utility/LogHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/RecordingLogger.h"

using lumora::testing::RecordingLogger;

namespace {
struct Call {
  int32_t level;
  std::string module, component, t1, t2, message;
};
std::vector<Call> g_calls;

// Copies the texts into strings, so an entry stays valid after the call. Building a string from a
// null pointer is undefined, so the caller texts must arrive as empty strings and not as null.
void plainHook(int32_t level, const char* module, const char* component, const char* t1,
               const char* t2, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  g_calls.push_back({level, module, component, t1, t2, buffer});
}

class LogHooks : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  // The logger hooks are locals of the tests, so a hook left set would point to a destroyed
  // object.
  void TearDown() override { KIVAUtils::SetLogger(nullptr, nullptr); }
};
}  // namespace

TEST_F(LogHooks, CallersLoggerComesFirst) {
  RecordingLogger mine, hook;
  KIVAUtils::SetLogger(plainHook, &hook);
  KIVAUtils::UtilLog(&mine, 40, "OSUtils", "value %d", 7);
  ASSERT_EQ(mine.records().size(), 1u);
  EXPECT_EQ(mine.records()[0].message, "value 7");
  EXPECT_EQ(mine.records()[0].caller2, "OSUtils");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(hook.records().empty());
}

TEST_F(LogHooks, PlainFunctionBeforeLoggerHook) {
  RecordingLogger hook;
  EXPECT_TRUE(KIVAUtils::SetLogger(plainHook, &hook));
  KIVAUtils::UtilLog(nullptr, 30, "KIVAEvents", "%s-%d", "a", 1);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].level, 30);
  EXPECT_EQ(g_calls[0].module, "KIVAUtils");
  EXPECT_EQ(g_calls[0].component, "KIVAEvents");
  EXPECT_EQ(g_calls[0].t1, "");
  EXPECT_EQ(g_calls[0].t2, "");
  EXPECT_EQ(g_calls[0].message, "a-1");
  EXPECT_TRUE(hook.records().empty());
}

TEST_F(LogHooks, LoggerHookAloneAndNothingAtAll) {
  RecordingLogger hook;
  KIVAUtils::SetLogger(nullptr, &hook);
  KIVAUtils::UtilLog(nullptr, 50, "StringUtils", "x");
  ASSERT_EQ(hook.records().size(), 1u);
  EXPECT_EQ(hook.records()[0].operation, "log");
  EXPECT_EQ(hook.records()[0].caller1, "");
  EXPECT_EQ(hook.records()[0].caller2, "StringUtils");
  KIVAUtils::SetLogger(nullptr, nullptr);
  EXPECT_EQ(kivaUtilsLogger, nullptr);
  KIVAUtils::UtilLog(nullptr, 50, "StringUtils", "dropped");  // must not crash
  EXPECT_EQ(hook.records().size(), 1u);
}
