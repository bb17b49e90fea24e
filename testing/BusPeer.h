#pragma once
// A test's own end point on the message bus (standins/libraries/ferrox): it keeps every
// packet it receives and sends packets stamped with its own address.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standins/libraries/ferrox/FerroxBus.h"
#include "testing/WaitUntil.h"

namespace lumora::testing {

class BusPeer {
 public:
  using Packet = standins::ferrox::Packet;
  using Address = standins::ferrox::Address;

  explicit BusPeer(const std::string& appId, const std::string& version = "1.0") {
    int32_t error = 0;
    endPoint_ = standins::ferrox::Registration::take(
        {appId, version},
        [this](const Packet& packet) {
          std::lock_guard<std::mutex> lock(mutex_);
          packets_.push_back(packet);
        },
        error);
  }
  bool live() const { return endPoint_ != nullptr; }
  std::vector<Packet> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<Packet> packetsOf(const std::string& type) const {
    std::vector<Packet> out;
    for (const Packet& p : packets())
      if (p.type == type) out.push_back(p);
    return out;
  }
  size_t count(const std::string& type) const { return packetsOf(type).size(); }
  bool waitFor(const std::string& type, size_t n = 1) const {
    return waitUntil([&] { return count(type) >= n; });
  }
  bool send(const std::string& type, const std::string& payload, const Address& to) {
    return endPoint_ && standins::ferrox::sendPacket({type, endPoint_->address(), to, payload});
  }
  // Forgets the packets received so far.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.clear();
  }
  // Gives the end point back, for a peer process to take.
  void leave() { endPoint_.reset(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Packet> packets_;
  std::unique_ptr<standins::ferrox::Registration> endPoint_;
};

}  // namespace lumora::testing
