/*
 * Listens on a loopback port and passes each accepted request to the configured upstream proxy,
 * adding Basic credentials that the client need not know. One acceptor thread starts a thread per
 * connection; there serve() checks the peer, reads the head, connects upstream, handles a first
 * 407 and leaves the remaining bytes to pipe(). The connection list and the set of proxies known
 * to want Basic are shared under one mutex. Sockets are non-blocking and their waits also watch a
 * wake pipe, so one byte written by the destructor ends them before the threads are joined.
 */
#include "platform/http/ProxyRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/guard/Guarded.h"
#include "platform/http/AuthChallenge.h"
#include "platform/http/PeerUser.h"
#include "platform/http/ProxySettings.h"

namespace lumora::platform::http {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
// A request body up to this size is kept so that it can be sent again after
// the proxy's first challenge.
constexpr size_t kMaxKeptBody = 1024 * 1024;
constexpr int kConnectTimeoutMs = 30000;

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Swapping hands the old descriptor to `other`, whose destructor closes it; assigning Socket()
  // therefore closes the descriptor as soon as the temporary dies.
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A request or answer head: its first line and its fields in order.
struct Head {
  std::string startLine;
  std::vector<std::pair<std::string, std::string>> fields;

  // Gives the first match; the pointer leads into `fields` and must not be used once fields are
  // added or removed.
  const std::string* field(const std::string& name) const {
    for (const auto& f : fields)
      if (equalsNoCase(f.first, name)) return &f.second;
    return nullptr;
  }
  void remove(const std::string& name) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& f : fields)
      if (!equalsNoCase(f.first, name)) kept.push_back(std::move(f));
    fields = std::move(kept);
  }
  std::string text() const {
    std::string out = startLine + "\r\n";
    for (const auto& f : fields) out += f.first + ": " + f.second + "\r\n";
    return out + "\r\n";
  }
};

// `text` is a head up to and including its blank line.
bool parseHead(const std::string& text, Head& head) {
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (first) {
      head.startLine = line;
      first = false;
      continue;
    }
    const size_t colon = line.find(':');
    // Folded lines and nameless fields are not accepted.
    if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return false;
    head.fields.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  return !head.startLine.empty();
}

bool hasToken(const std::string& list, const std::string& token) {
  size_t pos = 0;
  // With `<=` an empty list or last item is still tested, after which pos is size + 1 and the loop
  // ends. "keep-alive, Upgrade" gives two items, trimmed and compared without regard to case, so
  // it holds "upgrade".
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    if (equalsNoCase(trim(list.substr(pos, end - pos)), token)) return true;
    pos = end + 1;
  }
  return false;
}

// The connection-scoped fields go; the one request or answer closes it.
void closeAfterThisOne(Head& head) {
  head.remove("Connection");
  head.remove("Proxy-Connection");
  head.remove("Keep-Alive");
  // Added after the removals, so exactly one Connection field remains. It asks the other side to
  // close after the exchange, which is what lets pipe() take the upstream's close as the end of
  // the answer.
  head.fields.emplace_back("Connection", "close");
}

std::string basicAuthorization(const std::pair<std::string, std::string>& credentials) {
  const std::string plain = credentials.first + ":" + credentials.second;
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also writes
  // a terminating zero: 4 bytes of input need 4 * 2 + 1 = 9. It returns the length without that
  // zero, here 8, and resize() cuts the string to it.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                                     reinterpret_cast<const unsigned char*>(plain.data()),
                                     static_cast<int>(plain.size()));
  encoded.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return "Basic " + encoded;
}

bool isLoopbackPeer(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

const char* const kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* const kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

struct ProxyRelay::Impl {
  Options options;
  const uid_t ownUid = ::geteuid();
  Socket listener;
  // Read end first. The byte written on stopping is never read, so the read end stays ready and
  // wakes every thread that polls it, then or later.
  int wake[2] = {-1, -1};
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // Guards `connections` and `basicProxies`. Connection threads take it too, so an unfinished one
  // must not be joined while it is held.
  std::mutex mutex;
  std::list<std::unique_ptr<Connection>> connections;
  std::set<std::string> basicProxies;  // upstreams that have asked for Basic

  ~Impl() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  // Waits until `fd` is ready for `events`; false once the relay stops or
  // after `timeoutMs` (-1: no limit).
  bool waitFor(int fd, short events, int timeoutMs = -1) {
    pollfd fds[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || fds[1].revents) return false;
      return true;
    }
  }

  bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE could
      // end the process.
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!waitFor(fd, POLLOUT)) return false;
      } else {
        return false;
      }
    }
    return true;
  }
  bool sendAll(int fd, const std::string& data) { return sendAll(fd, data.data(), data.size()); }

  // Bytes read into `buffer` (appended); 0 at the end of the stream, -1 on
  // an error or once the relay stops.
  ssize_t receive(int fd, std::string& buffer) {
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n >= 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        return n;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!waitFor(fd, POLLIN)) return -1;
    }
  }

  // Reads until `buffer` holds a whole head; `headSize` is its length with
  // the blank line. Bytes after it stay in `buffer`.
  bool readHead(int fd, std::string& buffer, size_t& headSize) {
    for (;;) {
      const size_t end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        headSize = end + 4;
        return true;
      }
      // Checked only after the search, so a head completed by the last chunk is taken even when it
      // goes past 64 KiB; one chunk adds at most 16 KiB.
      if (buffer.size() > kMaxHead) return false;
      if (receive(fd, buffer) <= 0) return false;
    }
  }

  Socket connectTo(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return Socket();
    Socket result;
    for (addrinfo* a = found; a && !result; a = a->ai_next) {
      Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
      if (!s) continue;
      if (::connect(s.get(), a->ai_addr, a->ai_addrlen) != 0) {
        // A non-blocking connect reports EINPROGRESS, and the socket turns writable on success and
        // failure alike, so SO_ERROR has to tell which it was. `continue` destroys `s`, which
        // closes the failed attempt before the next address is tried.
        if (errno != EINPROGRESS || !waitFor(s.get(), POLLOUT, kConnectTimeoutMs)) continue;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) continue;
      }
      result = std::move(s);
    }
    freeaddrinfo(found);
    return result;
  }

  bool knowsBasic(const std::string& upstream) {
    std::lock_guard<std::mutex> lock(mutex);
    return basicProxies.count(upstream) > 0;
  }
  void learnBasic(const std::string& upstream) {
    std::lock_guard<std::mutex> lock(mutex);
    basicProxies.insert(upstream);
  }

  // Moves bytes between the two until both ends have closed (`both`) or,
  // otherwise, until the upstream has closed; bytes from the client are then
  // dropped, and its closing ends the exchange.
  void pipe(int client, int upstream, bool both) {
    std::string toClient, toUpstream;
    bool clientEnded = false, upstreamEnded = false, upstreamShut = false, clientShut = false;
    for (;;) {
      // One side's end is passed on only after the bytes it sent have been written out; shutting
      // down earlier would cut them off. Only the sending half is shut, so the other direction
      // keeps flowing.
      if (clientEnded && toUpstream.empty() && !upstreamShut) {
        if (!both) return;
        ::shutdown(upstream, SHUT_WR);
        upstreamShut = true;
      }
      if (upstreamEnded && toClient.empty() && !clientShut) {
        if (!both) return;
        ::shutdown(client, SHUT_WR);
        clientShut = true;
      }
      if (clientShut && upstreamShut) return;
      // poll() skips entries whose descriptor is -1. An entry with no events would still report a
      // hang-up and make the loop spin without progress.
      pollfd fds[3] = {{-1, 0, 0}, {-1, 0, 0}, {wake[0], POLLIN, 0}};
      // Each side is read only while the buffer toward the other is empty. That holds the buffered
      // data to one chunk of at most 16 KiB per direction and slows a fast sender to the pace of
      // the receiver.
      const short clientEvents =
          static_cast<short>((!clientEnded && toUpstream.empty() ? POLLIN : 0) | (toClient.empty() ? 0 : POLLOUT));
      const short upstreamEvents =
          static_cast<short>((!upstreamEnded && toClient.empty() ? POLLIN : 0) | (toUpstream.empty() ? 0 : POLLOUT));
      if (clientEvents) fds[0] = {client, clientEvents, 0};
      if (upstreamEvents) fds[1] = {upstream, upstreamEvents, 0};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[2].revents) return;
      if (!flow(fds[0], client, clientEnded, toClient, toUpstream, both)) return;
      if (!flow(fds[1], upstream, upstreamEnded, toUpstream, toClient, true)) return;
    }
  }

  // One side's turn: writes what waits for it, reads what it sent.
  bool flow(const pollfd& p, int fd, bool& ended, std::string& pending, std::string& onward, bool keep) {
    if (p.fd < 0 || !p.revents) return true;
    if ((p.revents & POLLOUT) && !pending.empty()) {
      const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (n > 0) pending.erase(0, static_cast<size_t>(n));
    }
    if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      char chunk[16384];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        if (keep) onward.append(chunk, static_cast<size_t>(got));
      } else if (got == 0) {
        ended = true;
        if (!keep) return false;  // the client left
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return false;
      }
    } else if (p.revents & POLLERR) {
      return false;
    }
    return true;
  }

  // A loopback port is open to every local user; only ours gets the
  // credentials.
  bool fromOwnUser(int client) {
    // An owner that cannot be told counts as a stranger: without an id equal to ownUid the
    // connection is refused.
    const std::optional<uid_t> uid = loopbackPeerUid(client);
    if (uid && *uid == ownUid) return true;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int peerPort = ::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? ntohs(peer.sin_port) : 0;
    const std::string line = "The proxy relay on port " + std::to_string(port) + " refused a connection from port " +
                             std::to_string(peerPort) + " of " +
                             (uid ? "uid " + std::to_string(*uid) : std::string("an unknown user"));
    // Runs on connection threads, so options.log may be called by several at once, as may
    // options.credentials in serve().
    if (options.log)
      options.log(line);
    else
      lumora::reportToStderr(line);
    return false;
  }

  void serve(int client) {
    if (!isLoopbackPeer(client) || !fromOwnUser(client)) return;
    std::string buffer;
    size_t headSize = 0;
    if (!readHead(client, buffer, headSize)) return;
    Head request;
    if (!parseHead(buffer.substr(0, headSize), request)) {
      sendAll(client, kBadRequest);
      return;
    }
    // Bytes that came along with the head: the start of a body or, for a tunnel, data the client
    // sent without waiting for the answer.
    std::string rest = buffer.substr(headSize);
    const size_t space = request.startLine.find(' ');
    const std::string method = request.startLine.substr(0, space);
    // In "CONNECT h:443 HTTP/1.1" the spaces are at 7 and 13, so 13 - 7 - 1 = 5 characters are
    // taken from index 8. Without a second space the count is huge and substr() stops at the
    // line's end.
    const std::string target =
        space == std::string::npos ? "" : request.startLine.substr(space + 1, request.startLine.find(' ', space + 1) - space - 1);
    const bool tunnel = method == "CONNECT";
    if (!tunnel && (target.size() < 7 || !equalsNoCase(target.substr(0, 7), "http://"))) {
      sendAll(client, kBadRequest);
      return;
    }
    request.remove("Proxy-Authorization");
    const std::string* connection = request.field("Connection");
    // Must be worked out before closeAfterThisOne(), which removes the field that `connection`
    // points to. An upgrade request keeps its Connection field, since the upstream needs it to see
    // the wish to switch.
    const bool upgrade = !tunnel && connection && hasToken(*connection, "upgrade");
    if (!tunnel && !upgrade) closeAfterThisOne(request);

    // The body is kept for a second sending when it is small and already on
    // its way; otherwise it follows the head and the answer goes back as it is.
    bool kept = true;
    std::string body;
    if (!tunnel) {
      const std::string* length = request.field("Content-Length");
      const std::string* expect = request.field("Expect");
      // A chunked body has no length stated in advance, and a client that sent "Expect:
      // 100-continue" may hold its body back until it sees an answer from upstream; waiting for
      // the body here could stall both.
      if (request.field("Transfer-Encoding") || upgrade || (expect && hasToken(*expect, "100-continue"))) {
        kept = false;
      } else if (length) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long size = std::strtoull(length->c_str(), &end, 10);
        // strtoull() accepts a minus sign and wraps the value, so "-1" has to be refused by hand;
        // `*end` catches trailing characters as in "12x", and errno a value that is too large.
        if (length->empty() || *end || errno || (*length)[0] == '-') {
          sendAll(client, kBadRequest);
          return;
        }
        if (size > kMaxKeptBody) {
          kept = false;
        } else {
          while (rest.size() < size)
            if (receive(client, rest) <= 0) return;
          body = rest.substr(0, size);
          rest.erase(0, size);
        }
      }
    }

    const std::string upstream = tunnel ? options.httpsProxy : options.httpProxy;
    const auto proxy = splitURL(upstream);
    if (upstream.empty() || !proxy || proxy->host.empty()) {
      sendAll(client, kBadGateway);
      return;
    }
    const int proxyPort = proxy->port ? proxy->port : 80;

    const auto credentials = options.credentials ? options.credentials() : std::nullopt;
    // Credentials go out unasked only to a proxy that has asked for Basic before. This saves the
    // extra round, and it is the only way a request whose body is not kept gets them.
    bool withCredentials = credentials && knowsBasic(upstream);
    for (int attempt = 0;; ++attempt) {
      Head out = request;
      if (withCredentials) out.fields.emplace_back("Proxy-Authorization", basicAuthorization(*credentials));
      Socket up = connectTo(proxy->host, proxyPort);
      if (!up) {
        sendAll(client, kBadGateway);
        return;
      }
      // This request cannot be sent twice, so the answer is not looked at: a 407 reaches the
      // client like any other bytes.
      if (!kept) {
        if (!sendAll(up.get(), out.text() + rest)) return;
        pipe(client, up.get(), true);
        return;
      }
      if (!sendAll(up.get(), out.text() + body)) return;
      std::string answerBuffer;
      size_t answerSize = 0;
      Head answer;
      if (!readHead(up.get(), answerBuffer, answerSize) || !parseHead(answerBuffer.substr(0, answerSize), answer)) {
        sendAll(client, kBadGateway);
        return;
      }
      const size_t codeAt = answer.startLine.find(' ');
      // In "HTTP/1.1 407 ..." the space is at 8 and atoi() reads from 9. A line without a space or
      // number gives 0, which matches no case below.
      const int status = codeAt == std::string::npos ? 0 : std::atoi(answer.startLine.c_str() + codeAt + 1);
      // Holds at most once: a 407 to a request that already carried credentials goes to the
      // client, so wrong credentials do not loop.
      if (status == 407 && credentials && !withCredentials && attempt == 0) {
        const AuthChallenge challenge = parseAuthChallenge(answer.fields, "Proxy-Authenticate");
        bool basic = false;
        for (const std::string& name : challenge.offered) basic = basic || equalsNoCase(name, "Basic");
        if (basic) {
          learnBasic(upstream);
          withCredentials = true;
          continue;  // this connection closes; the request goes again
        }
      }
      const bool open = (tunnel && status / 100 == 2) || (upgrade && status == 101);
      if (!tunnel && !upgrade) closeAfterThisOne(answer);
      // readHead() may have read the body's first bytes along with the head; they must go out
      // before pipe() moves the rest.
      if (!sendAll(client, answer.text() + answerBuffer.substr(answerSize))) return;
      // What the client sent early into the tunnel goes on only after the proxy's 2xx; it was not
      // sent along with the CONNECT.
      if (open && !rest.empty() && !sendAll(up.get(), rest)) return;
      pipe(client, up.get(), open);
      return;
    }
  }

  void acceptLoop() {
    while (!stopping) {
      if (!waitFor(listener.get(), POLLIN)) break;
      const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->done) {
          (*it)->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      auto connection = std::make_unique<Connection>();
      // The thread holds a plain pointer: the object stays in place while its unique_ptr moves
      // into the list, and it is destroyed only after the thread is joined.
      Connection* raw = connection.get();
      raw->thread = std::thread([this, fd, raw] {
        lumora::runGuarded("proxy relay connection", [&] { serve(fd); });
        ::close(fd);
        raw->done = true;
      });
      connections.push_back(std::move(connection));
    }
  }
};

ProxyRelay::ProxyRelay(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // Each early return leaves `port` at 0, so running() is false; with no acceptor started, the
  // destructor has nothing to join.
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) return;
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  // Set before the acceptor starts, since connection threads read `port` without a lock.
  impl_->port = ntohs(address.sin_port);
  impl_->listener = std::move(listener);
  // An acceptor that fails closes the listener: clients are refused, not left waiting.
  impl_->acceptor = std::thread([impl = impl_.get()] {
    if (!lumora::runGuarded("proxy relay", [impl] { impl->acceptLoop(); })) impl->listener = Socket();
  });
}

ProxyRelay::~ProxyRelay() {
  impl_->stopping = true;
  if (impl_->wake[1] >= 0) {
    const char byte = 0;
    (void)!::write(impl_->wake[1], &byte, 1);  // left unread: every wait ends
  }
  // The acceptor goes first: after it no connection can be added, so the list taken below is
  // complete.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::list<std::unique_ptr<Impl::Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Moved out so that the joins run without the mutex, which a thread still in serve() may need
    // for knowsBasic() or learnBasic().
    connections.swap(impl_->connections);
  }
  for (auto& connection : connections) connection->thread.join();
}

bool ProxyRelay::running() const { return impl_->port != 0; }
int ProxyRelay::port() const { return impl_->port; }
std::string ProxyRelay::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

}  // namespace lumora::platform::http
