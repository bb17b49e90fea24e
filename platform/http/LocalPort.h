#pragma once
// Named local message ports within one process: a receiver registers a name
// and a handler, any thread sends a message id and data to that name. The
// handler runs on the sender's thread; once the registration is invalidated
// (or destroyed) no further message reaches it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumora::platform::http {

class LocalPort {
 public:
  using Handler = std::function<void(int32_t messageId, const std::string& data)>;

  // Registers `name`; valid() is false when the name is taken.
  LocalPort(const std::string& name, Handler handler);
  ~LocalPort();
  LocalPort(const LocalPort&) = delete;
  LocalPort& operator=(const LocalPort&) = delete;

  bool valid() const { return entry_ != nullptr; }
  // Unregisters; waits for a handler that is running on another thread,
  // unless called from within the handler itself.
  void invalidate();

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
  std::string name_;
};

// Delivers one message; false when no port of that name is registered.
bool sendLocalPortMessage(const std::string& name, int32_t messageId, const std::string& data = "");

}  // namespace lumora::platform::http
