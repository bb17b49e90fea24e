/*
 * Drives the simulator through real HTTP requests and compares what a client gets back with what
 * was asked for. Most tests start a server inside the test process, send requests through `fetch`
 * and check the returned `Answer`. One runs the simulator as a child process and steers it through
 * its `/_sim` paths, one sends the same kind of requests to nginx, and one parses NTLM messages
 * with no server at all. A server must have started before its base URL is used, and fault, queue
 * and request-log checks depend on the order of the fetches before them.
 */
#include "testing/services-sim/ServicesSimulator.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/http/HttpStream.h"
#include "testing/services-sim/Ntlm.h"
#include "testing/ChildProcess.h"
#include "testing/net/TestServers.h"

namespace h = lumora::platform::http;
namespace sim = lumora::standins::sim;
using lumora::testing::TempDir;

namespace {

// A status of 0 means that no response header arrived, for instance because the stream did not
// open.
struct Answer {
  long status = 0;
  h::ResponseHeader header;
  std::string body;
  h::StreamError error;
};

// Polls the stream until it ends, fails or has used 10000 turns, each waiting for an event with a
// limit of 1000. The header is read after the body, so error answers such as 404 come back with
// both.
Answer fetch(const std::string& url, h::HeaderFields headers = {}, const std::string& method = "GET",
             const std::string& body = "") {
  h::Request r;
  r.url = url;
  r.method = method;
  r.headers = std::move(headers);
  r.body = body;
  h::HttpStream s;
  Answer a;
  if (!s.open(r)) return a;
  char buf[8192];
  for (int i = 0; i < 10000; ++i) {
    s.waitForEvent(1000);
    long n = s.read(buf, sizeof buf);
    if (n > 0) a.body.append(buf, static_cast<size_t>(n));
    // Zero bytes alone only mean that nothing is ready yet; they end the loop only once the stream
    // reports its end. A negative count ends it at once.
    if (n < 0 || (n == 0 && s.status() == h::HttpStream::kAtEnd)) break;
  }
  a.error = s.error();
  if (auto hd = s.responseHeader()) {
    a.header = *hd;
    a.status = hd->status;
  }
  return a;
}

sim::ServicesSimulator::Options options(const std::string& fixtures) {
  sim::ServicesSimulator::Options o;
  o.fixturesDir = fixtures;
  return o;
}

// The pattern repeats only after 251 bytes, a prime, and the bytes within one period all differ
// (0, 31, 62 and so on). A range served from a slightly wrong offset therefore fails the body
// comparison.
std::string content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 % 251);
  return s;
}

}  // namespace

TEST(ServicesSimulator, ServesFixturesWithRangesLikeAWebServer) {
  TempDir fixtures;
  const std::string data = content(5000);
  std::ofstream(fixtures.file("f.bin"), std::ios::binary) << data;
  sim::ServicesSimulator server(options(fixtures.path()));
  ASSERT_TRUE(server.start()) << server.lastError();
  const std::string url = server.baseURL() + "/f.bin";
  // Sizes follow from the 5000-byte file: a suffix of 10 starts at 4990, an end of 99999 is cut to
  // 4999, and a start of 5000 is one past the last byte, so it gets 416 with the size alone.
  struct Case {
    std::string range;
    long status;
    std::string body;
    std::string contentRange;
  } cases[] = {
      {"", 200, data, ""},
      {"bytes=4998-4999", 206, data.substr(4998), "bytes 4998-4999/5000"},
      {"bytes=100-", 206, data.substr(100), "bytes 100-4999/5000"},
      {"bytes=-10", 206, data.substr(4990), "bytes 4990-4999/5000"},
      {"bytes=0-99999", 206, data, "bytes 0-4999/5000"},
      {"bytes=5000-", 416, "", "bytes */5000"},
  };
  for (const Case& k : cases) {
    h::HeaderFields hs;
    if (!k.range.empty()) hs.emplace_back("Range", k.range);
    Answer a = fetch(url, hs);
    EXPECT_EQ(a.status, k.status) << k.range;
    EXPECT_TRUE(a.body == k.body) << k.range;
    EXPECT_EQ(a.header.field("Content-Range").value_or(""), k.contentRange) << k.range;
    // A missing ETag becomes "?", which fails the check for an opening quote. The 416 answer is
    // exempt.
    if (k.status != 416) {
      EXPECT_EQ(a.header.field("ETag").value_or("?").front(), '"');
    }
  }
  Answer head = fetch(url, {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header.field("Content-Length"), "5000");
  EXPECT_TRUE(head.body.empty());
  // The escapes spell "..". Since f.bin does exist in the fixtures folder, a server that merely
  // dropped the dots would answer 200 here.
  EXPECT_EQ(fetch(server.baseURL() + "/%2e%2e/f.bin").status, 404);
  EXPECT_EQ(fetch(server.baseURL() + "/missing").status, 404);
}

TEST(ServicesSimulator, MisbehavesOnRequestAndRecordsWhatItGot) {
  TempDir fixtures;
  const std::string data = content(20000);
  std::ofstream(fixtures.file("f.bin"), std::ios::binary) << data;
  sim::ServicesSimulator server(options(fixtures.path()));
  ASSERT_TRUE(server.start());
  sim::Fault busy;
  busy.path = "/f.bin";
  busy.status = 503;
  busy.headers = {{"Retry-After", "30"}};
  busy.times = 1;
  server.addFault(busy);
  Answer a = fetch(server.baseURL() + "/f.bin");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.header.field("Retry-After"), "30");
  EXPECT_EQ(fetch(server.baseURL() + "/f.bin").status, 200);  // spent after one answer

  // The pattern also matches /f.bin, and with ranges ignored a request for two bytes gets status
  // 200 and all 20000.
  sim::Fault noRange;
  noRange.path = "/f*";
  noRange.ignoreRange = true;
  server.addFault(noRange);
  a = fetch(server.baseURL() + "/f.bin", {{"Range", "bytes=0-1"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.size(), data.size());

  // Removes the range fault, so that the timing below depends on the slow fault alone.
  server.clearFaults();
  sim::Fault slow;
  slow.path = "/f.bin";
  // 20000 bytes at 40000 a second take about 500 ms; the check asks for at least 400 to leave some
  // slack.
  slow.bytesPerSecond = 40000;
  server.addFault(slow);
  auto start = std::chrono::steady_clock::now();
  a = fetch(server.baseURL() + "/f.bin");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(a.body == data);
  EXPECT_GE(took, std::chrono::milliseconds(400));

  server.addRoute("POST", "/events", [](const sim::RecordedRequest& r, sim::Response& out) {
    out.body = "got " + std::to_string(r.body.size());
    return true;
  });
  // Forgets the fetches made so far, so that exactly one recorded request is left to check.
  server.clearRequests();
  a = fetch(server.baseURL() + "/events?x=1", {{"X-Test", "yes"}}, "POST", "<e/>");
  EXPECT_EQ(a.body, "got 4");
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].path, "/events");
  EXPECT_EQ(recorded[0].query, "x=1");
  // The header was sent as "X-Test", so this also checks that the lookup ignores case.
  EXPECT_EQ(recorded[0].header("x-test"), "yes");
  EXPECT_EQ(recorded[0].body, "<e/>");
}

TEST(ServicesSimulator, RunsAsAProgramWithFaultsAndRemoteControl) {
  TempDir fixtures;
  std::ofstream(fixtures.file("a.txt")) << "abc";
  lumora::testing::SimulatorProcess::Options o;
  o.fixturesDir = fixtures.path();
  // This fault is passed at launch, while the one for /a.txt is posted to the running process;
  // both ways must work.
  o.faults = {R"({"path":"/gone","status":410,"headers":{"X-Why":"test"}})"};
  lumora::testing::SimulatorProcess server(o);
  EXPECT_EQ(fetch(server.baseURL() + "/a.txt").body, "abc");
  Answer gone = fetch(server.baseURL() + "/gone");
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.header.field("X-Why"), "test");
  EXPECT_EQ(fetch(server.baseURL() + "/_sim/faults", {}, "POST",
                  R"({"path":"/a.txt","redirectTo":"/elsewhere","times":1})")
                .status,
            200);
  // The posted fault names no status, so a redirect defaults to 302.
  Answer moved = fetch(server.baseURL() + "/a.txt");
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.header.field("Location"), "/elsewhere");
  Answer list = fetch(server.baseURL() + "/_sim/requests");
  EXPECT_NE(list.body.find("\"/gone\""), std::string::npos);
  EXPECT_EQ(fetch(server.baseURL() + "/_sim/faults", {}, "POST", "not json").status, 400);
}

TEST(ServicesSimulator, NtlmMessages) {
  const std::string challenge = sim::ntlm::makeChallenge("12345678");
  EXPECT_EQ(sim::ntlm::messageType(challenge), 2);
  EXPECT_EQ(sim::ntlm::messageType("garbage"), 0);
  // An authenticate message with OEM names: domain "DOM", user "al".
  std::string m("NTLMSSP\0", 8);
  // The explicit length keeps the zero bytes, which would otherwise end the literal. The type is a
  // little-endian 3.
  m += std::string("\x03\0\0\0", 4);
  // Pads the fixed part to 64 bytes, where the names begin. The flags stay zero, so Unicode is not
  // set and the names are single bytes.
  m.resize(64, '\0');
  // Fills a length, maximum length and offset descriptor. Only the low byte of each field is
  // written, so values must stay below 256; the zero padding supplies the rest.
  auto put = [&](size_t at, uint16_t len, uint32_t off) {
    m[at] = static_cast<char>(len);
    m[at + 2] = static_cast<char>(len);
    m[at + 4] = static_cast<char>(off);
  };
  // The domain takes bytes 64 to 66, so the user name starts at 67.
  put(28, 3, 64);
  put(36, 2, 67);
  m += "DOMal";
  std::string domain, user;
  EXPECT_TRUE(sim::ntlm::readAuthenticate(m, domain, user));
  EXPECT_EQ(domain, "DOM");
  EXPECT_EQ(user, "al");
  // 67 + 200 is 267, but the message has only 69 bytes.
  put(36, 200, 67);  // runs past the end
  EXPECT_FALSE(sim::ntlm::readAuthenticate(m, domain, user));
}

TEST(NginxServer, ServesRangesETagsAndHead) {
  TempDir docs;
  const std::string data = content(100000);
  std::ofstream(docs.file("big.bin"), std::ios::binary) << data;
  lumora::testing::NginxServer::Options no;
  no.docRoot = docs.path();
  lumora::testing::NginxServer server(no);
  Answer head = fetch(server.baseURL() + "/big.bin", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header.field("Content-Length"), "100000");
  EXPECT_TRUE(head.header.field("ETag"));
  Answer tail = fetch(server.baseURL() + "/big.bin", {{"Range", "bytes=99998-99999"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.header.field("Content-Length"), "2");
  EXPECT_TRUE(tail.body == data.substr(99998));
}

#include "testing/services-sim/Ingest.h"

namespace {

TEST(IngestServiceRoute, AnswersBothPathsWithRequestIdsRetryAfterAndKeyChecks) {
  TempDir dir;
  sim::ServicesSimulator server(options(""));
  ASSERT_TRUE(server.start()) << server.lastError();
  sim::IngestService ingest(server);
  // The single queued status is used up by the first case; the second falls back to 200 and
  // carries no Retry-After, although the value is still set.
  ingest.queueStatuses({503});
  ingest.setRetryAfter("45");
  struct Case {
    const char* path;
    const char* key;
    long status;
    const char* requestId;
    const char* retryAfter;
  } cases[] = {
      {"/ingest", "k1", 503, "sim-1", "45"},
      {"/ingest/", "k1", 200, "sim-2", ""},
      {"/ingestion", "k1", 405, "", ""},  // not the route: a POST of a fixture
  };
  for (const auto& c : cases) {
    Answer a = fetch(server.baseURL() + c.path, {{"x-api-key", c.key}}, "POST", "{}");
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.header.field("x-request-id").value_or(""), c.requestId) << c.path;
    EXPECT_EQ(a.header.field("retry-after").value_or(""), c.retryAfter) << c.path;
  }
  ingest.acceptApiKeys({"k2"});
  EXPECT_EQ(fetch(server.baseURL() + "/ingest", {{"x-api-key", "k1"}}, "POST", "{}").status, 403);
  EXPECT_EQ(fetch(server.baseURL() + "/ingest", {{"x-api-key", "k2"}}, "POST", "{}").status, 200);
  // Two posts from the table and the two above, the refused one included; /ingestion never reached
  // the service.
  EXPECT_EQ(ingest.received().size(), 4u);
}

}  // namespace

#include "testing/services-sim/Identity.h"

namespace {

TEST(IdentityServicesRoute, ChecksTheTokenHeaderAndAnswersQueuedThenFixture) {
  sim::ServicesSimulator server(options(""));
  ASSERT_TRUE(server.start()) << server.lastError();
  sim::IdentityServices identity(server, "/ims");
  identity.acceptToken("tok");
  identity.setTrackingFlag(R"({"tracking_flag":"Opt-out"})");
  // Waits for the first profile request with a valid token: the 401 before it in the table must
  // not use it up.
  identity.queue(sim::IdentityServices::kProfile, {503, "not json", "120"});
  const std::string profile = server.baseURL() + "/ims/orn/profile";
  const std::string flag = server.baseURL() + "/ims/fetch_user_tracking_flag";
  // The order of the rows matters. A token without "Bearer" is refused, the next row takes the
  // queued 503, and the last profile row gets the fixture. The flag path reads its own header and
  // answers 400, not 401, when it is absent.
  struct Case {
    std::string url;
    h::HeaderFields headers;
    long status;
    const char* retryAfter;
    const char* body;  // start of the body
  } cases[] = {
      {profile, {{"Authorization", "tok"}}, 401, "", "{"},
      {profile, {{"Authorization", "Bearer tok"}}, 503, "120", "not json"},
      {profile, {{"Authorization", "Bearer other"}}, 401, "", "{"},
      {profile, {{"Authorization", "Bearer tok"}}, 200, "", "{\"account_type\":\"type1\""},
      {flag, {}, 400, "", "{"},
      {flag, {{"Access-Token", "tok"}}, 200, "", "{\"tracking_flag\":\"Opt-out\"}"},
  };
  for (const auto& c : cases) {
    Answer a = fetch(c.url, c.headers);
    EXPECT_EQ(a.status, c.status) << c.url;
    EXPECT_EQ(a.header.field("retry-after").value_or(""), c.retryAfter) << c.url;
    // Finding the text at position 0 makes this a prefix check.
    EXPECT_EQ(a.body.rfind(c.body, 0), 0u) << a.body;
  }
  // Refused requests are recorded too, in order of arrival, so index 1 is the one that got the
  // 503.
  const auto got = identity.received(sim::IdentityServices::kProfile);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(identity.received(sim::IdentityServices::kTrackingFlag).size(), 2u);
}

}  // namespace
