// Exchanges that really happen: the HttpStream host performs the SDK's
// requests against the services simulator over https.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analytics/meridot-ingest/healthcheck/tests/HealthCheckFixture.h"
#include "analytics/meridot-internal/meridot-core/transfer/Transfer.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/meridot/StreamHost.h"
#include "testing/net/TestCertificates.h"

namespace meridot {
namespace {

namespace sim = lumora::standins::sim;
using lumora::testing::waitUntil;

// Starts a simulator over TLS on a local port and directs the SDK to it through a hosts file in
// the setup's box. A test then either drives the transfer engine directly or lets a health check
// send its heartbeats, and compares what the simulator received with what was sent and logged.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // This call fills certs and server. The assertion has to stop SetUp on failure, since the next
    // line dereferences server.
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    ingest = std::make_unique<sim::IngestService>(*server);
    lumora::platform::Plist hosts;
    // The port is known only once the server runs, so the hosts file is written here and not
    // prepared beforehand.
    hosts.setString("Stage", "127.0.0.1:" + std::to_string(server->port()));
    ASSERT_TRUE(hosts.save(setup.box.path(service::ingest::kIngestHostsPlist)));
    host.install();
  }

  // Members are destroyed in reverse order: the host goes first, and the ingest service goes
  // before the server it was built on. The heartbeat interval is 300 ms.
  testing::HealthCheckSetup setup{300};
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::IngestService> ingest;
  lumora::testing::StreamHost host;
};

TEST_F(Loopback, GetAndPostRoundTripThroughTheBasicResponder) {
  server->addRoute("", "/echo", [](const sim::RecordedRequest& request, sim::Response& response) {
    // 201 differs from the usual 200, so the test can tell that the status came from this route.
    response.status = 201;
    response.headers = {{"X-Reply", "v"}, {"Content-Type", "text/plain"}};
    response.body = "got:" + request.body;
    return true;
  });
  transfer::ExecutorImpl executor(transfer::TransferEngineFactory::createEngine());
  struct Case {
    http::Method method;
    // The POST body holds control bytes and a zero byte. Its length of 9 (5 letters, 3 special
    // bytes, 1 letter) is given explicitly, because a plain C string would end at the zero and
    // lose the last letter.
    std::string body;
  } cases[] = {{http::Method::GET, ""}, {http::Method::POST, std::string("bytes\x01\x02\0z", 9)}};
  for (const auto& c : cases) {
    http::Request request;
    request.method = c.method;
    request.url = server->baseURL() + "/echo?x=1";
    request.headers = {{"X-Custom", "abc"}, {"Content-Type", "application/octet-stream"}};
    request.body = c.body;
    // The completion callback is empty because the test blocks on the handle instead.
    auto handle = transfer::performRequestWithBasicResponder(executor, request, [] {});
    const http::Response response = handle->waitForResponse();
    EXPECT_EQ(response.error.value(), 0) << response.error.message();
    EXPECT_EQ(response.status, http::Status::Created);
    // The route sent the name as X-Reply, so this also checks that the lookup does not depend on
    // the sender's capitals.
    EXPECT_EQ(response.header("x-reply"), "v");
    EXPECT_EQ(response.header("content-type"), "text/plain");
    EXPECT_EQ(response.body, "got:" + c.body);
    // Each request is answered before the next is made, so the last recorded one belongs to this
    // case.
    const sim::RecordedRequest got = server->requests().back();
    EXPECT_EQ(got.method, c.method == http::Method::GET ? "GET" : "POST");
    EXPECT_EQ(got.path, "/echo");
    EXPECT_EQ(got.query, "x=1");
    EXPECT_EQ(got.header("X-Custom"), "abc");
    EXPECT_EQ(got.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(got.body, c.body);
  }
}

// The host keeps its workers: requests one after another run on one thread;
// requests in flight together each get one, and all of them are answered.
TEST_F(Loopback, TheHostReusesItsWorkersAndAddsOnesForConcurrentRequests) {
  transfer::ExecutorImpl executor(transfer::TransferEngineFactory::createEngine());
  http::Request request;
  request.method = http::Method::POST;
  request.url = server->baseURL() + sim::kSdkIngestPath;
  request.body = "{}";
  // Waiting for each answer inside the loop leaves the worker idle again before the next request
  // needs it.
  for (int i = 0; i < 5; ++i) {
    auto handle = transfer::performRequestWithBasicResponder(executor, request, [] {});
    EXPECT_EQ(handle->waitForResponse().status, http::Status::Ok);
  }
  EXPECT_EQ(host.threadsStarted(), 1u);

  // While held, the collector answers nothing, which keeps the next three requests in flight
  // together. The wait below expects 8 received posts: the 5 sequential ones and these 3.
  ingest->hold();
  std::vector<std::shared_ptr<transfer::RequestHandle>> handles;
  for (int i = 0; i < 3; ++i)
    handles.push_back(transfer::performRequestWithBasicResponder(executor, request, [] {}));
  // All three are inside the collector at once.
  ASSERT_TRUE(waitUntil([&] { return ingest->received().size() == 8; }));
  // The idle worker takes one request and two new threads take the others, so the total rises from
  // 1 to 3.
  EXPECT_EQ(host.threadsStarted(), 3u);
  // The release must come before the waits below, which need answers that a held collector does
  // not give.
  ingest->release();
  for (auto& handle : handles) EXPECT_EQ(handle->waitForResponse().status, http::Status::Ok);
}

TEST_F(Loopback, TheCollectorReceivesOneHeartbeatPerInterval) {
  auto check = setup.make();
  check->start();
  ASSERT_TRUE(waitUntil([&] { return ingest->received().size() >= 2; }));
  // A post is received before its answer is logged, so the second answer needs a wait of its own.
  ASSERT_TRUE(waitUntil([&] {
    return setup.logged.log->count("Http response: x-request-id=sim-2 status=200 Ok") == 1;
  }));
  check.reset();
  const auto posts = ingest->received();
  const auto payloads = setup.produced();
  // More heartbeats may have arrived before the check was destroyed. Only the first two, which are
  // certain to exist, are compared, each with the payload of the same index.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(posts[i].method, "POST");
    EXPECT_EQ(posts[i].path, "/ingest");
    EXPECT_EQ(posts[i].header("content-type"), "application/json");
    EXPECT_EQ(posts[i].header("x-api-key"), "hb-key");
    EXPECT_EQ(posts[i].header("content-encoding"), "");
    EXPECT_EQ(posts[i].body, "{\"events\":[\n" + payloads.at(i) + "\n]}");
  }
  EXPECT_EQ(setup.logged.log->count("Http response: x-request-id=sim-1 status=200 Ok"), 1u);
}

TEST_F(Loopback, ABusyAnswerIsLoggedAndNotRetried) {
  // Only one status is queued, so the first heartbeat gets 503 and the second is answered with 200
  // again.
  ingest->queueStatuses({503});
  // The header asks for 120 seconds, while the next heartbeat is due after the 300 ms interval.
  ingest->setRetryAfter("120");
  auto check = setup.make();
  check->start();
  ASSERT_TRUE(waitUntil([&] {
    return setup.logged.log->count("x-request-id=sim-1 status=503 ServiceUnavailable "
                                   "error=http_error:503 body={\"status\":\"error\"}") == 1;
  }));
  ASSERT_TRUE(waitUntil([&] {
    return setup.logged.log->count("Http response: x-request-id=sim-2 status=200 Ok") == 1;
  }));
  check.reset();
  EXPECT_GE(ingest->received().size(), 2u);
}

TEST_F(Loopback, AnUnknownApiKeyIsRefused) {
  // The setup sends hb-key, which is not in this list, so the collector answers 403.
  ingest->acceptApiKeys({"another-key"});
  auto check = setup.make();
  check->start();
  ASSERT_TRUE(waitUntil([&] {
    return setup.logged.log->count("x-request-id=sim-1 status=403 Forbidden error=http_error:403") ==
           1;
  }));
  check.reset();
  // A refused post is still recorded, which lets the test confirm which key was sent.
  EXPECT_EQ(ingest->received().at(0).header("x-api-key"), "hb-key");
}

}  // namespace
}  // namespace meridot
