// The connector's asynchronous request against the services simulator, and
// its URL and user-agent helpers.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "standins/services-sim/ServicesSimulator.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "utility-services/HTTPConnector.h"
#include "utility/LogHooks.h"

using KIVAUtils::HTTPConnector;
using KIVAUtils::HTTPRequest;
namespace sim = lumora::standins::sim;

namespace {

// What one callback saw.
struct Seen {
  // The mutex guards the plain fields, which the callback writes on another thread; done is atomic
  // so that a test can poll it without taking the lock. A status of -1 means that no callback has
  // stored its result yet.
  std::mutex mutex;
  std::atomic<bool> done{false};
  int32_t status = -1;
  std::string body;
  std::string contentLength;
  std::thread::id thread;
  void* userData = nullptr;
};

// The tests pass the address of a Seen as userData, so that Seen has to outlive the request.
// Values are copied out of the arguments rather than kept by reference.
void record(int32_t status, const std::map<std::string, std::string>& headers,
            const std::string& body, void* userData) {
  auto* seen = static_cast<Seen*>(userData);
  {
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->status = status;
    seen->body = body;
    for (const auto& [name, value] : headers)
      if (name == "Content-Length" || name == "content-length") seen->contentLength = value;
    seen->thread = std::this_thread::get_id();
    seen->userData = userData;
  }
  // Set last and outside the lock: a test that sees done as true finds the other fields already
  // filled in.
  seen->done = true;
}

// Gives each test its own simulator over a temporary folder holding the five-byte hello.txt.
// Members are destroyed in reverse order, so the simulator goes before the logger and the folder
// it was given.
class AsyncConnector : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::ServicesSimulator::Options o;
    o.fixturesDir = fixtures.path();
    std::ofstream(fixtures.file("hello.txt")) << "hello";
    server = std::make_unique<sim::ServicesSimulator>(o);
    // A fatal failure here makes gtest skip the test body, so no test runs against a server that
    // did not start. TearDown runs even then.
    ASSERT_TRUE(server->start()) << server->lastError();
    KIVAUtils::SetLogger(nullptr, &logger);
  }
  // The hook was given the address of a member, so it is cleared before the fixture is destroyed.
  void TearDown() override { KIVAUtils::SetLogger(nullptr, nullptr); }

  HTTPRequest get(const std::string& path) {
    HTTPRequest r;
    r.url = server->baseURL();
    r.path = path;
    r.method = "GET";
    r.timeout = 10;
    return r;
  }
  // With times set to 1, the delay is meant for a single request to the path.
  void slowDown(const std::string& path, int ms) {
    sim::Fault f;
    f.path = path;
    f.delayMs = ms;
    f.times = 1;
    server->addFault(f);
  }

  lumora::testing::Sandbox box;
  lumora::testing::TempDir fixtures{"lumora-fixtures"};
  lumora::testing::RecordingLogger logger;
  std::unique_ptr<sim::ServicesSimulator> server;
};

// Pins the status the callback gets: 0 for a request that succeeds, but the HTTP code, here 404,
// for a missing file.
TEST_F(AsyncConnector, CallbackRunsOnTheRequestThreadWithTheAnswer) {
  HTTPConnector connector;
  Seen seen;
  ASSERT_EQ(connector.SendHTTPRequestAsync(get("/hello.txt"), &seen, &record), 0);
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return seen.done.load(); }));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.status, 0);
    EXPECT_EQ(seen.body, "hello");
    EXPECT_EQ(seen.contentLength, "5");
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.userData, &seen);
  }
  // The connector is free again once the callback has returned.
  Seen again;
  // done is set inside the callback, a moment before the callback returns, so the connector may
  // still refuse a new request here. Polling stops at the first 0, so one request is accepted.
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    return connector.SendHTTPRequestAsync(get("/missing.txt"), &again, &record) == 0;
  }));
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return again.done.load(); }));
  std::lock_guard<std::mutex> lock(again.mutex);
  EXPECT_EQ(again.status, 404);
}

TEST_F(AsyncConnector, OneRequestAtATimeAndValidArgumentsOnly) {
  HTTPConnector connector;
  Seen seen;
  // The delay keeps the first request in progress while the second is tried; without it the first
  // could finish early and the second be accepted.
  slowDown("/hello.txt", 1500);
  ASSERT_EQ(connector.SendHTTPRequestAsync(get("/hello.txt"), &seen, &record), 0);
  Seen refused;
  EXPECT_EQ(connector.SendHTTPRequestAsync(get("/hello.txt"), &refused, &record), 4);
  EXPECT_TRUE(logger.contains("SendHTTPRequestAsync: Another async request already in progress "));
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return seen.done.load(); }));
  EXPECT_FALSE(refused.done);

  // A connector that never had a request, so the 4 below cannot come from a busy one. Both
  // refusals return 4; the logged text tells them apart.
  HTTPConnector idle;
  HTTPRequest noUrl = get("/hello.txt");
  noUrl.url.clear();
  HTTPRequest noMethod = get("/hello.txt");
  noMethod.method.clear();
  EXPECT_EQ(idle.SendHTTPRequestAsync(noUrl, &refused, &record), 4);
  EXPECT_EQ(idle.SendHTTPRequestAsync(noMethod, &refused, &record), 4);
  EXPECT_TRUE(logger.contains("SendHTTPRequestAsync: Invalid arguments"));
  // One request in total: the three refused calls never reached the server.
  EXPECT_EQ(server->requests().size(), 1u);
}

// done is checked straight after reset(), without polling, so the destructor itself has to wait
// out the 500 ms delay and the callback. A callback arriving later would write to a Seen that may
// be gone.
TEST_F(AsyncConnector, DestroyingTheConnectorWaitsForItsCallback) {
  Seen seen;
  auto connector = std::make_unique<HTTPConnector>();
  slowDown("/hello.txt", 500);
  ASSERT_EQ(connector->SendHTTPRequestAsync(get("/hello.txt"), &seen, &record), 0);
  connector.reset();
  EXPECT_TRUE(seen.done);
  std::lock_guard<std::mutex> lock(seen.mutex);
  EXPECT_EQ(seen.body, "hello");
}

// After parsing, url holds just the host and path has lost its leading slash. A URL without a
// scheme gets port 80, http keeps the 8080 it names, and both https rows expect 443.
TEST(ConnectorHelpers, ParseUrlAndUserAgent) {
  struct Case {
    const char* url;
    const char* host;
    const char* path;
    int32_t port;
  } cases[] = {
      {"https://H:8443/a/b", "H", "a/b", 443},
      {"http://H:8080", "H", "", 8080},
      {"H/x", "H", "x", 80},
      {"https://H", "H", "", 443},
  };
  for (const Case& c : cases) {
    HTTPRequest request;
    EXPECT_TRUE(HTTPConnector::parseUrl(c.url, request));
    EXPECT_EQ(request.url, c.host) << c.url;
    EXPECT_EQ(request.path, c.path) << c.url;
    EXPECT_EQ(request.port, c.port) << c.url;
  }

  lumora::testing::Sandbox::Options options;
  options.osVersion = "14.2.1";
  lumora::testing::Sandbox box(options);
  // The user agent carries two parts of the system version: 14.2.1 becomes 14.2.
  EXPECT_EQ(HTTPConnector::getUserAgent("P"), "P/5.9.0.372/Mac-14.2");
}

}  // namespace
