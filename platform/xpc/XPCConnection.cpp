#include "platform/xpc/XPCConnection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "platform/folders/FolderWalk.h"
#include "platform/guard/Guarded.h"
#include "platform/root/SystemRoot.h"

namespace lumora::platform::xpc {

namespace folders = lumora::platform::folders;

std::string servicePath(const std::string& serviceName) {
  return sysPath("/private/var/run/" + serviceName + ".sock");
}

namespace {

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Socket paths are limited to 107 bytes; a longer one is reached through a
// descriptor of its folder.
struct Address {
  sockaddr_un sun{};
  socklen_t length = 0;
  int dirFd = -1;
  ~Address() {
    if (dirFd >= 0) close(dirFd);
  }
  bool set(const std::string& path) {
    sun.sun_family = AF_UNIX;
    std::string target = path;
    if (target.size() >= sizeof sun.sun_path) {
      size_t slash = path.rfind('/');
      if (slash == std::string::npos) return false;
      dirFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dirFd < 0) return false;
      target = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
      if (target.size() >= sizeof sun.sun_path) {
        errno = ENAMETOOLONG;
        return false;
      }
    }
    std::memcpy(sun.sun_path, target.c_str(), target.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
    return true;
  }
};

}  // namespace

bool writeFrame(int fd, const std::string& bytes) {
  if (bytes.size() > kMaxFrameBytes) return false;
  uint32_t length = htonl(static_cast<uint32_t>(bytes.size()));
  return writeAll(fd, reinterpret_cast<const char*>(&length), sizeof length) &&
         writeAll(fd, bytes.data(), bytes.size());
}

bool readFrame(int fd, std::string& bytes) {
  uint32_t length = 0;
  if (!readAll(fd, reinterpret_cast<char*>(&length), sizeof length)) return false;
  length = ntohl(length);
  if (length > kMaxFrameBytes) return false;
  bytes.assign(length, '\0');
  return readAll(fd, &bytes[0], length);
}

namespace {

// A name for a private folder beside the socket, unlikely to be taken.
std::string privateFolderName() {
  std::random_device random;
  return ".lumora-listen-" + std::to_string(getpid()) + "-" + std::to_string(random());
}

int failWith(int fd, int error) {
  if (fd >= 0) close(fd);
  errno = error;
  return -1;
}

}  // namespace

// Linux keeps a socket file's mode apart from the socket's descriptor, so
// the mode can only be set on the file by name. It is bound and given its
// mode in a fresh 0700 folder of this process's, where nobody else can put
// anything in its place, and then renamed into the folder it serves from,
// which is reached without following a link another user put in its path.
int listenAt(const std::string& path) {
  std::string name;
  const folders::Folder parent = folders::openParent(path, name);
  if (!parent) return -1;
  std::string privateName;
  int privateFd = -1;
  for (int attempt = 0; attempt < 16 && privateFd < 0; ++attempt) {
    privateName = privateFolderName();
    if (mkdirat(parent.fd(), privateName.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    privateFd = openat(parent.fd(), privateName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (privateFd >= 0 && (fstat(privateFd, &st) != 0 || st.st_uid != geteuid() ||
                           fchmod(privateFd, 0700) != 0)) {
      // Something else took its place at once.
      return failWith(privateFd, EEXIST);
    }
    if (privateFd < 0) {
      const int error = errno;
      unlinkat(parent.fd(), privateName.c_str(), AT_REMOVEDIR);
      return failWith(-1, error);
    }
  }
  if (privateFd < 0) return failWith(-1, EEXIST);
  const folders::Folder privateFolder(privateFd);
  auto removePrivate = [&] {
    unlinkat(privateFd, "s", 0);
    unlinkat(parent.fd(), privateName.c_str(), AT_REMOVEDIR);
  };

  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  const std::string bound = "/proc/self/fd/" + std::to_string(privateFd) + "/s";
  std::memcpy(sun.sun_path, bound.c_str(), bound.size() + 1);
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bound.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int error = errno;
    removePrivate();
    return failWith(-1, error);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&sun), length) != 0 ||
      fchmodat(privateFd, "s", 0666, 0) != 0 || listen(fd, 128) != 0) {
    const int error = errno;
    removePrivate();
    return failWith(fd, error);
  }
  // A socket left by an earlier run gives way; anything else stays and fails the listen.
  struct stat st {};
  if (fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
    unlinkat(parent.fd(), name.c_str(), 0);
  if (renameat2(privateFd, "s", parent.fd(), name.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno == EEXIST ? EADDRINUSE : errno;
    removePrivate();
    return failWith(fd, error);
  }
  unlinkat(parent.fd(), privateName.c_str(), AT_REMOVEDIR);
  return fd;
}

int connectTo(const std::string& path) {
  Address address;
  if (!address.set(path)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r;
  do {
    r = connect(fd, reinterpret_cast<sockaddr*>(&address.sun), address.length);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool peerCredentials(int fd, pid_t& pid, uid_t& uid, gid_t& gid) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  pid = cred.pid;
  uid = cred.uid;
  gid = cred.gid;
  return true;
}

struct Connection::State {
  struct Message {
    std::string text;
    ReplyHandler reply;
    ErrorHandler error;
  };
  std::string path;
  bool privileged = false;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Message> messages;
  std::function<void()> invalidationHandler;
  bool resumed = false;
  bool invalid = false;
  bool running = false;
  bool orphaned = false;  // the connection went from one of its handlers
  int fd = -1;

  // The socket kept open between messages goes with the connection.
  ~State() {
    if (fd >= 0) close(fd);
  }

  // The connection's queue: one message at a time, in order. The thread is
  // the connection's own (joined when it goes), so it never outlives it.
  static void run(State* self) {
    for (;;) {
      Message message;
      {
        std::unique_lock<std::mutex> hold(self->mutex);
        self->wake.wait(hold, [&] { return self->invalid || !self->messages.empty(); });
        if (self->messages.empty()) {
          self->running = false;
          const bool orphaned = self->orphaned;
          hold.unlock();
          if (orphaned) delete self;
          return;
        }
        message = std::move(self->messages.front());
        self->messages.pop_front();
        if (self->invalid) {
          hold.unlock();
          lumora::runGuarded("xpc error handler", [&] {
            message.error(kConnectionInvalid, "The connection was invalidated.");
          });
          continue;
        }
      }
      std::string failure;
      int code = kConnectionInterrupted;
      std::string reply;
      if (!self->exchange(message.text, reply, failure, code)) {
        std::function<void()> handler;
        {
          std::lock_guard<std::mutex> hold(self->mutex);
          self->invalid = true;
          if (self->fd >= 0) close(self->fd);
          self->fd = -1;
          handler = std::move(self->invalidationHandler);
          self->invalidationHandler = nullptr;
        }
        // A handler that throws ends only its own call: the queue goes on.
        lumora::runGuarded("xpc error handler", [&] { message.error(code, failure); });
        if (handler) lumora::runGuarded("xpc invalidation handler", handler);
        continue;
      }
      lumora::runGuarded("xpc reply handler", [&] { message.reply(reply); });
    }
  }

  bool exchange(const std::string& text, std::string& reply, std::string& failure, int& code) {
    int socketFd;
    {
      std::lock_guard<std::mutex> hold(mutex);
      socketFd = fd;
    }
    if (socketFd < 0) {
      socketFd = connectTo(path);
      if (socketFd < 0) {
        code = kConnectionInvalid;
        failure = std::string("Couldn't communicate with a helper application: ") + strerror(errno);
        return false;
      }
      pid_t pid;
      uid_t uid;
      gid_t gid;
      if (privileged && (!peerCredentials(socketFd, pid, uid, gid) || (uid != 0 && uid != geteuid()))) {
        close(socketFd);
        code = kConnectionInvalid;
        failure = "The service is not privileged.";
        return false;
      }
      std::lock_guard<std::mutex> hold(mutex);
      if (invalid) {
        close(socketFd);
        code = kConnectionInvalid;
        failure = "The connection was invalidated.";
        return false;
      }
      fd = socketFd;
    }
    if (!writeFrame(socketFd, text) || !readFrame(socketFd, reply)) {
      failure = "The connection to the service was interrupted.";
      return false;
    }
    return true;
  }
};

Connection::Connection(const std::string& serviceName, bool privileged)
    : state_(std::make_unique<State>()) {
  state_->path = servicePath(serviceName);
  state_->privileged = privileged;
}

Connection::~Connection() {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->invalid = true;
    state_->invalidationHandler = nullptr;
    // Wakes a queue blocked on the socket; the queue closes it.
    if (state_->fd >= 0) shutdown(state_->fd, SHUT_RDWR);
    state_->wake.notify_all();
  }
  if (!queue_.joinable()) return;
  if (queue_.get_id() != std::this_thread::get_id()) {
    queue_.join();
    return;
  }
  // Dropped by one of its own handlers: the queue ends after that handler
  // and takes the state with it.
  State* state = state_.release();
  std::thread queue = std::move(queue_);
  queue.detach();
  std::lock_guard<std::mutex> hold(state->mutex);
  state->orphaned = true;
}

bool Connection::serviceExists(const std::string& serviceName) {
  struct stat st;
  return stat(servicePath(serviceName).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->invalidationHandler = std::move(handler);
}

// Under the state's mutex. A queue that ended (its connection was
// invalidated) is joined before another one starts.
void Connection::startQueue() {
  if (!state_->resumed || state_->running || state_->messages.empty()) return;
  if (queue_.joinable()) queue_.join();
  state_->running = true;
  queue_ = std::thread(lumora::guarded("xpc queue", [state = state_.get()] { State::run(state); }));
}

void Connection::resume() {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->resumed = true;
  startQueue();
}

void Connection::send(const std::string& message, ReplyHandler reply, ErrorHandler error) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->messages.push_back({message, std::move(reply), std::move(error)});
  startQueue();
  state_->wake.notify_all();
}

}  // namespace lumora::platform::xpc
