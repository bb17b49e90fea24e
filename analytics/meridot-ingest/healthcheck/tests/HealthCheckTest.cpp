/*
 * Runs HealthCheck against a fake HTTP host, so that timing, request contents and log lines can be
 * checked without a network. Each test passes the interval in milliseconds to its setup, installs
 * the host, then makes and starts the check. Outcomes are read from the captured log and from the
 * requests the host recorded.
 */
#include "analytics/meridot-ingest/healthcheck/HealthCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "analytics/meridot-ingest/event/EventBuilder.h"
#include "analytics/meridot-ingest/healthcheck/tests/HealthCheckFixture.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "testing/WaitUntil.h"
#include "testing/meridot/FakeHost.h"

namespace meridot {
namespace {

using lumora::testing::FakeHost;
using lumora::testing::waitUntil;
using Clock = std::chrono::steady_clock;

TEST(HealthCheck, TheDefaultIntervalIsArmedOnceForTwoStarts) {
  // An interval of 0 selects the default, which the log shows as 43200000 ms: 12 h * 3600 s *
  // 1000.
  testing::HealthCheckSetup setup(0);
  FakeHost host;
  host.install();
  auto check = setup.make();
  EXPECT_EQ(setup.logged.log->count("Initializing healthcheck"), 1u);
  check->start();
  check->start();
  EXPECT_EQ(setup.logged.log->count("delay=43200000 ms"), 1u);
  // The shorter pattern matches a delay of any length, so a count of 1 proves that the second
  // start armed nothing at all.
  EXPECT_EQ(setup.logged.log->count("delay="), 1u);
  check->stop();
  check->stop();
  check.reset();
  EXPECT_TRUE(host.requests().empty());
}

TEST(HealthCheck, AnAnsweredHeartbeatIsLoggedAndTheNextFollowsAnIntervalLater) {
  testing::HealthCheckSetup setup(150);
  FakeHost host(FakeHost::Mode::kSynchronous);
  host.install();
  FakeHost::Answer answer;
  answer.headers = {{"x-request-id", "r-1"}};
  host.setAnswer(answer);
  auto check = setup.make();
  const auto started = Clock::now();
  check->start();
  ASSERT_TRUE(host.waitForRequests(1));
  // Only a lower bound is checked, because a slow machine can lengthen the wait but nothing may
  // shorten it. The clock was read before start, so the whole interval lies inside the measured
  // time.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(150));
  ASSERT_TRUE(host.waitForRequests(2));
  // The host sees a request before the check logs its answer, so two requests do not yet mean two
  // log lines.
  ASSERT_TRUE(waitUntil([&] {
    return setup.logged.log->count("Http response: x-request-id=r-1 status=200 Ok") >= 2;
  }));
  check.reset();
  const auto seen = host.requests().at(0);
  EXPECT_EQ(seen.verb, meridot_http_verb_post);
  EXPECT_EQ(seen.url, "https://ingest.test/ingest");
  EXPECT_EQ(seen.headers,
            (FakeHost::Fields{{"content-type", "application/json"}, {"x-api-key", "hb-key"}}));
  EXPECT_EQ(seen.body, EventBuilder::batch({setup.produced().at(0)}));
  EXPECT_NE(setup.produced().at(0).find("\"event.type\":\"heartbeat\""), std::string::npos);
  // One delay is armed by start and one after each of the two heartbeats, which makes at least
  // three.
  EXPECT_GE(setup.logged.log->count("delay=150 ms"), 3u);
}

TEST(HealthCheck, AFailedHeartbeatIsLoggedOnceAndNotRetried) {
  testing::HealthCheckSetup setup(200);
  FakeHost host(FakeHost::Mode::kAsynchronous);
  host.install();
  FakeHost::Answer answer;
  answer.status = 503;
  answer.reason = "Service Unavailable";
  answer.headers = {{"retry-after", "1"}};
  answer.chunks = FakeHost::inOrder("{\"status\":\"busy\"}");
  host.setAnswer(answer);
  auto check = setup.make();
  check->start();
  // The log shows the status name without a space, not the host's reason text, and an empty
  // request id because this answer has no such header.
  const char* line =
      "Http response: x-request-id= status=503 ServiceUnavailable error=http_error:503 "
      "body={\"status\":\"busy\"}";
  ASSERT_TRUE(waitUntil([&] { return setup.logged.log->count(line) == 1; }));
  EXPECT_EQ(host.requests().size(), 1u);  // the next one waits its interval
  ASSERT_TRUE(host.waitForRequests(2));
  check.reset();
  // Destruction may come before or after the second heartbeat's answer is logged, so one line or
  // two are both right.
  EXPECT_LE(setup.logged.log->count(line), 2u);
}

TEST(HealthCheck, AnOfflineEngineIsLoggedAsTransferError7) {
  testing::HealthCheckSetup setup(50);
  FakeHost host;
  host.install();
  // The failure arises in the engine itself, which is why the host has recorded no request at the
  // end.
  Session::getInstance().getTransferEngine()->offline();
  auto check = setup.make();
  check->start();
  ASSERT_TRUE(waitUntil([&] {
    return setup.logged.log->count(
               "Http response: x-request-id= status=0 None error=meridot_http_error:7 body=") >= 1;
  }));
  check.reset();
  EXPECT_TRUE(host.requests().empty());
}

TEST(HealthCheck, DestructionCancelsTheHeartbeatInFlightAndWaitsForItsEnd) {
  testing::HealthCheckSetup setup(50);
  FakeHost host(FakeHost::Mode::kManual);
  host.install();
  FakeHost::Answer answer;
  answer.cancelResult = meridot_http_error_cancel_ignored;  // the host finishes it itself
  host.setAnswer(answer);
  auto check = setup.make();
  check->start();
  ASSERT_TRUE(host.waitForRequests(1));
  std::atomic<bool> destroyed{false};
  // Destruction blocks until the request has ended, and it is this test that must end it, so the
  // reset needs a thread of its own.
  std::thread destroyer([&] {
    check.reset();
    destroyed = true;
  });
  ASSERT_TRUE(host.waitForCancels(1));
  // The cancel has arrived but the request is still open, so the destructor must still be waiting.
  EXPECT_FALSE(destroyed.load());
  host.complete(host.requests().at(0).id, meridot_http_error_none);
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(host.requests().size(), 1u);
}

TEST(HealthCheck, WithoutASendCallbackHeartbeatsStopUntilARestart) {
  testing::HealthCheckSetup setup(50);
  FakeHost host(FakeHost::Mode::kManual);  // a heartbeat sent later stays in flight
  host.install();
  Session::getInstance().getTransferEngine();
  meridot_http_setSendRequestCallback(nullptr);
  auto check = setup.make();
  check->start();
  ASSERT_TRUE(waitUntil(
      [&] { return setup.logged.log->count("http send request callback not set") >= 1; }));
  host.install();
  // Start on a running check arms nothing, as the first test shows, so the restart goes through
  // stop.
  check->stop();
  check->start();
  ASSERT_TRUE(host.waitForRequests(1));
  // One timer for the first start, one for the restart: none after the failure.
  EXPECT_EQ(setup.logged.log->count("delay=50 ms"), 2u);
  EXPECT_EQ(setup.logged.log->count("http send request callback not set"), 1u);
}

}  // namespace
}  // namespace meridot
