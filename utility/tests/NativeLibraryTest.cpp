#include "utility/NativeLibrary.h"

#include <gtest/gtest.h>

#include "testing/RecordingLogger.h"
#include "utility/LogHooks.h"

using KIVAUtils::NativeLibrary;
using lumora::testing::RecordingLogger;

namespace {
using IntFn = int (*)();
int call(void* fn) { return reinterpret_cast<IntFn>(fn)(); }

struct HookGuard {
  ~HookGuard() { KIVAUtils::SetLogger(nullptr, nullptr); }
};
}  // namespace

TEST(NativeLibrary, LoadsBindsAndUnloads) {
  NativeLibrary lib;
  EXPECT_FALSE(lib.isLoaded());
  EXPECT_EQ(lib.getMethodHandle("testlib_a_value"), nullptr);
  ASSERT_TRUE(lib.loadLibraryWithPath(TESTLIB_A));
  EXPECT_TRUE(lib.isLoaded());
  EXPECT_EQ(call(lib.getMethodHandle("testlib_a_value")), 41);
  EXPECT_TRUE(lib.unloadLibrary());
  EXPECT_FALSE(lib.isLoaded());
  EXPECT_FALSE(lib.unloadLibrary());
}

TEST(NativeLibrary, SecondLoadKeepsTheFirstLibrary) {
  NativeLibrary lib;
  ASSERT_TRUE(lib.loadLibraryWithPath(TESTLIB_A));
  EXPECT_TRUE(lib.loadLibraryWithPath(TESTLIB_B));
  EXPECT_EQ(lib.getMethodHandle("testlib_b_value"), nullptr);
  EXPECT_EQ(call(lib.getMethodHandle("testlib_shared_name")), 1);
}

TEST(NativeLibrary, TwoArgumentLookupLoadsFirst) {
  NativeLibrary lib;
  EXPECT_EQ(call(lib.getMethodHandle(TESTLIB_B, "testlib_b_value")), 42);
  EXPECT_TRUE(lib.isLoaded());
}

TEST(NativeLibrary, MissingSymbolIsNullAndSilent) {
  HookGuard guard;
  RecordingLogger hook;
  KIVAUtils::SetLogger(nullptr, &hook);
  NativeLibrary lib;
  ASSERT_TRUE(lib.loadLibraryWithPath(TESTLIB_A));
  EXPECT_EQ(lib.getMethodHandle("no_such_symbol"), nullptr);
  EXPECT_TRUE(hook.records().empty());
}

TEST(NativeLibrary, MissingFileLogsOneWarningWithTheReason) {
  HookGuard guard;
  RecordingLogger hook;
  KIVAUtils::SetLogger(nullptr, &hook);
  NativeLibrary lib;
  EXPECT_FALSE(lib.loadLibraryWithPath("/nonexistent/libx.so"));
  EXPECT_FALSE(lib.isLoaded());
  auto records = hook.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 40);
  EXPECT_EQ(records[0].operation, "log");
  EXPECT_EQ(records[0].caller1, "");
  EXPECT_EQ(records[0].caller2, "NativeLibrary");
  EXPECT_EQ(records[0].message.rfind("Unable to load library at path: /nonexistent/libx.so. Error: ", 0), 0u);
  EXPECT_NE(records[0].message.find("No such file"), std::string::npos);
}
