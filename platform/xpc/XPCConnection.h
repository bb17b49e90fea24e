#pragma once
// Privileged XPC connections over Unix-domain stream sockets. A service
// named N listens at "/private/var/run/N.sock" under the system root; each
// message and each reply is one frame: a 4-byte big-endian length, then that
// many bytes (at most kMaxFrameBytes).

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lumora::platform::xpc {

constexpr size_t kMaxFrameBytes = 4u << 20;
// Error codes the handlers receive, as the system names them.
constexpr int kConnectionInterrupted = 4097;
constexpr int kConnectionInvalid = 4099;

std::string servicePath(const std::string& serviceName);

// Whole frames or nothing: false on a closed or broken socket, and when a
// frame announces more than kMaxFrameBytes.
bool writeFrame(int fd, const std::string& bytes);
bool readFrame(int fd, std::string& bytes);

// A listening socket at `path` (a stale socket file there is replaced),
// mode 0666 so that any user may ask; -1 with errno on failure.
int listenAt(const std::string& path);
// A connected socket; -1 with errno on failure.
int connectTo(const std::string& path);
// The peer's credentials, from the kernel (SO_PEERCRED).
bool peerCredentials(int fd, pid_t& pid, uid_t& uid, gid_t& gid);

class Connection {
 public:
  using ReplyHandler = std::function<void(const std::string& reply)>;
  using ErrorHandler = std::function<void(int code, const std::string& description)>;

  // With `privileged`, the service must run as root or as the caller's own
  // user. Nothing is connected before the first message.
  Connection(const std::string& serviceName, bool privileged);
  // Invalidates without calling the invalidation handler and waits for the
  // queue to end: a message in flight fails at once, queued ones get their
  // error handler. From one of its own handlers it returns at once; the
  // queue ends after that handler.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Whether the service's socket is there at all.
  static bool serviceExists(const std::string& serviceName);

  // Runs once, on the connection's queue, when the connection breaks.
  void setInvalidationHandler(std::function<void()> handler);
  void resume();
  // Queues one message; exactly one of the two handlers runs, on the
  // connection's queue, in message order. On an invalidated connection the
  // error handler runs.
  void send(const std::string& message, ReplyHandler reply, ErrorHandler error);

 private:
  struct State;
  void startQueue();
  std::unique_ptr<State> state_;
  std::thread queue_;
};

}  // namespace lumora::platform::xpc
