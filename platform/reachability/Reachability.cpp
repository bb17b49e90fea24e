#include "platform/reachability/Reachability.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/system/SystemFacts.h"

namespace lumora::platform::reachability {

std::optional<uint32_t> currentFlags() {
  const auto interface = defaultRouteInterface();
  if (!interface) return std::nullopt;
  return interface->empty() ? 0u : static_cast<uint32_t>(kReachable);
}

std::unique_ptr<Watcher> Watcher::open() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return nullptr;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE;
  int wake[2];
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
  stop();
  ::close(socket_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

bool Watcher::start(Callback callback) {
  if (thread_.joinable()) return false;
  callback_ = std::move(callback);
  try {
    thread_ = std::thread([this] { run(); });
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
    if (const auto flags = currentFlags(); flags && callback_) callback_(*flags);
  }
}

}  // namespace lumora::platform::reachability
