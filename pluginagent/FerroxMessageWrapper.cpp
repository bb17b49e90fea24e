/*
 * Sends suite messages through the bus's dispatcher and passes received ones to registered
 * callbacks. The single instance registers itself as listener when it is built. Sending resolves
 * the destination, then waits for a positive connection test; receiving looks up the callback by
 * message type. lock_ guards listeners_ only, and the send path does not take it.
 */
#include "pluginagent/FerroxMessageWrapper.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

namespace tska {

namespace api5 = zarvo::ferrox::api5;

namespace {

constexpr int kConnectionTests = 11;
constexpr auto kConnectionTestPause = std::chrono::milliseconds(500);

// The extra zeroed byte ends the text even if the reported size leaves out the terminator.
std::string appIdOf(const api5::EndPoint& endPoint) {
  std::vector<char> buffer(endPoint.GetAppIdSize() + 1, '\0');
  endPoint.GetAppId(buffer.data());
  return buffer.data();
}

std::string appVersionOf(const api5::EndPoint& endPoint) {
  std::vector<char> buffer(endPoint.GetAppVersionSize() + 1, '\0');
  endPoint.GetAppVersion(buffer.data());
  return buffer.data();
}

}  // namespace

FerroxMessageWrapper::FerroxMessageWrapper(TskPrivate) {
  api5::IFerroxMessageDispatcher::SetConfig("Tska", "3.1");
  api5::IFerroxMessageDispatcher* dispatcher = nullptr;
  if (api5::IFerroxMessageDispatcher::GetInstance(&dispatcher) == 0 && dispatcher) {
    dispatcher_ = dispatcher;
    dispatcher_->RegisterMessageListener(this);
  }
}

FerroxMessageWrapper::~FerroxMessageWrapper() {
  dispatcher_ = nullptr;
  api5::IFerroxMessageDispatcher::ReleaseInstance();
}

std::shared_ptr<FerroxMessageWrapper> FerroxMessageWrapper::instance() {
  static const std::shared_ptr<FerroxMessageWrapper> wrapper =
      std::make_shared<FerroxMessageWrapper>(TskPrivate{});
  return wrapper;
}

bool FerroxMessageWrapper::sendMessage(const std::string& appId, const std::string& appVersion,
                                       const std::string& messageType,
                                       const std::string& payload) {
  if (messageType.empty() || payload.empty()) return false;
  if (!dispatcher_) return false;
  try {
    api5::SuiteMessage message(messageType.c_str());
    message.SetSource(dispatcher_->GetOwnEndPoint());
    // With both empty the message goes out without a destination. A version without an app id
    // fails, because getDestinationEndPoint needs the id.
    if (!appId.empty() || !appVersion.empty()) {
      api5::EndPoint destination;
      if (!getDestinationEndPoint(appId, appVersion, destination)) return false;
      message.SetDestination(destination);
    }
    message.SetPayload(payload.c_str());
    // Eleven tests have ten pauses of 500 ms between them, hence the 5 s limit. The first positive
    // test leads to a single SendMessage, whose failure is returned and not retried.
    for (int attempt = 0; attempt < kConnectionTests; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(kConnectionTestPause);
      if (dispatcher_->TestConnection()) return dispatcher_->SendMessage(message) == 0;
    }
  } catch (const std::exception&) {
  }
  return false;
}

bool FerroxMessageWrapper::getDestinationEndPoint(const std::string& appId,
                                                  const std::string& appVersion,
                                                  api5::EndPoint& out) {
  if (!dispatcher_) return false;
  std::vector<api5::EndPoint> reachable;
  api5::EndPoint* list = nullptr;
  size_t count = 0;
  if (dispatcher_->GetReachableEndPoints(&list, &count) == 0 && list) {
    // Copied because the bus's list is released before the search; out is written only on a match.
    reachable.assign(list, list + count);
  }
  if (list) dispatcher_->ReleaseEndPoints(list);
  if (appId.empty() || reachable.empty()) return false;
  for (const api5::EndPoint& endPoint : reachable) {
    if (appIdOf(endPoint) != appId) continue;
    if (!appVersion.empty() && appVersionOf(endPoint) != appVersion) continue;
    out = endPoint;
    return true;
  }
  return false;
}

void FerroxMessageWrapper::Receive(const api5::FerroxMessage& message) {
  std::lock_guard<std::mutex> hold(lock_);
  sleep(0);
  std::vector<char> type(message.GetTypeSize() + 1, '\0');
  message.GetType(type.data());
  const auto* suite = dynamic_cast<const api5::SuiteMessage*>(&message);
  if (!suite) return;
  std::string payload;
  // The size is taken to include the terminator: "hi" reports 3 and yields 2 characters. A size of
  // 0 or 1 gives an empty payload, which still reaches the callback.
  const size_t size = suite->GetPayloadSize();
  if (size > 1) {
    std::vector<char> buffer(size, '\0');
    suite->GetPayload(buffer.data());
    payload.assign(buffer.data(), size - 1);
  }
  const auto listener = listeners_.find(type.data());
  if (listener != listeners_.end() && listener->second) listener->second(payload);
}

void FerroxMessageWrapper::AddListener(const std::string& messageType, Callback callback) {
  std::lock_guard<std::mutex> hold(lock_);
  listeners_.emplace(messageType, std::move(callback));
}

void FerroxMessageWrapper::RemoveListener(const std::string& messageType) {
  // Receive holds the same lock while a callback runs, so once this returns the removed callback
  // is no longer running.
  std::lock_guard<std::mutex> hold(lock_);
  listeners_.erase(messageType);
}

}  // namespace tska
