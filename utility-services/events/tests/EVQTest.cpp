// The event-tracking client against the services simulator's event-tracking
// service, over https on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/plist/Plist.h"
#include "testing/services-sim/EventTracking.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "testing/net/TestCertificates.h"
#include "utility-services/events/AnalyticsUtils.h"
#include "utility-services/events/EVQ.h"
#include "utility-services/events/EVQManager.h"
#include "utility/XMLParser1.h"

namespace sim = lumora::standins::sim;
using Ack = sim::EventTrackingService::Ack;
using AnalyticsFramework::EVQManager;

namespace {

// Returns the texts the query selects as a flat list that the tests compare by position. XML that
// doesn't parse gives an empty list, the same as a query that matches nothing, so a caller that
// reads element 0 needs a body known to hold the node.
std::vector<std::string> Values(const std::string& xml, const std::string& query) {
  KIVAUtils::XMLParser1 doc;
  std::vector<std::string> values;
  int count = 0;
  if (doc.initWithXMLString(xml)) doc.stringValueListForXQuery(query, values, &count);
  return values;
}

// Returns tag names instead of texts. With a query ending in a star it lists the children of one
// element, so comparing the result with a fixed list fails on a missing, extra or misplaced
// element alike.
std::vector<std::string> ChildTags(const std::string& xml, const std::string& query) {
  KIVAUtils::XMLParser1 doc;
  std::vector<std::string> tags;
  int count = 0;
  if (!doc.initWithXMLString(xml)) return tags;
  KIVAUtils::ZDNodeList list = doc.getNodeListForXQuery(query, &count);
  for (int i = 0; i < count; ++i) {
    std::string tag;
    doc.getNodeTag(doc.getNodeAtIndexFromNodeList(list, i), tag);
    tags.push_back(tag);
  }
  return tags;
}

// Gives each test its own sandbox, certificates and simulator. The client itself is process-wide
// and reached through its evq functions, so every test calls evqInit with the environment it needs
// and TearDown ends it.
class EVQ : public ::testing::Test {
 protected:
  // The order matters: the certificate files must exist before the simulator's options name them,
  // and the hosts file is written last because the port is read from the running server.
  void SetUp() override {
    certs = std::make_unique<lumora::testing::TestCertificates>(certDir.path());
    certs->trustUnderSystemRoot();
    sim::ServicesSimulator::Options o;
    o.tls = true;
    o.certFile = certs->serverCert();
    o.keyFile = certs->serverKey();
    server = std::make_unique<sim::ServicesSimulator>(o);
    ASSERT_TRUE(server->start()) << server->lastError();
    service = std::make_unique<sim::EventTrackingService>(*server);
    setHosts("127.0.0.1:" + std::to_string(server->port()));
  }
  // Runs before the fixture's members are destroyed, so the client is shut down while the logger
  // and the simulator still exist. Several tests have already called evqShutDown themselves, so a
  // second call has to be harmless.
  void TearDown() override { evqShutDown(); }

  // Writes the same host under each of the four keys, so that an event reaches the simulator
  // whichever environment a test passes to evqInit.
  void setHosts(const std::string& host) {
    lumora::platform::Plist hosts;
    for (const char* key : {"Development", "QA", "Stage", "Production"}) hosts.setString(key, host);
    ASSERT_TRUE(hosts.save(box.path(AnalyticsFramework::kEVQHostsPlist)));
  }

  // The three texts come back in the body's eventSource as prefix, name and version:
  // LUM.LumoraLauncher.6.1.0. EXPECT is used because gtest's ASSERT macros need a function that
  // returns void.
  const char* descriptor() {
    const char* cad = nullptr;
    EXPECT_EQ(evqCreateCAD(&cad, "LumoraLauncher", "6.1.0", "LUM"), 0);
    return cad;
  }
  // The text of the handle is the event's GUID, but the client knows the event by the pointer
  // itself, so tests pass on this pointer and copy the text just for comparing. Without a userGuid
  // the event carries none of the optional user parts.
  const char* event(const char* userGuid = nullptr) {
    const char* handle = nullptr;
    EXPECT_EQ(evqCreateEvent(&handle, "install", "start", userGuid, nullptr, nullptr, nullptr), 0);
    return handle;
  }

  lumora::testing::Sandbox box;
  // Declared before certs, and so destroyed after it: the certificate files live in this
  // directory.
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  // Built on a reference to the simulator, so it is declared after server and destroyed before it.
  std::unique_ptr<sim::EventTrackingService> service;
  lumora::testing::RecordingLogger logger;
};

// Fills in every optional argument and then checks the whole body, the HTTP request and the log.
// The final 0 makes evqSendEvent post before it returns, so the body can be read straight away;
// tests that want the queue pass 2.
TEST_F(EVQ, PostsTheEventXMLInItsOrder) {
  ASSERT_EQ(evqInit(&logger, 0, nullptr, nullptr), 0);
  const char* cad = descriptor();
  const char* ev = nullptr;
  ASSERT_EQ(evqCreateEvent(&ev, "install", "start", "user-7788", "act", "tid-9911", "blob-5566"), 0);
  // Copied because sending spends the handle, while the GUID is still needed for the checks below.
  const std::string guid = ev;
  EXPECT_EQ(evqSetEventProperty(ev, "a", "1"), 0);
  EXPECT_EQ(evqSetEventProperty(ev, "b", "2 & <3>"), 0);
  EXPECT_EQ(evqSetEventProperty(ev, "a", "again"), 0);  // replaced, and moved last
  ASSERT_EQ(evqSendEvent(cad, ev, 0), 0);

  auto bodies = service->received();
  ASSERT_EQ(bodies.size(), 1u);
  const std::string& xml = bodies[0];
  EXPECT_EQ(ChildTags(xml, "/eventList/*"), std::vector<std::string>{"HostedServicesEvent"});
  EXPECT_EQ(ChildTags(xml, "/eventList/HostedServicesEvent/*"),
            (std::vector<std::string>{"eventGuid", "eventDts", "eventCode", "eventSubCode",
                                      "eventSource", "userGuid", "eventReqActionCode", "userTID",
                                      "blob", "eventParamData"}));
  // The caller's properties come first, in the order they were last set, followed by the five the
  // client adds itself. Since a was set again after b, the list starts with b, a.
  const std::string params = "/eventList/HostedServicesEvent/eventParamData/eventParam";
  EXPECT_EQ(Values(xml, params + "/@name"),
            (std::vector<std::string>{"b", "a", "TimeStamp", "qbtWorkflowID", "event.guid",
                                      "event.dts_end", "event.user_guid"}));
  auto values = Values(xml, params);
  // Guards the indexing that follows. The positions match the names above: 0 is b, 1 is a, 2
  // TimeStamp, 3 qbtWorkflowID, 4 event.guid, 5 event.dts_end and 6 event.user_guid.
  ASSERT_EQ(values.size(), 7u);
  // The ampersand and angle brackets survive the round trip, which shows that the client escapes
  // property values when it writes the XML.
  EXPECT_EQ(values[0], "2 & <3>");
  EXPECT_EQ(values[1], "again");
  const std::string dts = Values(xml, "//eventDts")[0];
  // TimeStamp and event.dts_end both repeat the event's own eventDts, so the three have to come
  // from one reading of the clock.
  EXPECT_EQ(values[2], dts);
  EXPECT_EQ(values[5], dts);
  // The workflow id must equal the whole content of this file under the console user's home; even
  // a trailing newline in the file would fail the comparison.
  EXPECT_EQ(values[3], box.readFile("/Users/" + box.consoleUser() +
                                    "/Library/Application Support/Zarvo/KIVA/temp_qbt_wid"));
  EXPECT_EQ(values[4], guid);
  EXPECT_EQ(values[6], "user-7788");
  EXPECT_EQ(Values(xml, "//eventGuid")[0], guid);
  EXPECT_EQ(Values(xml, "//eventSource")[0], "LUM.LumoraLauncher.6.1.0");
  // A GUID in its usual text form has 32 hexadecimal digits and 4 hyphens, 36 characters. The next
  // check requires the letters among the digits to be lower case.
  EXPECT_EQ(guid.size(), 36u);
  EXPECT_EQ(guid.find_first_of("ABCDEF"), std::string::npos);

  auto requests = server->requests();
  // One request, because an acknowledgement that repeats the event's GUID leaves no reason to post
  // again.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/kvmessaging/rest");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/xml");

  EXPECT_TRUE(logger.contains("Event Guid generated is: '" + guid + "'"));
  EXPECT_TRUE(logger.contains("EVQ: Events sent successfully. Response Guid Matched"));
  // The body is logged without the user's ids and blob.
  bool logged = false;
  for (const auto& r : logger.records()) {
    // Searching backwards from position 0 can match just at the start, so this skips each record
    // that doesn't begin with the prefix.
    if (r.message.rfind("Sending event: ", 0) != 0) continue;
    logged = true;
    EXPECT_EQ(r.level, kiva::TRACE);
    EXPECT_EQ(r.message.find("user-7788"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("tid-9911"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("blob-5566"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(guid), std::string::npos);
  }
  // Without this flag the loop would pass unnoticed if the client stopped logging the body or
  // changed the prefix.
  EXPECT_TRUE(logged);
}

// Leaving out the optional arguments drops their elements instead of sending them empty: userGuid,
// eventReqActionCode, userTID and blob are gone from the event, and event.user_guid from the
// parameters. It also shows that evqInit accepts a null logger.
TEST_F(EVQ, EventWithoutUserGuidHasNoUserParts) {
  ASSERT_EQ(evqInit(nullptr, 0, nullptr, nullptr), 0);
  const char* cad = descriptor();
  ASSERT_EQ(evqSendEvent(cad, event(), 0), 0);
  auto bodies = service->received();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(ChildTags(bodies[0], "/eventList/HostedServicesEvent/*"),
            (std::vector<std::string>{"eventGuid", "eventDts", "eventCode", "eventSubCode",
                                      "eventSource", "eventParamData"}));
  EXPECT_EQ(Values(bodies[0], "//eventParam/@name"),
            (std::vector<std::string>{"TimeStamp", "qbtWorkflowID", "event.guid",
                                      "event.dts_end"}));
}

// An event counts as delivered once an answer carries its GUID. A wrong or absent GUID earns one
// more post, and the second answer decides: Mismatching then Matching gives 0 after 2 posts,
// Mismatching twice gives -1 after 2 posts.
TEST_F(EVQ, AcknowledgementsAndTheirOneRepeat) {
  struct Case {
    std::vector<Ack> acks;
    int result;
    size_t posts;
  } cases[] = {
      {{Ack::Matching}, 0, 1},
      {{Ack::Mismatching, Ack::Matching}, 0, 2},
      {{Ack::None, Ack::Matching}, 0, 2},
      {{Ack::Mismatching, Ack::Mismatching}, -1, 2},
      {{Ack::None, Ack::None}, -1, 2},
  };
  ASSERT_EQ(evqInit(&logger, 0, nullptr, nullptr), 0);
  const char* cad = descriptor();
  for (const Case& c : cases) {
    // Bodies and log records pile up across the cases, so both are cleared; otherwise the counts
    // and the message checks would see what an earlier case left.
    service->clear();
    service->queueAcks(c.acks);
    logger.clear();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(evqSendEvent(cad, event(), 0), c.result) << c.acks.size();
    auto bodies = service->received();
    ASSERT_EQ(bodies.size(), c.posts);
    if (c.posts == 2) {
      EXPECT_EQ(bodies[0], bodies[1]);  // the same body once more, a second later
      // Only a lower bound is checked, since a busy machine may take longer than the one-second
      // pause.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
      EXPECT_TRUE(logger.contains(
          "EVQ: Events sent successfully but response didn't come; trying once again..."));
    }
    // Comparing the two truth values checks both directions: the message must appear when the send
    // fails and must be absent when it succeeds.
    EXPECT_EQ(logger.contains("EVQ: Retrial also failed; Ignoring this event..."), c.result != 0);
  }
}

// An HTTP error differs from a missing acknowledgement: the status 500 ends the send with -1 after
// a single request, without the repeat tested above.
TEST_F(EVQ, FailedPostsAreNotRepeated) {
  ASSERT_EQ(evqInit(&logger, 0, nullptr, nullptr), 0);
  const char* cad = descriptor();
  sim::Fault f;
  f.path = "/kvmessaging/rest";
  f.status = 500;
  f.times = 1;
  server->addFault(f);
  EXPECT_EQ(evqSendEvent(cad, event(), 0), -1);
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_TRUE(logger.contains("SendEvent failed. HTTPConnectorResponse is : 500"));

  // With nothing listening at all the result is the same -1 as for a refused post.
  server->stop();
  EXPECT_EQ(evqSendEvent(cad, event(), 0), -1);
}

// Replaces the hosts file from SetUp with one that has no Production entry. Environments 2 and 3
// share the QA host and differ by their query, as do 4 and 5 for Stage, while 0 and 7 fall back to
// the built-in production host. No event is sent, so the names need not resolve.
TEST_F(EVQ, EnvironmentsPickHostAndPath) {
  lumora::platform::Plist hosts;
  hosts.setString("Development", "dev.test");
  hosts.setString("QA", "qa.test");
  hosts.setString("Stage", "stage.test:8443");
  ASSERT_TRUE(hosts.save(box.path(AnalyticsFramework::kEVQHostsPlist)));
  struct Case {
    int environment;
    std::string address;
    std::string path;
  } cases[] = {
      {1, "https://dev.test", "/kvmessaging/rest"},
      {2, "https://qa.test", "/kvmessaging/rest"},
      {3, "https://qa.test", "/kvmessaging/rest?env=qa2"},
      {4, "https://stage.test:8443", "/kvmessaging/rest"},
      {5, "https://stage.test:8443", "/kvmessaging/rest?env=PR-Prod"},
      {6, "https://stage.test:8443", "/kvmessaging/rest"},
      {0, "https://evq.zarvo.example", "/kvmessaging/rest"},  // the default production host
      {7, "https://evq.zarvo.example", "/kvmessaging/rest"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(evqInit(nullptr, c.environment, nullptr, nullptr), 0);
    EXPECT_EQ(EVQManager::getInstance()->serviceAddress(), c.address) << c.environment;
    EXPECT_EQ(EVQManager::getInstance()->servicePath(), c.path) << c.environment;
    // Ends the client in each round so that the next evqInit starts afresh with its own
    // environment.
    evqShutDown();
  }
}

// servicePath() holds path and query as one text; on the wire they must arrive as separate parts,
// with the query intact.
TEST_F(EVQ, QAEnvironmentPostsWithItsQuery) {
  ASSERT_EQ(evqInit(nullptr, 3, nullptr, nullptr), 0);
  ASSERT_EQ(evqSendEvent(descriptor(), event(), 0), 0);
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/kvmessaging/rest");
  EXPECT_EQ(requests[0].query, "env=qa2");
}

TEST_F(EVQ, QueuedEventsAreAllSentBeforeShutDown) {
  ASSERT_EQ(evqInit(&logger, 0, nullptr, nullptr), 0);
  const char* cad = descriptor();
  sim::Fault slow;
  slow.path = "/kvmessaging/rest";
  // The first two posts take 150 ms each, so the queue needs at least 300 ms to drain, while the
  // loop below just queues. That gap is what lets the count further down stay under five.
  slow.delayMs = 150;
  slow.times = 2;
  server->addFault(slow);
  std::vector<std::string> guids;
  for (int i = 0; i < 5; ++i) {
    const char* ev = event();
    // The GUID is copied before sending, because the handle must not be used afterwards.
    guids.push_back(ev);
    ASSERT_EQ(evqSendEvent(cad, ev, 2), 0);
  }
  EXPECT_LT(service->received().size(), 5u);  // still queued
  // Returns after the worker has emptied the queue, so the bodies can be counted without polling.
  EXPECT_EQ(evqShutDown(), 0);
  auto bodies = service->received();
  ASSERT_EQ(bodies.size(), 5u);
  // The events arrive in the order in which they were queued.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Values(bodies[i], "//eventGuid")[0], guids[i]);
  EXPECT_TRUE(logger.contains("Async thread is completed. Now exiting from function."));
  EXPECT_TRUE(logger.contains("Event with guid '" + guids[4] + "' is being sent"));
}

// The last chance before the end: a queue that drains in time loses
// nothing; what is still queued when the time is up is discarded, not sent.
TEST_F(EVQ, WaitAndDiscardGivesTheQueueItsTimeThenDropsTheRest) {
  ASSERT_EQ(evqInit(&logger, 0, nullptr, nullptr), 0);
  const char* cad = descriptor();
  EXPECT_TRUE(evqWaitAndDiscardEvents(20));  // nothing queued: no wait
  EXPECT_TRUE(logger.contains("Waiting for maximum 20 seconds before discarding all queued up events."));
  EXPECT_FALSE(logger.contains("Discarding all the queued up events."));

  sim::Fault slow;
  slow.path = "/kvmessaging/rest";
  // Long enough for the first post to be still open when the discard is requested.
  slow.delayMs = 2000;
  slow.times = 1;
  server->addFault(slow);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(evqSendEvent(cad, event(), 2), 0);
  // The worker is posting the first event; the other two wait behind it.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return server->requests().size() == 1; }));
  // Zero seconds leaves the queue no time. Of three events one is already with the worker, so two
  // are dropped, the number the log must report.
  EXPECT_TRUE(evqWaitAndDiscardEvents(0));
  EXPECT_TRUE(logger.contains("Discarding all the queued up events. Total 2 events will be discared"));
  EXPECT_EQ(evqShutDown(), 0);
  // The post in progress isn't cut off: shutting down waits for it, and its body is the one that
  // arrives.
  EXPECT_EQ(service->received().size(), 1u);
}

// Once sent, a handle is spent: sending it again while it waits in the queue
// (or is being posted) would hand the worker a record freed under it.
TEST_F(EVQ, AQueuedEventCannotBeSentOrChangedAgain) {
  ASSERT_EQ(evqInit(&logger, 0, nullptr, nullptr), 0);
  const char* cad = descriptor();
  sim::Fault slow;
  slow.path = "/kvmessaging/rest";
  slow.delayMs = 300;
  slow.times = 2;
  server->addFault(slow);
  const char* posting = event();
  const char* waiting = event();
  const std::string waitingGuid = waiting;
  ASSERT_EQ(evqSendEvent(cad, posting, 2), 0);
  ASSERT_EQ(evqSendEvent(cad, waiting, 2), 0);
  // Covers an event sent first and one behind it, and refuses both a queued and a direct send, as
  // well as a property change, with -7, the code for a handle that names no usable event.
  for (const char* spent : {posting, waiting}) {
    EXPECT_EQ(evqSendEvent(cad, spent, 2), -7);
    EXPECT_EQ(evqSendEvent(cad, spent, 0), -7);
    EXPECT_EQ(evqSetEventProperty(spent, "late", "1"), -7);
  }
  EXPECT_EQ(evqShutDown(), 0);
  auto bodies = service->received();
  ASSERT_EQ(bodies.size(), 2u);
  // The queue keeps its order, so the second body belongs to the waiting event. The refused
  // property must not show up in it.
  EXPECT_EQ(Values(bodies[1], "//eventGuid")[0], waitingGuid);
  EXPECT_TRUE(Values(bodies[1], "//eventParam[@name='late']").empty());
}

// Descriptors are found by their text, so a copy serves; a queued event must
// not keep the copy, which the caller may change or free once the call returns.
TEST_F(EVQ, AQueuedEventKeepsNoCopyOfItsDescriptorHandle) {
  ASSERT_EQ(evqInit(&logger, 0, nullptr, nullptr), 0);
  std::string copy = descriptor();
  sim::Fault slow;
  slow.path = "/kvmessaging/rest";
  // Holds the first post open for 300 ms, so the second event is still waiting when the buffer is
  // overwritten.
  slow.delayMs = 300;
  slow.times = 1;
  server->addFault(slow);
  const char* first = event();
  const char* second = event();
  ASSERT_EQ(evqSendEvent(copy.c_str(), first, 2), 0);
  ASSERT_EQ(evqSendEvent(copy.c_str(), second, 2), 0);
  // The new text has the same length, so the string reuses its buffer and the address passed to
  // evqSendEvent now reads as a row of x. A queued event that had kept that address would fail the
  // eventSource check.
  copy.assign(copy.size(), 'x');  // the caller's buffer changes while both wait
  EXPECT_EQ(evqShutDown(), 0);
  auto bodies = service->received();
  ASSERT_EQ(bodies.size(), 2u);
  for (const auto& body : bodies)
    EXPECT_EQ(Values(body, "//eventSource")[0], "LUM.LumoraLauncher.6.1.0");
}

// Four threads send five events each through one shared descriptor, 20 in all. The parity of t + i
// mixes the two ways of sending: thread 0 sends events 0, 2 and 4 directly and queues 1 and 3,
// thread 1 does the reverse.
TEST_F(EVQ, ThreadsSendSideBySide) {
  ASSERT_EQ(evqInit(&logger, 0, nullptr, nullptr), 0);
  const char* cad = descriptor();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const char* ev = nullptr;
        // The chain stops at the first call that fails, so one event adds at most one to the
        // count.
        if (evqCreateEvent(&ev, "install", "step", nullptr, nullptr, nullptr, nullptr) != 0 ||
            evqSetEventProperty(ev, "thread", std::to_string(t).c_str()) != 0 ||
            evqSendEvent(cad, ev, (t + i) % 2 ? 2 : 0) != 0)
          ++failures;
        // Changes the proxy login while other threads may be posting, so that this setting is
        // exercised under concurrency too.
        if (i == 2) evqSetProxyAuthentication("user", "password");
      }
    });
  }
  // The threads must be finished before the shutdown, which then sends what they queued; only
  // after that is the count of 20 final.
  for (auto& t : threads) t.join();
  EXPECT_EQ(evqShutDown(), 0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(service->received().size(), 20u);
}

TEST_F(EVQ, ArgumentsAndHandles) {
  // Queueing without a worker thread is refused and frees the event.
  const char* early = event();
  // An event can be created before evqInit, but not queued. The result is -1 although no
  // descriptor "cad" exists, so the missing worker is reported ahead of the unknown descriptor,
  // which would be -8.
  EXPECT_EQ(evqSendEvent("cad", early, 2), -1);

  ASSERT_EQ(evqInit(&logger, 0, nullptr, nullptr), 0);
  const char* cad = descriptor();
  const char* out = nullptr;
  const char* ev = event();
  const std::string copy = ev;
  // The calls run while the table is being filled, from top to bottom, and the loop merely
  // compares. A null or empty required argument gives -3, an event handle the client doesn't know
  // -7 and an unknown descriptor -8.
  struct Case {
    const char* name;
    int result;
    int expected;
  } cases[] = {
      {"proxy user null", evqSetProxyAuthentication(nullptr, "p"), -3},
      {"proxy password null", evqSetProxyAuthentication("u", nullptr), -3},
      {"proxy", evqSetProxyAuthentication("u", "p"), 0},
      {"cad handle null", evqCreateCAD(nullptr, "n", "v", "p"), -3},
      {"cad name null", evqCreateCAD(&out, nullptr, "v", "p"), -3},
      {"cad version null", evqCreateCAD(&out, "n", nullptr, "p"), -3},
      {"cad prefix null", evqCreateCAD(&out, "n", "v", nullptr), -3},
      {"event handle null", evqCreateEvent(nullptr, "c", "s", nullptr, nullptr, nullptr, nullptr), -3},
      {"event code null", evqCreateEvent(&out, nullptr, "s", nullptr, nullptr, nullptr, nullptr), -3},
      {"event code empty", evqCreateEvent(&out, "", "s", nullptr, nullptr, nullptr, nullptr), -3},
      {"event sub-code empty", evqCreateEvent(&out, "c", "", nullptr, nullptr, nullptr, nullptr), -3},
      {"property null", evqSetEventProperty(ev, "n", nullptr), -3},
      {"property of a copied handle", evqSetEventProperty(copy.c_str(), "n", "v"), -7},
      {"property", evqSetEventProperty(ev, "n", "v"), 0},
      {"send null descriptor", evqSendEvent(nullptr, ev, 0), -3},
      {"send null event", evqSendEvent(cad, nullptr, 0), -3},
      {"send a copied handle", evqSendEvent(cad, copy.c_str(), 0), -7},
      {"send under an unknown descriptor", evqSendEvent("no-such-descriptor", ev, 0), -8},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  EXPECT_TRUE(logger.contains("There is no event with eventguid '" + copy + "'"));
  EXPECT_TRUE(logger.contains("Invalid Event to be send. There is no event with GUID: '" + copy + "'"));
  // None of the refused sends may have reached the service.
  EXPECT_TRUE(service->received().empty());

  // The same texts make another event with another GUID.
  const char* first = event();
  const char* second = event();
  EXPECT_NE(std::string(first), std::string(second));
  // Descriptors are distinct and stay valid.
  const char* other = descriptor();
  EXPECT_NE(std::string(cad), std::string(other));
  // Making a second descriptor doesn't retire the first: each of them sends an event.
  EXPECT_EQ(evqSendEvent(other, first, 0), 0);
  EXPECT_EQ(evqSendEvent(cad, second, 0), 0);
}

// When the caller sets a property under a name the client would add itself, the caller's value
// stays, in the caller's position, and the client adds just the other three. A second
// qbtWorkflowID would make the list five long.
TEST_F(EVQ, EventsOfAnAttributeNamedWorkflowKeepTheirOwnId) {
  ASSERT_EQ(evqInit(nullptr, 0, nullptr, nullptr), 0);
  const char* ev = event();
  ASSERT_EQ(evqSetEventProperty(ev, "qbtWorkflowID", "{mine}"), 0);
  ASSERT_EQ(evqSendEvent(descriptor(), ev, 0), 0);
  EXPECT_EQ(Values(service->received()[0], "//eventParam/@name"),
            (std::vector<std::string>{"qbtWorkflowID", "TimeStamp", "event.guid", "event.dts_end"}));
  EXPECT_EQ(Values(service->received()[0], "//eventParam")[0], "{mine}");
}

}  // namespace
