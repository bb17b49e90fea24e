#pragma once
// The distributed notification center standing in for the system's: a post
// reaches every observer, in any process of the same user, registered for its
// name and object. Each observer is a Unix-domain datagram socket in the
// user's private folder under the root (<root>/tmp/.lumora-notifications-<uid>,
// mode 0700); a post sends one datagram (a property list holding "name",
// "object" and "userInfo") to every socket there. Datagrams from processes of
// another user are dropped. Handlers run on the center's listener thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/plist/Plist.h"

namespace lumora::platform {

class DistributedNotificationCenter {
 public:
  using Handler =
      std::function<void(const std::string& name, const std::string& object, const Plist& userInfo)>;

  // A whole datagram (name, object and user info as a property list) may not
  // be larger than this.
  static constexpr size_t kMaxDatagramBytes = 64 * 1024;

  DistributedNotificationCenter();
  // Stops the listener and removes this center's sockets.
  ~DistributedNotificationCenter();
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

  // The process's center.
  static DistributedNotificationCenter& defaultCenter();

  // Observes posts of `name` and `object` (an empty object: any object). The
  // token for removeObserver, 0 when the socket cannot be made (an error line
  // goes to standard error).
  uint64_t addObserver(const std::string& name, const std::string& object, Handler handler);
  // After it returns the handler is not running and will not run again
  // (unless called from the handler itself, which then finishes). With the
  // last observer the listener thread ends (not when called from a handler).
  void removeObserver(uint64_t token);

  // Sends the notification to every observer of this user, this process's
  // included. False, with an error line, when the datagram would be too
  // large or the folder is unusable; a post nobody observes is true.
  bool postNotification(const std::string& name, const std::string& object, const Plist& userInfo);

  // The folder of the current user's observer sockets.
  static std::string folderPath();

 private:
  struct Observer;
  void listen();
  void wakeListener();
  void startListener();  // under mutex_
  void deliver(const std::string& datagram);

  std::mutex mutex_;          // guards observers_ and the listener's start
  std::mutex deliveryMutex_;  // held while handlers run
  std::map<uint64_t, std::shared_ptr<Observer>> observers_;
  uint64_t nextToken_ = 1;
  std::thread listener_;
  int wakeFd_ = -1;
  bool stopping_ = false;
  bool ending_ = false;  // the listener ends: its last observer went
  std::thread::id endingListener_;
  std::condition_variable listenerEnded_;
};

}  // namespace lumora::platform
