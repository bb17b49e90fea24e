// The proxy relay against a recording proxy of the test's own (what the
// proxy reads, byte for byte) and against tinyproxy with the simulator
// behind it (what the origin receives).

#include "platform/http/ProxyRelay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/processes/Processes.h"
#include "platform/users/Users.h"
#include "testing/ForkedChild.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/WaitUntil.h"
#include "testing/net/TestServers.h"

namespace h = lumora::platform::http;

namespace {

const char* const kBasic = "Basic dXNlcjpwYXNzOndvcmQ=";  // user / pass:word

std::string lower(std::string text) {
  // The parameter is an unsigned char because std::tolower is undefined for negative values, which
  // a plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Values of the field `name` in a head.
std::vector<std::string> fieldValues(const std::string& head, const std::string& name) {
  std::vector<std::string> values;
  // The leading line break ties the match to the start of a line, so looking for Connection does
  // not find Proxy-Connection, and the request line itself is never taken for a field.
  const std::string key = "\r\n" + lower(name) + ":";
  const std::string low = lower(head);
  for (size_t at = low.find(key); at != std::string::npos; at = low.find(key, at + 1)) {
    // Lowering changes no lengths, so a position found in `low` also holds in `head`, where the
    // value keeps its case. For "\r\nConnection: close\r\n" the key is 13 characters long; the
    // search then skips the space and the value ends at the next line break. An empty value comes
    // out as an empty string.
    const size_t start = head.find_first_not_of(' ', at + key.size());
    values.push_back(head.substr(start, head.find("\r\n", start) - start));
  }
  return values;
}

// The caller owns the returned descriptor and closes it. A refused connection gives -1, which the
// tests also use to show that a port is no longer served.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{10, 0};  // a relay that never answers fails the read
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sending to a peer that has closed fails the assertion instead of raising SIGPIPE, and so does a
// short send. The assertion is a fatal one, which needs a void function; it ends this helper but
// not the test that called it.
void sendText(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads until `text` ends with a whole head (and `bodyBytes` more), or the
// peer closes (bodyBytes < 0), or the read times out.
std::string readFrom(int fd, long bodyBytes = 0) {
  std::string text;
  char chunk[4096];
  for (;;) {
    // The text is checked before each read, so a complete message returns without waiting for
    // more. With bodyBytes 6, a 407 is complete once 6 bytes follow the blank line. The result may
    // be longer than asked for, since a read takes whatever has come, up to a full chunk.
    const size_t head = text.find("\r\n\r\n");
    if (bodyBytes >= 0 && head != std::string::npos && text.size() >= head + 4 + static_cast<size_t>(bodyBytes))
      return text;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return text;
    text.append(chunk, static_cast<size_t>(n));
  }
}

// Asks for no more than what is missing, so later bytes stay in the socket. On a close or a
// timeout it returns the part that came, and the caller's comparison then fails.
std::string readBytes(int fd, size_t count) {
  std::string text(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, &text[got], count - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return text.substr(0, got);
}

// A proxy that records every connection's head, body and tunnelled bytes.
// With a challenge set it answers 407 unless the request carries kBasic;
// CONNECT tunnels echo what they receive; other requests get "hello".
class RecordingProxy {
 public:
  // One entry stands for one accepted connection, not for one client request: a request that is
  // challenged and repeated over a new connection leaves two.
  struct Seen {
    std::string head, body, tunnel;
  };

  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back for
  // url(). The acceptor thread starts in the constructor's body, when the mutex and the vectors it
  // uses exist, although they are declared after it.
  explicit RecordingProxy(std::string challenge) : challenge_(std::move(challenge)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        // The lock is held until the worker is stored, so descriptor, entry and worker are added
        // together. The worker gets an index rather than a reference, because a later connection
        // can make the vector move its entries.
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(fd);
        const size_t index = seen_.size();
        seen_.emplace_back();
        workers_.emplace_back([this, fd, index] { serve(fd, index); });
      }
    });
  }
  // The order matters. Shutting the listener down ends the accept loop, and after that join no
  // connection or worker can be added. Shutting the connections down then wakes workers blocked in
  // a read. They are joined without the lock, since record() needs it, and the descriptors are
  // closed last so that no worker uses a number that has been given out again.
  ~RecordingProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  // Serves a single request. The descriptor stays open when this returns, until the destructor
  // closes it, so a client has to find the end of an answer by its length or by the write side
  // being shut.
  void serve(int fd, size_t index) {
    std::string text = readFrom(fd);
    const size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos) return;
    const std::string head = text.substr(0, headEnd + 4);
    const auto lengths = fieldValues(head, "Content-Length");
    const size_t bodySize = lengths.empty() ? 0 : std::stoul(lengths[0]);
    std::string body = text.substr(headEnd + 4);
    // The first read may already have brought part of the body. If 4 of 9 bytes came with the
    // head, only the other 5 are read here; asking for all 9 would block until the timeout or a
    // close.
    if (body.size() < bodySize) body += readBytes(fd, bodySize - body.size());
    // Recorded before any answer is sent, so a test that has read the answer finds the head and
    // body in seen().
    record(index, [&](Seen& s) {
      s.head = head;
      s.body = body;
    });
    const auto authorization = fieldValues(head, "Proxy-Authorization");
    // Exactly one matching field is accepted. A relay that added its credentials beside the
    // client's own would send two and be refused, so a 200 also shows that the client's field was
    // replaced.
    if (!challenge_.empty() && (authorization.size() != 1 || authorization[0] != kBasic)) {
      const std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge_ +
                                 "\r\nContent-Length: 6\r\n\r\ndenied";
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      return;
    }
    if (head.rfind("CONNECT ", 0) == 0) {
      const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(fd, established.data(), established.size(), MSG_NOSIGNAL);
      char chunk[4096];
      for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        // Stored before it is echoed: once the client has its bytes back, the recorded tunnel
        // holds them too.
        record(index, [&](Seen& s) { s.tunnel.append(chunk, static_cast<size_t>(n)); });
        ::send(fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
    }
    // The answer offers keep-alive on purpose of the checks below: the "Connection: close" that
    // the client receives must therefore come from the relay.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello";
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
  }
  template <typename F>
  void record(size_t index, F change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(seen_[index]);
  }

  std::string challenge_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  // Guards the three vectors below while the acceptor runs. The destructor reads the workers and
  // descriptors without it once the threads that use them have been joined.
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<Seen> seen_;
  std::vector<std::thread> workers_;
};

// Both kinds of traffic go to the same recording proxy, so its list shows plain requests and
// tunnels in the order of their connections. Without credentials the callback is left as the
// options have it by default.
h::ProxyRelay::Options relayTo(const RecordingProxy& proxy, bool withCredentials = true) {
  h::ProxyRelay::Options options;
  options.httpProxy = proxy.url();
  options.httpsProxy = proxy.url();
  if (withCredentials)
    options.credentials = [] { return std::make_optional(std::make_pair(std::string("user"), std::string("pass:word"))); };
  return options;
}

}  // namespace

TEST(ProxyRelay, ConnectTakesTheCredentialsAndTheTunnelCarriesTheClientsBytesUnchanged) {
  RecordingProxy proxy("Basic realm=\"corp\"");
  h::ProxyRelay relay(relayTo(proxy));
  ASSERT_TRUE(relay.running());
  EXPECT_EQ(relay.url(), "http://127.0.0.1:" + std::to_string(relay.port()));

  // First CONNECT: the relay meets the challenge and asks again.
  const int client = connectLoopback(relay.port());
  ASSERT_GE(client, 0);
  // The client brings a Proxy-Authorization of its own, different from kBasic, so the heads
  // recorded below show whose credentials were sent.
  sendText(client, "CONNECT origin.test:443 HTTP/1.1\r\nHost: origin.test:443\r\nProxy-Authorization: Basic c3B5\r\n\r\n");
  EXPECT_EQ(readFrom(client), "HTTP/1.1 200 Connection established\r\n\r\n");
  // The explicit length keeps what follows the zero byte, where a conversion from a plain literal
  // would stop. The head takes 43 bytes, the zero and 0xff one each and " binary" 7, together 52.
  const std::string inner = std::string("GET /secret HTTP/1.1\r\nHost: origin.test\r\n\r\n\0\xff binary", 52);
  sendText(client, inner);
  EXPECT_EQ(readBytes(client, inner.size()), inner);

  // A second CONNECT carries them from the start.
  const int second = connectLoopback(relay.port());
  sendText(second, "CONNECT other.test:443 HTTP/1.1\r\nHost: other.test:443\r\n\r\n");
  EXPECT_EQ(readFrom(second), "HTTP/1.1 200 Connection established\r\n\r\n");
  ::close(second);

  const auto seen = proxy.seen();
  // The three connections are the refused CONNECT, its repeat with credentials, and the second
  // client's, which needed no repeat.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(fieldValues(seen[0].head, "Proxy-Authorization").empty()) << seen[0].head;  // the client's is dropped
  EXPECT_EQ(fieldValues(seen[1].head, "Proxy-Authorization"), std::vector<std::string>{kBasic});
  EXPECT_EQ(seen[1].head.rfind("CONNECT origin.test:443 HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(seen[1].tunnel, inner);  // nothing added inside the tunnel
  EXPECT_EQ(fieldValues(seen[2].head, "Proxy-Authorization"), std::vector<std::string>{kBasic});
  ::close(client);
}

TEST(ProxyRelay, PlainRequestsCarryTheCredentialsOnceAndOneRequestPerConnection) {
  RecordingProxy proxy("Basic realm=\"corp\"");
  h::ProxyRelay relay(relayTo(proxy));
  ASSERT_TRUE(relay.running());
  struct Case {
    const char* name;
    std::string request;
    std::string body;  // what the proxy reads after the head
  } cases[] = {
      {"a GET with the client's own header and keep-alive",
       "GET http://origin.test/a HTTP/1.1\r\nHost: origin.test\r\nProxy-Authorization: Basic c3B5\r\n"
       "Connection: keep-alive\r\nProxy-Connection: keep-alive\r\n\r\n",
       ""},
      {"a POST whose body is sent again after the challenge",
       "POST http://origin.test/form HTTP/1.1\r\nHost: origin.test\r\nContent-Length: 9\r\n\r\nfield=one", "field=one"},
  };
  for (const Case& c : cases) {
    // Makes sure that the last entry belongs to this case. The count is 0 before the GET, which
    // leaves 2 entries, and 2 before the POST, which leaves 3.
    const size_t before = proxy.seen().size();
    const int client = connectLoopback(relay.port());
    ASSERT_GE(client, 0) << c.name;
    sendText(client, c.request);
    const std::string answer = readFrom(client, -1);  // the relay closes after the one answer
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.name << ": " << answer;
    EXPECT_EQ(fieldValues(answer, "Connection"), std::vector<std::string>{"close"}) << c.name;
    EXPECT_NE(answer.find("\r\n\r\nhello"), std::string::npos) << c.name;
    ::close(client);

    const auto seen = proxy.seen();
    ASSERT_GE(seen.size(), before + 1) << c.name;
    const auto& last = seen.back();
    EXPECT_EQ(fieldValues(last.head, "Proxy-Authorization"), std::vector<std::string>{kBasic}) << c.name;
    EXPECT_EQ(fieldValues(last.head, "Connection"), std::vector<std::string>{"close"}) << c.name;
    EXPECT_TRUE(fieldValues(last.head, "Proxy-Connection").empty()) << c.name;
    EXPECT_EQ(last.body, c.body) << c.name;
  }
  // Only the first request met the challenge.
  EXPECT_EQ(proxy.seen().size(), 3u);
}

TEST(ProxyRelay, ChallengesItCannotAnswerReachTheClient) {
  struct Case {
    const char* name;
    const char* challenge;
    bool credentials;
  } cases[] = {
      {"no credentials held", "Basic realm=\"corp\"", false},
      {"a scheme other than Basic", "Digest realm=\"corp\", nonce=\"abc\"", true},
  };
  for (const Case& c : cases) {
    RecordingProxy proxy(c.challenge);
    h::ProxyRelay relay(relayTo(proxy, c.credentials));
    for (const char* request : {"CONNECT origin.test:443 HTTP/1.1\r\nHost: origin.test:443\r\n\r\n",
                                "GET http://origin.test/ HTTP/1.1\r\nHost: origin.test\r\n\r\n"}) {
      const int client = connectLoopback(relay.port());
      sendText(client, request);
      // The proxy's refusal has the 6-byte body "denied", so this waits for the whole answer as
      // passed on by the relay.
      const std::string answer = readFrom(client, 6);
      EXPECT_EQ(answer.rfind("HTTP/1.1 407 ", 0), 0u) << c.name << ": " << answer;
      EXPECT_EQ(fieldValues(answer, "Proxy-Authenticate"), std::vector<std::string>{c.challenge}) << c.name;
      ::close(client);
    }
    // Holding credentials is not enough to send them: under the Digest challenge, too, no recorded
    // head may carry any.
    for (const auto& s : proxy.seen()) EXPECT_TRUE(fieldValues(s.head, "Proxy-Authorization").empty()) << c.name;
  }
}

TEST(ProxyRelay, RefusesWhatIsNoProxyRequestAndStopsWithTunnelsOpen) {
  RecordingProxy proxy("");
  h::ProxyRelay::Options options = relayTo(proxy);
  // The https proxy stays set, so the CONNECT further down still gets its tunnel while an absolute
  // http address is answered with 502.
  options.httpProxy.clear();  // plain http has no proxy
  auto relay = std::make_unique<h::ProxyRelay>(options);
  const int port = relay->port();
  struct Case {
    const char* request;
    const char* status;
  } cases[] = {
      {"GET /relative HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
      {"GET http://origin.test/ HTTP/1.1\r\nHost: origin.test\r\n\r\n", "HTTP/1.1 502 "},
      {"GET http://origin.test/ HTTP/1.1\r\nHost: origin.test\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 "},
  };
  // The last two rows differ only in the negative Content-Length, and it turns the 502 into a 400:
  // a malformed head is refused before the lack of a proxy counts.
  for (const Case& c : cases) {
    const int client = connectLoopback(port);
    sendText(client, c.request);
    EXPECT_EQ(readFrom(client).rfind(c.status, 0), 0u) << c.request;
    ::close(client);
  }
  EXPECT_TRUE(proxy.seen().empty());

  const int tunnel = connectLoopback(port);
  sendText(tunnel, "CONNECT origin.test:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(readFrom(tunnel), "HTTP/1.1 200 Connection established\r\n\r\n");
  relay.reset();  // returns although the tunnel is idle
  EXPECT_EQ(readFrom(tunnel, -1), "");  // and the tunnel was closed
  ::close(tunnel);
  EXPECT_EQ(connectLoopback(port), -1);
}

// The loopback port is open to every local user: another one gets no answer
// and nothing of it reaches the proxy, while the relay's own user is served.
TEST(ProxyRelay, ServesOnlyItsOwnUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  lumora::platform::users::UserEntry nobody;
  ASSERT_TRUE(lumora::platform::users::lookupUser("nobody", nobody));
  ASSERT_NE(nobody.uid, 0u);
  const std::vector<gid_t> groups = lumora::platform::users::groupsOf(nobody);
  RecordingProxy proxy("Basic realm=\"corp\"");
  // Both are declared before the relay and so outlive it, as the log callback refers to them. The
  // lock allows that callback to run on another thread than the test's.
  std::mutex mutex;
  std::vector<std::string> logged;
  h::ProxyRelay::Options options = relayTo(proxy);
  options.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    logged.push_back(line);
  };
  h::ProxyRelay relay(options);
  ASSERT_TRUE(relay.running());
  const char* const requests[] = {"GET http://origin.test/ HTTP/1.1\r\nHost: origin.test\r\n\r\n",
                                  "CONNECT origin.test:443 HTTP/1.1\r\nHost: origin.test:443\r\n\r\n"};

  // The child's exit code: 0 when every request went unanswered, else the
  // number of the first that was answered.
  lumora::testing::ForkedChild other([&](lumora::testing::ForkedChild&) {
    if (lumora::platform::processes::becomeUser(nobody, groups) != 0) return 100;
    int answered = 0;
    for (const char* request : requests) {
      ++answered;
      const int fd = connectLoopback(relay.port());
      if (fd < 0) return 101;
      ::send(fd, request, std::strlen(request), MSG_NOSIGNAL);
      const std::string answer = readFrom(fd, -1);
      ::close(fd);
      if (!answer.empty()) return answered;
    }
    return 0;
  });
  EXPECT_EQ(other.join(), 0);
  EXPECT_TRUE(proxy.seen().empty());
  // The child's exit does not prove that both refusals have been logged yet, so this waits for the
  // two lines instead of reading them at once.
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return logged.size() >= 2;
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The pattern must match the whole line. The client's port is not known here, so any number
    // without a leading zero will do, while the relay's port and the uid are fixed.
    const std::regex line("The proxy relay on port " + std::to_string(relay.port()) +
                          " refused a connection from port [1-9][0-9]* of uid " + std::to_string(nobody.uid));
    for (const std::string& l : logged) EXPECT_TRUE(std::regex_match(l, line)) << l;
  }

  // The same two requests from the relay's own user must succeed, which shows that the silence
  // above was due to the user and not to the requests. The final count of 2 shows that these
  // connections added no log line.
  for (const char* request : requests) {
    const int client = connectLoopback(relay.port());
    ASSERT_GE(client, 0);
    sendText(client, request);
    const std::string answer = readFrom(client);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << request << ": " << answer;
    ::close(client);
  }
  const auto seen = proxy.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(fieldValues(seen.back().head, "Proxy-Authorization"), std::vector<std::string>{kBasic});
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(logged.size(), 2u);
}

TEST(ProxyRelay, TheOriginBehindARealProxyNeverSeesTheCredentials) {
  if (!lumora::testing::TinyProxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
  lumora::standins::sim::ServicesSimulator origin(lumora::standins::sim::ServicesSimulator::Options{});
  ASSERT_TRUE(origin.start()) << origin.lastError();
  // The simulator's fault entry serves here as a fixed page, whose text shows that an answer came
  // from the origin and not from the proxy.
  lumora::standins::sim::Fault page;
  page.path = "/page";
  page.status = 200;
  page.body = "through";
  origin.addFault(page);
  lumora::testing::TinyProxy proxy({"user", "pass-word"});
  h::ProxyRelay::Options options;
  options.httpProxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  options.credentials = [] { return std::make_optional(std::make_pair(std::string("user"), std::string("pass-word"))); };
  h::ProxyRelay relay(options);

  for (int i = 0; i < 2; ++i) {  // after the challenge, and with the credentials from the start
    const int client = connectLoopback(relay.port());
    sendText(client, "GET " + origin.baseURL() + "/page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string answer = readFrom(client, -1);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer << proxy.log();
    EXPECT_NE(answer.find("through"), std::string::npos);
    ::close(client);
  }
  // Only requests that the proxy let through reach the origin, so two are expected, one for each
  // round.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return origin.requests().size() >= 2; }));
  for (const auto& request : origin.requests()) EXPECT_EQ(request.header("Proxy-Authorization"), "");
}
