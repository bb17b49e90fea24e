// The application context in this process: the bus client deciding the
// health monitor, and log calls racing the context's teardown.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "uihelper/ApplicationContext.h"
#include "uihelper/Log.h"
#include "utility/FileUtils.h"

using zarvo::UVXHelper::ApplicationContext;

using KIVAUtils::FileUtils;
namespace fs = std::filesystem;

namespace {

// Puts the library where the bus client looks for it. A failed ASSERT in a helper leaves only the
// helper, so the test itself would go on without the library.
void installWrapper(const std::string& built) {
  std::string folder;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, folder));
  fs::create_directories(folder + "/TKW");
  fs::copy_file(built, folder + "/TKW/FerroxWrapper.dylib", fs::copy_options::overwrite_existing);
}

}  // namespace

// A bus client object is expected in all three cases, even with no library installed. What decides
// the monitor is whether the client could be initialised, so testing the pointer alone would not
// be enough to tell the cases apart.
TEST(ApplicationContextTest, HealthMonitorStartsOnlyOverAWorkingBusClient) {
  struct Case {
    const char* name;
    const char* library;
    const char* initializeResult;  // null: no scenario
    bool monitor;
  };
  const Case cases[] = {
      {"absent", nullptr, nullptr, false},
      {"working", FERROX_WRAPPER_STANDIN, nullptr, true},
      {"refusing", FERROX_WRAPPER_STANDIN, "3", false},
  };
  for (const Case& c : cases) {
    // Each round gets its own sandbox, so a library installed for one case cannot be found by the
    // next, and the "absent" case really has none.
    lumora::testing::Sandbox sandbox;
    if (c.library) installWrapper(c.library);
    if (c.initializeResult) {
      const std::string path = sandbox.writeFile(
          "/private/var/db/lumora/FerroxScenario.plist",
          std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>"
                      "InitializeFerroxResult</key><integer>") +
              c.initializeResult + "</integer></dict></plist>");
      setenv("LUMORA_FERROX_SCENARIO", path.c_str(), 1);
    }
    ApplicationContext* context = ApplicationContext::GetInstance();
    context->initialize(ApplicationContext::PROCESS_TYPE_RENDERER);
    EXPECT_NE(context->busClient(), nullptr) << c.name;
    EXPECT_EQ(context->hasHealthMonitor(), c.monitor) << c.name;
    ApplicationContext::DestroyInstance();
    // The environment variable and the static shutdown flag both outlive the context. They are put
    // back here so that the next case starts from a clean state.
    unsetenv("LUMORA_FERROX_SCENARIO");
    ApplicationContext::isShuttingDown = false;
  }
}

// Four threads log without pause while the context is destroyed under them, to show that a late
// call returns quietly instead of touching the destroyed logger.
TEST(ApplicationContextTest, LogCallsRacingTheTeardownAreDropped) {
  lumora::testing::Sandbox sandbox;
  ApplicationContext::GetInstance();
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        kLogMessageFnPtr(30, kModuleName, "UVXHelper", "", "", "worker line %d", 1);
        calls.fetch_add(1);
      }
    });
  }
  while (calls.load() < 200) std::this_thread::yield();
  // A call reaching the destroyed lock would end this process with -24.
  ApplicationContext::DestroyInstance();
  // The size is taken once DestroyInstance has returned, with the closing line already in the
  // file, so any later growth must come from a worker.
  const std::string logPath = sandbox.home() + "/Library/Logs/Lumora/ZQZ/ZQZ.log";
  const auto sizeAtTeardown = fs::file_size(logPath);
  // A call is counted after it returns, so at most four, one for each thread, can have been under
  // way at this point. Of the 200 further calls waited for, at least 196 therefore began after the
  // teardown.
  const int afterTeardown = calls.load();
  while (calls.load() < afterTeardown + 200) std::this_thread::yield();
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(logger, nullptr);
  // The same holds for a direct call on this thread: it returns 0, and the size check that follows
  // shows that it wrote nothing.
  EXPECT_EQ(logMessage(30, kModuleName, "UVXHelper", "", "", "after the end"), 0);
  EXPECT_EQ(fs::file_size(logPath), sizeAtTeardown) << "nothing logged once the context is gone";
  const std::string log = lumora::testing::readWholeFile(logPath);
  EXPECT_NE(log.find("END Lumora UI Helper"), std::string::npos);
  EXPECT_NE(log.find("worker line 1"), std::string::npos);
}
