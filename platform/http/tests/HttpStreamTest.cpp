#include "platform/http/HttpStream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/http/CookieJar.h"

#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/net/TestCertificates.h"
#include "testing/net/TestServers.h"

namespace h = lumora::platform::http;
namespace sim = lumora::standins::sim;

namespace {

struct Served {
  lumora::testing::Sandbox box;
  lumora::testing::TempDir fixtures{"lumora-fixtures"};
  std::unique_ptr<sim::ServicesSimulator> server;
  std::string content;

  explicit Served(size_t size = 100000) {
    content.resize(size);
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7) % 26);
    std::ofstream(fixtures.file("file.bin"), std::ios::binary) << content;
    sim::ServicesSimulator::Options o;
    o.fixturesDir = fixtures.path();
    server = std::make_unique<sim::ServicesSimulator>(o);
    if (!server->start()) throw std::runtime_error(server->lastError());
  }
  std::string url(const std::string& path) const { return server->baseURL() + path; }
};

std::string readToEnd(h::HttpStream& s) {
  std::string out;
  char buf[4096];
  for (int i = 0; i < 100000; ++i) {
    s.waitForEvent(1000);
    long n = s.read(buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    if (n < 0 || (n == 0 && s.status() == h::HttpStream::kAtEnd)) break;
  }
  return out;
}

}  // namespace

TEST(HttpStream, ReadsAWholeAnswerThroughASmallBuffer) {
  Served s(1 << 20);
  h::Request r;
  r.url = s.url("/file.bin");
  r.bufferLimit = 16384;  // far smaller than the answer: the transfer pauses and resumes
  h::HttpStream stream;
  ASSERT_TRUE(stream.open(r));
  std::string body = readToEnd(stream);
  EXPECT_EQ(stream.status(), h::HttpStream::kAtEnd);
  EXPECT_EQ(body.size(), s.content.size());
  EXPECT_TRUE(body == s.content);
  auto header = stream.responseHeader();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->status, 200);
  EXPECT_EQ(header->field("content-length"), std::to_string(s.content.size()));
}

// The body's first bytes go straight to the reader's target; the rest, past
// its capacity, through the stream's own (small, so pausing) buffer. Reads
// in place only count them; reads elsewhere get them copied.
TEST(HttpStream, AReadTargetTakesTheFirstBytesInPlaceAndTheBufferTheRest) {
  Served s(1 << 20);
  struct Case {
    const char* name;
    size_t capacity;
    bool inPlace;
  };
  for (const Case& c : {Case{"whole answer in place", 1u << 20, true},
                        Case{"part in place, rest buffered", 300000, true},
                        Case{"read elsewhere", 300000, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<char> target(c.capacity, 0);
    h::Request r;
    r.url = s.url("/file.bin");
    r.bufferLimit = 16384;
    r.readTarget = target.data();
    r.readTargetCapacity = target.size();
    h::HttpStream stream;
    ASSERT_TRUE(stream.open(r));
    std::string body;
    std::vector<char> elsewhere(65536);
    size_t placed = 0;
    for (int i = 0; i < 100000; ++i) {
      stream.waitForEvent(1000);
      const bool intoTarget = c.inPlace && placed < target.size();
      char* into = intoTarget ? target.data() + placed : elsewhere.data();
      const size_t max = intoTarget ? std::min<size_t>(65536, target.size() - placed) : 65536;
      long n = stream.read(into, max);
      if (n > 0) {
        body.append(into, static_cast<size_t>(n));
        if (intoTarget) placed += static_cast<size_t>(n);
      }
      if (n < 0 || (n == 0 && stream.status() == h::HttpStream::kAtEnd)) break;
    }
    EXPECT_EQ(stream.status(), h::HttpStream::kAtEnd);
    ASSERT_EQ(body.size(), s.content.size());
    EXPECT_TRUE(body == s.content);
    if (c.inPlace) {
      EXPECT_EQ(placed, target.size());
      EXPECT_TRUE(std::equal(target.begin(), target.end(), s.content.begin()));
    }
  }
}

// A sink takes the body's first bytes on the transfer's thread, in order and
// without the reader's buffer: reads of them only count. What is past its
// capacity, and an answer it does not accept, is read as usual; a sink that
// fails, or throws (as its judge may), fails the exchange.
TEST(HttpStream, ASinkTakesTheBodyAndReadsOnlyCountIt) {
  Served s(1 << 20);
  enum Fail { kNone, kAnswersFalse, kSinkThrows, kJudgeThrows };
  struct Case {
    const char* name;
    size_t capacity;
    bool accept;
    Fail fail;
  };
  for (const Case& c : {Case{"whole answer", 1u << 20, true, kNone},
                        Case{"part sunk, rest buffered", 300001, true, kNone},
                        Case{"answer not accepted", 1u << 20, false, kNone},
                        Case{"sink fails", 1u << 20, true, kAnswersFalse},
                        Case{"sink throws", 1u << 20, true, kSinkThrows},
                        Case{"judge throws", 1u << 20, true, kJudgeThrows}}) {
    SCOPED_TRACE(c.name);
    std::string sunk;
    h::Request r;
    r.url = s.url("/file.bin");
    r.bufferLimit = 16384;
    r.sinkCapacity = c.capacity;
    r.sinkWakeBytes = 256u << 10;  // more than a piece: wake-ups come in runs
    r.sink = [&](const char* bytes, size_t count) {
      if (c.fail == kAnswersFalse && sunk.size() > 100000) return false;
      if (c.fail == kSinkThrows && sunk.size() > 100000) throw std::runtime_error("the disk is gone");
      sunk.append(bytes, count);
      return true;
    };
    r.sinkAccepts = [&](const h::ResponseHeader& header) {
      if (c.fail == kJudgeThrows) throw std::bad_alloc();
      return c.accept && header.status == 200;
    };
    h::HttpStream stream;
    ASSERT_TRUE(stream.open(r));
    size_t counted = 0;
    std::string read;
    char untouched[4096];
    for (int i = 0; i < 100000; ++i) {
      stream.waitForEvent(1000);
      std::fill(std::begin(untouched), std::end(untouched), '#');
      long n = stream.read(untouched, sizeof untouched);
      if (n > 0) {
        const auto got = static_cast<size_t>(n);
        if (c.accept && counted < std::min(c.capacity, s.content.size())) {
          counted += got;
          EXPECT_TRUE(std::all_of(untouched, untouched + got, [](char b) { return b == '#'; }));
        } else {
          read.append(untouched, got);
        }
      }
      if (n < 0 || (n == 0 && stream.status() == h::HttpStream::kAtEnd)) break;
    }
    if (c.fail != kNone) {
      EXPECT_EQ(stream.status(), h::HttpStream::kError);
      EXPECT_EQ(stream.error().domain, h::kStreamErrorDomainPOSIX);
      EXPECT_EQ(stream.error().code, 5);
      continue;
    }
    EXPECT_EQ(stream.status(), h::HttpStream::kAtEnd);
    EXPECT_EQ(stream.sinkTookTheAnswer(), c.accept);
    EXPECT_EQ(counted, sunk.size());
    EXPECT_TRUE(sunk + read == s.content);
    EXPECT_EQ(sunk.size(), c.accept ? std::min(c.capacity, s.content.size()) : 0u);
  }
}

// A cancel closes the stream from another thread, possibly while open()
// is still setting the transfer up, or before it began.
TEST(HttpStream, ACloseFromAnotherThreadDuringOrBeforeOpenEndsTheStream) {
  Served s(1 << 20);
  h::Request r;
  r.url = s.url("/file.bin");
  {
    h::HttpStream early;
    early.close();
    EXPECT_FALSE(early.open(r));
    EXPECT_EQ(early.status(), h::HttpStream::kClosed);
    EXPECT_EQ(early.error().code, 89);
  }
  for (int i = 0; i < 50; ++i) {
    h::HttpStream stream;
    std::thread cancel([&stream] { stream.close(); });
    stream.open(r);
    cancel.join();
    EXPECT_EQ(stream.status(), h::HttpStream::kClosed);
  }
}

TEST(HttpStream, ACutOffBodyIsADroppedConnectionAfterItsBytes) {
  Served s(200000);
  sim::Fault f;
  f.path = "/file.bin";
  f.cutAfterBytes = 50000;
  s.server->addFault(f);
  h::Request r;
  r.url = s.url("/file.bin");
  h::HttpStream stream;
  ASSERT_TRUE(stream.open(r));
  std::string body = readToEnd(stream);
  EXPECT_EQ(stream.status(), h::HttpStream::kError);
  EXPECT_EQ(stream.error(), (h::StreamError{h::kStreamErrorDomainHTTP, h::kHTTPErrorConnectionLost}));
  EXPECT_EQ(body.size(), 50000u);
  EXPECT_TRUE(body == s.content.substr(0, 50000));
}

// A server that goes away while the TLS handshake runs (closing or resetting
// the connection) has dropped the connection: a lost connection, which
// callers retry, never a TLS failure, which they do not.
TEST(HttpStream, AConnectionEndedDuringTheHandshakeIsLostNotATlsFailure) {
  lumora::testing::Sandbox box;
  using Cut = lumora::testing::HandshakeCutter::Cut;
  for (Cut how : {Cut::kClose, Cut::kReset}) {
    SCOPED_TRACE(how == Cut::kClose ? "closed" : "reset");
    lumora::testing::HandshakeCutter server(how);
    for (int i = 0; i < 5; ++i) {
      h::Request r;
      r.url = server.url("/file.bin");
      h::HttpStream stream;
      if (stream.open(r)) readToEnd(stream);
      const h::StreamError e = stream.error();
      EXPECT_NE(e.domain, h::kStreamErrorDomainSSL) << e.code;
      EXPECT_TRUE(e == (h::StreamError{h::kStreamErrorDomainHTTP, h::kHTTPErrorConnectionLost}) ||
                  e == (h::StreamError{h::kStreamErrorDomainPOSIX, 52}) ||
                  e == (h::StreamError{h::kStreamErrorDomainPOSIX, 32}))
          << e.domain << " " << e.code;
    }
  }
}

TEST(HttpStream, FollowsRedirectsButNeverFromHttpsToHttp) {
  lumora::testing::TempDir certDir("lumora-certs");
  Served plain;
  lumora::testing::TestCertificates certs(certDir.path());
  certs.trustUnderSystemRoot();
  sim::ServicesSimulator::Options o;
  o.fixturesDir = plain.fixtures.path();
  o.tls = true;
  o.certFile = certs.serverCert();
  o.keyFile = certs.serverKey();
  sim::ServicesSimulator tls(o);
  ASSERT_TRUE(tls.start()) << tls.lastError();
  sim::Fault down;
  down.path = "/moved";
  down.redirectTo = plain.url("/file.bin");
  tls.addFault(down);
  sim::Fault up;
  up.path = "/moved";
  up.redirectTo = tls.baseURL() + "/file.bin";
  plain.server->addFault(up);

  h::Request r;
  r.followRedirects = true;
  r.url = plain.url("/moved");  // http to https: followed
  h::HttpStream a;
  ASSERT_TRUE(a.open(r));
  EXPECT_EQ(readToEnd(a).size(), plain.content.size());
  EXPECT_EQ(a.responseHeader()->status, 200);

  r.url = tls.baseURL() + "/moved";  // https to http: refused
  h::HttpStream b;
  ASSERT_TRUE(b.open(r));
  readToEnd(b);
  EXPECT_EQ(b.status(), h::HttpStream::kError);
  EXPECT_EQ(b.error(), (h::StreamError{h::kStreamErrorDomainHTTP, h::kHTTPErrorBadURL}));

  r.followRedirects = false;  // not followed: the 302 is the answer
  h::HttpStream c;
  ASSERT_TRUE(c.open(r));
  readToEnd(c);
  EXPECT_EQ(c.responseHeader()->status, 302);
}

TEST(HttpStream, AProxysRefusalOfATunnelIsItsAnswer) {
  lumora::testing::TempDir certDir("lumora-certs");
  Served plain;
  lumora::testing::TestCertificates certs(certDir.path());
  certs.trustUnderSystemRoot();
  sim::ServicesSimulator::Options o;
  o.fixturesDir = plain.fixtures.path();
  o.tls = true;
  o.certFile = certs.serverCert();
  o.keyFile = certs.serverKey();
  sim::ServicesSimulator tls(o);
  ASSERT_TRUE(tls.start());
  lumora::testing::TinyProxy proxy({"dave", "pw"});
  h::Request r;
  r.url = tls.baseURL() + "/file.bin";
  r.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  {
    h::HttpStream s;
    ASSERT_TRUE(s.open(r));
    readToEnd(s);
    ASSERT_TRUE(s.responseHeader()) << s.error().domain << " " << s.error().code;
    EXPECT_EQ(s.responseHeader()->status, 407);
    EXPECT_EQ(s.status(), h::HttpStream::kAtEnd);
  }
  r.proxyCredentials = {h::AuthScheme::Basic, "", "dave", "pw"};
  h::HttpStream s;
  ASSERT_TRUE(s.open(r));
  EXPECT_TRUE(readToEnd(s) == plain.content) << proxy.log();
  EXPECT_EQ(s.responseHeader()->status, 200);
}

namespace {

// nginx numbering its connections in an answer header.
struct CountingNginx {
  lumora::testing::TempDir root{"lumora-www"};
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<lumora::testing::NginxServer> server;

  explicit CountingNginx(bool tls) {
    std::ofstream(root.file("a.bin"), std::ios::binary) << std::string(300000, 'a');
    lumora::testing::NginxServer::Options o;
    o.docRoot = root.path();
    o.extraServerConfig = "add_header X-Connection $connection always;";
    if (tls) {
      certs = std::make_unique<lumora::testing::TestCertificates>(certDir.path());
      certs->trustUnderSystemRoot();
      o.tls = true;
      o.certFile = certs->serverCert();
      o.keyFile = certs->serverKey();
    }
    server = std::make_unique<lumora::testing::NginxServer>(o);
  }
};

// The connection that carried a whole exchange.
std::string connectionOf(h::HttpStream& stream, size_t expectedBytes) {
  EXPECT_EQ(readToEnd(stream).size(), expectedBytes);
  auto header = stream.responseHeader();
  if (!header) return "no answer";
  return header->field("X-Connection").value_or("no header");
}

}  // namespace

// As the system's sessions do, exchanges that follow one another to the same
// server go over one kept-alive connection, with or without a cookie store
// and over TLS; exchanges open at the same time each have their own, and
// those connections serve the next round.
TEST(HttpStream, SuccessiveExchangesReuseKeptAliveConnections) {
  if (!lumora::testing::NginxServer::available()) GTEST_SKIP() << "nginx is not installed";
  for (bool tls : {false, true}) {
    for (bool withCookies : {false, true}) {
      SCOPED_TRACE(std::string(tls ? "https" : "http") + (withCookies ? " with cookies" : ""));
      lumora::testing::Sandbox box;
      CountingNginx nginx(tls);
      h::CookieJar jar;
      h::Request r;
      r.url = nginx.server->baseURL() + "/a.bin";
      r.cookies = withCookies ? &jar : nullptr;

      std::set<std::string> sequential;
      for (int i = 0; i < 4; ++i) {
        h::HttpStream stream;
        ASSERT_TRUE(stream.open(r));
        sequential.insert(connectionOf(stream, 300000));
      }
      EXPECT_EQ(sequential.size(), 1u) << "one connection for successive exchanges";

      std::set<std::string> concurrent, next;
      r.bufferLimit = 16384;  // each transfer waits for its reader, so all three stay open
      for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<h::HttpStream>> streams;
        for (int i = 0; i < 3; ++i) {
          streams.push_back(std::make_unique<h::HttpStream>());
          ASSERT_TRUE(streams.back()->open(r));
        }
        for (auto& stream : streams) (round == 0 ? concurrent : next).insert(connectionOf(*stream, 300000));
      }
      EXPECT_EQ(concurrent.size(), 3u) << "one connection per open exchange";
      for (const std::string& c : next) EXPECT_TRUE(concurrent.count(c) || sequential.count(c)) << c;
    }
  }
}

// A stream closed before its answer ended gives up that connection; the next
// exchange gets a fresh one and the whole answer.
TEST(HttpStream, AnExchangeClosedHalfwayIsNotReused) {
  if (!lumora::testing::NginxServer::available()) GTEST_SKIP() << "nginx is not installed";
  lumora::testing::Sandbox box;
  CountingNginx nginx(false);
  h::Request r;
  r.url = nginx.server->baseURL() + "/a.bin";
  r.bufferLimit = 4096;  // the transfer stops early and waits for the reader
  std::string first;
  {
    h::HttpStream stream;
    ASSERT_TRUE(stream.open(r));
    char byte;
    for (int i = 0; i < 500 && stream.read(&byte, 1) == 0; ++i) stream.waitForEvent(20);
    auto header = stream.responseHeader();
    ASSERT_TRUE(header);
    first = header->field("X-Connection").value_or("");
  }
  h::HttpStream stream;
  ASSERT_TRUE(stream.open(r));
  EXPECT_NE(connectionOf(stream, 300000), first);
}

namespace {

// One loopback connection served by hand, so a test can see exactly when a
// request reached the server.
class RawServer {
 public:
  RawServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(a.sin_port);
  }
  ~RawServer() {
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void accept() { peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }
  // What the peer has sent and the kernel holds, without waiting for more.
  std::string pending() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // Waits until a whole request head has come.
  std::string request() {
    std::string out;
    char buf[4096];
    while (out.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  void answer(const std::string& body) {
    const std::string a = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    (void)!::send(peer_, a.data(), a.size(), MSG_NOSIGNAL);
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

}  // namespace

// On a kept-alive connection the next request has left by the time open()
// returns: between one answer and the next request of a segmented download
// no thread has to be woken first.
TEST(HttpStream, TheNextRequestOnAKeptConnectionLeavesWithinOpen) {
  lumora::testing::Sandbox box;
  RawServer server;
  h::Request r;
  r.url = server.url("/first");
  {
    h::HttpStream stream;
    ASSERT_TRUE(stream.open(r));
    server.accept();
    EXPECT_NE(server.request().find("GET /first "), std::string::npos);
    server.answer("hello");
    EXPECT_EQ(readToEnd(stream), "hello");
  }
  r.url = server.url("/second");
  h::HttpStream stream;
  ASSERT_TRUE(stream.open(r));
  EXPECT_EQ(server.pending().rfind("GET /second ", 0), 0u);
  server.answer("again");
  EXPECT_EQ(readToEnd(stream), "again");
}
