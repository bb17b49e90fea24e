/*
 * Drives TransferEngineImpl from both sides: tests send requests through it and act as the host
 * that answers through the meridot_http_on functions, mostly by way of FakeHost. A send hands the
 * host a context pointer and gets back a request id; the host returns that context with its later
 * calls, and a completion normally takes the request out of the pending set. In manual mode the
 * test decides when the host answers, while in synchronous mode the exchange happens inside
 * sendRequest. The host's callbacks are set through free functions and shared by the process, so a
 * test sets or clears what it needs before it uses an engine.
 */
#include "analytics/meridot-internal/meridot-core/transfer/TransferEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-internal/meridot-core/tests/MeridotErrorOf.h"
#include "analytics/meridot-internal/meridot-core/tests/RecordingTransfer.h"
#include "testing/WaitUntil.h"
#include "testing/meridot/FakeHost.h"

namespace meridot::transfer {
namespace {

using lumora::testing::FakeHost;
using meridot::testing::RecordingTransfer;
using Calls = std::vector<std::string>;

// Error codes compare by value and category, so the success value httpError(0) is not equal to a
// default std::error_code, which has the system category.
std::error_code httpError(int value) { return {value, MeridotHttpErrorCategory()}; }

// The text a system error was thrown with (what() adds the code's message).
std::string whatOf(const std::function<void()>& f) {
  // Only std::system_error is caught; an exception of another type passes on to the test.
  try {
    f();
  } catch (const std::system_error& e) {
    std::string what = e.what();
    const std::string suffix = ": " + e.code().message();
    // Cuts the ending only when it matches exactly, so "failed to send: boom" with the message
    // "boom" gives "failed to send", and a text built differently stays whole.
    if (what.size() >= suffix.size() && what.compare(what.size() - suffix.size(), suffix.size(), suffix) == 0)
      what.erase(what.size() - suffix.size());
    return what;
  }
  return "";
}

TEST(TransferEngine, MissingCallbacksAreErrorsOfTheirOwn) {
  testing::InstalledLogger logged;
  // The checks below need the callbacks to be unset, so any left by an earlier test have to go
  // first.
  FakeHost::uninstall();
  EXPECT_EQ(testing::meridotErrorOf([] { TransferEngineFactory::createEngine(); }), 7);
  EXPECT_EQ(whatOf([] { TransferEngineFactory::createEngine(); }),
            "http new session callback not set");
  // The plus sign turns the lambda into a plain function pointer. A callback that is set but
  // returns null changes the error from 7 to 8.
  meridot_http_setNewSessionCallback(+[]() -> void* { return nullptr; });
  EXPECT_EQ(testing::meridotErrorOf([] { TransferEngineFactory::createEngine(); }), 8);
  EXPECT_EQ(whatOf([] { TransferEngineFactory::createEngine(); }), "failed to create http session");

  // The factory cannot make an engine without a working session callback, so the test calls the
  // constructor itself and uses the address of a local as the session.
  int session = 0;
  {
    TransferEngineImpl engine(&session);
    uint64_t id = 0;
    auto responder = std::make_shared<RecordingTransfer>();
    EXPECT_EQ(testing::meridotErrorOf([&] { engine.sendRequest(http::Method::GET, "u", responder, &id); }), 7);
    EXPECT_EQ(whatOf([&] { engine.sendRequest(http::Method::GET, "u", responder, &id); }),
              "http send request callback not set");
    EXPECT_EQ(whatOf([&] { engine.cancel(1); }), "http cancel request callback not set");
    // Neither refused send may leave an entry behind.
    EXPECT_EQ(engine.pendingCount(), 0u);
  }
  // The engine has ended with the scope above. Its destructor reports the missing callback in the
  // log instead of throwing.
  EXPECT_EQ(logged.log->count("http delete session callback not set"), 1u);
}

TEST(TransferEngine, MadeOnTheHostsSessionAndEndsIt) {
  testing::InstalledLogger logged;
  FakeHost host;
  host.install();
  {
    std::shared_ptr<TransferEngine> engine = TransferEngineFactory::createEngine();
    // The factory returns the interface, so the cast reaches session() on the implementation.
    EXPECT_EQ(static_cast<TransferEngineImpl&>(*engine).session(), host.session());
    EXPECT_EQ(host.sessionsCreated(), 1);
    EXPECT_EQ(logged.log->count("In TransferEngineImpl"), 1u);
  }
  // The only shared_ptr went with the scope, so the session must have been deleted exactly once by
  // now.
  EXPECT_EQ(host.sessionsDeleted(), 1);
  EXPECT_EQ(logged.log->count("In ~TransferEngineImpl"), 1u);
}

TEST(TransferEngine, ASynchronousHostRunsTheWholeExchangeInsideTheSend) {
  testing::InstalledLogger logged;
  FakeHost host(FakeHost::Mode::kSynchronous);
  host.install();
  FakeHost::Answer answer;
  answer.headers = {{"Content-Type", "text/plain"}, {"content-type", "later"}, {"X-Id", "7"}};
  answer.chunks = FakeHost::inOrder("hello");
  host.setAnswer(answer);
  TransferEngineImpl engine(host.session());
  auto responder = std::make_shared<RecordingTransfer>();
  responder->requestHeaders = {{"x-api-key", "k"}, {"Content-Type", "application/json"}};
  responder->requestBody = "{\"events\":[]}";
  // The strong pointer is moved into the send, so this weak one shows whether the engine still
  // holds the responder afterwards.
  std::weak_ptr<RecordingTransfer> weak = responder;
  uint64_t id = 0;
  EXPECT_EQ(engine.sendRequest(http::Method::POST, "https://h/ingest", std::move(responder), &id),
            httpError(0));
  EXPECT_EQ(id, 1u);
  // The host completes the request inside its send callback, before the engine has the id from it,
  // so the engine must not go on to list the finished request as pending.
  EXPECT_EQ(engine.pendingCount(), 0u);
  EXPECT_TRUE(weak.expired());  // released once the caller lets go

  const auto seen = host.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verb, meridot_http_verb_post);
  EXPECT_EQ(seen[0].url, "https://h/ingest");
  EXPECT_EQ(seen[0].constant, 2u);
  // The headers arrive in the order of the map's keys: Content-Type comes first although it was
  // listed second.
  EXPECT_EQ(seen[0].headers,
            (FakeHost::Fields{{"Content-Type", "application/json"}, {"x-api-key", "k"}}));
  EXPECT_EQ(seen[0].body, "{\"events\":[]}");
}

TEST(TransferEngine, AnAsynchronousHostsContextIsHeldByIdUntilItsCompletion) {
  testing::InstalledLogger logged;
  FakeHost host(FakeHost::Mode::kManual);
  host.install();
  TransferEngineImpl engine(host.session());
  auto responder = std::make_shared<RecordingTransfer>();
  uint64_t id = 0;
  ASSERT_EQ(engine.sendRequest(http::Method::GET, "https://h/x", responder, &id), httpError(0));
  EXPECT_EQ(host.requests()[0].verb, meridot_http_verb_get);
  EXPECT_EQ(engine.pendingCount(), 1u);
  FakeHost::Answer answer;
  answer.headers = {{"Content-Type", "a"}, {"content-type", "b"}};
  answer.chunks = {{0, "ab"}};
  host.respond(id, answer);
  // Completes on a second thread, as an asynchronous host may; the join makes its effects visible
  // to the checks below.
  std::thread completer([&] { host.complete(id, 0); });
  completer.join();
  EXPECT_EQ(engine.pendingCount(), 0u);
  // The first two lines come from the send and the other four from the answer. requestBody is
  // empty, so there is no body line.
  EXPECT_EQ(responder->calls(),
            (Calls{"headers", "length", "status HTTP/1.1 200 OK|200|OK", "response headers",
                   "response body 0 ab", "completion"}));
  // Header names match whatever their case and the first value wins: "a" stays and the later "b"
  // is dropped.
  EXPECT_EQ(responder->responseHeaders(), (http::HeaderMap{{"Content-Type", "a"}}));
  // The same context again, after its completion: refused unread.
  void* stale = host.requests()[0].context;
  meridot_http_onCompletion(host.session(), meridot_http_error_none, "", stale);
  EXPECT_EQ(logged.log->count("No context!"), 1u);
  // Still the six lines from before, so the second completion did not reach the responder.
  EXPECT_EQ(responder->calls().size(), 6u);
}

TEST(TransferEngine, OfflineSendsNothingUntilOnline) {
  testing::InstalledLogger logged;
  FakeHost host;
  host.install();
  TransferEngineImpl engine(host.session());
  engine.offline();
  // A start value the send would overwrite on success shows that a refused send leaves the id
  // alone.
  uint64_t id = 99;
  EXPECT_EQ(engine.sendRequest(http::Method::GET, "u", std::make_shared<RecordingTransfer>(), &id),
            httpError(7));
  EXPECT_EQ(id, 99u);
  EXPECT_TRUE(host.requests().empty());
  // offline() logs its wait even though no send is in progress.
  EXPECT_EQ(logged.log->count("Begin wait for active send calls to be complete"), 1u);
  engine.online();
  EXPECT_EQ(engine.sendRequest(http::Method::GET, "u", std::make_shared<RecordingTransfer>(), &id),
            httpError(0));
  EXPECT_EQ(host.requests().size(), 1u);
}

TEST(TransferEngine, AnUnknownMethodIsSentAsGet) {
  testing::InstalledLogger logged;
  FakeHost host;
  host.install();
  TransferEngineImpl engine(host.session());
  uint64_t id = 0;
  // A cast can put a number into the enum that no enumerator has. The engine logs it and falls
  // back to GET instead of refusing the request.
  engine.sendRequest(static_cast<http::Method>(9), "u", std::make_shared<RecordingTransfer>(), &id);
  EXPECT_EQ(host.requests().at(0).verb, meridot_http_verb_get);
  EXPECT_EQ(logged.log->count("Unrecognized HTTP verb "), 1u);
}

TEST(TransferEngine, ARefusalReachesTheErrorFunctionAndKeepsNoContext) {
  testing::InstalledLogger logged;
  FakeHost host;
  host.install();
  FakeHost::Answer answer;
  answer.sendResult = meridot_http_error_non_retriable;
  host.setAnswer(answer);
  TransferEngineImpl engine(host.session());
  std::vector<std::pair<std::error_code, std::string>> errors;
  // A refusal is reported twice: as the return value of sendRequest and, with a text, to this
  // function.
  engine.setOnError([&](std::error_code e, const std::string& m) { errors.emplace_back(e, m); });
  auto responder = std::make_shared<RecordingTransfer>();
  std::weak_ptr<RecordingTransfer> weak = responder;
  uint64_t id = 0;
  EXPECT_EQ(engine.sendRequest(http::Method::GET, "u", std::move(responder), &id), httpError(6));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, httpError(6));
  EXPECT_EQ(errors[0].second, "failed to send request");
  // The engine cannot count on a completion after a refusal, so it has to drop the context itself;
  // otherwise the responder would stay alive with it.
  EXPECT_EQ(engine.pendingCount(), 0u);
  EXPECT_TRUE(weak.expired());
}

TEST(TransferEngine, RequestHeadersMustFitTheHostsArray) {
  testing::InstalledLogger logged;
  FakeHost host(FakeHost::Mode::kManual);
  host.install();
  TransferEngineImpl engine(host.session());
  // 12 headers for an array of 10 give 0, not a shortened list, while 10 fit exactly. A value of
  // 8191 characters is passed and one of 8192 is not, which costs only that header: 3 - 1 = 2.
  struct Case {
    size_t headers;
    uint32_t capacity;
    size_t valueLength;  // of the header "a"
    uint32_t count;
  } cases[] = {{12, 10, 1, 0}, {10, 10, 1, 10}, {3, 10, 8191, 3}, {3, 10, 8192, 2}};
  for (const auto& c : cases) {
    FakeHost::Answer answer;
    answer.headerCapacity = c.capacity;
    host.setAnswer(answer);
    auto responder = std::make_shared<RecordingTransfer>();
    responder->requestHeaders["a"] = std::string(c.valueLength, 'v');
    // Starts at 1 because "a" is already the first of the c.headers entries.
    for (size_t i = 1; i < c.headers; ++i) responder->requestHeaders["h" + std::to_string(i)] = "x";
    uint64_t id = 0;
    engine.sendRequest(http::Method::GET, "u", responder, &id);
    const auto seen = host.requests().back();
    EXPECT_EQ(seen.headerCount, c.count) << c.headers << " " << c.valueLength;
    if (c.count == 2) {
      // "a" sorts first, so when it is skipped h1 moves up to index 0 and no gap is left in the
      // array.
      EXPECT_EQ(seen.headers[0].first, "h1");
    }
    if (c.valueLength == 8191) {
      EXPECT_EQ(seen.headers[0].second.size(), 8191u);
    }
  }
  // A name of 1024 characters is skipped too.
  auto responder = std::make_shared<RecordingTransfer>();
  responder->requestHeaders = {{std::string(1024, 'n'), "1"}, {"b", "2"}};
  uint64_t id = 0;
  engine.sendRequest(http::Method::GET, "u", responder, &id);
  EXPECT_EQ(host.requests().back().headers, (FakeHost::Fields{{"b", "2"}}));
}

TEST(TransferEngine, EntriesWithoutAValidContextAreRefused) {
  testing::InstalledLogger logged;
  FakeHost host(FakeHost::Mode::kManual);
  host.install();
  TransferEngineImpl engine(host.session());
  auto responder = std::make_shared<RecordingTransfer>();
  uint64_t id = 0;
  engine.sendRequest(http::Method::GET, "u", responder, &id);
  void* context = host.context(id);
  int otherSession = 0;
  // A context that names no engine, to get past the null check and reach the next one.
  auto orphan = TransferContext::make(nullptr, responder);
  // A refused call must not write the count, so 77 has to survive all of them.
  unsigned count = 77;
  meridot_http_request_header entries[2];
  // The first three calls fail one check each: no context, a context without an engine, and a
  // session that is not the engine's.
  meridot_http_onRequestHeaders(host.session(), entries, 2, &count, nullptr);
  meridot_http_onRequestHeaders(host.session(), entries, 2, &count, orphan.get());
  meridot_http_onRequestHeaders(&otherSession, entries, 2, &count, context);
  meridot_http_onCompletion(&otherSession, meridot_http_error_none, "", context);
  // The address of an int must be turned away like the null context, with the same "No context!"
  // line, which is why that line is counted twice.
  int notAContext = 0;
  meridot_http_onCompletion(host.session(), meridot_http_error_none, "", &notAContext);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(logged.log->count("No context!"), 2u);
  EXPECT_EQ(logged.log->count("No TransferEngineImpl in context"), 1u);
  EXPECT_EQ(logged.log->count("Mismatch in session"), 2u);
  // The request id "headers" call in sendRequest is the only one that reached it.
  EXPECT_EQ(responder->calls(), (Calls{"headers", "length"}));
  // The completion that came with the wrong session did not end the request, so the proper one
  // below still can.
  EXPECT_EQ(engine.pendingCount(), 1u);
  host.complete(id, 0);
}

TEST(TransferEngine, NullTextsFromTheHostAreRefused) {
  testing::InstalledLogger logged;
  FakeHost host(FakeHost::Mode::kManual);
  host.install();
  TransferEngineImpl engine(host.session());
  auto responder = std::make_shared<RecordingTransfer>();
  uint64_t id = 0;
  engine.sendRequest(http::Method::GET, "u", responder, &id);
  void* context = host.context(id);
  // A null in either text drops the whole status, so no status line reaches the responder.
  meridot_http_onResponseStatus(host.session(), nullptr, 200, "OK", context);
  meridot_http_onResponseStatus(host.session(), "HTTP/1.1 200 OK", 200, nullptr, context);
  // Here only the entries with a null are dropped: the call still goes through and delivers B.
  meridot_http_response_header entries[] = {{nullptr, "v"}, {"A", nullptr}, {"B", "2"}};
  meridot_http_onResponseHeaders(host.session(), entries, 3, context);
  EXPECT_EQ(logged.log->count("Null status line or reason from the host; status 200 ignored"), 2u);
  EXPECT_EQ(logged.log->count("Null header text from the host; entry"), 2u);
  EXPECT_EQ(responder->calls(), (Calls{"headers", "length", "response headers"}));
  EXPECT_EQ(responder->responseHeaders(), (http::HeaderMap{{"B", "2"}}));
  host.complete(id, 0);
}

namespace fixed {
// A host cut down to its send callback. It keeps the latest context and gives id 7 for every
// request, so a second send collides with the first.
void* context = nullptr;
int send(void*, meridot_http_verb, const char*, unsigned long, void* ctx, unsigned long* id) {
  context = ctx;
  *id = 7;
  return 0;
}
}  // namespace fixed

TEST(TransferEngine, ARequestIdAlreadyPendingFailsTheNewRequest) {
  testing::InstalledLogger logged;
  int session = 0;
  meridot_http_setSendRequestCallback(&fixed::send);
  TransferEngineImpl engine(&session);
  std::vector<std::error_code> errors;
  engine.setOnError([&](std::error_code e, const std::string&) { errors.push_back(e); });
  auto first = std::make_shared<RecordingTransfer>();
  uint64_t id = 0;
  ASSERT_EQ(engine.sendRequest(http::Method::GET, "u", first, &id), httpError(0));
  // Saved now, because the next send overwrites fixed::context.
  void* firstContext = fixed::context;
  auto second = std::make_shared<RecordingTransfer>();
  // The id is known only after the host has taken the request, so this refusal comes late and the
  // host may still call back with the second context.
  EXPECT_EQ(engine.sendRequest(http::Method::GET, "u", second, &id), httpError(2));
  EXPECT_EQ(logged.log->count("Request id 7 is already pending; request refused"), 1u);
  EXPECT_EQ(errors, (std::vector<std::error_code>{httpError(2)}));
  // The host's later entry for the refused request is refused; the first stays live.
  meridot_http_onCompletion(&session, meridot_http_error_none, "", fixed::context);
  // The refused responder hears nothing; the failure went to the return value and the error
  // function.
  EXPECT_TRUE(second->calls().empty());
  meridot_http_onCompletion(&session, meridot_http_error_none, "", firstContext);
  EXPECT_EQ(first->calls(), (Calls{"completion"}));
  EXPECT_EQ(engine.pendingCount(), 0u);
}

TEST(TransferEngine, CompletionResultsAndResponderFaults) {
  testing::InstalledLogger logged;
  FakeHost host(FakeHost::Mode::kManual);
  host.install();
  FakeHost::Answer answer;
  // The host then asks for neither headers nor length, so a responder's list holds just the call
  // that ended its request.
  answer.readRequest = false;
  host.setAnswer(answer);
  TransferEngineImpl engine(host.session());
  std::vector<std::string> errors;
  engine.setOnError([&](std::error_code e, const std::string& m) {
    errors.push_back(std::to_string(e.value()) + " " + m);
  });
  struct Case {
    int result;
    // Result 0 ends in a completion, 4 in a cancellation, and 5 in an error that carries the
    // host's text.
    const char* call;
  } cases[] = {{0, "completion"}, {4, "cancellation"}, {5, "error 5 boom"}};
  for (const auto& c : cases) {
    auto responder = std::make_shared<RecordingTransfer>();
    uint64_t id = 0;
    engine.sendRequest(http::Method::GET, "u", responder, &id);
    host.complete(id, c.result, "boom");
    EXPECT_EQ(responder->calls(), (Calls{c.call}));
  }
  // Of the three results, just the error is passed on to the engine's error function.
  EXPECT_EQ(errors, (std::vector<std::string>{"5 boom"}));
  EXPECT_EQ(engine.pendingCount(), 0u);

  // A null message still ends the request.
  auto quiet = std::make_shared<RecordingTransfer>();
  uint64_t id = 0;
  engine.sendRequest(http::Method::GET, "u", quiet, &id);
  meridot_http_onCompletion(host.session(), meridot_http_error_unknown, nullptr, host.context(id));
  // The null message becomes an empty text, so the line ends after the space.
  EXPECT_EQ(quiet->calls(), (Calls{"error 1 "}));
  EXPECT_EQ(logged.log->count("Null completion message from the host"), 1u);

  auto throwing = std::make_shared<RecordingTransfer>();
  throwing->throwOnCompletion = true;
  engine.sendRequest(http::Method::GET, "u", throwing, &id);
  host.complete(id, 0);
  // The exception is caught and logged inside the engine, so it does not pass through the host's
  // call.
  EXPECT_EQ(logged.log->count("Unexpected Exception in Responder::onCompletion"), 1u);
  EXPECT_EQ(engine.pendingCount(), 1u);  // stays registered until the engine ends
}

}  // namespace
}  // namespace meridot::transfer
