/*
 * Carries named notifications between processes of one user over Unix datagram sockets in a
 * private folder. Each observer binds a socket file there; a post sends one plist datagram to the
 * sockets it finds, and a center's listener thread polls its own sockets, filters what arrives and
 * runs the handlers. mutex_ guards the observer table and the listener's state, while
 * deliveryMutex_ is held around a handler so that removal can wait for it. An eventfd wakes the
 * listener from poll when observers change or it has to end.
 */
#include "platform/notifications/DistributedNotificationCenter.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/guard/Guarded.h"
#include "platform/root/SystemRoot.h"

namespace lumora::platform {

namespace {

void errorLine(const char* what, const std::string& detail) {
  std::fprintf(stderr, "DistributedNotificationCenter: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
}

void caughtLine(const std::string& line) { errorLine(line.c_str(), ""); }

// The user's folder, made when missing, opened without following a link and
// checked on the open descriptor: a folder of this user that nobody else may
// enter. -1 when it is not so.
int openFolder() {
  const std::string folder = DistributedNotificationCenter::folderPath();
  // EEXIST is no failure: another process may have made the folder, and the checks below decide
  // whether it will do.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    errorLine("cannot make the folder", folder + ": " + std::strerror(errno));
    return -1;
  }
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    errorLine("cannot open the folder", folder + ": " + std::strerror(errno));
    return -1;
  }
  struct stat st {};
  // The mask refuses any group or other bit: 0700 & 077 is 0, but 0750 & 077 is 050.
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    errorLine("the folder is not private to this user", folder);
    close(fd);
    return -1;
  }
  return fd;
}

// Socket paths are limited to 107 bytes: every socket is named through its
// folder's descriptor.
bool socketAddress(int folderFd, const std::string& name, sockaddr_un& address,
                   socklen_t& length) {
  // The result stays short however deep the root is, as in "/proc/self/fd/7/1234-1". It is valid
  // only while folderFd is open.
  const std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
  // Equal size is refused too, as the terminating zero needs a byte.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// The keys must stay the same as those listen() reads.
std::string encode(const std::string& name, const std::string& object, const Plist& userInfo) {
  Plist datagram;
  datagram.setString("name", name);
  datagram.setString("object", object);
  datagram.setDict("userInfo", userInfo);
  return datagram.toXml();
}

}  // namespace

// Owns its two descriptors and its socket file. It is shared between the table and the listener's
// working list, so the cleanup runs when the last holder lets go.
struct DistributedNotificationCenter::Observer {
  std::string name;
  std::string object;
  Handler handler;
  int folderFd = -1;
  int socketFd = -1;
  std::string fileName;
  // Set without mutex_ held and read on the listener thread, hence atomic.
  std::atomic<bool> removed{false};

  ~Observer() {
    if (socketFd >= 0) close(socketFd);
    if (folderFd >= 0) {
      // The name is relative to the folder's descriptor, so the file must go before that is
      // closed.
      unlinkat(folderFd, fileName.c_str(), 0);
      close(folderFd);
    }
  }
};

DistributedNotificationCenter::DistributedNotificationCenter() {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

DistributedNotificationCenter::~DistributedNotificationCenter() {
  {
    // The flag is set before the wake, so the woken listener finds it and returns.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wakeListener();
  if (listener_.joinable()) {
    if (listener_.get_id() == std::this_thread::get_id())
      listener_.detach();
    else
      listener_.join();
  }
  observers_.clear();
  if (wakeFd_ >= 0) close(wakeFd_);
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  static DistributedNotificationCenter center;
  return center;
}

std::string DistributedNotificationCenter::folderPath() {
  // The uid gives each user a separate folder, and the system root keeps different roots apart.
  return sysPath("/tmp") + "/.lumora-notifications-" + std::to_string(geteuid());
}

// Returns the token for removeObserver, or 0 when the folder, socket or bind fails; the observer's
// destructor then closes what was opened. An empty object accepts notifications about any object.
uint64_t DistributedNotificationCenter::addObserver(const std::string& name,
                                                    const std::string& object, Handler handler) {
  auto observer = std::make_shared<Observer>();
  observer->name = name;
  observer->object = object;
  observer->handler = std::move(handler);
  observer->folderFd = openFolder();
  if (observer->folderFd < 0) return 0;
  observer->socketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (observer->socketFd < 0) {
    errorLine("cannot make a socket", std::strerror(errno));
    return 0;
  }
  const int on = 1;
  const int buffer = static_cast<int>(4 * kMaxDatagramBytes);
  // Asks the kernel to attach the sender's credentials. It is set before bind makes the socket
  // reachable, because listen() drops datagrams that lack them.
  setsockopt(observer->socketFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  setsockopt(observer->socketFd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

  // While removeObserver joins a listener, other threads wait here so that no second one starts
  // beside it. A handler on the ending thread must pass, since that join is waiting for it.
  std::unique_lock<std::mutex> lock(mutex_);
  // A handler of the ending listener does not wait for its own end.
  if (std::this_thread::get_id() != endingListener_)
    listenerEnded_.wait(lock, [this] { return !ending_; });
  const uint64_t token = nextToken_++;
  // Named after the process and a counter of all its centers.
  static std::atomic<uint64_t> sockets{0};
  observer->fileName = std::to_string(getpid()) + "-" + std::to_string(++sockets);
  sockaddr_un address{};
  socklen_t length = 0;
  // bind fails when the file exists, so one left by an ended process with the same pid is removed
  // first. The comma expression yields false to let the condition go on to bind.
  if (!socketAddress(observer->folderFd, observer->fileName, address, length) ||
      (unlinkat(observer->folderFd, observer->fileName.c_str(), 0), false) ||
      bind(observer->socketFd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    errorLine("cannot bind the observer's socket", std::strerror(errno));
    // With an empty name the destructor's unlinkat removes nothing.
    observer->fileName.clear();
    return 0;
  }
  fchmodat(observer->folderFd, observer->fileName.c_str(), 0600, 0);
  observers_[token] = observer;
  // When ending_ is still set here, a handler of the ending listener is adding; removeObserver
  // starts the next listener after its join.
  if (!listener_.joinable() && !ending_) startListener();
  lock.unlock();
  // A listener already in poll does not know the new socket until it rebuilds its list.
  wakeListener();
  return token;
}

// Unknown or already removed tokens are ignored. The last observer's removal from outside the
// listener also ends that thread and waits for it.
void DistributedNotificationCenter::removeObserver(uint64_t token) {
  std::shared_ptr<Observer> observer;
  std::thread idle;
  bool fromListener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = observers_.find(token);
    if (it == observers_.end()) return;
    observer = it->second;
    observers_.erase(it);
    fromListener = std::this_thread::get_id() == listener_.get_id();
    // The last observer gone, the listener ends: a module's center keeps no
    // thread running its code once the module stops observing.
    if (observers_.empty() && !fromListener && listener_.joinable()) {
      ending_ = true;
      endingListener_ = listener_.get_id();
      // The thread is moved out under the lock but joined after its release: the listener needs
      // mutex_ to see ending_, so joining with it held would deadlock.
      idle.swap(listener_);
    }
  }
  // This must come before the wait on deliveryMutex_. The listener tests the flag with that mutex
  // held, so either its handler is already running and we wait for it, or it sees the flag and
  // skips the call.
  observer->removed = true;
  // A handler running now finishes before we return, unless we are it.
  if (!fromListener) {
    std::lock_guard<std::mutex> wait(deliveryMutex_);
  }
  // The listener's working list still holds the observer; waking it makes it let go.
  wakeListener();
  if (idle.joinable()) {
    idle.join();
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = false;
    endingListener_ = {};
    // A handler that was running may have added one meanwhile.
    if (!observers_.empty() && !listener_.joinable()) startListener();
    // Releases the threads held in addObserver until ending_ was cleared.
    listenerEnded_.notify_all();
  }
}

// True means the post was attempted, not that anyone received it: failed sends are not reported.
// False means it was too large, or the folder or sending socket could not be had.
bool DistributedNotificationCenter::postNotification(const std::string& name,
                                                     const std::string& object,
                                                     const Plist& userInfo) {
  const std::string datagram = encode(name, object, userInfo);
  if (datagram.size() > kMaxDatagramBytes) {
    errorLine("notification too large for a datagram, not posted",
              name + " (" + std::to_string(datagram.size()) + " bytes)");
    return false;
  }
  const int folderFd = openFolder();
  if (folderFd < 0) return false;
  int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sender < 0) {
    errorLine("cannot make a socket", std::strerror(errno));
    close(folderFd);
    return false;
  }
  const int buffer = static_cast<int>(4 * kMaxDatagramBytes);
  setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  timeval wait{1, 0};  // a receiver whose queue is full does not stop the post for long
  // The limit applies to each send, so three full receivers can hold a post for about three
  // seconds.
  setsockopt(sender, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);

  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so it gets a duplicate; folderFd is still needed
  // for the addresses. The names are gathered first, so the unlinking below does not disturb the
  // reading.
  if (DIR* dir = fdopendir(dup(folderFd))) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  for (const std::string& file : names) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!socketAddress(folderFd, file, address, length)) continue;
    ssize_t sent;
    do {
      sent = sendto(sender, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&address), length);
    } while (sent < 0 && errno == EINTR);
    // A socket nobody reads any more is left from an ended process.
    if (sent < 0 && errno == ECONNREFUSED) unlinkat(folderFd, file.c_str(), 0);
  }
  close(sender);
  close(folderFd);
  return true;
}

void DistributedNotificationCenter::startListener() {
  // Both callers hold mutex_ and have found listener_ not joinable; assigning over a joinable
  // std::thread would terminate the process.
  listener_ = std::thread(lumora::guarded("notification listener", [this] { listen(); }, caughtLine));
}

void DistributedNotificationCenter::wakeListener() {
  if (wakeFd_ < 0) return;
  // Wakes add up in the eventfd until read, so one sent before poll begins is not lost and several
  // merge into one.
  const uint64_t one = 1;
  ssize_t n = write(wakeFd_, &one, sizeof one);
  (void)n;
}

void DistributedNotificationCenter::listen() {
  std::vector<char> buffer(kMaxDatagramBytes + 1);
  for (;;) {
    // The copied pointers keep observers and their sockets alive while mutex_ is free, so a
    // handler may itself add or remove observers.
    std::vector<std::shared_ptr<Observer>> watched;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || ending_) return;
      for (auto& entry : observers_) watched.push_back(entry.second);
    }
    std::vector<pollfd> fds;
    // The wake descriptor takes slot 0, so fds[i] belongs to watched[i - 1].
    fds.push_back({wakeFd_, POLLIN, 0});
    for (auto& observer : watched) fds.push_back({observer->socketFd, POLLIN, 0});
    // After EINTR the revents are still 0, so the pass does nothing and the loop polls again.
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      ssize_t n = read(wakeFd_, &count, sizeof count);
      (void)n;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      Observer& observer = *watched[i - 1];
      // Empties the socket before moving on; recvmsg fails once nothing is queued.
      for (;;) {
        iovec io{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(observer.socketFd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) break;
        bool sameUser = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
            sameUser = credentials.uid == geteuid();
          }
        }
        // Datagrams from another user, without credentials or cut short are dropped, and the loop
        // goes on to the next.
        if (!sameUser || (message.msg_flags & MSG_TRUNC)) continue;
        auto datagram = Plist::parse(std::string(buffer.data(), static_cast<size_t>(n)));
        if (!datagram || !datagram->isDict()) continue;
        const std::string name = datagram->getString("name").value_or("");
        const std::string object = datagram->getString("object").value_or("");
        if (name != observer.name || (!observer.object.empty() && object != observer.object))
          continue;
        const Plist userInfo = datagram->getDict("userInfo").value_or(Plist());
        // Taken for each delivery, so one handler runs at a time in this center.
        std::lock_guard<std::mutex> delivering(deliveryMutex_);
        // A handler that throws loses its notification; the listener goes on.
        if (!observer.removed)
          lumora::runGuarded("notification handler",
                             [&] { observer.handler(name, object, userInfo); }, caughtLine);
      }
    }
  }
}

}  // namespace lumora::platform
