// Several threads submitting to one line while its chains run and another
// thread flushes; every event reaches the host exactly once. Also built
// under ThreadSanitizer (analytics/tsan).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/pipeline/Pipeline.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-service/config/SessionConfig.h"
#include "testing/Gzip.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "testing/meridot/FakeHost.h"

namespace meridot {
namespace {

// A batch size of 7 and a 5 ms timer keep chains starting while four threads submit. Every fourth
// event of a thread is unbatched (15 of its 60), so direct posts, stored batches and the flush all
// overlap.
TEST(PipelineConcurrency, SubmitsFromSeveralThreadsWhileChainsRunAndAFlush) {
  lumora::testing::Sandbox box;
  lumora::testing::FakeHost host(lumora::testing::FakeHost::Mode::kAsynchronous);
  host.install();
  IngestConfigProvider provider("guid", [](const std::string&) {
    auto config = service::config::ingest::Config::getDefaultConfig();
    config.reserved.event.batchSize = 7;
    config.reserved.event.batchInterval = 5;
    return config;
  });
  const Path folder = Filesystem::getDataPath(true) / "guid" / "v1" / "0" / "anon_events";
  Filesystem::makeDirectories(folder);
  auto line = std::make_unique<Pipeline>(
      provider, folder, [](const std::string&, const std::string&, uint64_t, uint64_t) {},
      "main", true, true, true);
  line->postProcess = [](const std::string& event, bool) { return event; };
  line->changeState(State::On);
  constexpr int kThreads = 4, kEach = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        line->submitEvent("{\"n\":" + std::to_string(t * 1000 + i) + "}", i % 4 != 0);
    });
  }
  // Starts as a non-zero error, so the later check for 0 passes only if the flusher really stored
  // a successful result. The join makes that write visible here without a lock.
  std::error_code flushed{1, std::generic_category()};
  std::thread flusher([&] {
    auto drained = line->flush();
    lumora::testing::waitUntil([&] { return drained.is_ready(); });
    flushed = *drained.get_try();
  });
  for (auto& thread : threads) thread.join();
  flusher.join();
  EXPECT_EQ(flushed.value(), 0);
  // Keys are the event text up to its closing brace, for example {"n":1003 for event 3 of thread
  // 1. Since i stays below 60, t * 1000 + i never repeats, and a count above 1 means a double
  // delivery.
  std::map<std::string, int> seen;
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    // Each poll reads the whole list of requests again, so counts left from the last poll would
    // look like duplicates.
    seen.clear();
    for (const auto& request : host.requests()) {
      const std::string body = lumora::testing::gunzip(request.body).value_or("");
      for (size_t at = body.find("{\"n\":"); at != std::string::npos;
           at = body.find("{\"n\":", at + 1))
        ++seen[body.substr(at, body.find('}', at) - at)];
    }
    return seen.size() == kThreads * kEach && line->count() == 0;
  }));
  for (const auto& entry : seen) EXPECT_EQ(entry.second, 1) << entry.first;
  // The folder goes only when the line ends with an empty store, so its absence also shows that
  // nothing was left behind.
  line.reset();
  EXPECT_FALSE(folder.exists());
  Session::resetInstance();  // its logger and timers end before the process's pool
}

}  // namespace
}  // namespace meridot
