#pragma once
// Who is at the other end of a loopback TCP connection: the kernel's socket
// table (sock_diag) names the owner of the peer's socket. A loopback port is
// open to every local user, so a server that acts for one user asks this.

#include <sys/types.h>

#include <optional>

namespace lumora::platform::http {

// The user id owning the socket at the other end of `fd`, a connected IPv4
// TCP socket whose peer is on this host. nullopt when it cannot be told: the
// peer's socket is no longer held open by a process, or the kernel did not
// answer.
std::optional<uid_t> loopbackPeerUid(int fd);

}  // namespace lumora::platform::http
