/*
 * Tests the configuration holder with lambdas in place of the fetch and update functions. The
 * first test checks that the constructor's fetch fills the getters and that an update replaces
 * those values. The cycle tests use Counting, whose 100 ms ttl keeps the rounds short and whose
 * mutex and condition variable let a test hold a refresh on the timer's thread.
 */
#include "analytics/meridot-ingest/config/IngestConfigProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/WaitUntil.h"

namespace meridot {
namespace {

using service::config::ingest::Config;

TEST(IngestConfigProvider, HoldsWhatItFetchedUntilUpdated) {
  std::string asked;
  IngestConfigProvider provider("cfg-1", [&](const std::string& guid) {
    asked = guid;
    Config config = Config::getDefaultConfig();
    config.ingest.project = "fetched";
    config.ingest.apiKey = "key-1";
    config.reserved.heartbeat.interval = 250;
    return config;
  });
  EXPECT_EQ(asked, "cfg-1");
  EXPECT_EQ(provider.getProject(), "fetched");
  EXPECT_EQ(provider.getApiKey(), "key-1");
  EXPECT_EQ(provider.getHeartbeatInterval(), 250u);
  Config other = Config::getDefaultConfig();
  other.ingest.environment = meridot_environment_prod;
  other.ingest.sourceCategory = meridot_source_category_web;
  other.reserved.validation.flag = false;
  provider.updateConfig(other);
  // The update began as the built-in configuration, so the fetched project, key and 250 ms
  // heartbeat give way to the defaults; nothing is merged.
  EXPECT_EQ(provider.getProject(), "unknown-project-key");
  EXPECT_EQ(provider.getEnvironment(), meridot_environment_prod);
  EXPECT_EQ(provider.getSourceCategory(), meridot_source_category_web);
  EXPECT_FALSE(provider.getValidation().flag);
  EXPECT_EQ(provider.getApiKey(), "unknown-api-key");
  EXPECT_EQ(provider.getHeartbeatInterval(), 43200000u);
  // nullptr makes an empty std::function, and the constructor's own fetch calls it.
  EXPECT_THROW(IngestConfigProvider("cfg-2", nullptr), std::bad_function_call);
}

}  // namespace
}  // namespace meridot

namespace meridot {
namespace {

using Clock = std::chrono::steady_clock;

// A provider whose fetch counts its calls and may be held inside a refresh.
struct Counting {
  Counting()
      : provider(
            "cfg",
            [this](const std::string&) {
              // Counted before the hold, so a refresh that is being held is already in the number.
              fetches.fetch_add(1);
              std::unique_lock<std::mutex> lock(mutex);
              if (holdRefresh) {
                inRefresh = true;
                changed.notify_all();
                // The wait gives up the mutex, so the test can clear holdRefresh meanwhile.
                changed.wait(lock, [this] { return !holdRefresh; });
              }
              Config config = Config::getDefaultConfig();
              config.reserved.config.ttl = 100;
              config.ingest.project = "same";
              return config;
            },
            [this] {
              std::lock_guard<std::mutex> lock(mutex);
              updates.push_back(Clock::now());
            }) {}
  using Config = service::config::ingest::Config;
  std::mutex mutex;
  std::condition_variable changed;
  bool holdRefresh = false;
  bool inRefresh = false;
  std::atomic<int> fetches{0};
  std::vector<Clock::time_point> updates;
  // Declared last because its constructor already calls the fetch lambda, which uses the members
  // above.
  IngestConfigProvider provider;
};

TEST(IngestConfigProviderCycle, FirstRefreshComesOneTtlAfterTheStart) {
  Counting c;
  // This one fetch is the constructor's.
  EXPECT_EQ(c.fetches.load(), 1);
  EXPECT_EQ(c.provider.getConfigTtl(), 100u);
  // Built but not started: no refresh, however long one waits for it.
  EXPECT_FALSE(lumora::testing::waitUntil([&] { return c.fetches.load() > 1; },
                                          std::chrono::milliseconds(300)));
  // Taken before the start, so the measured gap cannot come out shorter than the timer's wait.
  const Clock::time_point started = Clock::now();
  c.provider.startRefreshCycle();
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.updates.size() >= 2;
  }));
  // Stopped before the mutex is taken: the stop waits for a running refresh, which itself needs
  // that mutex, so the reverse order could deadlock.
  c.provider.stopRefreshCycle();
  std::lock_guard<std::mutex> lock(c.mutex);
  // An equal configuration still calls the update function, each time.
  EXPECT_GE(c.updates[0] - started, std::chrono::milliseconds(100));
  EXPECT_GE(c.updates[1] - c.updates[0], std::chrono::milliseconds(100));
  EXPECT_EQ(c.provider.getProject(), "same");
}

TEST(IngestConfigProviderCycle, StoppingDuringARefreshWaitsForIt) {
  Counting c;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // Set after construction; any earlier, the constructor's fetch would wait with nobody to
    // release it.
    c.holdRefresh = true;
  }
  c.provider.startRefreshCycle();
  {
    std::unique_lock<std::mutex> lock(c.mutex);
    ASSERT_TRUE(c.changed.wait_for(lock, std::chrono::seconds(20), [&] { return c.inRefresh; }));
  }
  std::atomic<bool> stopped{false};
  // The stop blocks, so it needs a thread of its own while this one releases the refresh.
  std::thread stopper([&] {
    c.provider.stopRefreshCycle();
    stopped = true;
  });
  // The stop cannot end while the refresh runs.
  EXPECT_FALSE(lumora::testing::waitUntil([&] { return stopped.load(); },
                                          std::chrono::milliseconds(200)));
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.holdRefresh = false;
  }
  c.changed.notify_all();
  stopper.join();
  std::lock_guard<std::mutex> lock(c.mutex);
  EXPECT_EQ(c.updates.size(), 1u);  // the refresh ended, and nothing after it
  // One fetch from the constructor and the held one.
  EXPECT_EQ(c.fetches.load(), 2);
}

}  // namespace
}  // namespace meridot
