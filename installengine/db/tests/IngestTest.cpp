// The analytics ingest client against the services simulator's ingest
// service, over https on loopback.

#include <gtest/gtest.h>
#include <json/json.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installengine/db/Ingest.h"
#include "installengine/db/IngestManager.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/net/TestCertificates.h"

namespace sim = lumora::standins::sim;
using AnalyticsFramework::IngestManager;
using Clock = std::chrono::steady_clock;

namespace {

// A text that does not parse fails the test through EXPECT_TRUE but does not stop it. The caller
// then goes on with whatever value the reader left, so further checks may fail after this one.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(reader, in, &value, &errors)) << errors << text;
  return value;
}

// Compares names without regard to case, as HTTP header names demand. It tells a missing header
// from an empty one, which a comparison of post.header(...) with "" cannot do.
bool HasHeader(const sim::RecordedRequest& request, const std::string& name) {
  for (const auto& [k, v] : request.headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  return false;
}

// Polls `done` until it holds or the deadline passes.
bool Eventually(const std::function<bool()>& done) {
  // The steady clock keeps the deadline right when the system time is changed. The condition is
  // tested before the deadline, so one that already holds returns true without a sleep, and a slow
  // machine costs at most about 30 seconds.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Gives a test its own sandbox, certificates, TLS server and ingest service. Members are destroyed
// in reverse order, so the service goes before the server it was built on, and the server before
// the certificate folder. The client holds a pointer to `logger`, which is why TearDown shuts it
// down while the members still live.
class Ingest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client speaks https, so the server's certificate has to exist, and be trusted, before
    // the first request is made.
    certs = std::make_unique<lumora::testing::TestCertificates>(certDir.path());
    certs->trustUnderSystemRoot();
    sim::ServicesSimulator::Options o;
    o.tls = true;
    o.certFile = certs->serverCert();
    o.keyFile = certs->serverKey();
    server = std::make_unique<sim::ServicesSimulator>(o);
    ASSERT_TRUE(server->start()) << server->lastError();
    service = std::make_unique<sim::IngestService>(*server);
    // The port is known once the server has started, so the hosts can be saved only now, and must
    // be saved before a test calls ingestInit. Both names lead to the same server, so either
    // environment ends up there.
    lumora::platform::Plist hosts;
    for (const char* key : {"Stage", "Production"})
      hosts.setString(key, "127.0.0.1:" + std::to_string(server->port()));
    ASSERT_TRUE(hosts.save(box.path(AnalyticsFramework::kIngestHostsPlist)));
  }
  // The service is released first: a worker still waiting for a held reply could not finish, and
  // ingestShutDown waits for the worker. Some tests have shut the client down themselves, so this
  // may be a second call.
  void TearDown() override {
    service->release();
    ingestShutDown();
  }

  // Returns the client's own handle, whose text is the event's guid. A send ends the event and the
  // text with it, so tests that need the guid later copy it into a std::string first. A failed
  // creation is recorded and gives null.
  const char* event(const char* project = "lumora-installer", const char* type = "installer") {
    const char* handle = nullptr;
    EXPECT_EQ(ingestCreateEvent(&handle, project, type), 0);
    return handle;
  }
  // The workflow id without its braces, as the sender reads it.
  std::string workflowGuid() const {
    const std::string id = box.readFile("/Users/" + box.consoleUser() +
                                        "/Library/Application Support/Zarvo/KIVA/temp_qbt_wid");
    // An id in braces is 1 + 36 + 1 = 38 characters, and substr(1, 36) drops both braces. Other
    // content comes back behind a message, so a comparison with a guid fails and shows what the
    // file held.
    return id.size() == 38 ? id.substr(1, 36) : "bad workflow id: " + id;
  }
  std::string allLogged() const {
    std::string all;
    for (const auto& r : logger.records()) all += r.message + "\n";
    return all;
  }

  lumora::testing::Sandbox box;
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::IngestService> service;
  lumora::testing::RecordingLogger logger;
  // One pointer for the whole test: queued events are batched by the address of the key, not by
  // its characters.
  const char* const apiKey = "lumora-key-4411";
};

TEST_F(Ingest, PostsTheEventsJSON) {
  // The second argument is the environment, 2 giving "PROD" below. The two nulls stand where the
  // proxy test passes a user and a password.
  ASSERT_EQ(ingestInit(&logger, 2, nullptr, nullptr), 0);
  const char* ev = event();
  const std::string guid = ev;
  EXPECT_EQ(ingestSetEventProperty(ev, "event.workflow", "install"), 0);
  EXPECT_EQ(ingestSetEventProperty(ev, "event.count", "1"), 0);
  EXPECT_EQ(ingestSetEventProperty(ev, "event.count", "2"), 0);  // the second value wins
  EXPECT_EQ(ingestSetEventProperty(ev, "event.dts_end", "caller's end"), 0);
  const auto start = Clock::now();
  // Mode 0 posts before it returns and gives the outcome as its result, so the request can be read
  // at once. Mode 2, used further down, leaves the event to the worker thread.
  ASSERT_EQ(ingestSendEvent(apiKey, ev, 0), 0);

  auto posts = service->received();
  ASSERT_EQ(posts.size(), 1u);
  // A repeat comes a second after the failed post, so a send below 1000 ms cannot have contained
  // one.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));  // no repeat
  const auto& post = posts[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/ingest/");
  EXPECT_EQ(post.query, std::string("api_key=") + apiKey);
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.header("x-api-key"), apiKey);
  EXPECT_FALSE(HasHeader(post, "Authorization"));
  EXPECT_FALSE(HasHeader(post, "Content-Encoding"));

  // One line with a line feed; every value a string; flat attribute names.
  ASSERT_FALSE(post.body.empty());
  // The first line feed being the last character proves two things at once: the body is a single
  // line, and it is terminated.
  EXPECT_EQ(post.body.find('\n'), post.body.size() - 1) << post.body;
  const Json::Value doc = Parse(post.body);
  ASSERT_EQ(doc.getMemberNames(), std::vector<std::string>{"events"});
  ASSERT_EQ(doc["events"].size(), 1u);
  const Json::Value& e = doc["events"][0];
  // JsonCpp returns member names sorted, so the whole list can be compared, and an added member
  // fails the test as surely as a missing one.
  EXPECT_EQ(e.getMemberNames(),
            (std::vector<std::string>{"data", "environment", "ingesttype", "project", "time"}));
  EXPECT_EQ(e["project"], "lumora-installer");
  EXPECT_EQ(e["ingesttype"], "installer");
  EXPECT_EQ(e["environment"], "PROD");
  const std::string time = e["time"].asString();
  // The length is 10 for the date, 1 for the T, 12 for the time with milliseconds and 6 for the
  // offset, 29 in all. An offset written as Z would give 24.
  EXPECT_EQ(time.size(), 29u) << time;  // 2024-05-01T12:34:56.789+05:30
  const Json::Value& data = e["data"];
  EXPECT_EQ(data.getMemberNames(),
            (std::vector<std::string>{"event.count", "event.device_guid", "event.dts_end",
                                      "event.dts_start", "event.guid", "event.session_guid",
                                      "event.workflow"}));
  // The type is checked apart from the content because asString would also turn a number into
  // text. Even event.count has to arrive as "2", not 2.
  for (const auto& name : data.getMemberNames()) EXPECT_TRUE(data[name].isString()) << name;
  EXPECT_EQ(data["event.guid"], guid);
  // The start attribute and the envelope's time have to be the same text, offset and milliseconds
  // included.
  EXPECT_EQ(data["event.dts_start"], time);
  EXPECT_EQ(data["event.dts_end"], "caller's end");  // an attribute of that name replaces it
  EXPECT_EQ(data["event.count"], "2");
  EXPECT_EQ(data["event.workflow"], "install");
  // Neither guid was set by the caller, so both fall back to the console user's workflow id.
  EXPECT_EQ(data["event.device_guid"], workflowGuid());
  EXPECT_EQ(data["event.session_guid"], workflowGuid());

  EXPECT_TRUE(logger.contains("Event Guid generated is: '" + guid + "'"));
  EXPECT_TRUE(logger.contains("Events sent successfully"));
  // Without this flag the loop would pass on a log that holds no such record at all.
  bool logged = false;
  for (const auto& r : logger.records())
    if (r.message.rfind("Sending event: ", 0) == 0) {
      logged = true;
      EXPECT_EQ(r.level, kiva::TRACE);
      EXPECT_NE(r.message.find(guid), std::string::npos) << r.message;
    }
  EXPECT_TRUE(logged);
}

TEST_F(Ingest, TokenAndKeyTravelInHeadersButNeverInTheLog) {
  struct Case {
    const char* token;
    std::string authorization;  // empty: no such header
  } cases[] = {
      {"", ""},
      {"tok-7781.secret", "Bearer tok-7781.secret"},
  };
  ASSERT_EQ(ingestInit(&logger, 2, nullptr, nullptr), 0);
  // Null is refused, while the empty text in the first case is accepted and means that no
  // Authorization header is sent.
  EXPECT_EQ(ingestSetAccessToken(nullptr), -3);
  for (const Case& c : cases) {
    // Drops the earlier case's post, so that posts[0] below belongs to this case.
    service->clear();
    ASSERT_EQ(ingestSetAccessToken(c.token), 0);
    const char* ev = event();
    ASSERT_EQ(ingestSetEventProperty(ev, "event.user_guid", "user-5151"), 0);
    ASSERT_EQ(ingestSendEvent(apiKey, ev, 0), 0);
    auto posts = service->received();
    ASSERT_EQ(posts.size(), 1u);
    // header() gives an empty text for a missing header too, so the first case needs HasHeader to
    // show that none was sent.
    EXPECT_EQ(HasHeader(posts[0], "Authorization"), !c.authorization.empty()) << c.token;
    EXPECT_EQ(posts[0].header("Authorization"), c.authorization);
    EXPECT_EQ(posts[0].header("x-api-key"), apiKey);
    EXPECT_EQ(posts[0].query, std::string("api_key=") + apiKey);
    // The user guid has to reach the service in full, although the log must not show it.
    EXPECT_EQ(Parse(posts[0].body)["events"][0]["data"]["event.user_guid"], "user-5151");
  }
  const std::string all = allLogged();
  // Proves that the send was logged. On an empty log the searches below would find nothing and
  // pass for the wrong reason.
  EXPECT_NE(all.find("Sending event: "), std::string::npos);
  // The token is searched for by its first part, so a shortened token in the log is found as well.
  for (const char* secret : {"tok-7781", apiKey, "user-5151"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
}

TEST_F(Ingest, QueuedEventsOfOneKeyPointerGoAsOnePost) {
  ASSERT_EQ(ingestInit(&logger, 2, nullptr, nullptr), 0);
  // The worker is kept busy with another key's post while three more wait.
  service->hold();
  const char* otherKey = "other-key";
  ASSERT_EQ(ingestSendEvent(otherKey, event(), 2), 0);
  // The request is recorded while its reply is still held back. Waiting for it makes sure the
  // worker has taken the first event and is stuck there; otherwise the next events could be picked
  // up one at a time.
  ASSERT_TRUE(Eventually([&] { return service->received().size() == 1; }));
  const char* first = event();
  const char* second = event();
  const char* third = event();
  // The guids are copied now because queueing ends the handles.
  const std::string firstGuid = first, secondGuid = second, thirdGuid = third;
  const std::string sameText = apiKey;  // another pointer to the same key
  // The order is first, third, second, so the event under the other pointer lies between the two
  // that share one. The worker has to reach past it: the posts are {first, second} and then
  // {third}, although both carry the same key text.
  ASSERT_EQ(ingestSendEvent(apiKey, first, 2), 0);
  ASSERT_EQ(ingestSendEvent(sameText.c_str(), third, 2), 0);
  ASSERT_EQ(ingestSendEvent(apiKey, second, 2), 0);
  service->release();
  // Returns after the queue has been worked off, so what is read next is complete.
  EXPECT_EQ(ingestShutDown(), 0);

  auto posts = service->received();
  ASSERT_EQ(posts.size(), 3u);
  // Lists the event guids of one post in the order they have in its array, which makes the order
  // inside a batch part of the check.
  auto guids = [](const sim::RecordedRequest& post) {
    std::vector<std::string> out;
    const Json::Value doc = Parse(post.body);
    for (const auto& e : doc["events"]) out.push_back(e["data"]["event.guid"].asString());
    return out;
  };
  EXPECT_EQ(posts[0].header("x-api-key"), otherKey);
  EXPECT_EQ(guids(posts[1]), (std::vector<std::string>{firstGuid, secondGuid}));
  EXPECT_EQ(guids(posts[2]), std::vector<std::string>{thirdGuid});
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(posts[i].header("x-api-key"), apiKey);
}

TEST_F(Ingest, AFailedPostIsRepeatedOnceASecondLater) {
  // Statuses answer the posts in turn, and once they run out the service answers with success. So
  // {500} fails once, is repeated and ends with 0 after two posts, while {500, 503} uses up both
  // tries and gives -1. A 404 is repeated just like a 500.
  struct Case {
    std::vector<int> statuses;
    int result;
    size_t posts;
  } cases[] = {
      {{500}, 0, 2},
      {{500, 503}, -1, 2},
      {{404, 400}, -1, 2},
      {{200}, 0, 1},
  };
  ASSERT_EQ(ingestInit(&logger, 2, nullptr, nullptr), 0);
  for (const Case& c : cases) {
    service->clear();
    // The log is emptied as well, or a retry message of an earlier case would be taken for one of
    // this case.
    logger.clear();
    service->queueStatuses(c.statuses);
    const auto start = Clock::now();
    EXPECT_EQ(ingestSendEvent(apiKey, event(), 0), c.result) << c.statuses[0];
    const auto took = Clock::now() - start;
    auto posts = service->received();
    ASSERT_EQ(posts.size(), c.posts) << c.statuses[0];
    const bool repeated = c.posts == 2;
    if (repeated) {
      // The repeat sends the same bytes, so the event keeps its guid and its times and is not
      // built anew.
      EXPECT_EQ(posts[0].body, posts[1].body);
      EXPECT_GE(took, std::chrono::milliseconds(1000));
      EXPECT_LT(took, std::chrono::seconds(20));
    }
    // The first message has to appear exactly when there were two posts, the second exactly when
    // the repeat failed too. {500} therefore logs the first alone.
    EXPECT_EQ(logger.contains("Ingest: Event response not successful; trying once again..."),
              repeated);
    EXPECT_EQ(logger.contains("Ingest: Retrial also failed; Ignoring this event..."),
              c.result != 0);
  }
}

TEST_F(Ingest, ShutDownReturnsOnceQueuedEventsWereSentOrFailedTwice) {
  ASSERT_EQ(ingestInit(&logger, 2, nullptr, nullptr), 0);
  // Both failures are used up by the first event and its repeat, so the second event meets a
  // success. That makes 2 + 1 = 3 posts, and shows that a dropped event does not hold up the next
  // one.
  service->queueStatuses({500, 500});
  const char* otherKey = "other-key";
  const auto start = Clock::now();
  ASSERT_EQ(ingestSendEvent(apiKey, event(), 2), 0);
  ASSERT_EQ(ingestSendEvent(otherKey, event(), 2), 0);
  EXPECT_EQ(ingestShutDown(), 0);
  // The time covers the second's wait before the repeat, so shutting down cannot have cut the
  // retry short.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
  auto posts = service->received();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].header("x-api-key"), apiKey);
  EXPECT_EQ(posts[1].header("x-api-key"), apiKey);
  EXPECT_EQ(posts[2].header("x-api-key"), otherKey);
  EXPECT_TRUE(logger.contains("Ingest: Retrial also failed; Ignoring this event..."));
  EXPECT_TRUE(logger.contains("Async thread is completed. Now exiting from function."));
  // After shut-down nothing is queued any more.
  EXPECT_EQ(ingestSendEvent(apiKey, event(), 2), -1);
}

// Every event reaches the service exactly once, however the worker batches
// what several threads queue and send at once.
TEST_F(Ingest, ThreadsSendSideBySide) {
  ASSERT_EQ(ingestInit(&logger, 2, nullptr, nullptr), 0);
  std::vector<std::thread> threads;
  // Guards `created` alone. The failure count is atomic because the threads raise it outside the
  // lock.
  std::mutex lock;
  // A multiset keeps duplicates, so an event posted twice makes `sent` differ from `created`.
  std::multiset<std::string> created;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const char* ev = nullptr;
        if (ingestCreateEvent(&ev, "lumora-installer", "installer") != 0) {
          ++failures;
          continue;
        }
        {
          std::lock_guard<std::mutex> guard(lock);
          // The guid is copied before the send, after which the handle must not be read any more.
          created.insert(ev);
        }
        // Mixes both ways of sending: where t + i is a multiple of 3 the thread posts by itself,
        // otherwise it queues. Over 4 threads and 5 rounds that makes 7 direct sends and 13 queued
        // ones.
        if (ingestSetEventProperty(ev, "thread", std::to_string(t).c_str()) != 0 ||
            ingestSendEvent(apiKey, ev, (t + i) % 3 ? 2 : 0) != 0)
          ++failures;
      }
    });
  }
  // The threads have to be done before the shut-down, since queueing is refused with -1 after it.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ingestShutDown(), 0);
  EXPECT_EQ(failures, 0);
  std::multiset<std::string> sent;
  for (const auto& post : service->received()) {
    const Json::Value doc = Parse(post.body);
    for (const auto& e : doc["events"]) sent.insert(e["data"]["event.guid"].asString());
  }
  EXPECT_EQ(created.size(), 20u);
  EXPECT_EQ(sent, created);
}

TEST_F(Ingest, TheCallersSessionGuidIsKept) {
  ASSERT_EQ(ingestInit(&logger, 2, nullptr, nullptr), 0);
  struct Case {
    const char* name;
    std::string session, device;  // set by the caller when not empty
  } cases[] = {
      {"session set", "caller-session", ""},
      {"device set", "", "caller-device"},
      {"both set", "caller-session", "caller-device"},
  };
  for (const Case& c : cases) {
    service->clear();
    const char* ev = event();
    if (!c.session.empty()) {
      ASSERT_EQ(ingestSetEventProperty(ev, "event.session_guid", c.session.c_str()), 0);
    }
    if (!c.device.empty()) {
      ASSERT_EQ(ingestSetEventProperty(ev, "event.device_guid", c.device.c_str()), 0);
    }
    ASSERT_EQ(ingestSendEvent(apiKey, ev, 0), 0);
    // at(0) throws when nothing was received, which fails the test instead of reading past the
    // end.
    const Json::Value data = Parse(service->received().at(0).body)["events"][0]["data"];
    // The two guids fall back independently: with only the session set, the device still gets the
    // workflow id, and the other way round.
    EXPECT_EQ(data["event.session_guid"], c.session.empty() ? workflowGuid() : c.session) << c.name;
    EXPECT_EQ(data["event.device_guid"], c.device.empty() ? workflowGuid() : c.device) << c.name;
  }
  EXPECT_EQ(workflowGuid().find_first_of("{}"), std::string::npos);
}

TEST_F(Ingest, EnvironmentPicksHostAndName) {
  // Values other than 1 and 2 are taken as production, as 0 and 7 show.
  struct Case {
    int environment;
    const char* name;
  } cases[] = {{1, "STAGE"}, {2, "PROD"}, {0, "PROD"}, {7, "PROD"}};
  for (const Case& c : cases) {
    service->clear();
    ASSERT_EQ(ingestInit(nullptr, c.environment, nullptr, nullptr), 0);
    ASSERT_EQ(ingestSendEvent(apiKey, event(), 0), 0);
    EXPECT_EQ(Parse(service->received().at(0).body)["events"][0]["environment"], c.name);
    // Ends this environment before the next round calls ingestInit with another one.
    ingestShutDown();
  }
  // Without the settings the build's hosts are used.
  lumora::platform::Plist hosts;
  // Replaces the settings of SetUp by some that name the stage host alone, so production has to
  // fall back to its built-in host. From here on addresses are just read, and no event is sent.
  hosts.setString("Stage", "stage.test:8443");
  ASSERT_TRUE(hosts.save(box.path(AnalyticsFramework::kIngestHostsPlist)));
  ASSERT_EQ(ingestInit(nullptr, 1, nullptr, nullptr), 0);
  EXPECT_EQ(IngestManager::getInstance()->serviceAddress(), "https://stage.test:8443");
  EXPECT_EQ(IngestManager::getInstance()->servicePath(), "/ingest/");
  ingestShutDown();
  ASSERT_EQ(ingestInit(nullptr, 2, nullptr, nullptr), 0);
  EXPECT_EQ(IngestManager::getInstance()->serviceAddress(), "https://ingest.zarvo.example");
}

TEST_F(Ingest, ArgumentsAndHandles) {
  // Queueing without a worker thread is refused and frees the event.
  const char* early = event();
  // The handle's text went with the event: a copy of it names it afterwards.
  const std::string earlyText = early;
  // Mode 2 needs the worker, which ingestInit starts. The same -1 is given after a shut-down.
  EXPECT_EQ(ingestSendEvent(apiKey, early, 2), -1);
  EXPECT_TRUE(logger.records().empty());  // no logger before init

  ASSERT_EQ(ingestInit(&logger, 2, nullptr, nullptr), 0);
  EXPECT_EQ(ingestSendEvent(apiKey, earlyText.c_str(), 0), -7);
  const char* out = nullptr;
  const char* ev = event();
  // Same characters at another address. The calls that pass it get -7, so an event is found by the
  // handle's pointer and not by its text.
  const std::string copy = ev;
  const char* queued = event();
  // The calls run while this table is being built, from top to bottom as a braced list demands,
  // and the loop afterwards only compares. The order of the rows therefore matters: those using
  // `ev` must come before the send under an empty key, which ends that event.
  struct Case {
    const char* name;
    int result;
    int expected;
  } cases[] = {
      {"proxy user null", ingestSetProxyAuthentication(nullptr, "p"), -3},
      {"proxy password null", ingestSetProxyAuthentication("u", nullptr), -3},
      {"proxy", ingestSetProxyAuthentication("u", "p"), 0},
      {"token", ingestSetAccessToken(""), 0},
      {"event handle null", ingestCreateEvent(nullptr, "p", "t"), -3},
      {"event project null", ingestCreateEvent(&out, nullptr, "t"), -3},
      {"event type null", ingestCreateEvent(&out, "p", nullptr), -3},
      {"property handle null", ingestSetEventProperty(nullptr, "n", "v"), -3},
      {"property name null", ingestSetEventProperty(ev, nullptr, "v"), -3},
      {"property value null", ingestSetEventProperty(ev, "n", nullptr), -3},
      {"property of a copied handle", ingestSetEventProperty(copy.c_str(), "n", "v"), -7},
      {"property", ingestSetEventProperty(ev, "n", "v"), 0},
      {"send null key", ingestSendEvent(nullptr, ev, 0), -3},
      {"send null event", ingestSendEvent(apiKey, nullptr, 0), -3},
      {"send a copied handle", ingestSendEvent(apiKey, copy.c_str(), 0), -7},
      // This send ends the event too; its handle is not used after it.
      {"send under an empty key", ingestSendEvent("", ev, 0), -3},
      {"queue", ingestSendEvent(apiKey, queued, 2), 0},
      {"property of a queued event", ingestSetEventProperty(queued, "n", "v"), -7},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  EXPECT_TRUE(logger.contains("There is no event with eventguid '" + copy + "'"));
  EXPECT_TRUE(logger.contains("Invalid Event to be send. There is no event with GUID: '" + copy + "'"));
  EXPECT_TRUE(logger.contains("cadId not found in data"));
  EXPECT_EQ(ingestShutDown(), 0);
  // The event without a key was not posted; the queued one was.
  EXPECT_EQ(service->received().size(), 1u);
}

TEST_F(Ingest, ProxyAuthenticationFailureIsNotRepeated) {
  ASSERT_EQ(ingestInit(&logger, 2, "proxy-user", "proxy-pw"), 0);
  // 407, then 401 to the credentials, then 407 again: the connector gives up (190).
  sim::Fault f;
  // The path and the count of 1 carry over to the next two faults, while status and headers are
  // replaced. Each fault answers one request, in the order they were added.
  f.path = sim::kIngestPath;
  f.times = 1;
  f.status = 407;
  f.headers = {{"Proxy-Authenticate", "Basic realm=\"sim\""}};
  server->addFault(f);
  f.status = 401;
  f.headers = {{"WWW-Authenticate", "Basic realm=\"sim\""}};
  server->addFault(f);
  f.status = 407;
  f.headers = {{"Proxy-Authenticate", "Basic realm=\"sim\""}};
  server->addFault(f);
  // -9 sets this failure apart from the -1 of a post that failed twice. The three requests are the
  // exchange of credentials within one post; a repeat by the client would add to them.
  EXPECT_EQ(ingestSendEvent(apiKey, event(), 0), -9) << allLogged();
  EXPECT_EQ(server->requests().size(), 3u);
}

}  // namespace
