// Event lines over a real event store, posting through the HttpStream host
// to the simulator's ingest collector over https.

#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "analytics/meridot-ingest/pipeline/tests/PipelineFixture.h"
#include "analytics/meridot-internal/meridot-core/crypt/Crypt.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot::testing {
namespace {

using std::chrono::milliseconds;

// Builds the exact body expected for a batch: a newline before the first event and a comma with a
// newline between events. Events a and b give {"events":[\na,\nb\n]}, and an empty list gives
// {"events":[\n]}.
std::string batchOf(const std::vector<std::string>& events) {
  std::string body = "{\"events\":[";
  for (size_t i = 0; i < events.size(); ++i) body += (i ? ",\n" : "\n") + events[i];
  return body + "\n]}";
}

// Of 120 stored events, two batches of 50 go as soon as the line is On; the other 20 do not fill a
// batch and leave when the 300 ms timer fires.
TEST_F(PipelineTest, ANewLineOnlyStoresThenPostsFullBatchesAtOnceAndTheRestOnTheTimer) {
  auto c = startConfig();
  c.reserved.event.batchInterval = 300;
  setConfig(c);
  makeLine();
  EXPECT_EQ(line->state(), State::SaveOnly);
  submitBatched(0, 119);
  line->submitEvent(event(119), false);  // unbatched, yet stored while SaveOnly
  EXPECT_EQ(line->count(), 120u);
  EXPECT_TRUE(ingest->received().empty());

  // Read before the switch, so the measured time can only be longer than the timer's own wait and
  // the 300 ms lower bound holds.
  const auto switched = std::chrono::steady_clock::now();
  line->changeState(State::On);
  ASSERT_TRUE(waitForPosts(2));
  // The collector sees a post before the line has handled the answer and removed the batch, so the
  // count is polled rather than read once.
  ASSERT_TRUE(waitUntil([&] { return line->count() == 20; }));
  EXPECT_EQ(postSizes(), (std::vector<size_t>{50, 50}));
  ASSERT_TRUE(waitForPosts(3));
  EXPECT_GE(std::chrono::steady_clock::now() - switched, milliseconds(300));
  EXPECT_EQ(postSizes(), (std::vector<size_t>{50, 50, 20}));
  ASSERT_TRUE(waitUntil([&] { return line->count() == 0; }));
  // Changing to the same state writes nothing.
  logged.log->clear();
  line->changeState(State::On);
  EXPECT_EQ(logged.log->count("Change state:"), 0u);
}

// Three events are far below a batch, so only the timer can send them, and they must arrive in the
// order they were stored.
TEST_F(PipelineTest, AFewStoredEventsWaitForTheTimer) {
  auto c = startConfig();
  c.reserved.event.batchInterval = 200;
  setConfig(c);
  makeLine();
  line->changeState(State::On);
  // The clock is read after the switch to On, so the bound below is 150 ms rather than the full
  // 200 to leave some slack.
  const auto stored = std::chrono::steady_clock::now();
  submitBatched(0, 3);
  ASSERT_TRUE(waitForPosts(1));
  EXPECT_GE(std::chrono::steady_clock::now() - stored, milliseconds(150));
  EXPECT_EQ(ingest->inflated().at(0).body, batchOf({event(0), event(1), event(2)}));
  ASSERT_TRUE(waitUntil([&] { return line->count() == 0; }));
}

TEST_F(PipelineTest, UnbatchedEventsPostAtOnceAndAFailedOneLeavesWithTheNextBatch) {
  makeLine();
  line->changeState(State::On);
  line->submitEvent(event(1), false);
  ASSERT_TRUE(waitForPosts(1));
  // While the line is On an unbatched event goes straight to the collector without entering the
  // store, so the count needs no polling here.
  EXPECT_EQ(line->count(), 0u);
  EXPECT_EQ(ingest->inflated().at(0).body, batchOf({event(1)}));

  // The queued 500 answers only the next post. The failed event then enters the store as if it had
  // been batched, which is why the count becomes 1.
  ingest->queueStatuses({500});
  line->submitEvent(event(2), false);
  ASSERT_TRUE(waitUntil([&] { return line->count() == 1; }));
  EXPECT_EQ(logged.log->count("Will retry"), 0u);  // never retried
  auto drained = line->flush();
  ASSERT_TRUE(waitUntil([&] { return drained.is_ready(); }));
  EXPECT_EQ(drained.get_try()->value(), 0);
  // Three posts in all: event 1, the refused event 2, and event 2 again from the flush, at index
  // 2.
  ASSERT_EQ(ingest->inflated().size(), 3u);
  EXPECT_EQ(ingest->inflated().at(2).body, batchOf({event(2)}));
}

// The first line ends with nothing stored and deletes its folder; the second leaves one event
// behind and must keep it. The single "Delete: path=" entry belongs to the first.
TEST_F(PipelineTest, TheFolderGoesOnlyWithAnEmptyStore) {
  makeLine();
  line.reset();
  EXPECT_FALSE(folder().exists());
  makeLine();
  line->submitEvent(event(1), true);
  line.reset();
  EXPECT_TRUE(folder().exists());
  EXPECT_EQ(logged.log->count("Delete: path="), 1u);
}

// The line's flag and the configuration's flag are combined with a logical and, so just the first
// of the four cases stores ciphertext.
TEST_F(PipelineTest, EventsAreStoredEncryptedOnlyWhenLineAndConfigurationSaySo) {
  const struct {
    bool lineFlag, configFlag, encrypted;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lineFlag) + "/" + std::to_string(c.configFlag));
    auto next = startConfig();
    next.reserved.security.encryptionEnabled = c.configFlag;
    setConfig(next);
    makeLine(c.lineFlag);
    line->submitEvent(event(7), true);
    line.reset();
    // Opens the folder directly once the line is gone, to see the text as it was stored rather
    // than as the line would read it back.
    auto store = getQueue(folder(), {}, QueueParams{"check", 10485760, 10737418240, 3600000});
    const std::vector<std::string> stored = store->peek(1);
    ASSERT_EQ(stored.size(), 1u);
    if (c.encrypted) {
      EXPECT_NE(stored[0], event(7));
      EXPECT_EQ(Crypt("marlox").decrypt(stored[0]), event(7));
    } else {
      EXPECT_EQ(stored[0], event(7));
    }
    // Empties the store so that the next case, which uses the same folder, finds its own event at
    // the front.
    store->pop(1);
  }
}

TEST_F(PipelineTest, BodiesHoldTheEventsAsTheyAreAndTravelGzipped) {
  // Two stored texts that are no JSON: the batch has no valid event.
  Filesystem::makeDirectories(folder());
  {
    // The inner block closes this store before the line opens the same folder.
    auto store = getQueue(folder(), {}, QueueParams{"seed", 10485760, 10737418240, 3600000});
    store->push("not json");
    store->push("{broken");
  }
  makeLine(false);
  line->changeState(State::On);
  // Nothing else would send these events: two are fewer than a batch and the fixture's timer is
  // set to a day.
  auto drained = line->flush();
  ASSERT_TRUE(waitUntil([&] { return drained.is_ready(); }));
  line->submitEvent(event(1), true);
  // The odd spaces would vanish if the line parsed and rewrote the JSON, so finding them in the
  // body proves the text is passed through unchanged.
  for (int i = 2; i < 5; ++i) line->submitEvent(" {\"n\": " + std::to_string(i) + " }", true);
  drained = line->flush();
  ASSERT_TRUE(waitUntil([&] { return drained.is_ready(); }));
  const auto posts = ingest->inflated();
  ASSERT_EQ(posts.size(), 2u);
  // A batch whose events are all filtered out is still posted, with an empty list, and its events
  // come back with error value 0 because the post itself succeeded.
  EXPECT_EQ(posts[0].body, "{\"events\":[\n]}");
  EXPECT_EQ(posts[1].body,
            batchOf({event(1), " {\"n\": 2 }", " {\"n\": 3 }", " {\"n\": 4 }"}));
  for (const auto& post : posts) EXPECT_TRUE(post.inflated);
  ASSERT_EQ(handedBack().size(), 1u);
  EXPECT_EQ(handedBack()[0].error.value(), 0);
  EXPECT_EQ(handedBack()[0].invalid, (std::vector<std::string>{"not json", "{broken"}));
}

// The session document has four retry intervals, so the first batch makes 1 + 4 = 5 posts before
// it is given up. The budget belongs to the line and not to a batch: the second batch gets one
// post and no retry, 6 in total.
TEST_F(PipelineTest, RetriesUseTheLinesBudgetOnceForItsWholeLife) {
  makeLine();
  ingest->setDefaultStatus(503);
  // With a Retry-After of zero the configured interval is the longer one, so the logged waits are
  // exactly 20, 40, 60 and 80 ms.
  ingest->setRetryAfter("0");
  submitBatched(0, 50);
  line->changeState(State::On);
  ASSERT_TRUE(waitUntil([&] { return handedBack().size() == 1; }));
  EXPECT_EQ(ingest->received().size(), 5u);
  for (const char* wait : {"after 20 milliseconds", "after 40 milliseconds",
                           "after 60 milliseconds", "after 80 milliseconds"}) {
    EXPECT_EQ(logged.log->count(std::string("Will retry request ") + wait), 1u) << wait;
  }
  EXPECT_EQ(handedBack()[0].error, std::error_code(503, http::HttpErrorCategory()));
  EXPECT_EQ(handedBack()[0].valid.size(), 50u);
  EXPECT_EQ(line->count(), 0u);
  // A later 503 on the same line is not retried.
  submitBatched(50, 100);
  ASSERT_TRUE(waitUntil([&] { return handedBack().size() == 2; }));
  EXPECT_EQ(ingest->received().size(), 6u);
  EXPECT_EQ(logged.log->count("Will retry request"), 4u);
}

// The first retry interval is 20 ms and Retry-After asks for 1 second, so the wait is the larger,
// 1000 ms. The second post then succeeds, and nothing is handed back.
TEST_F(PipelineTest, TooManyRequestsWaitsTheLongerOfRetryAfterAndTheInterval) {
  makeLine();
  ingest->queueStatuses({429});
  ingest->setRetryAfter("1");
  submitBatched(0, 50);
  const auto start = std::chrono::steady_clock::now();
  line->changeState(State::On);
  ASSERT_TRUE(waitForPosts(2));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(1000));
  EXPECT_EQ(logged.log->count("Will retry request after 1000 milliseconds"), 1u);
  ASSERT_TRUE(waitUntil([&] { return line->count() == 0; }));
  EXPECT_TRUE(handedBack().empty());
}

TEST_F(PipelineTest, RejectionsAndTransportFailuresAreGivenUpAtOnce) {
  makeLine();
  line->changeState(State::On);
  for (int status : {400, 403}) {
    SCOPED_TRACE(status);
    ingest->queueStatuses({status});
    // Taken before submitting, because the batch may be handed back as soon as its 50th event is
    // stored.
    const size_t before = handedBack().size();
    submitBatched(0, 50);
    ASSERT_TRUE(waitUntil([&] { return handedBack().size() == before + 1; }));
    EXPECT_EQ(handedBack().back().error, std::error_code(status, http::HttpErrorCategory()));
    // The batch is handed back before it leaves the store.
    EXPECT_TRUE(waitUntil([&] { return line->count() == 0u; }));
  }
  // Rewriting the hosts setting redirects a line that is already running, so the next batch meets
  // a refused connection instead of an HTTP status.
  pointAt("127.0.0.1:1");  // nothing listens
  submitBatched(0, 50);
  ASSERT_TRUE(waitUntil([&] { return handedBack().size() == 3; }));
  // A transport failure keeps its own error category; callers can tell it from a status such as
  // 400 or 403.
  EXPECT_NE(handedBack().back().error.category(), http::HttpErrorCategory());
  EXPECT_EQ(logged.log->count("Will retry request"), 0u);
  EXPECT_TRUE(waitUntil([&] { return line->count() == 0u; }));
}

TEST_F(PipelineTest, AnEventThatNoLongerDecryptsIsHandedBackInItsStoredForm) {
  Filesystem::makeDirectories(folder());
  Crypt crypt("marlox");
  // Decrypts to text that is not JSON. The stored form is kept in a variable because that, and not
  // the decrypted text, is what must be handed back.
  const std::string second = crypt.encrypt("not json");
  {
    auto store = getQueue(folder(), {}, QueueParams{"seed", 10485760, 10737418240, 3600000});
    store->push(crypt.encrypt(event(1)));
    store->push(second);
    store->push(crypt.encrypt(event(3)));
  }
  makeLine(true);
  line->changeState(State::On);
  auto drained = line->flush();
  ASSERT_TRUE(waitUntil([&] { return drained.is_ready(); }));
  EXPECT_EQ(drained.get_try()->value(), 0);
  ASSERT_EQ(ingest->inflated().size(), 1u);
  // The bad event in the middle is left out without disturbing the order or the separators of its
  // neighbours.
  EXPECT_EQ(ingest->inflated()[0].body, batchOf({event(1), event(3)}));
  ASSERT_EQ(handedBack().size(), 1u);
  EXPECT_EQ(handedBack()[0].invalid, (std::vector<std::string>{second}));
  EXPECT_EQ(line->count(), 0u);
  // The logged name is the line's name followed by the folder's last parts in reverse:
  // guid/v1/0/auth_events becomes main.auth_events.0.v1.guid.
  EXPECT_EQ(logged.log->count("Filter out events: count=1 name=main.auth_events.0.v1.guid"), 1u);
}

TEST_F(PipelineTest, AStepThatThrowsHandsItsBatchBackBeforeRemovingIt) {
  makeLine();
  // Replaced while the line is still SaveOnly, so no chain can be calling the function during the
  // assignment.
  line->postProcess = [](const std::string&, bool) -> std::string {
    throw std::runtime_error("post-process failed");
  };
  submitBatched(0, 50);
  line->changeState(State::On);
  ASSERT_TRUE(waitUntil([&] { return handedBack().size() == 1; }));
  // The exception's own text does not reach the callback: it gets the general unknown error and
  // all 50 events as valid, and no post is made.
  EXPECT_EQ(handedBack()[0].error, make_error_code(meridot_error_unknown));
  EXPECT_EQ(handedBack()[0].valid.size(), 50u);
  EXPECT_TRUE(ingest->received().empty());
  // The batch is removed after it was handed back, on the line's own queue.
  EXPECT_TRUE(waitUntil([&] { return line->count() == 0; }));
}

TEST_F(PipelineTest, FlushDrainsInBatchesAndStopsAtTheFirstError) {
  makeLine();
  submitBatched(0, 120);
  // A flush needs the line to be On; otherwise its future completes with an error and the store is
  // left alone.
  auto refused = line->flush();  // SaveOnly
  ASSERT_TRUE(waitUntil([&] { return refused.is_ready(); }));
  EXPECT_EQ(*refused.get_try(), make_error_code(meridot_error_precondition_failed));
  EXPECT_TRUE(ingest->received().empty());

  // Switched On with a batch size above what is stored, so no chain starts;
  // the drain reads the batch size of 50 again.
  auto c = startConfig();
  c.reserved.event.batchSize = 500;
  setConfig(c);
  line->changeState(State::On);
  c.reserved.event.batchSize = 50;
  setConfig(c);
  // The first 50 events are accepted and removed, the next 50 are refused and stay, so 120 - 50 =
  // 70 remain. A flush neither retries nor hands back; it reports the 503 to its caller.
  ingest->queueStatuses({200, 503});
  auto drained = line->flush();
  ASSERT_TRUE(waitUntil([&] { return drained.is_ready(); }));
  EXPECT_EQ(*drained.get_try(), std::error_code(503, http::HttpErrorCategory()));
  EXPECT_EQ(line->count(), 70u);
  EXPECT_EQ(logged.log->count("Will retry request"), 0u);
  EXPECT_TRUE(handedBack().empty());

  drained = line->flush();
  ASSERT_TRUE(waitUntil([&] { return drained.is_ready(); }));
  EXPECT_EQ(drained.get_try()->value(), 0);
  EXPECT_EQ(line->count(), 0u);
  // The refused post counts too: 50 accepted, 50 refused, then the 70 left go as 50 and 20.
  EXPECT_EQ(postSizes(), (std::vector<size_t>{50, 50, 50, 20}));
  EXPECT_EQ(logged.log->count("flush succeeded for name=main.auth_events.0.v1.guid"), 1u);
}

TEST_F(PipelineTest, ARetryAbandonedByAStateChangeLetsANewChainAndFlushRun) {
  makeLine();
  ingest->queueStatuses({503});
  ingest->setRetryAfter("3600");  // the retry would wait an hour
  submitBatched(0, 50);
  line->changeState(State::On);
  // The log entry shows that the chain is already waiting for its retry; switching earlier would
  // not test giving up that wait. 3600 seconds appear as 3600000 ms.
  ASSERT_TRUE(waitUntil([&] { return logged.log->count("Will retry request after 3600000") == 1; }));
  line->changeState(State::SaveOnly);
  line->changeState(State::On);
  auto drained = line->flush();
  // The bound of 20 seconds is far below the hour, so the flush can finish in time only if the old
  // wait no longer blocks the line.
  ASSERT_TRUE(waitUntil([&] { return drained.is_ready(); }, std::chrono::seconds(20)));
  EXPECT_EQ(drained.get_try()->value(), 0);
  EXPECT_EQ(line->count(), 0u);
  EXPECT_TRUE(handedBack().empty());
}

// The cancelled post's event goes back to the store, for the next line.
TEST_F(PipelineTest, DestructionCancelsADirectPostInFlightAndKeepsItsEvent) {
  makeLine();
  line->changeState(State::On);
  // Keeps the collector from answering, so the post is surely still in flight when the line is
  // destroyed.
  ingest->hold();
  line->submitEvent(event(1), false);
  ASSERT_TRUE(waitForPosts(1));
  const auto start = std::chrono::steady_clock::now();
  line.reset();  // would wait a minute for the held answer without the cancel
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ingest->release();
  // A second line over the same folder finds the event that the first put back.
  makeLine();
  EXPECT_EQ(line->count(), 1u);
}

TEST_F(PipelineTest, RequestsCarryExactlyTheirHeaders) {
  makeLine();
  line->changeState(State::On);
  line->submitEvent(event(1), false);
  ASSERT_TRUE(waitForPosts(1));
  const auto post = ingest->received().at(0);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/ingest");
  EXPECT_EQ(post.header("content-type"), "application/json");
  EXPECT_EQ(post.header("content-encoding"), "gzip");
  EXPECT_EQ(post.header("x-api-key"), "key-1");
  // Looking a header up by name would not reveal a repeated one, so each occurrence is counted,
  // ignoring case; 3 means each name appears exactly once.
  size_t named = 0;
  for (const auto& header : post.headers) {
    for (const char* name : {"content-type", "content-encoding", "x-api-key"})
      named += strcasecmp(header.first.c_str(), name) == 0;
  }
  EXPECT_EQ(named, 3u);
  // The API key must not reach the log, even at the trace level the fixture captures. The loop
  // variable hides the fixture's line member here.
  for (const auto& line : logged.log->lines()) EXPECT_EQ(line.find("key-1"), std::string::npos);
}

TEST_F(PipelineTest, SubmitsFromSeveralThreadsWhileChainsRunAndAFlush) {
  auto c = startConfig();
  c.reserved.event.batchSize = 7;
  c.reserved.event.batchInterval = 5;
  setConfig(c);
  makeLine();
  line->changeState(State::On);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Every fifth event is unbatched, 10 of each thread's 50, so direct posts run beside the
      // batches of up to 7.
      for (int i = 0; i < 50; ++i) line->submitEvent(event(t * 1000 + i), i % 5 != 0);
    });
  }
  std::thread flusher([&] {
    auto drained = line->flush();
    waitUntil([&] { return drained.is_ready(); });
  });
  for (auto& thread : threads) thread.join();
  flusher.join();
  ASSERT_TRUE(waitUntil([&] {
    size_t events = 0;
    for (size_t n : postSizes()) events += n;
    // Compared for equality with 4 * 50 = 200, and the store must be empty at the same time.
    return events == 200 && line->count() == 0;
  }));
}

}  // namespace
}  // namespace meridot::testing
