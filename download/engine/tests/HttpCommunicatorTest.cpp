/*
 * Runs HttpCommunicator against servers on the local machine and checks sizes, byte ranges, error
 * classes, waits, addresses, proxy logins, cookies, cancelling and timeouts. Every test starts
 * with its own simulator serving a temporary directory; one test points nginx at that directory
 * instead. A test usually adds a fault that shapes the server's answer, calls connect to build the
 * preference, container and connection, starts a request and polls it with readAll. Outcomes are
 * then read from getCurrentError, the captured log or the simulator's list of requests. The tables
 * of status and stream codes skip the network and pass their values straight to the error-mapping
 * methods.
 */
#include "download/engine/HttpCommunicator.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "download/engine/DLEGlobalSessionsContainer.h"
#include "download/engine/DLEPreference.h"
#include "download/engine/tests/DLECapture.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/net/TestServers.h"

namespace sim = lumora::standins::sim;
using lumora::testing::TempDir;

namespace {

// The i / 7 term keeps the bytes from repeating every 256: the pattern comes round after 1792
// bytes. 1 MiB is not a multiple of that (the remainder is 256), so a segment asked for at 1 MiB
// but served from offset 0 fails the comparison.
std::string content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) % 256);
  return s;
}

class Communicator : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3 << 20 is 3145728, a number also written out in the Content-Range header and the log text
    // that tests below expect; change them together.
    data = content(3 << 20);
    std::ofstream(docs.file("file.bin"), std::ios::binary) << data;
    std::ofstream(docs.file("one.bin"), std::ios::binary) << "x";
    sim::ServicesSimulator::Options o;
    o.fixturesDir = docs.path();
    server = std::make_unique<sim::ServicesSimulator>(o);
    // A fatal failure here makes googletest skip the test body, so no test runs without a server.
    ASSERT_TRUE(server->start()) << server->lastError();
  }

  // A preference and container for `url`, and a connection on them.
  std::unique_ptr<HttpCommunicator> connect(const std::string& url, bool singleStream = false) {
    DLEInputStruct in;
    in.serverfullpath = url;
    in.targetFolder = box.path("/tmp");
    // Connections made before keep the container (and its cookie jar) they
    // borrow until the test ends.
    if (pref) earlierPrefs.push_back(std::move(pref));
    if (container) earlierContainers.push_back(std::move(container));
    pref = std::make_unique<DLEPreference>();
    // googletest's ASSERT macros return without a value, which a function returning a pointer
    // can't do. A failed init is therefore reported, but the connection is still built and
    // returned.
    EXPECT_TRUE(pref->init(in));
    pref->isSingleStreamFileDownload = singleStream;
    container = std::make_unique<DLEGlobalSessionsContainer>();
    ErrorStruct e;
    EXPECT_TRUE(container->init(pref.get(), &e));
    // The connection gets raw pointers to the fixture's newest preference and container. Tests can
    // thus change pref after connect returns and affect the connection they just got, but not one
    // made earlier.
    auto c = std::make_unique<HttpCommunicator>(container.get(), pref.get());
    c->init(container.get(), pref.get());
    return c;
  }

  // Reads a whole GET the way a download job does: a pause between reads and
  // at most the room left.
  std::string readAll(HttpCommunicator& c, uint64_t room, int* reads = nullptr,
                      HttpCommunicator::ReadResult* last = nullptr) {
    // The buffer has its full size from the start, and each read writes at the offset reached so
    // far. The loop ends when a read reports anything but more data, when the room is full, or
    // after 100000 reads. A full buffer can therefore leave `last` at HTTP_MORE_DATA_AVAILABLE,
    // and bytes delivered along with a failing read still count.
    std::string out(room, '\0');
    uint64_t have = 0;
    HttpCommunicator::ReadResult r = HttpCommunicator::HTTP_MORE_DATA_AVAILABLE;
    int n = 0;
    while (r == HttpCommunicator::HTTP_MORE_DATA_AVAILABLE && have < room && n < 100000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      uint64_t got = 0;
      r = c.downloadRemainingData(reinterpret_cast<uint8_t*>(&out[have]), got, false, room - have);
      have += got;
      ++n;
    }
    if (reads) *reads = n;
    if (last) *last = r;
    out.resize(have);
    return out;
  }

  // The assertion leaves only this helper: if it fails, the calling test is marked failed but goes
  // on.
  void useProxy(int port) { ASSERT_TRUE(box.useHttpProxy(port)); }

  // Members are destroyed in reverse order, and this one relies on it: containers go before the
  // preferences they were initialised with, and the server stops before the directory it serves is
  // removed. Connections are locals of the tests, so they are gone before any of these.
  lumora::testing::Sandbox box;
  DLECapture log;
  TempDir docs{"lumora-docs"};
  std::string data;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<DLEPreference> pref;
  std::unique_ptr<DLEGlobalSessionsContainer> container;
  std::vector<std::unique_ptr<DLEPreference>> earlierPrefs;
  std::vector<std::unique_ptr<DLEGlobalSessionsContainer>> earlierContainers;
};

}  // namespace

TEST_F(Communicator, SizeRangeProbeAndRangedReadsAgainstNginx) {
  lumora::testing::NginxServer::Options o;
  o.docRoot = docs.path();
  lumora::testing::NginxServer nginx(o);
  auto c = connect(nginx.baseURL() + "/file.bin");
  uint64_t size = 0;
  ASSERT_TRUE(c->getRemoteFileSize(size));
  EXPECT_EQ(size, data.size());
  std::string etag;
  c->getResponseHeader("ETag", etag);
  EXPECT_FALSE(etag.empty());
  EXPECT_TRUE(c->checkByteRangeAcceptanceByServer(size, false));

  // A 2 MiB segment read with a pause between reads still takes only a
  // handful of reads: the bytes wait in the stream's buffer.
  auto job = connect(nginx.baseURL() + "/file.bin");
  // Both ends are inclusive: 1048576 to 3145727 is 2097152 bytes, the last two thirds of the file.
  ASSERT_TRUE(job->initHttpDownload(1 << 20, (3 << 20) - 1));
  int reads = 0;
  HttpCommunicator::ReadResult last;
  std::string got = readAll(*job, 2 << 20, &reads, &last);
  EXPECT_EQ(got.size(), 2u << 20);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two megabyte-sized strings, as
  // EXPECT_EQ would.
  EXPECT_TRUE(got == data.substr(1 << 20));
  // With 60 reads each would bring about 34 KiB on average; staying below that shows that data
  // gathers during the 10 ms pauses.
  EXPECT_LT(reads, 60);
  EXPECT_EQ(job->getStatusCode(), 206);
}

TEST_F(Communicator, RangeProbeFailsForServersThatIgnoreRanges) {
  auto one = connect(server->baseURL() + "/one.bin");
  server->clearRequests();
  // Sizes 1 and 0 are too small for a two-byte range, so the probe accepts them without trying
  // one. The request count below covers both calls together.
  EXPECT_TRUE(one->checkByteRangeAcceptanceByServer(1, false));
  EXPECT_TRUE(one->checkByteRangeAcceptanceByServer(0, false));
  size_t afterSmall = server->requests().size();
  EXPECT_EQ(afterSmall, 1u);  // the HEAD only: no two-byte request

  sim::Fault noRange;
  noRange.path = "/file.bin";
  // The server now answers a range request with 200 and the whole file. The size query still
  // succeeds, so only the probe can notice that ranges don't work.
  noRange.ignoreRange = true;
  server->addFault(noRange);
  auto c = connect(server->baseURL() + "/file.bin");
  uint64_t size = 0;
  ASSERT_TRUE(c->getRemoteFileSize(size));
  EXPECT_FALSE(c->checkByteRangeAcceptanceByServer(size, false));
  EXPECT_TRUE(log.contains("Status Code: 200 and Content-Length: 3145728 does not match"));
}

TEST_F(Communicator, ARangedGetAcceptsOnly206WithTheRangeAskedFor) {
  struct Case {
    const char* name;
    sim::Fault fault;
    InternalErrorTypes type;
    uint64_t code;
  };
  sim::Fault whole;
  whole.path = "/file.bin";
  whole.ignoreRange = true;
  sim::Fault precondition;
  precondition.path = "/file.bin";
  precondition.status = 412;
  precondition.body = "not file data";
  // The hardest case to tell apart: the status is 206 and the body has the ten bytes that 100-109
  // would have. Only Content-Range, 0-9, shows that they come from elsewhere. The error still
  // carries 206 as its code.
  sim::Fault wrongRange;
  wrongRange.path = "/file.bin";
  wrongRange.status = 206;
  wrongRange.headers = {{"Content-Range", "bytes 0-9/3145728"}};
  wrongRange.body = "0123456789";
  Case cases[] = {{"200 whole file", whole, ERROR_HTTP_FATAL, 200},
                  {"412", precondition, ERROR_HTTP_FATAL, 412},
                  {"other range", wrongRange, ERROR_HTTP_FATAL, 206}};
  for (const Case& k : cases) {
    // The faults share one path, so the previous case's must go before the next is added.
    server->clearFaults();
    server->addFault(k.fault);
    auto c = connect(server->baseURL() + "/file.bin");
    ASSERT_TRUE(c->initHttpDownload(100, 109));
    HttpCommunicator::ReadResult last;
    std::string got = readAll(*c, 10, nullptr, &last);
    EXPECT_EQ(last, HttpCommunicator::HTTP_READ_FAILED) << k.name;
    EXPECT_EQ(c->getCurrentError().errorType, k.type) << k.name;
    EXPECT_EQ(c->getCurrentError().errorCode, k.code) << k.name;
  }
}

TEST_F(Communicator, StatusesAsErrorClasses) {
  auto c = connect(server->baseURL() + "/file.bin");
  // The two flags pick the class for the same status. 408 is a timeout for a segment, a back-off
  // for a single stream, and fatal once noRetrial is set as well. 503 turns from intermittent to
  // fatal with noRetrial alone. 304 is no error, while a 302 that gets this far is fatal.
  struct Case {
    int status;
    bool single, noRetrial;
    bool error;
    InternalErrorTypes type;
  } cases[] = {
      {200, false, false, false, ERROR_NO_INTERNAL_ERROR},
      {206, false, false, false, ERROR_NO_INTERNAL_ERROR},
      {304, false, false, false, ERROR_NO_INTERNAL_ERROR},
      {412, false, false, true, ERROR_HTTP_FATAL},
      {401, false, false, true, ERROR_HTTP_CLIENT_AUTH},
      {404, false, false, true, ERROR_HTTP_BAD_URL},
      {407, false, false, true, ERROR_HTTP_PROXY_AUTH},
      {408, false, false, true, http_timeout_error},
      {408, true, false, true, http_backoff_error},
      {408, true, true, true, ERROR_HTTP_FATAL},
      {429, false, false, true, ERROR_HTTP_FATAL},
      {429, true, false, true, http_backoff_error},
      {429, true, true, true, ERROR_HTTP_FATAL},
      {503, false, false, true, ERROR_HTTP_INTERMITTENT},
      {504, true, false, true, http_backoff_error},
      {503, false, true, true, ERROR_HTTP_FATAL},
      {500, false, false, true, ERROR_HTTP_FATAL},
      {302, false, false, true, ERROR_HTTP_FATAL},
  };
  for (const Case& k : cases) {
    // The flags are looked up when a status is checked, so one connection serves all rows.
    pref->isSingleStreamFileDownload = k.single;
    pref->noRetrialOnSpecificHTTPErrors = k.noRetrial;
    // Clears the previous row's error; otherwise a row that expects no error would see the one
    // left behind.
    c->setError(ERROR_NO_INTERNAL_ERROR, 0, "");
    EXPECT_EQ(c->checkForHttpResponseErrors(k.status), k.error) << k.status;
    EXPECT_EQ(c->getCurrentError().errorType, k.type) << k.status << " " << k.single;
    if (k.error) {
      EXPECT_EQ(c->getCurrentError().errorCode, static_cast<uint64_t>(k.status));
    }
  }
}

// A 503's Retry-After: a single stream's back-off takes it (one above the
// maximum is fatal, as is a leading number above it); a segment request's
// retry waits for it, never longer than the maximum. Dates count from now.
TEST_F(Communicator, RetryAfterOfBusyAnswers) {
  // Gives an HTTP date 20 seconds ahead. It has to be in GMT, hence gmtime_r rather than local
  // time.
  auto inTwentySeconds = [] {
    const time_t when = ::time(nullptr) + 20;
    struct tm gmt;
    gmtime_r(&when, &gmt);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
    return std::string(text);
  };
  // Kept in a named string because the table stores its c_str(). It is made once, before the loop,
  // so the wait shrinks while earlier rows run: the range 17 to 20 leaves three seconds for them.
  const std::string date = inTwentySeconds();
  // The maximum is 60 seconds. A single stream told 120, or "90s" with its leading 90, fails for
  // good, while a segment told 600 waits 60. Text with no number or date, such as "soon", counts
  // as no wait. The bounds of fatal rows are not checked.
  struct Case {
    bool singleStream;
    const char* retryAfter;
    InternalErrorTypes type;
    uint64_t least, most;  // seconds of the wait
  } cases[] = {
      {true, "120", ERROR_HTTP_FATAL, 0, 0},      {true, "30", http_backoff_error, 30, 30},
      {true, nullptr, http_backoff_error, 0, 0},  {true, date.c_str(), http_backoff_error, 17, 20},
      {true, "90s", ERROR_HTTP_FATAL, 0, 0},      {false, "30", ERROR_HTTP_INTERMITTENT, 30, 30},
      {false, "600", ERROR_HTTP_INTERMITTENT, 60, 60},
      {false, date.c_str(), ERROR_HTTP_INTERMITTENT, 17, 20},
      {false, "soon", ERROR_HTTP_INTERMITTENT, 0, 0},
      {false, nullptr, ERROR_HTTP_INTERMITTENT, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.singleStream ? "single stream " : "segment ") +
                 (k.retryAfter ? k.retryAfter : "none"));
    server->clearFaults();
    sim::Fault f;
    f.path = "/file.bin";
    f.status = 503;
    if (k.retryAfter) f.headers = {{"Retry-After", k.retryAfter}};
    server->addFault(f);
    auto c = connect(server->baseURL() + "/file.bin", k.singleStream);
    // A single stream asks for the file without a known end; a segment asks for bytes 0 to 99.
    ASSERT_TRUE(k.singleStream ? c->initIndefiniteHttpDownload() : c->initHttpDownload(0, 99));
    HttpCommunicator::ReadResult last;
    readAll(*c, 100, nullptr, &last);
    EXPECT_EQ(last, HttpCommunicator::HTTP_READ_FAILED);
    EXPECT_EQ(c->getCurrentError().errorType, k.type);
    if (k.type != ERROR_HTTP_FATAL) {
      EXPECT_GE(c->getCurrentError().retryAfterSeconds, k.least);
      EXPECT_LE(c->getCurrentError().retryAfterSeconds, k.most);
    }
  }
}

TEST_F(Communicator, StreamFailuresAsErrorClasses) {
  {
    // Nothing listens on a port just found free, so the connection is refused; 61 is the macOS
    // errno for that.
    auto c = connect("http://127.0.0.1:" + std::to_string(lumora::testing::freeLoopbackPort()) + "/f");
    uint64_t size = 0;
    EXPECT_FALSE(c->getRemoteFileSize(size));
    EXPECT_EQ(c->getCurrentError().errorType, ERROR_HTTP_CONNECTION_ERR);
    EXPECT_EQ(c->getCurrentError().errorCode, 61u);
  }
  {
    sim::Fault cut;
    cut.path = "/file.bin";
    // The body stops after 1000 of the 100000 bytes asked for. This must come out as a dropped
    // connection, not as a short but complete file.
    cut.cutAfterBytes = 1000;
    server->addFault(cut);
    auto c = connect(server->baseURL() + "/file.bin");
    ASSERT_TRUE(c->initHttpDownload(0, 99999));
    HttpCommunicator::ReadResult last;
    readAll(*c, 100000, nullptr, &last);
    EXPECT_EQ(last, HttpCommunicator::HTTP_READ_FAILED);
    EXPECT_EQ(c->getCurrentError().errorType, ERROR_HTTP_CONNECTION_ERR);
    EXPECT_TRUE(log.contains("Http connection dropped (-4 ISSUE encountered)"));
  }
  auto c = connect(server->baseURL() + "/file.bin");
  // Each row is a stream error's domain and code. An unlisted code in domain 4 (-77) is
  // ERROR_HTTP_UNKNOWN, yet in domain 12 (2) the same text comes with a fatal error. Even 0/0,
  // which names no error, is fatal. Messages are compared to the letter, spelling included; a null
  // one is not checked.
  struct Case {
    int32_t domain;
    int64_t code;
    InternalErrorTypes type;
    const char* message;
  } cases[] = {
      {4, -2094, ERROR_HTTP_SERVER_UNREACHABLE, "http 2094 error (http proxy may be set)"},
      {4, -1002, ERROR_HTTP_CLIENT_AUTH, "The password was in a format not suitable for applying to the request."},
      {4, -3, ERROR_HTTP_BAD_URL, "Could not retreive url for request/response."},
      {4, -2, ERROR_HTTP_REDIRECT_LOOP, "A loop was detected during redirection."},
      {4, -1, ERROR_HTTP_PARSE_FAILURE, "Could not parse the request/response."},
      {4, -77, ERROR_HTTP_UNKNOWN, "An unknown error has occured."},
      {1, 60, http_timeout_error, nullptr},
      {1, 52, ERROR_HTTP_CONNECTION_ERR, nullptr},
      {1, 65, ERROR_HTTP_SERVER_UNREACHABLE, nullptr},
      {12, 8, ERROR_HTTP_SERVER_UNREACHABLE, "Network unavailable."},
      {12, 2, ERROR_HTTP_FATAL, "An unknown error has occured."},
      {3, -9812, ERROR_HTTP_FATAL, nullptr},
      {0, 0, ERROR_HTTP_FATAL, nullptr},
  };
  for (const Case& k : cases) {
    c->handleError({k.domain, k.code});
    EXPECT_EQ(c->getCurrentError().errorType, k.type) << k.domain << "/" << k.code;
    if (k.message) {
      EXPECT_EQ(c->getCurrentError().errorMessage, k.message);
    }
  }
  EXPECT_TRUE(log.contains("CFReadStreamGetError returned kCFStreamErrorDomainSSL (3, -9812)"));
  EXPECT_TRUE(log.contains("CFReadStreamGetError returned (0, 0)"));
}

TEST_F(Communicator, BuildsAddressesWithPortsAndEscapes) {
  // A port is dropped only if it is the default of its own scheme, so https keeps :80. Unless
  // marked as escaped, a path is decoded and then encoded again: %20 survives without becoming
  // %2520, %2F turns into a plain slash, and the % of the invalid %zz becomes %25. A path marked
  // as escaped is left alone, even with a raw space in it.
  struct Case {
    std::string url;
    bool escaped;
    std::string expected;
  } cases[] = {
      {"https://h/a.bin", false, "https://h/a.bin"},
      {"https://h:443/a.bin", false, "https://h/a.bin"},
      {"http://h:80/a.bin", false, "http://h/a.bin"},
      {"https://h:80/a.bin", false, "https://h:80/a.bin"},
      {"http://h:8080/dir/a%20b.bin", false, "http://h:8080/dir/a%20b.bin"},
      {"http://h/dir/a b.bin", false, "http://h/dir/a%20b.bin"},
      {"http://h/dir/a%2Fb%zz.bin", false, "http://h/dir/a/b%25zz.bin"},
      {"http://h/dir/a%20b.bin", true, "http://h/dir/a%20b.bin"},
      {"http://h/dir/a b.bin", true, "http://h/dir/a b.bin"},
  };
  for (const Case& k : cases) {
    DLEInputStruct in;
    in.serverfullpath = k.url;
    in.preferences.isURLAlreadyEscaped = k.escaped;
    DLEPreference p;
    ASSERT_TRUE(p.init(in));
    HttpCommunicator c(nullptr, &p);
    EXPECT_EQ(c.getUrl(), k.expected) << k.url;
  }
  // This test never calls connect, so pref is null here: building a range header needs neither a
  // container nor a preference.
  HttpCommunicator c(nullptr, pref.get());
  EXPECT_EQ(c.getRangeHeader(5, 9).headerValue(), "bytes=5-9");
}

TEST_F(Communicator, ProxyCredentialsAreSentAtMostTwice) {
  // The simulator doubles as the proxy, so its faults can demand a proxy login and its request
  // list shows each attempt.
  useProxy(server->port());
  // Basic takes two requests, the first being turned away and the second carrying the credentials.
  // A wrong password adds one more try and then gives up, which makes three. A count of 0 means
  // that the number isn't checked.
  struct Case {
    const char* name;
    const char* scheme;
    std::string user, password;
    bool ok;
    size_t requests;
  } cases[] = {
      {"Basic", "Basic", "alice", "pw", true, 2},
      {"wrong Basic", "Basic", "alice", "bad", false, 3},
      {"NTLM domain", "NTLM", "CORP\\bob", "pw", true, 0},
  };
  for (const Case& k : cases) {
    server->clearFaults();
    server->clearRequests();
    sim::Fault f;
    f.path = "/file.bin";
    f.proxyAuth = k.scheme;
    f.proxyUser = std::string(k.scheme) == "NTLM" ? "bob" : "alice";
    f.proxyPassword = "pw";
    f.proxyDomain = "CORP";
    server->addFault(f);
    auto c = connect(server->baseURL() + "/file.bin");
    // Set after connect, which works because the credentials are read only once the proxy asks for
    // them.
    pref->preferences.proxyUserName = k.user;
    pref->preferences.proxyPassword = k.password;
    uint64_t size = 0;
    EXPECT_EQ(c->getRemoteFileSize(size), k.ok) << k.name;
    if (k.ok) {
      EXPECT_EQ(size, data.size()) << k.name;
    } else {
      EXPECT_EQ(c->getCurrentError().errorType, ERROR_HTTP_PROXY_AUTH) << k.name;
    }
    if (k.requests) {
      EXPECT_EQ(server->requests().size(), k.requests) << k.name;
    }
  }
  EXPECT_TRUE(log.contains("NTLM detected, acquired critical section"));
}

TEST_F(Communicator, CookiesOfOneAnswerGoWithTheNext) {
  sim::Fault f;
  f.path = "/file.bin";
  // Limited to HEAD, so the cookie can come only from the size query, and the later GET has to
  // take it from the container's jar.
  f.method = "HEAD";
  f.headers = {{"Set-Cookie", "edge=abc; Path=/"}};
  server->addFault(f);
  auto c = connect(server->baseURL() + "/file.bin");
  uint64_t size = 0;
  ASSERT_TRUE(c->getRemoteFileSize(size));
  // getCookies ends each pair with a semicolon and drops attributes such as Path; the header sent
  // has no trailing semicolon.
  EXPECT_EQ(c->getCookies(), "edge=abc;");
  ASSERT_TRUE(c->initHttpDownload(0, 9));
  readAll(*c, 10);
  EXPECT_EQ(server->requests().back().header("Cookie"), "edge=abc");
}

TEST_F(Communicator, UnusableConnectionsAndCancel) {
  DLEInputStruct in;
  in.serverfullpath = server->baseURL() + "/file.bin";
  DLEPreference p;
  ASSERT_TRUE(p.init(in));
  // Without a container and a call to init, every request is refused at once rather than crashing.
  HttpCommunicator fresh(nullptr, &p);
  uint64_t size = 0, bytes = 0;
  EXPECT_FALSE(fresh.getRemoteFileSize(size));
  EXPECT_EQ(fresh.getCurrentError().errorType, ERROR_HTTP_NOT_INITIALIZED);
  EXPECT_FALSE(fresh.initHttpDownload(0, 1));
  uint8_t buf[16];
  EXPECT_EQ(fresh.downloadRemainingData(buf, bytes, false, 16), HttpCommunicator::HTTP_READ_FAILED);

  sim::Fault slow;
  slow.path = "/file.bin";
  // At 20000 bytes a second the 1 MiB would take about 52 seconds, so finishing within five proves
  // that the cancel ended the read.
  slow.bytesPerSecond = 20000;
  server->addFault(slow);
  auto c = connect(server->baseURL() + "/file.bin");
  ASSERT_TRUE(c->initHttpDownload(0, (1 << 20) - 1));
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c->cancelCurrentDownload();
  });
  auto start = std::chrono::steady_clock::now();
  HttpCommunicator::ReadResult last;
  readAll(*c, 1 << 20, nullptr, &last);
  // The thread uses c by reference and must be finished before the test goes on with the
  // connection.
  canceller.join();
  EXPECT_EQ(last, HttpCommunicator::HTTP_READ_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(c->cancelCurrentDownload());  // a second cancel does nothing
  EXPECT_EQ(c->downloadRemainingData(buf, bytes, false, 16), HttpCommunicator::HTTP_READ_FAILED);
  EXPECT_FALSE(c->initHttpDownload(0, 1));  // not initialised after a cancel
  // The same container and preference can be used again: init alone makes a cancelled connection
  // usable.
  c->init(container.get(), pref.get());
  EXPECT_TRUE(c->initHttpDownload(0, 1));
}

TEST_F(Communicator, ASegmentRequestLeftUnansweredTimesOut) {
  sim::Fault silent;
  silent.path = "/file.bin";
  silent.method = "GET";
  // Ten minutes of silence, far beyond the test's own limit of 30 seconds, so no answer can arrive
  // first.
  silent.delayMs = 600000;
  server->addFault(silent);
  auto c = connect(server->baseURL() + "/file.bin");
  // A clock that runs 60 times faster: the minute's wait takes a second.
  const auto start = std::chrono::steady_clock::now();
  // Installed before the request starts, so that its start and the later checks are measured on
  // the same clock. After one real second it has moved from 1000 to 1060.
  c->setClock([start] {
    return 1000 + std::chrono::duration_cast<std::chrono::seconds>(
                      (std::chrono::steady_clock::now() - start) * 60)
                      .count();
  });
  ASSERT_TRUE(c->initHttpDownload(0, 99999));
  // Starts as "more data" so that the loop is entered; if the deadline passes first, it keeps that
  // value and the check below fails.
  HttpCommunicator::ReadResult last = HttpCommunicator::HTTP_MORE_DATA_AVAILABLE;
  const auto deadline = start + std::chrono::seconds(30);
  while (last == HttpCommunicator::HTTP_MORE_DATA_AVAILABLE &&
         std::chrono::steady_clock::now() < deadline) {
    uint64_t got = 0;
    uint8_t buffer[256];
    last = c->downloadRemainingData(buffer, got, false, sizeof buffer);
  }
  EXPECT_EQ(last, HttpCommunicator::HTTP_READ_FAILED);
  EXPECT_EQ(c->getCurrentError().errorType, http_timeout_error);
  EXPECT_EQ(c->getCurrentError().errorCode, 60u);
}

TEST_F(Communicator, EachRangeProbeRetrySendsANewRequest) {
  sim::Fault once;
  once.path = "/file.bin";
  once.method = "GET";
  // Only the first GET gets the 503. The size query is a HEAD and doesn't use the fault up, so the
  // probe meets it and has to ask again: two GETs. Reading the old answer again would leave the
  // count at one.
  once.times = 1;
  once.status = 503;
  server->addFault(once);
  auto c = connect(server->baseURL() + "/file.bin");
  uint64_t size = 0;
  ASSERT_TRUE(c->getRemoteFileSize(size));
  server->clearRequests();
  EXPECT_TRUE(c->checkByteRangeAcceptanceByServer(size, false));
  int gets = 0;
  for (const auto& r : server->requests()) gets += r.method == "GET";
  EXPECT_EQ(gets, 2);
}

// POSIX-domain codes are macOS errno numbers: their texts are those numbers'.
TEST_F(Communicator, PosixCodesGiveTheirMacOSTexts) {
  auto c = connect(server->baseURL() + "/file.bin");
  // The host's own strerror can't stand in for this table: on Linux, for instance, 61 means "No
  // data available". Of these codes, 13 has the same meaning on both systems.
  const struct {
    int64_t code;
    const char* text;
  } cases[] = {{61, "Connection refused"},
               {60, "Connection timed out"},
               {52, "Network dropped connection on reset"},
               {65, "No route to host"},
               {13, "Permission denied"}};
  for (const auto& k : cases) {
    c->handleErrorDomainPosixError(k.code);
    EXPECT_EQ(c->getCurrentError().errorMessage, k.text) << k.code;
  }
}
