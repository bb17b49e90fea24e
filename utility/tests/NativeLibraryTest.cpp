/*
 * Loads small test libraries through NativeLibrary and calls the functions it hands back, whose
 * return values tell which library answered. Where messages matter, a recording logger is
 * installed as the process-wide hook and its records are read after the call. The last test
 * prepares a library on disk in several ways and expects only the untouched copy to load.
 */
#include "utility/NativeLibrary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "utility/LogHooks.h"

using KIVAUtils::NativeLibrary;
using lumora::testing::RecordingLogger;

namespace {
using IntFn = int (*)();
// `fn` must not be null and must point to a function that takes nothing and returns int, as
// nothing is checked before the call.
int call(void* fn) { return reinterpret_cast<IntFn>(fn)(); }

// Takes the hook away on every way out of a test, an early ASSERT return included, so that later
// tests do not log into a RecordingLogger that is gone.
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
  // Returns true although library B is not opened: its own symbol stays unknown, and the name both
  // libraries share still gives A's value, 1.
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
  // Declared after `hook`, so it is destroyed first, while the logger can still take its records.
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
  // rfind with position 0 can match only at the start, so this is a prefix test; the reason after
  // "Error: " is checked apart.
  EXPECT_EQ(records[0].message.rfind("Unable to load library at path: /nonexistent/libx.so. Error: ", 0), 0u);
  EXPECT_NE(records[0].message.find("No such file"), std::string::npos);
}

// A library that another user could change is refused with a warning naming
// it; the same library kept safe loads.
TEST(NativeLibrary, RefusesALibraryOthersCanChange) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder, const std::string& file)> spoil;
  };
  const Case cases[] = {
      {"kept safe", [](const std::string&, const std::string&) {}},
      {"world-writable file", [](const std::string&, const std::string& f) { ::chmod(f.c_str(), 0757); }},
      {"group-writable folder", [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 0775); }},
      {"file of another user",
       [](const std::string&, const std::string& f) { EXPECT_EQ(::chown(f.c_str(), 65534, 0), 0); }},
      {"link leaving its folder",
       [](const std::string& d, const std::string& f) {
         std::filesystem::rename(f, d + "/../elsewhere.so");
         std::filesystem::create_symlink(d + "/../elsewhere.so", f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another user needs root, so other callers pass over this case before
    // anything is set up.
    if (std::string(c.name) == "file of another user" && ::geteuid() != 0) continue;
    lumora::testing::Sandbox box;
    // Each case gets a fresh sandbox, and the modes are set outright so that the umask or the
    // source file's mode cannot decide the result.
    const std::string folder = box.makeDir("/Library/Modules");
    ::chmod(folder.c_str(), 0755);
    const std::string file = folder + "/testlib_a.so";
    std::filesystem::copy_file(TESTLIB_A, file);
    ::chmod(file.c_str(), 0755);
    c.spoil(folder, file);
    HookGuard guard;
    RecordingLogger hook;
    KIVAUtils::SetLogger(nullptr, &hook);
    NativeLibrary lib;
    const bool safe = std::string(c.name) == "kept safe";
    EXPECT_EQ(lib.loadLibraryWithPath(file), safe);
    if (safe) {
      EXPECT_EQ(call(lib.getMethodHandle("testlib_a_value")), 41);
      continue;
    }
    auto records = hook.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message.rfind("Unable to load library at path: " + file + ". Error: ", 0), 0u)
        << records[0].message;
  }
}
