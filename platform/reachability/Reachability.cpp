/*
 * Answers whether the machine's default route or one named host can be reached, and reports
 * changes from a thread of its own. A host query turns the name into socket addresses, from the
 * settings plist or else the system resolver, then tries them in turn until the kernel has a route
 * to one. The watcher sleeps on a routing socket and on a pipe that stop() writes to; a batch of
 * notices only prompts a fresh reading of the flags, their contents are not parsed. Both are
 * opened before a Watcher exists, so the destructor can close them without checks once the thread
 * is joined.
 */
#include "platform/reachability/Reachability.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <vector>
#include <system_error>
#include <utility>

#include "platform/guard/Guarded.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "platform/system/SystemFacts.h"

namespace lumora::platform::reachability {

std::optional<uint32_t> currentFlags() {
  const auto interface = defaultRouteInterface();
  if (!interface) return std::nullopt;
  // An empty name is an answer too: the table was read and names no default route, hence 0 and not
  // nullopt.
  return interface->empty() ? 0u : static_cast<uint32_t>(kReachable);
}

namespace {

// Kept apart because flagsForHost turns kNoSuchName into 0, a definite answer, but kFailed into
// nullopt.
enum class Lookup { kFound, kNoSuchName, kFailed };

// An address text as a socket address on port 80; false when it is none.
bool addressOf(const std::string& text, sockaddr_storage& address) {
  std::memset(&address, 0, sizeof address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(80);
    return true;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(80);
    return true;
  }
  return false;
}

// A name listed in the plist never falls through to getaddrinfo, so listed text that is neither a
// keyword nor an address counts as a failed lookup.
Lookup resolve(const std::string& host, std::vector<sockaddr_storage>& addresses) {
  if (auto settings = Plist::load(sysPath(kResolverSettingsPlist))) {
    if (auto names = settings->getDict("Names")) {
      if (auto answer = names->getString(host)) {
        if (*answer == "NXDOMAIN") return Lookup::kNoSuchName;
        sockaddr_storage address;
        if (*answer == "SERVFAIL" || !addressOf(*answer, address)) return Lookup::kFailed;
        addresses.push_back(address);
        return Lookup::kFound;
      }
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from returning the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), "80", &hints, &found);
  if (status == EAI_NONAME || status == EAI_NODATA) return Lookup::kNoSuchName;
  if (status != 0) return Lookup::kFailed;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, a->ai_addrlen);
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return Lookup::kFound;
}

// A connected UDP socket sends nothing: connect only picks a route.
bool routed(const sockaddr_storage& address) {
  const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The length must fit the family; whatever is not AF_INET is taken as IPv6.
  const socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<uint32_t> flagsForHost(const std::string& host) {
  if (host.empty()) return std::nullopt;
  std::vector<sockaddr_storage> addresses;
  switch (resolve(host, addresses)) {
    case Lookup::kFailed:
      return std::nullopt;
    case Lookup::kNoSuchName:
      return 0u;
    case Lookup::kFound:
      break;
  }
  for (const sockaddr_storage& address : addresses)
    if (routed(address)) return static_cast<uint32_t>(kReachable);
  return 0u;
}

std::unique_ptr<Watcher> Watcher::open() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return nullptr;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE;
  int wake[2];
  // When bind fails, pipe2 is not called, and when pipe2 fails it leaves no descriptors, so the
  // socket is all there is to close.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Watcher>(new Watcher(fd, wake[0], wake[1]));
}

Watcher::Watcher(int socket, int wakeRead, int wakeWrite)
    : socket_(socket), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

Watcher::~Watcher() {
  // The thread must be joined before the closes, since it polls these descriptors and their
  // numbers could be reused.
  stop();
  ::close(socket_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

bool Watcher::start(Callback callback) {
  // A thread that has returned from run() by itself is still joinable, so a new start needs stop()
  // first.
  if (thread_.joinable()) return false;
  // Stored before the thread exists, so run() can read it without a lock.
  callback_ = std::move(callback);
  try {
    thread_ = std::thread(lumora::guarded("reachability", [this] { run(); }));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Watcher::stop() {
  if (!thread_.joinable()) return;
  const char byte = 1;
  while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  // run() does not read the wake byte, so it is removed here; left in the pipe it would end the
  // next thread at once. The read end is non-blocking, which ends this loop when the pipe is
  // empty.
  char drain[16];
  while (::read(wakeRead_, drain, sizeof drain) > 0) {
  }
}

void Watcher::run() {
  char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so a stop request wins over notices still waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents) return;  // the socket failed
      continue;
    }
    // Read every notice waiting, then answer once for the batch. Only the
    // kernel (port 0) is listened to; an overrun (ENOBUFS) still means change.
    bool changed = false;
    for (;;) {
      sockaddr_nl from{};
      socklen_t length = sizeof from;
      // The socket itself blocks; MSG_DONTWAIT makes the call fail once the queue is empty, which
      // ends the batch.
      const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOBUFS) changed = true;
        break;
      }
      if (n > 0 && from.nl_pid == 0) changed = true;
    }
    if (!changed) continue;
    // A callback that throws misses one change; the watcher goes on.
    if (const auto flags = currentFlags(); flags && callback_)
      lumora::runGuarded("reachability callback", [&] { callback_(*flags); });
  }
}

}  // namespace lumora::platform::reachability
