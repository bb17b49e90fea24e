/*
 * Keeps a process-wide map from port name to handler and runs the handler on the sender's thread.
 * The map's lock covers lookups and changes but not the handler, which runs under its entry's own
 * lock. Invalidating takes the name out of the map first, then waits for the entry's lock to mark
 * it invalid.
 */
#include "platform/http/LocalPort.h"

#include <map>
#include <mutex>
#include <thread>

namespace lumora::platform::http {

struct LocalPort::Entry {
  std::recursive_mutex mutex;  // held while the handler runs
  Handler handler;
  bool valid = true;
};

namespace {
std::mutex gRegistryMutex;
std::map<std::string, std::shared_ptr<LocalPort::Entry>>& registry() {
  static std::map<std::string, std::shared_ptr<LocalPort::Entry>> ports;
  return ports;
}
}  // namespace

LocalPort::LocalPort(const std::string& name, Handler handler) : name_(name) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  auto& ports = registry();
  // A taken name leaves entry_ null, so a later invalidate() returns without touching the earlier
  // port.
  if (ports.count(name)) return;
  entry_ = std::make_shared<Entry>();
  entry_->handler = std::move(handler);
  ports[name] = entry_;
}

LocalPort::~LocalPort() { invalidate(); }

void LocalPort::invalidate() {
  if (!entry_) return;
  {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto& ports = registry();
    auto it = ports.find(name_);
    if (it != ports.end() && it->second == entry_) ports.erase(it);
  }
  {
    // Recursive: a handler may invalidate its own port.
    std::lock_guard<std::recursive_mutex> lock(entry_->mutex);
    entry_->valid = false;
  }
  entry_.reset();
}

bool sendLocalPortMessage(const std::string& name, int32_t messageId, const std::string& data) {
  std::shared_ptr<LocalPort::Entry> entry;
  {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = registry().find(name);
    if (it == registry().end()) return false;
    entry = it->second;
  }
  std::lock_guard<std::recursive_mutex> lock(entry->mutex);
  // The port may be invalidated between the lookup and this lock; the shared pointer still keeps
  // the entry alive.
  if (!entry->valid) return false;
  entry->handler(messageId, data);
  return true;
}

}  // namespace lumora::platform::http
