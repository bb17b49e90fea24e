#pragma once
// The suite-message wrapper of the message bus: sends suite messages and
// hands received ones to one callback per message type. Without its bus
// library every send fails.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sdk/ferrox/FerroxMessage5.h"

namespace tska {

class FerroxMessageWrapper : public zarvo::ferrox::api5::IFerroxMessageListener {
  struct TskPrivate {
    explicit TskPrivate() = default;
  };

 public:
  using Callback = std::function<void(const std::string& payload)>;

  explicit FerroxMessageWrapper(TskPrivate);
  ~FerroxMessageWrapper() override;
  FerroxMessageWrapper(const FerroxMessageWrapper&) = delete;
  FerroxMessageWrapper& operator=(const FerroxMessageWrapper&) = delete;

  static std::shared_ptr<FerroxMessageWrapper> instance();

  // Blocks for up to 5 s while the connection test stays negative.
  bool sendMessage(const std::string& appId, const std::string& appVersion,
                   const std::string& messageType, const std::string& payload);
  // The first reachable end point of `appId` (and of `appVersion`, when given).
  bool getDestinationEndPoint(const std::string& appId, const std::string& appVersion,
                              zarvo::ferrox::api5::EndPoint& out);
  // Runs on the bus's thread; callbacks run under the lock, so they must not
  // add or remove listeners.
  void Receive(const zarvo::ferrox::api5::FerroxMessage& message) override;
  // A type already registered keeps its first callback.
  void AddListener(const std::string& messageType, Callback callback);
  void RemoveListener(const std::string& messageType);

 private:
  zarvo::ferrox::api5::IFerroxMessageDispatcher* dispatcher_ = nullptr;
  std::unordered_map<std::string, Callback> listeners_;
  std::mutex lock_;
};

}  // namespace tska
