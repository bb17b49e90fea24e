/*
 * Drives the transfer code through host callbacks and checks what reaches the responder: chunks in
 * offset order, request bodies served in pieces, and one end per request whether completion, error
 * or cancel gets there first. A request goes in through an ExecutorImpl built on a
 * TransferEngineImpl; the host receives a context pointer with it, and later callbacks must hand
 * back that pointer together with the session the engine was built on. RecordingResponder keeps
 * the calls as text and can hold one open, so that a second event can be placed inside it. A
 * pendingCount() of zero shows that the engine has let go of its requests.
 */
#include "analytics/meridot-internal/meridot-core/transfer/Transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-internal/meridot-core/tests/RecordingResponder.h"
#include "testing/WaitUntil.h"
#include "testing/meridot/FakeHost.h"

namespace meridot::transfer {
namespace {

using lumora::testing::FakeHost;
using lumora::testing::waitUntil;
using meridot::testing::RecordingResponder;
using Calls = std::vector<std::string>;
using Hold = RecordingResponder::Hold;

http::Request get(const std::string& url = "https://h/x") {
  http::Request request;
  request.url = url;
  return request;
}

// A host in manual mode, its engine and an executor: the test drives the entries.
struct Manual {
  // The answer is set before anything is sent because send() already depends on it: a refused send
  // has ended by the time the call returns.
  explicit Manual(FakeHost::Answer answer = {}) {
    host.install();
    host.setAnswer(answer);
  }
  // Sends one request; the id the host gave it.
  uint64_t send(http::Responder& responder, const http::Request& request = get()) {
    // The context stays in the fixture so that a test can cancel later; it is null when the
    // request failed during the call. back() is read even then, so this relies on the host
    // recording refused requests too.
    context = executor.executeWithSynchronousContext(request, responder);
    return host.requests().back().id;
  }
  // The offset counts bytes from the start of the whole response body, not chunks.
  void chunk(uint64_t id, uint64_t offset, const std::string& bytes) {
    meridot_http_onResponseBody(host.session(), offset, bytes.data(), bytes.size(),
                                host.context(id));
  }
  // Member order matters: the engine needs host.session(), the executor needs the engine, and the
  // logger comes first so that it outlives them all on destruction.
  testing::InstalledLogger logged;
  FakeHost host{FakeHost::Mode::kManual};
  std::shared_ptr<TransferEngineImpl> engine = std::make_shared<TransferEngineImpl>(host.session());
  ExecutorImpl executor{engine};
  std::shared_ptr<RequestContext> context;
};

TEST(Transfer, BodyChunksAreReorderedAndRepeatsDropped) {
  Manual m;
  RecordingResponder responder;
  const uint64_t id = m.send(responder);
  // Bytes 0 to 3 are still missing, so "efgh" has to wait. The next chunk fills the gap and
  // releases both, lower offset first.
  m.chunk(id, 4, "efgh");
  EXPECT_TRUE(responder.calls().empty());
  m.chunk(id, 0, "abcd");
  EXPECT_EQ(responder.calls(), (Calls{"chunk 0 abcd", "chunk 4 efgh"}));
  // Bytes 8 to 11 are missing here, so this chunk is stored. The second one at offset 12 is
  // refused with a log line, and the stored bytes stay as they were.
  m.chunk(id, 12, "mnop");
  m.chunk(id, 12, "XXXX");
  EXPECT_EQ(m.logged.log->count("Failed to add response data at position: 12"), 1u);
  // Closes the gap, so "ijkl" and then the stored chunk go out. The last call reads "mnop" and not
  // "XXXX", which proves that the first copy was kept.
  m.chunk(id, 8, "ijkl");
  EXPECT_EQ(responder.calls().back(), "chunk 12 mnop");
  m.host.complete(id, 0);
  EXPECT_EQ(responder.ends.load(), 1);
  EXPECT_EQ(m.engine->pendingCount(), 0u);
}

TEST(Transfer, RequestBodyIsServedUpToTheHostsCapacity) {
  Manual m(FakeHost::Answer{});
  RecordingResponder responder;
  http::Request request = get();
  request.method = http::Method::POST;
  request.body = std::string(50000, 'b');
  const uint64_t id = m.send(responder, request);
  EXPECT_EQ(m.host.requests().back().body, request.body);
  // With 20480 bytes of room, a 50000 byte body takes three reads: 20480, 20480 and the remaining
  // 9040. Offset 50000 is exactly the end and 60000 lies past it; both must report zero bytes.
  std::vector<char> buffer(20480);
  std::vector<unsigned long long> sizes;
  for (unsigned long long offset : {0ull, 20480ull, 40960ull, 50000ull, 60000ull}) {
    // Starts at a value no read should give, so a callback that forgets to write zero at the end
    // of the body is noticed.
    unsigned long long written = 99;
    meridot_http_onRequestBody(m.host.session(), offset, buffer.data(), &written, buffer.size(),
                               m.host.context(id));
    sizes.push_back(written);
  }
  EXPECT_EQ(sizes, (std::vector<unsigned long long>{20480, 20480, 9040, 0, 0}));
  m.host.complete(id, 0);
}

// The end is decided at once; the responder, which does not lock, gets it
// as soon as its running call returns, never two calls at a time.
TEST(Transfer, ACompletionWhileABodyCallbackRunsIsDecidedAtOnce) {
  Manual m;
  // The responder blocks inside the body callback until release(), so the chunk has to be
  // delivered from a thread of its own or the test would hang.
  RecordingResponder responder(Hold::kBody);
  const uint64_t id = m.send(responder);
  std::thread body([&] { m.chunk(id, 0, "ab"); });
  ASSERT_TRUE(waitUntil([&] { return responder.holding(); }));
  // A separate thread lets the test go on to release() whether or not complete() blocks.
  std::thread completion([&] { m.host.complete(id, 0); });
  // The completion logs its deferral, then its acceptance, on its own thread.
  ASSERT_TRUE(waitUntil([&] {
    return m.logged.log->count(
               "Deferring completion due to outstanding callbacks; isCancellation=0") == 1 &&
           m.logged.log->count("Normal-completion accepted; request=") == 1;
  }));
  // Accepted is not yet delivered: the responder must not see the end while its body call is still
  // running.
  EXPECT_EQ(responder.ends.load(), 0);
  responder.release();
  // Both threads are joined before the calls are read, since either may be the one that delivers
  // the end.
  body.join();
  completion.join();
  EXPECT_EQ(responder.calls(), (Calls{"chunk 0 ab", "completion"}));
  EXPECT_EQ(m.engine->pendingCount(), 0u);
}

TEST(Transfer, ACancelDuringAHostCallbackIsDeliveredWhenTheCallbackEnds) {
  FakeHost::Answer answer;
  // Keeps the host from sending its own cancelled completion, so the error seen below can only
  // come from cancel().
  answer.endOnCancel = false;
  Manual m(answer);
  RecordingResponder responder(Hold::kHeaders);
  const uint64_t id = m.send(responder);
  std::thread headers([&] {
    meridot_http_response_header entry{"A", "1"};
    meridot_http_onResponseHeaders(m.host.session(), &entry, 1, m.host.context(id));
  });
  ASSERT_TRUE(waitUntil([&] { return responder.holding(); }));
  // The headers callback is still open, so the cancel is turned away for now and logged. It is not
  // lost: once the callback returns, the responder gets error 4.
  m.context->cancel();
  EXPECT_EQ(m.logged.log->count("Cancel-completion rejected; callbacks in progress or already "
                                "completed; request="),
            1u);
  EXPECT_EQ(responder.ends.load(), 0);
  responder.release();
  headers.join();
  EXPECT_EQ(responder.calls().back(), "error meridot_http_error:4");
  EXPECT_EQ(responder.ends.load(), 1);
  m.host.complete(id, meridot_http_error_cancelled);  // releases the engine's context
  EXPECT_EQ(m.engine->pendingCount(), 0u);
  // The host's late completion empties the engine but must not end the responder a second time.
  EXPECT_EQ(responder.ends.load(), 1);
}

TEST(Transfer, TheHostsAnswerToACancel) {
  // cancelResult is what the host returns from its cancel function. After 0 or 2 the responder
  // gets error 4 within cancel() itself; after 3 the request stays alive and waits for the host's
  // own completion.
  struct Case {
    int cancelResult;
    bool endsAtOnce;
    const char* line;
  } cases[] = {
      {0, true, "Cancellation returned rc=meridot_http_error:0"},
      {2, true, "Cancellation rejected; no completion callback received; request="},
      {3, false, "Cancellation returned rc=meridot_http_error:3"},
  };
  for (const auto& c : cases) {
    FakeHost::Answer answer;
    answer.cancelResult = c.cancelResult;
    answer.endOnCancel = false;
    Manual m(answer);
    RecordingResponder responder;
    const uint64_t id = m.send(responder);
    m.context->cancel();
    m.context->cancel();  // the second does nothing
    // One entry means that the repeated cancel never reached the host.
    EXPECT_EQ(m.host.cancels(), (std::vector<uint64_t>{id})) << c.cancelResult;
    EXPECT_EQ(m.logged.log->count(c.line), 1u) << c.cancelResult;
    EXPECT_EQ(responder.ends.load(), c.endsAtOnce ? 1 : 0) << c.cancelResult;
    // For 3 this is the only end, so it arrives as a normal completion. For 0 and 2 the responder
    // has already ended, and the call only lets the engine drop the request.
    m.host.complete(id, c.endsAtOnce ? meridot_http_error_cancelled : meridot_http_error_none);
    EXPECT_EQ(responder.calls(),
              (Calls{c.endsAtOnce ? "error meridot_http_error:4" : "completion"}));
    EXPECT_EQ(m.engine->pendingCount(), 0u);
  }
}

TEST(Transfer, ACancelAnsweredZeroThenTheHostsCancelledCompletion) {
  Manual m;  // the host ends a cancelled request with 4 on a thread of its own
  RecordingResponder responder;
  const uint64_t id = m.send(responder);
  m.context->cancel();
  // Waits on the engine rather than on the responder, because the responder may have its error
  // before the host's thread has finished.
  ASSERT_TRUE(waitUntil([&] { return m.engine->pendingCount() == 0; }));
  EXPECT_EQ(responder.calls(), (Calls{"error meridot_http_error:4"}));
  // Both cancel() and the host's code 4 try to end the request. The first is accepted and the
  // second rejected, so each line appears once for this id.
  EXPECT_EQ(m.logged.log->count("Cancel-completion accepted; request=" + std::to_string(id)), 1u);
  EXPECT_EQ(m.logged.log->count("Cancel-completion rejected; callbacks in progress or already "
                                "completed; request=" + std::to_string(id)),
            1u);
}

TEST(Transfer, RequestsThatNeverReachTheHostFailAtOnce) {
  // A nonzero send result is passed on as the error code, here 6. A send answered 0 but with
  // request id 0 counts as failed too, and gives code 1.
  struct Case {
    int sendResult;
    bool zeroId;
    const char* error;
  } cases[] = {{6, false, "meridot_http_error:6"}, {0, true, "meridot_http_error:1"}};
  for (const auto& c : cases) {
    FakeHost::Answer answer;
    answer.sendResult = c.sendResult;
    answer.zeroRequestId = c.zeroId;
    Manual m(answer);
    RecordingResponder responder;
    m.send(responder);
    // No context comes back, so there is nothing to cancel or wait for; the responder has already
    // been told of the failure.
    EXPECT_EQ(m.context, nullptr);
    EXPECT_EQ(responder.calls(), (Calls{std::string("error ") + c.error}));
    EXPECT_EQ(m.logged.log->count("Request failed synchronously!"), 1u);
    if (!c.zeroId) {
      // The same refusal through the basic responder: the wait needs no host callback, and the
      // response carries the error with no status.
      auto handle = performRequestWithBasicResponder(m.executor, get(), [] {});
      const http::Response response = handle->waitForResponse();  // returns at once
      EXPECT_EQ(response.status, http::Status::None);
      EXPECT_EQ(std::string(response.error.category().name()) + ":" +
                    std::to_string(response.error.value()),
                c.error);
    } else {
      // The host goes on all the same: its completion finds the transfer ended.
      const uint64_t internal = m.host.pending().front();
      m.host.complete(internal, 0);
      EXPECT_EQ(responder.ends.load(), 1);
    }
  }
  // An engine that is gone, or none at all.
  testing::InstalledLogger logged;
  FakeHost host;
  host.install();
  auto engine = std::make_shared<TransferEngineImpl>(host.session());
  // The transfer does not keep the engine alive: once the test drops its pointer, perform()
  // returns false with code 1.
  auto transfer = std::make_shared<TransferImpl>(get(), engine);
  engine.reset();
  std::error_code error;
  EXPECT_FALSE(transfer->perform(error));
  EXPECT_EQ(error, std::error_code(1, MeridotHttpErrorCategory()));
  RecordingResponder responder;
  ExecutorImpl noEngine(nullptr);
  // Without an engine the caller gets null, yet the responder still hears of the error, so code
  // that waits for an end is not left hanging.
  EXPECT_EQ(noEngine.execute(get(), responder), nullptr);
  EXPECT_EQ(responder.calls(), (Calls{"error meridot_http_error:1"}));
  EXPECT_TRUE(host.requests().empty());
}

TEST(Transfer, BothHostModesRoundTripThroughTheBasicResponder) {
  for (auto mode : {FakeHost::Mode::kSynchronous, FakeHost::Mode::kAsynchronous}) {
    testing::InstalledLogger logged;
    FakeHost host(mode);
    host.install();
    FakeHost::Answer answer;
    answer.status = 201;
    answer.reason = "Created";
    answer.headers = {{"X-Request-Id", "r1"}};
    // The later offset is listed first, so the body "abcdef" also shows that the chunks were put
    // in order.
    answer.chunks = {{3, "def"}, {0, "abc"}};
    host.setAnswer(answer);
    ExecutorImpl executor(std::make_shared<TransferEngineImpl>(host.session()));
    // Atomic because the callback may run on a thread of the host.
    std::atomic<int> calls{0};
    http::Request request = get("https://h/post");
    request.method = http::Method::POST;
    request.headers = {{"content-type", "application/json"}};
    request.body = "{}";
    auto handle = performRequestWithBasicResponder(executor, request, [&] { ++calls; });
    const http::Response response = handle->waitForResponse();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(response.status, http::Status::Created);
    // The host sent the name as "X-Request-Id"; finding it in lower case shows that the lookup
    // ignores case.
    EXPECT_EQ(response.header("x-request-id"), "r1");
    EXPECT_EQ(response.body, "abcdef");
    EXPECT_EQ(response.error.value(), 0);
    EXPECT_EQ(host.requests().at(0).body, "{}");
    EXPECT_EQ(logged.log->count("Request: POST https://h/post"), 1u);
    // The expected text stops at "latency=" because the figure after it differs from run to run.
    EXPECT_EQ(logged.log->count("Request completed sucessfully. url=https://h/post, status=201 "
                                "Created, reason=Created, verb=POST, latency="),
              1u);
    EXPECT_EQ(logged.log->count("Begin wait for response"), 1u);
  }
}

TEST(Transfer, ErrorCompletionsCarryTheHostsCodeAndMessage) {
  Manual m;
  auto handle = performRequestWithBasicResponder(m.executor, get(), [] {});
  const uint64_t id = m.host.requests().back().id;
  // Part of the body arrives before the failure, so the error has to be reported on a response
  // that already holds data.
  FakeHost::Answer partial;
  partial.chunks = {{0, "ab"}};
  m.host.respond(id, partial);
  m.host.complete(id, meridot_http_error_retriable, "connection reset");
  const http::Response response = handle->waitForResponse();
  EXPECT_EQ(response.error, std::error_code(5, MeridotHttpErrorCategory()));
  EXPECT_EQ(response.status, http::Status::None);
  EXPECT_EQ(m.logged.log->count("Request completed with error."), 1u);
  EXPECT_EQ(m.logged.log->count("Begin Error-completion errorCode=meridot_http_error:5 "
                                "errorMsg=connection reset request=" + std::to_string(id)),
            1u);
}

// A host for the stress test: every request is accepted with a fresh id;
// the test's threads drive it. Cancels are answered 0, 2 or 3 by id.
namespace stress {
// Starts at 1 because an id of 0 is treated as a failed send.
std::atomic<uint64_t> nextId{1};
// One per thread, as send() runs on the worker that executes the request. With a shared variable,
// one worker could pick up another's context.
thread_local void* lastContext = nullptr;
int send(void*, meridot_http_verb, const char*, unsigned long, void* context, unsigned long* id) {
  lastContext = context;
  *id = nextId++;
  return 0;
}
int cancel(void*, unsigned long id) {
  // Picked by remainder: id 1 gets 2, id 2 gets 3, id 3 gets 0, and so on.
  static const int answers[] = {0, 2, 3};
  return answers[id % 3];
}
}  // namespace stress

// Thousands of requests whose body chunks, completion and cancel race on
// several threads: each ends exactly once, as completion or as error.
TEST(TransferStress, EachRequestEndsExactlyOnce) {
  testing::InstalledLogger logged(meridot_loglevel_error);
  // Only the address matters: it is the session, and each callback below must pass the same one as
  // the engine was given.
  int session = 0;
  meridot_http_setSendRequestCallback(&stress::send);
  meridot_http_setCancelRequestCallback(&stress::cancel);
  auto engine = std::make_shared<TransferEngineImpl>(&session);
  constexpr int kWorkers = 4;
  constexpr int kPerWorker = 500;
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      // A fixed seed per worker repeats the same choices on each run; only the timing of the
      // threads varies.
      std::mt19937 random(1234 + w);
      ExecutorImpl executor(engine);
      for (int i = 0; i < kPerWorker; ++i) {
        RecordingResponder responder;
        auto context = executor.executeWithSynchronousContext(get(), responder);
        // Must be read right after the send on this same thread, before the next request
        // overwrites it.
        void* ctx = stress::lastContext;
        // Four chunks make up eight bytes; the fifth repeats offset 2, so dropping a repeat is
        // part of the race.
        std::vector<std::pair<uint64_t, std::string>> chunks{
            {0, "aa"}, {2, "bb"}, {4, "cc"}, {6, "dd"}, {2, "bb"}};
        std::shuffle(chunks.begin(), chunks.end(), random);
        const int pick = std::uniform_int_distribution<int>(0, 2)(random);
        const meridot_http_error result = pick == 0   ? meridot_http_error_none
                                          : pick == 1 ? meridot_http_error_unknown
                                                      : meridot_http_error_cancelled;
        const bool cancel = std::uniform_int_distribution<int>(0, 1)(random) == 1;
        const int spin = std::uniform_int_distribution<int>(0, 200)(random);
        auto deliver = [&session, ctx](std::vector<std::pair<uint64_t, std::string>> part) {
          for (const auto& [offset, bytes] : part)
            meridot_http_onResponseBody(&session, offset, bytes.data(), bytes.size(), ctx);
        };
        // The completion follows these three on the same thread, while the other two may land
        // before, during or after it.
        std::vector<std::pair<uint64_t, std::string>> first(chunks.begin(), chunks.begin() + 3);
        std::vector<std::pair<uint64_t, std::string>> second(chunks.begin() + 3, chunks.end());
        std::thread other([&] { deliver(second); });
        std::thread host([&] {
          deliver(first);
          meridot_http_onCompletion(&session, result, "stress", ctx);
        });
        // The volatile counter keeps the loop from being optimised away, so the cancel falls at
        // varying points of the race.
        for (volatile int k = 0; k < spin; k = k + 1) {
        }
        if (cancel && context) context->cancel();
        host.join();
        other.join();
        // The responder lives only for this round, so both threads and the request must be
        // finished before it is destroyed.
        if (context) context->waitForCompletion();
        // Catches a lost end (0) as well as a double one (2). Workers only count; the check comes
        // after they are joined.
        if (responder.ends.load() != 1) ++wrong;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(engine->pendingCount(), 0u);
}

}  // namespace
}  // namespace meridot::transfer
