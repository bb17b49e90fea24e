/*
 * Finds which user owns the far end of a local TCP connection by asking the kernel over a netlink
 * socket. The two addresses of the given socket are swapped to form the lookup key, one request is
 * sent, and the answer is checked against that key before its user id is returned. Failed calls, a
 * timeout and an answer that does not fit give nullopt.
 */
#include "platform/http/PeerUser.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumora::platform::http {
namespace {

constexpr int kAnswerTimeoutMs = 5000;

class Fd {
 public:
  // Takes ownership of `fd`; a negative value from a failed socket() is held but not closed.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<uid_t> loopbackPeerUid(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t localLength = sizeof local, peerLength = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || local.sin_family != AF_INET ||
      peer.sin_family != AF_INET)
    return std::nullopt;

  Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return std::nullopt;
  // One exact lookup of the peer's own socket: its source is the peer's
  // address, its destination ours.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  // All state bits are set, so the request itself rules out no TCP state; the inode check below
  // sorts out sockets without an owner.
  message.request.idiag_states = ~0u;
  // Ports and addresses are copied in network byte order, which both sockaddr_in and the diag
  // request use, so nothing is converted.
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  // The socket's cookie is not known here; this value tells the kernel not to compare it.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message))
    return std::nullopt;

  alignas(nlmsghdr) char buffer[8192];
  pollfd ready{diag.get(), POLLIN, 0};
  int polled;
  // An interrupted poll starts over with the full 5000 ms, so signals can lengthen the wait.
  while ((polled = ::poll(&ready, 1, kAnswerTimeoutMs)) < 0 && errno == EINTR) {
  }
  if (polled <= 0) return std::nullopt;
  sockaddr_nl from{};
  socklen_t fromLength = sizeof from;
  const ssize_t got =
      ::recvfrom(diag.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got <= 0 || fromLength != sizeof from || from.nl_pid != 0) return std::nullopt;  // only the kernel's answer
  size_t left = static_cast<size_t>(got);
  // Every path in the body returns, so only the first message is looked at; NLMSG_OK makes sure
  // that it lies whole within the bytes received.
  for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
    if (header->nlmsg_seq != 1 || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      return std::nullopt;  // NLMSG_ERROR: no such socket, or no lookup in this kernel
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (found->idiag_family != AF_INET || found->id.idiag_sport != peer.sin_port ||
        found->id.idiag_dport != local.sin_port || found->id.idiag_src[0] != peer.sin_addr.s_addr ||
        found->id.idiag_dst[0] != local.sin_addr.s_addr)
      return std::nullopt;
    // A socket no process holds (closed, or a time-wait entry) has no inode,
    // and its user is not told truly.
    if (found->idiag_inode == 0) return std::nullopt;
    return found->idiag_uid;
  }
  return std::nullopt;
}

}  // namespace lumora::platform::http
