/*
 * Checks the HTTP client against real sockets: a simulated server in the sandbox records what
 * arrives and answers with planned faults, and a recording logger keeps the log lines. Most cases
 * build a request for that server, send it, then compare the result number, the answer body, the
 * recorded request and the log. Cases that need other peers start their own: a flooding server in
 * a forked child, a real proxy or a TLS server for each certificate. The asynchronous tests pass a
 * shared record to the callback and wait for its done flag before they read it.
 */
#include "utility-services/http/HTTPConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/http/LocalPort.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/BodyServer.h"
#include "testing/ChildProcess.h"
#include "testing/ForkedChild.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "testing/net/TestCertificates.h"
#include "testing/net/TestServers.h"
#include "testing/ZipWriter.h"
#include "utility/LogHooks.h"

using KIVAUtils::HTTPConnector;
using KIVAUtils::HTTPRequest;
using lumora::testing::ZipWriter;
namespace sim = lumora::standins::sim;
using Headers = std::map<std::string, std::string>;

namespace {

// Gives each test a fresh sandbox, server and log. Members are destroyed in reverse order, so the
// server goes first and the sandbox last; TearDown has by then taken the logger out of the
// library's hooks, which would otherwise keep a pointer to a dead object.
class Connector : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::ServicesSimulator::Options o;
    o.fixturesDir = fixtures.path();
    // Five bytes with no newline; the tests compare the body with "hello" and its Content-Length
    // with "5".
    std::ofstream(fixtures.file("hello.txt")) << "hello";
    server = std::make_unique<sim::ServicesSimulator>(o);
    ASSERT_TRUE(server->start()) << server->lastError();
    KIVAUtils::SetLogger(nullptr, &logger);
  }
  void TearDown() override { KIVAUtils::SetLogger(nullptr, nullptr); }

  // The base URL already carries the server's port, so r.port stays 0 and no second port is
  // appended.
  HTTPRequest get(const std::string& path) {
    HTTPRequest r;
    r.url = server->baseURL();
    r.path = path;
    r.method = "GET";
    r.timeout = 10;
    return r;
  }
  // Sets the path alone; the caller fills in the status, delay, body or proxy demands before
  // handing the fault to the server.
  sim::Fault fault(const std::string& path) {
    sim::Fault f;
    f.path = path;
    return f;
  }
  void useProxy(int port) { ASSERT_TRUE(box.useHttpProxy(port)); }

  lumora::testing::Sandbox box;
  lumora::testing::TempDir fixtures{"lumora-fixtures"};
  lumora::testing::RecordingLogger logger;
  std::unique_ptr<sim::ServicesSimulator> server;
};

}  // namespace

// One field is emptied at a time, so each check is proved by itself. The log and the server's
// empty request list show that the refusal comes before anything is sent.
TEST_F(Connector, EmptyUrlOrMethodIsRefusedWithoutARequestLine) {
  HTTPConnector c;
  Headers h;
  std::string body;
  HTTPRequest r = get("/hello.txt");
  r.method.clear();
  EXPECT_EQ(c.sendHTTPRequest(r, h, body), 4);
  r = get("/hello.txt");
  r.url.clear();
  EXPECT_EQ(c.sendHTTPRequest(r, h, body), 4);
  EXPECT_TRUE(logger.contains("Invalid arguments to SendHTTPRequest"));
  EXPECT_FALSE(logger.contains("Sending HTTP request message"));
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Connector, SendsDefaultHeadersAndTheCallersReplacements) {
  HTTPConnector c;
  Headers h;
  std::string body;
  HTTPRequest r = get("/hello.txt");
  r.headers["user-agent"] = "Probe/1";  // differs only in case: replaces the default
  r.headers["X-Empty"] = "";            // never sent
  r.compression = true;
  EXPECT_EQ(c.sendHTTPRequest(r, h, body), 0);
  EXPECT_EQ(body, "hello");
  EXPECT_EQ(c.getHTTPResponseCode(), 200);
  // at(0) throws when nothing was recorded, so a request that never arrived fails the test here
  // instead of reading past the end.
  auto req = server->requests().at(0);
  EXPECT_EQ(req.header("User-Agent"), "Probe/1");
  EXPECT_EQ(req.header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(req.header("Connection"), "close");
  EXPECT_EQ(req.header("Accept-Encoding"), "compress, gzip");
  EXPECT_EQ(req.header("X-Empty"), "");
  // Looking up one header would not reveal a second one. The count ignores case, so it would reach
  // 2 if the default agent went out beside "user-agent".
  int agents = 0;
  for (const auto& [k, v] : req.headers) agents += strcasecmp(k.c_str(), "user-agent") == 0;
  EXPECT_EQ(agents, 1);
  EXPECT_EQ(h["Content-Length"], "5");
}

TEST_F(Connector, SendsABodyOnlyWithPutAndPost) {
  // Its length is the "1234" expected as Content-Length; with GET the same payload is set but
  // neither it nor a length may arrive.
  const std::string payload(1234, 'x');
  for (const char* method : {"POST", "PUT", "GET"}) {
    // Emptied for each method, so that at(0) below is this round's request and not the first
    // one's.
    server->clearRequests();
    server->addRoute(method, "/echo", [](const sim::RecordedRequest&, sim::Response& out) {
      out.body = "ok";
      return true;
    });
    HTTPConnector c;
    Headers h;
    std::string body;
    HTTPRequest r = get("/echo");
    r.method = method;
    r.body = payload;
    EXPECT_EQ(c.sendHTTPRequest(r, h, body), 0) << method;
    auto req = server->requests().at(0);
    const bool sends = std::string(method) != "GET";
    EXPECT_EQ(req.body, sends ? payload : "") << method;
    EXPECT_EQ(req.header("Content-Length"), sends ? "1234" : "") << method;
  }
}

// The web installer's form of a request: empty headers go out empty, and
// a GET carries its body.
TEST_F(Connector, EmptyHeadersAndAGetsBodyGoOutWhenTheRequestAsks) {
  server->addRoute("GET", "/echo", [](const sim::RecordedRequest&, sim::Response& out) {
    out.body = "ok";
    return true;
  });
  HTTPConnector c;
  Headers h;
  std::string body;
  HTTPRequest r = get("/echo");
  r.headers["Authorization"] = "";
  r.headers["X-Kept"] = "v";
  r.body = "test";
  r.sendEmptyHeaders = true;
  r.bodyWithAnyMethod = true;
  ASSERT_EQ(c.sendHTTPRequest(r, h, body), 0);
  auto req = server->requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.body, "test");
  EXPECT_EQ(req.header("Content-Length"), "4");
  EXPECT_EQ(req.header("X-Kept"), "v");
  // An absent header also reads as "" (the GET without a body above relies on that), so a lookup
  // could not tell an empty header from one left out. The loop finds the header itself and checks
  // that it went out once.
  int authorizations = 0;
  for (const auto& [k, v] : req.headers)
    if (strcasecmp(k.c_str(), "Authorization") == 0) {
      ++authorizations;
      EXPECT_EQ(v, "");
    }
  EXPECT_EQ(authorizations, 1);
}

// Pins both edges of the error range: 399 is still a success, 400 and 599 come back as themselves.
// A 302 counts as success too, and its status stays readable through getHTTPResponseCode.
TEST_F(Connector, StatusesAndTransportFailuresAsResults) {
  struct Case {
    int status;
    int expected;
  } cases[] = {{200, 0}, {204, 0}, {302, 0}, {304, 0}, {399, 0}, {400, 400},
               {401, 401}, {404, 404}, {500, 500}, {503, 503}, {599, 599}};
  for (const Case& k : cases) {
    // Without this the fault of an earlier case would still be there for the same path.
    server->clearFaults();
    sim::Fault f = fault("/s");
    f.status = k.status;
    server->addFault(f);
    HTTPConnector c;
    Headers h;
    // A marker value: it would be lost if the connector cleared the caller's body before knowing
    // that one arrives.
    std::string body = "untouched";
    EXPECT_EQ(c.sendHTTPRequest(get("/s"), h, body), k.expected) << k.status;
    EXPECT_EQ(c.getHTTPResponseCode(), k.status);
    EXPECT_EQ(body, "untouched");  // no body arrived
  }
  // Nobody listens: connection refused in the POSIX domain.
  HTTPConnector c;
  Headers h;
  std::string body;
  HTTPRequest r = get("/hello.txt");
  r.url = "http://127.0.0.1:" + std::to_string(lumora::testing::freeLoopbackPort());
  EXPECT_EQ(c.sendHTTPRequest(r, h, body), 65);
  // The result 65 covers several causes, so the logged domain and code pin which error it was; 61
  // is the Mac's number for a refused connection.
  EXPECT_TRUE(logger.contains("Stream error: 1, 61"));
}

TEST_F(Connector, AnUpperCaseSchemeIsTheSameScheme) {
  HTTPConnector c;
  Headers h;
  std::string body;
  HTTPRequest r = get("/hello.txt");
  r.url = "HTTP://127.0.0.1";
  r.port = server->port();
  EXPECT_EQ(c.sendHTTPRequest(r, h, body), 0);
  EXPECT_EQ(body, "hello");
}

// The answer is held back for 4 s, which sets the other times. A limit of 1 s must run out and
// give 2, while the cancelled request allows 8 s, so its 5 can't come from a time-out.
TEST_F(Connector, TimeOutLeavesTheStreamOpenAndACancelEndsOnlyItsOwnExchange) {
  sim::Fault slow = fault("/slow");
  slow.delayMs = 4000;
  server->addFault(slow);
  {
    HTTPConnector c;
    Headers h;
    std::string body;
    HTTPRequest r = get("/slow");
    r.timeout = 1;
    EXPECT_EQ(c.sendHTTPRequest(r, h, body), 2);
  }
  HTTPConnector cancelled, other;
  // -1 is no result of the connector, so a thread that never stored its answer would fail the
  // checks at the end.
  int cancelledResult = -1, otherResult = -1;
  std::thread t1([&] {
    Headers h;
    std::string body;
    HTTPRequest r = get("/slow");
    r.timeout = 8;
    cancelledResult = cancelled.sendHTTPRequest(r, h, body);
  });
  std::thread t2([&] {
    Headers h;
    std::string body;
    HTTPRequest r = get("/slow");
    r.timeout = 1;
    otherResult = other.sendHTTPRequest(r, h, body);
  });
  bool sent = false;
  // Tries for at least 2 s, in steps of 10 ms, since the name may still be empty or the port not
  // yet open when the thread has just started. The name is read again in each round because every
  // exchange gets a new one. Once a message is delivered the loop stops, so a single cancel is
  // sent.
  for (int i = 0; i < 200 && !sent; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string guid = cancelled.getCancelPortGUID();
    if (!guid.empty()) sent = lumora::platform::http::sendLocalPortMessage("Cancel Port" + guid, 1);
  }
  // Both threads write to locals of this test through references, so they must end before the
  // results are read.
  t1.join();
  t2.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(cancelledResult, 5);
  EXPECT_EQ(otherResult, 2);  // not turned into 5 by the other exchange's cancel
}

// The spelling decides: "gzip" and "x-gzip" are inflated, while "GZIP" passes as a success with
// the packed bytes as they came. When inflating fails, the result is 5 and the caller still gets
// the raw bytes, here the first 12.
TEST_F(Connector, InflatesGzipBodiesByTheEncodingsSpelling) {
  const std::string text = "<events>compressed answer</events>";
  const std::string packed = ZipWriter::gzip(text);
  struct Case {
    const char* encoding;
    std::string payload;
    int result;
    std::string body;
  } cases[] = {
      {"gzip", packed, 0, text},
      {"x-gzip", packed, 0, text},
      {"GZIP", packed, 0, packed},                              // not inflated
      {"gzip", packed.substr(0, 12), 5, packed.substr(0, 12)},  // cut short: a failure
  };
  for (const Case& k : cases) {
    server->clearFaults();
    sim::Fault f = fault("/z");
    f.status = 200;
    f.body = k.payload;
    f.headers = {{"Content-Encoding", k.encoding}};
    server->addFault(f);
    HTTPConnector c;
    Headers h;
    std::string body;
    EXPECT_EQ(c.sendHTTPRequest(get("/z"), h, body), k.result) << k.encoding;
    EXPECT_EQ(body, k.body) << k.encoding;
  }
}

// Answers past the body limit end as failures, and the process that reads
// them stays far below their size: a gibibyte sent as it is made, with and
// without a length, and a gzip bomb that inflates to a gibibyte. The reader
// is a forked child measured on its own; it is forked while this process runs
// no other thread (the server runs in a child of its own), since a child
// forked beside running threads inherits their ghosts.
TEST(BoundedConnector, AnswersPastTheLimitFailInBoundedMemory) {
  using lumora::testing::BodyServer;
  using lumora::testing::ForkedChild;
  lumora::testing::Sandbox box;
  constexpr uint64_t kGiB = 1ull << 30;
  const std::string bomb = lumora::testing::gzipOfZeros(kGiB);
  // The packed bomb must fit well under the 16 MiB limit. Otherwise the raw answer would already
  // be cut off as a stream error, 65, and the limit on the inflated size would go untested.
  ASSERT_LT(bomb.size(), 4u << 20);
  struct Case {
    const char* name;
    BodyServer::Options answer;
    int result;
  };
  BodyServer::Options announced, unannounced, bombed;
  announced.fillBytes = kGiB;
  unannounced.fillBytes = kGiB;
  unannounced.announceLength = false;
  bombed.headers = "Content-Encoding: gzip\r\n";
  bombed.prefix = bomb;
  const Case cases[] = {
      {"a gibibyte with its length", announced, 65},
      {"a gibibyte ended by the close", unannounced, 65},
      {"a gzip bomb", bombed, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Tells its port as digits and a full stop; ends once told, with 0 when
    // it sent less than a gibibyte of body.
    ForkedChild flood([&](ForkedChild& self) {
      BodyServer server(k.answer);
      // The children exchange single characters, so port 8080 travels as "8", "0", "8", "0" and
      // the full stop tells the reader where the number ends.
      for (char digit : std::to_string(server.port())) self.tell(digit);
      self.tell('.');
      // Holds the server open until the parent has finished with the reader; returning earlier
      // would destroy it in the middle of the answer.
      self.hear();
      return server.bytesSent() < kGiB ? 0 : 1;
    });
    std::string port;
    for (char c = flood.expect(); c != '.'; c = flood.expect()) {
      ASSERT_NE(c, '\0') << "the server did not start";
      port += c;
    }
    // The child's return value carries either a verdict or a measurement: 250 for a wrong result,
    // 251 for a body that is too long, and otherwise the memory growth in MiB. Growth is clamped
    // to 249 so that it can't be mistaken for a verdict, and an exit status holds no more than
    // 255.
    ForkedChild child([&](ForkedChild&) {
      const long before = lumora::testing::processStatusKiB("VmRSS:");
      HTTPConnector c;
      Headers h;
      std::string body;
      HTTPRequest r;
      r.url = "http://127.0.0.1:" + port;
      r.path = "/big";
      r.method = "GET";
      r.timeout = 120;
      const int result = c.sendHTTPRequest(r, h, body);
      if (result != k.result) return 250;
      if (body.size() > HTTPRequest::kDefaultMaxResponseBytes) return 251;
      // Compares the peak with the start, because buffers may be freed again by the time the call
      // returns. Both figures are in KiB: a peak 51200 above the start counts as 50 MiB.
      const long grown = (lumora::testing::processStatusKiB("VmHWM:") - before) / 1024;
      return static_cast<int>(std::clamp<long>(grown, 0, 249));
    });
    const int grownMiB = child.join();
    // Any character will do, since the server child doesn't look at it. It is sent before the
    // checks below, because a failed ASSERT leaves the test and the server would go on waiting.
    flood.send('x');
    const int floodResult = flood.join();
    ASSERT_NE(grownMiB, 250) << "another result than " << k.result;
    ASSERT_NE(grownMiB, 251) << "a body past the limit";
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow memory grows with every byte the reader's
    // buffers touch: the peak says nothing there of what the reader holds.
    EXPECT_LT(grownMiB, 160);  // the limit and a few copies, never the gibibyte
#endif
    // Only the filled answers have a gibibyte to send, so only there does the count of bytes sent
    // show that the reader hung up early.
    if (k.answer.fillBytes) {
      EXPECT_EQ(floodResult, 0) << "the reader stopped early";
    }
  }
}

// An answer of exactly the limit, plain or inflated, is whole.
TEST_F(Connector, AnAnswerOfTheLimitIsKept) {
  using lumora::testing::BodyServer;
  // Both answers come to 4096 bytes, one as sent and one after inflation. A limit of 4096 must
  // keep them whole and 4095, one byte less, must refuse them.
  BodyServer::Options plain, packed;
  plain.fillBytes = 4096;
  packed.headers = "Content-Encoding: gzip\r\n";
  packed.prefix = lumora::testing::gzipOfZeros(4096);
  for (const auto& answer : {plain, packed}) {
    BodyServer server(answer);
    for (size_t limit : {size_t{4096}, size_t{4095}}) {
      HTTPConnector c;
      Headers h;
      std::string body;
      HTTPRequest r = get("/exact");
      r.url = server.baseURL();
      r.maxResponseBytes = limit;
      const int result = c.sendHTTPRequest(r, h, body);
      if (limit == 4096) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(body.size(), 4096u);
      } else {
        // The number depends on which limit was met: 65 for the plain answer, 5 for the packed
        // one. The two log lines checked after the loops show that both ways were taken.
        EXPECT_NE(result, 0);
      }
    }
  }
  EXPECT_TRUE(logger.contains("Some error occured in unzip"));
  EXPECT_TRUE(logger.contains("Stream error: 1, 27"));
}

// "tok987" stands in the query and in the Authorization header, so one search covers both places.
// "access_token" must be missing too, which shows that the whole query is cut and not just its
// value.
TEST_F(Connector, LogsHeadersWithSecretsMaskedAndAddressesWithoutQuery) {
  sim::Fault f = fault("/secret");
  f.status = 200;
  f.body = "x";
  f.headers = {{"Set-Cookie", "session=abc123"}, {"X-Plain", "visible"}};
  server->addFault(f);
  HTTPConnector c;
  c.setLogger(&logger);
  Headers h;
  std::string body;
  HTTPRequest r = get("/secret?access_token=tok987");
  r.headers = {{"Authorization", "Bearer tok987"}, {"Cookie", "a=b"}, {"X-Api-Key", "key555"},
               {"X-Refresh-Token", "r555"}, {"X-Client-Secret", "s555"}, {"Accept", "text/xml"}};
  EXPECT_EQ(c.sendHTTPRequest(r, h, body), 0);
  // Each record ends with a newline here, so finding "/secret" followed by one proves that nothing
  // was logged after the path.
  std::string all;
  for (const auto& rec : logger.records()) all += rec.message + "\n";
  for (const char* secret : {"tok987", "a=b", "key555", "r555", "s555", "abc123", "access_token"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  EXPECT_NE(all.find("Authorization : ********"), std::string::npos);
  EXPECT_NE(all.find("Accept : text/xml"), std::string::npos);
  EXPECT_NE(all.find("X-Plain : visible"), std::string::npos);
  EXPECT_NE(all.find("URL: " + server->baseURL() + "/secret\n"), std::string::npos) << all;
  // The connector's own logger, not the hooks, got the lines.
  EXPECT_EQ(server->requests().at(0).header("Authorization"), "Bearer tok987");
}

// The simulated server plays the proxy as well. Right Basic credentials take two sends: the first
// is challenged, the second carries them. Wrong ones take a third before the connector gives up
// with 191. The doubled backslash is C++ escaping; the user name is CORP\bob.
TEST_F(Connector, ProxyAuthenticationSendCounts) {
  useProxy(server->port());
  struct Case {
    const char* name;
    const char* scheme;
    std::string user, password;
    int result;
    size_t sends;
  } cases[] = {
      {"no credentials", "Basic", "", "", 191, 2},
      {"right Basic", "Basic", "alice", "pw", 0, 2},
      {"wrong Basic", "Basic", "alice", "nope", 191, 3},
      {"NTLM with domain", "NTLM", "CORP\\bob", "pw", 0, 0},
      {"NTLM wrong domain", "NTLM", "OTHER\\bob", "pw", 191, 0},
  };
  for (const Case& k : cases) {
    server->clearFaults();
    server->clearRequests();
    sim::Fault f = fault("/hello.txt");
    f.proxyAuth = k.scheme;
    f.proxyUser = std::string(k.scheme) == "NTLM" ? "bob" : "alice";
    f.proxyPassword = "pw";
    f.proxyDomain = "CORP";
    server->addFault(f);
    HTTPConnector c;
    // Without a user name the call is left out, because the connector refuses an empty one.
    if (!k.user.empty()) {
      EXPECT_TRUE(c.setProxyCredentials(k.user, k.password));
    }
    Headers h;
    std::string body;
    EXPECT_EQ(c.sendHTTPRequest(get("/hello.txt"), h, body), k.result) << k.name;
    if (k.result == 0) {
      EXPECT_EQ(body, "hello") << k.name;
    }
    // Zero means that the count isn't checked, as in the NTLM cases, not that no request is
    // expected.
    if (k.sends) {
      EXPECT_EQ(server->requests().size(), k.sends) << k.name;
    }
  }
  EXPECT_TRUE(logger.contains("The proxy requires authentication."));
}

TEST_F(Connector, ProxyCredentialsNeedAUserName) {
  HTTPConnector c;
  EXPECT_FALSE(c.setProxyCredentials("", "pw"));
  EXPECT_TRUE(logger.contains("Empty userName while setting proxy credentials for HTTP request"));
}

TEST_F(Connector, BasicAuthenticationThroughARealProxy) {
  // Here the proxy is a separate program in front of the simulated server, so the request passes
  // through two peers. Each block makes its own connector, since stored credentials stay with the
  // connector.
  lumora::testing::TinyProxy proxy({"carol", "s3cret"});
  useProxy(proxy.port());
  {
    HTTPConnector c;
    ASSERT_TRUE(c.setProxyCredentials("carol", "s3cret"));
    Headers h;
    std::string body;
    EXPECT_EQ(c.sendHTTPRequest(get("/hello.txt"), h, body), 0) << proxy.log();
    EXPECT_EQ(body, "hello");
  }
  {
    HTTPConnector c;
    ASSERT_TRUE(c.setProxyCredentials("carol", "wrong"));
    Headers h;
    std::string body;
    // tinyproxy refuses wrong proxy credentials with 401: the server challenge
    // is answered once with empty credentials, and the 401 stands.
    EXPECT_EQ(c.sendHTTPRequest(get("/hello.txt"), h, body), 401);
  }
}

// The trusted certificate comes first and must give 0: it shows that the test root is accepted, so
// the other results are due to their certificates. An untrusted chain and a self-signed
// certificate share 97.
TEST_F(Connector, TLSFailuresAsTheirOwnResults) {
  lumora::testing::TempDir certDir("lumora-certs");
  lumora::testing::TestCertificates certs(certDir.path());
  certs.trustUnderSystemRoot();
  struct Case {
    std::string cert;
    int result;
  } cases[] = {{certs.serverCert(), 0},
               {certs.untrustedChainCert(), 97},
               {certs.selfSignedCert(), 97},
               {certs.unknownIssuerCert(), 98},
               {certs.expiredCert(), 99}};
  for (const Case& k : cases) {
    sim::ServicesSimulator::Options o;
    o.fixturesDir = fixtures.path();
    o.tls = true;
    o.certFile = k.cert;
    o.keyFile = certs.serverKey();
    sim::ServicesSimulator tls(o);
    ASSERT_TRUE(tls.start()) << tls.lastError();
    HTTPConnector c;
    Headers h;
    std::string body;
    HTTPRequest r = get("/hello.txt");
    // get() fills in the plain server's address, which has to be replaced by that of the TLS
    // server.
    r.url = tls.baseURL();
    EXPECT_EQ(c.sendHTTPRequest(r, h, body), k.result) << k.cert;
  }
}

// In the first case "b" is given before "a" but comes out after it, and "#frag" moves behind the
// pairs. "x=1" is continued with "&", while the bare "word" is followed by a second "?".
TEST(URLUtils, AddsQueryPairsBeforeTheFragment) {
  using M = std::multimap<std::string, std::string>;
  struct Case {
    std::string url;
    M params;
    std::string expected;
  } cases[] = {
      {"https://h/p#frag", {{"b", "2"}, {"a", "1"}}, "https://h/p?a=1&b=2#frag"},
      {"https://h/p?x=1", {{"a", "1"}}, "https://h/p?x=1&a=1"},
      {"https://h/p?word", {{"a", "1"}}, "https://h/p?word?a=1"},
      {"", {{"a", "1"}}, "?a=1"},
      {"https://h/p", {{"k", "1"}, {"k", "2"}}, "https://h/p?k=1&k=2"},
      {"https://h/p", {{"q", "a b"}}, "https://h/p?q=a b"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    EXPECT_EQ(KIVAUtils::URLUtils::addQueryParamsToUrl(k.url, k.params), k.expected);
    // The connector's static function must give the same text as the helper for each case.
    EXPECT_EQ(HTTPConnector::AddQueryParamsToUrl(k.url, k.params), k.expected);
  }
}

// ---- the asynchronous request and the URL helpers

namespace {

// What one callback saw.
struct Seen {
  // Guards the plain fields, which the request thread writes and the test reads. The done flag is
  // atomic and stands outside the lock, so a test can poll it cheaply.
  std::mutex mutex;
  std::atomic<bool> done{false};
  int32_t status = -1;
  std::string body;
  std::string contentLength;
  std::thread::id thread;
  void* userData = nullptr;
};

// Passed as the callback, with a Seen as the user data. The Seen must outlive the callback,
// because its address is all that the connector holds.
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
  // Set last: a test that sees it true finds the other fields already written.
  seen->done = true;
}

void slowDown(sim::ServicesSimulator& server, const std::string& path, int ms) {
  sim::Fault f;
  f.path = path;
  f.delayMs = ms;
  f.times = 1;
  server.addFault(f);
}

}  // namespace

TEST_F(Connector, CallbackRunsOnTheRequestThreadWithTheAnswer) {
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
  // The callback sets done while it is still running, and the connector becomes free a moment
  // later. A call in between is refused with 4, so the start is retried until it is accepted. A
  // missing page gives 404, which can't be confused with the first answer.
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    return connector.SendHTTPRequestAsync(get("/missing.txt"), &again, &record) == 0;
  }));
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return again.done.load(); }));
  std::lock_guard<std::mutex> lock(again.mutex);
  EXPECT_EQ(again.status, 404);
}

TEST_F(Connector, OneRequestAtATimeAndValidArgumentsOnly) {
  HTTPConnector connector;
  Seen seen;
  // Keeps the first request under way for 1.5 s, long enough for the second call to meet a busy
  // connector.
  slowDown(*server, "/hello.txt", 1500);
  ASSERT_EQ(connector.SendHTTPRequestAsync(get("/hello.txt"), &seen, &record), 0);
  Seen refused;
  EXPECT_EQ(connector.SendHTTPRequestAsync(get("/hello.txt"), &refused, &record), 4);
  EXPECT_TRUE(logger.contains("SendHTTPRequestAsync: Another async request already in progress "));
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return seen.done.load(); }));
  // A refused call reports through its return value alone; its callback must not run as well.
  EXPECT_FALSE(refused.done);

  // A connector without a request of its own, so that the 4 below comes from the argument check
  // and not from the busy check.
  HTTPConnector idle;
  HTTPRequest noUrl = get("/hello.txt");
  noUrl.url.clear();
  HTTPRequest noMethod = get("/hello.txt");
  noMethod.method.clear();
  EXPECT_EQ(idle.SendHTTPRequestAsync(noUrl, &refused, &record), 4);
  EXPECT_EQ(idle.SendHTTPRequestAsync(noMethod, &refused, &record), 4);
  EXPECT_TRUE(logger.contains("SendHTTPRequestAsync: Invalid arguments"));
  EXPECT_EQ(server->requests().size(), 1u);
}

// The record is declared before the connector and so outlives it. With the answer held back for
// 500 ms, the reset begins while the request is under way, and done is then checked without
// waiting: it is true only if the destructor waited.
TEST_F(Connector, DestroyingTheConnectorWaitsForItsCallback) {
  Seen seen;
  auto connector = std::make_unique<HTTPConnector>();
  slowDown(*server, "/hello.txt", 500);
  ASSERT_EQ(connector->SendHTTPRequestAsync(get("/hello.txt"), &seen, &record), 0);
  connector.reset();
  EXPECT_TRUE(seen.done);
  std::lock_guard<std::mutex> lock(seen.mutex);
  EXPECT_EQ(seen.body, "hello");
}

// "https" gives 443 even though the first URL names 8443, and a URL without a scheme gets 80. The
// path loses its leading "/".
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
  // The sandbox supplies the system version; of 14.2.1 only the major and minor numbers reach the
  // agent.
  options.osVersion = "14.2.1";
  lumora::testing::Sandbox box(options);
  EXPECT_EQ(HTTPConnector::getUserAgent("P"), "P/5.9.0.372/Mac-14.2");
}
