// The host HTTP handler between the SDK's transfer engine and the services
// simulator over https on loopback.

#include "analytics/bridge/MeridotIngestHttpHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/meridot-internal/meridot-core/transfer/TransferEngine.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/Sandbox.h"

#include "testing/TempDir.h"
#include "testing/net/TestCertificates.h"
#include "testing/net/TestServers.h"

namespace {

namespace sim = lumora::standins::sim;
using meridot::transfer::TransferEngineImpl;

// The SDK side of one request: its headers and body, and what came back.
class Responder : public meridot::transfer::TransferResponder {
 public:
  // Both arguments are only stored here. The headers go out in onAddHeaders, and the body is
  // copied out piece by piece as the engine pulls it.
  Responder(meridot::http::HeaderMap headers, std::string body)
      : headers_(std::move(headers)), body_(std::move(body)) {}
  void onCompletion() override { outcome = "completed"; }
  void onCancellation() override { outcome = "cancelled"; }
  // The text becomes the error value, a space and the message, such as "error 1 ...". Tests
  // compare only the prefix "error 1 ", so the message wording may change.
  void onError(std::error_code error, std::string message) override {
    outcome = "error " + std::to_string(error.value()) + " " + message;
  }
  void onAddHeaders(meridot::http::HeaderMap& headers) override { headers = headers_; }
  void onRequestBodyContentLength(uint64_t* length) override { *length = body_.size(); }
  void onRequestBody(uint64_t offset, char* buffer, uint64_t* written,
                     uint64_t capacity) override {
    // Testing the offset first keeps the unsigned subtraction from wrapping. With a 30000-byte
    // body and a capacity of 20480, offset 0 gives 20480, offset 20480 gives 9520 and offset 30000
    // gives 0.
    uint64_t n = offset >= body_.size() ? 0 : std::min<uint64_t>(capacity, body_.size() - offset);
    body_.copy(buffer, n, offset);
    *written = n;
    // The closing pull of zero bytes is recorded as well, so a test can check how the end of the
    // body was found.
    pulls.push_back(n);
  }
  void onStatusLine(std::string, meridot::http::Status s, std::string) override {
    status = static_cast<int>(s);
  }
  void onResponseHeaders(const meridot::http::HeaderMap&) override {}
  // The offset is ignored and pieces are appended as they come, so the text is right only if they
  // arrive in order and without repeats.
  void onResponseBody(uint64_t, const char* data, uint64_t length) override {
    response.append(data, length);
  }
  std::vector<uint64_t> pulls;
  // Stays -1 when no status line arrives, which keeps "no answer" apart from every real HTTP
  // status.
  int status = -1;
  std::string outcome;
  std::string response;

 private:
  meridot::http::HeaderMap headers_;
  std::string body_;
};

class Handler : public ::testing::Test {
 protected:
  void SetUp() override {
    certs.trustUnderSystemRoot();
    sim::ServicesSimulator::Options o;
    o.tls = true;
    o.certFile = certs.serverCert();
    o.keyFile = certs.serverKey();
    server = std::make_unique<sim::ServicesSimulator>(o);
    ASSERT_TRUE(server->start()) << server->lastError();
    // These setters fill process-wide slots that nothing here clears, so each test stores the same
    // four pointers again before it builds an engine.
    meridot_http_setNewSessionCallback(&MeridotIngestHttpHandler::newSessionCallback);
    meridot_http_setDeleteSessionCallback(&MeridotIngestHttpHandler::deleteSessionCallback);
    meridot_http_setSendRequestCallback(&MeridotIngestHttpHandler::sendRequestCallback);
    meridot_http_setCancelRequestCallback(&MeridotIngestHttpHandler::cancelRequestCallback);
    engine = std::make_shared<TransferEngineImpl>(MeridotIngestHttpHandler::GetInstance());
  }
  void TearDown() override {
    // The engine was built with the handler's instance, so it has to be released before Finalize
    // ends that handler.
    engine.reset();
    MeridotIngestHttpHandler::Finalize();
  }
  // Sends one request through the engine; the send call's code.
  int send(meridot::http::Method method, const std::string& path,
           const std::shared_ptr<Responder>& responder) {
    // The id is required by the call but not used here. The returned code covers only the sending:
    // a time-out still gives 0 and shows up in the responder. Tests read the responder straight
    // after this returns, so the exchange has to be over by then.
    uint64_t id = 0;
    return engine->sendRequest(method, server->baseURL() + path, responder, &id).value();
  }
  sim::Fault answer(const std::string& path, int status, const std::string& body) {
    sim::Fault f;
    f.path = path;
    f.status = status;
    f.body = body;
    return f;
  }

  lumora::testing::Sandbox box;
  // Members are built in this order and destroyed in reverse. The certificates take their path
  // from certDir, so certDir must stay declared before certs.
  lumora::testing::TempDir certDir{"lumora-certs"};
  lumora::testing::TestCertificates certs{certDir.path()};
  std::unique_ptr<sim::ServicesSimulator> server;
  std::shared_ptr<TransferEngineImpl> engine;
};

TEST_F(Handler, PostArrivesWholeAfterChunkedPulls) {
  server->addFault(answer("/collect", 200, "{}"));
  auto r = std::make_shared<Responder>(meridot::http::HeaderMap{{"X-One", "1"}, {"x-api-key", "k"}},
                                       std::string(30000, 'e'));
  EXPECT_EQ(send(meridot::http::Method::POST, "/collect", r), 0);
  // A pull asks for at most 20480 bytes, so 30000 bytes arrive as 20480 and 9520, and a third pull
  // returning 0 marks the end. Changing the handler's buffer size changes this list.
  EXPECT_EQ(r->pulls, (std::vector<uint64_t>{20480, 9520, 0}));
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->outcome, "completed");
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, std::string(30000, 'e'));
  EXPECT_EQ(seen[0].header("X-One"), "1");
  EXPECT_EQ(seen[0].header("x-api-key"), "k");
}

TEST_F(Handler, TooManyHeadersAreRefusedAndAGetWithoutBodyIsSent) {
  meridot::http::HeaderMap many;
  // Gives 65 distinct names, h0 to h64. The map would merge equal names, so the number in each
  // name is what makes the count real.
  for (int i = 0; i < 65; ++i) many["h" + std::to_string(i)] = "v";
  auto refused = std::make_shared<Responder>(many, "body");
  EXPECT_EQ(send(meridot::http::Method::POST, "/collect", refused), meridot_http_error_invalid_input);
  // The refusal has to come before anything is sent, so the simulator must not have seen even a
  // partial request.
  EXPECT_TRUE(server->requests().empty());
  server->addFault(answer("/identity", 200, "{\"ok\":1}"));
  auto get = std::make_shared<Responder>(meridot::http::HeaderMap{{"Accept", "*/*"}}, "");
  EXPECT_EQ(send(meridot::http::Method::GET, "/identity", get), 0);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->response, "{\"ok\":1}");
  // One request in total also confirms that the refused POST did not arrive late.
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].method, "GET");
}

TEST_F(Handler, StatusAndCompletionOfEachOutcome) {
  auto* handler = MeridotIngestHttpHandler::GetInstance();
  handler->setClockForTesting([] { return int64_t{0}; }, [](uint64_t) {});  // no spacing waits
  // Shorter than the 3000 ms delay of the last case, so that case runs into the time-out while the
  // undelayed ones finish normally.
  handler->setTimeoutForTesting(1);
  struct Case {
    int status;   // the simulator's answer
    int delayMs;  // before it answers
    int seen;     // the status the SDK receives
    const char* outcome;
  } cases[] = {{200, 0, 200, "completed"},
               {204, 0, 204, "completed"},
               {503, 0, 503, "completed"},
               {403, 0, 403, "completed"},
               {200, 3000, 408, "error 1 "}};  // the connector's time-out
  for (const Case& c : cases) {
    // All cases share the path /s, so the previous answer must go before the next one is added.
    server->clearFaults();
    // A 204 answer carries no body in HTTP, so that case gets an empty one.
    sim::Fault f = answer("/s", c.status, c.status == 204 ? "" : "text");
    f.delayMs = c.delayMs;
    server->addFault(f);
    auto r = std::make_shared<Responder>(meridot::http::HeaderMap{{"A", "b"}}, "x");
    EXPECT_EQ(send(meridot::http::Method::POST, "/s", r), 0) << c.status;
    EXPECT_EQ(r->status, c.seen) << c.status;
    // rfind with position 0 can match only at the very start, which makes this a prefix test: 0 on
    // a match, npos otherwise.
    EXPECT_EQ(r->outcome.rfind(c.outcome, 0), 0u) << c.status << " " << r->outcome;
  }
  // A refused connection is the connector's own failure.
  const std::string base = server->baseURL();
  // The address was copied while the server was running. After the stop nothing listens there, so
  // the connection is refused.
  server->stop();
  auto r = std::make_shared<Responder>(meridot::http::HeaderMap{{"A", "b"}}, "x");
  uint64_t id = 0;
  EXPECT_EQ(engine->sendRequest(meridot::http::Method::POST, base + "/s", r, &id).value(), 0);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->outcome.rfind("error 1 ", 0), 0u) << r->outcome;
}

TEST_F(Handler, AnAnswerPastTheLimitIsAFailure) {
  auto* handler = MeridotIngestHttpHandler::GetInstance();
  handler->setClockForTesting([] { return int64_t{0}; }, [](uint64_t) {});
  // The limit is inclusive: an answer of exactly kMaxAnswerBytes is delivered whole, and one byte
  // more turns the exchange into a failure.
  for (size_t size : {MeridotIngestHttpHandler::kMaxAnswerBytes, MeridotIngestHttpHandler::kMaxAnswerBytes + 1}) {
    server->clearFaults();
    server->addFault(answer("/big", 200, std::string(size, 'a')));
    auto r = std::make_shared<Responder>(meridot::http::HeaderMap{{"A", "b"}}, "x");
    EXPECT_EQ(send(meridot::http::Method::POST, "/big", r), 0);
    const bool kept = size == MeridotIngestHttpHandler::kMaxAnswerBytes;
    EXPECT_EQ(r->status, kept ? 200 : 500) << size;
    // An oversized answer is dropped entirely, not cut to the limit, so the SDK does not get a
    // truncated body under a good status.
    EXPECT_EQ(r->response.size(), kept ? size : 0u) << size;
    EXPECT_EQ(r->outcome.rfind(kept ? "completed" : "error 1 ", 0), 0u) << r->outcome;
  }
}

TEST_F(Handler, AProxysDemandForCredentialsOverHttps) {
  if (!lumora::testing::TinyProxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
  lumora::testing::TinyProxy proxy({"puser", "p-secret"});
  lumora::platform::Plist settings;
  settings.setInt("HTTPSEnable", 1);
  settings.setString("HTTPSProxy", proxy.host());
  settings.setInt("HTTPSPort", proxy.port());
  // The handler instance already exists since SetUp, so the proxy setting must take effect without
  // building a new handler.
  ASSERT_TRUE(settings.save(box.path(lumora::platform::files::kProxySettingsPlist)));
  auto* handler = MeridotIngestHttpHandler::GetInstance();
  handler->setClockForTesting([] { return int64_t{0}; }, [](uint64_t) {});
  server->addFault(answer("/p", 200, "{}"));
  // The connector gives up on the proxy's 407 (no or wrong credentials) with
  // its own failure, which the SDK sees as 500 and a transport error.
  struct Case {
    const char* user;
    const char* password;
    int seen;
    const char* outcome;
  } cases[] = {{"", "", 500, "error 1 "},
               {"puser", "wrong", 500, "error 1 "},
               {"puser", "p-secret", 200, "completed"}};
  for (const Case& c : cases) {
    // The same handler is reused for each case, so new credentials must replace the old ones and
    // an earlier refusal must not stick.
    handler->setProxyAuthentication(c.user, c.password);
    auto r = std::make_shared<Responder>(meridot::http::HeaderMap{{"A", "b"}}, "x");
    EXPECT_EQ(send(meridot::http::Method::POST, "/p", r), 0) << c.password;
    EXPECT_EQ(r->status, c.seen) << c.password << "\n" << proxy.log();
    EXPECT_EQ(r->outcome.rfind(c.outcome, 0), 0u) << c.password << " " << r->outcome;
  }
  // Only the third case gets past the proxy. The first two end at its 407, so the simulator must
  // not see them.
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(Handler, StoredProxyCredentialsAnswerTheProxy) {
  // The machine's proxy setting covers plain http: a simulator that is its
  // own proxy and demands Basic credentials.
  sim::ServicesSimulator plain(sim::ServicesSimulator::Options{});
  ASSERT_TRUE(plain.start()) << plain.lastError();
  sim::Fault proxyAuth;
  proxyAuth.path = "*";
  proxyAuth.proxyAuth = "Basic";
  proxyAuth.proxyUser = "puser";
  proxyAuth.proxyPassword = "ppass";
  proxyAuth.status = 200;
  proxyAuth.body = "{}";
  plain.addFault(proxyAuth);
  ASSERT_TRUE(box.useHttpProxy(plain.port()));
  auto post = [&] {
    auto r = std::make_shared<Responder>(meridot::http::HeaderMap{{"A", "b"}}, "");
    uint64_t id = 0;
    EXPECT_EQ(engine->sendRequest(meridot::http::Method::GET, plain.baseURL() + "/p", r, &id).value(), 0);
    return r;
  };
  auto r = post();  // refused without credentials: the connector's own failure
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->outcome.rfind("error 1 ", 0), 0u) << r->outcome;
  MeridotIngestHttpHandler::GetInstance()->setClockForTesting([] { return int64_t{0}; },
                                                              [](uint64_t) {});
  MeridotIngestHttpHandler::GetInstance()->setProxyAuthentication("puser", "ppass");
  EXPECT_EQ(post()->status, 200);
}

TEST_F(Handler, FailuresAreSpacedOutUntilASuccess) {
  auto* handler = MeridotIngestHttpHandler::GetInstance();
  std::vector<uint64_t> sleeps;
  // The clock stands still at 1000, so no time passes between posts and each wait is requested in
  // full. The waits are recorded instead of slept.
  handler->setClockForTesting([] { return int64_t{1000}; },
                              [&](uint64_t ms) { sleeps.push_back(ms); });
  server->addFault(answer("/fail", 500, "down"));
  server->addFault(answer("/ok", 200, "{}"));
  auto post = [&](const std::string& path) {
    // Goes to the handler directly, bypassing the engine, so only the handler's own spacing is
    // measured.
    MeridotRequestData data(meridot_http_verb_post, server->baseURL() + path, nullptr, nullptr);
    data.method = "POST";
    data.body = "b";
    EXPECT_EQ(handler->sendMeridotEvent(data, true), meridot_http_error_none);
  };
  for (int i = 0; i < 12; ++i) post("/fail");
  // A first failure causes no wait. Each further one in a row adds 1000 ms up to 10000: the second
  // asks for 1000, the eleventh for 10000, and the twelfth stays at 10000. Twelve posts therefore
  // record eleven waits.
  EXPECT_EQ(sleeps, (std::vector<uint64_t>{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000,
                                           10000, 10000}));
  sleeps.clear();
  post("/ok");
  post("/fail");
  // Neither the success nor the first failure after it waits, so the success has reset the count.
  // The next failure starts again at 1000.
  EXPECT_TRUE(sleeps.empty());
  post("/fail");
  EXPECT_EQ(sleeps, std::vector<uint64_t>{1000});
}

TEST_F(Handler, CancelIsIgnoredAndManyThreadsShareTheHandler) {
  EXPECT_EQ(MeridotIngestHttpHandler::cancelRequestCallback(MeridotIngestHttpHandler::GetInstance(), 1),
            meridot_http_error_cancel_ignored);
  server->addFault(answer("/m", 200, "{}"));
  std::vector<std::thread> threads;
  std::atomic<int> completed{0};
  // Each thread sends its own letter and length, so mixed-up bodies would show. All are longer
  // than the 20480 bytes of one pull, which lets the threads interleave in the middle of a body.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        auto r = std::make_shared<Responder>(
            meridot::http::HeaderMap{{"T", std::to_string(t)}}, std::string(25000 + t, 'a' + t));
        if (send(meridot::http::Method::POST, "/m", r) == 0 && r->outcome == "completed" &&
            r->status == 200)
          ++completed;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(completed.load(), 32);
  // Header T names the sending thread and so the expected body: T of 3 means 25003 times the
  // letter d. Arrival order does not matter.
  for (const auto& req : server->requests())
    EXPECT_EQ(req.body, std::string(25000 + std::stoi(req.header("T")), 'a' + std::stoi(req.header("T"))));
}

}  // namespace
