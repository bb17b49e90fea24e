// FerroxMessage5.dylib: see README.md beside this file.

#include "sdk/ferrox/FerroxMessage5.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "standins/libraries/ferrox/FerroxBus.h"

namespace zarvo::ferrox::api5 {

namespace bus = lumora::standins::ferrox;

EndPoint::EndPoint() = default;
// Null arguments become empty strings, because building a std::string from a null pointer is
// undefined.
EndPoint::EndPoint(const char* appId, const char* appVersion)
    : appId_(appId ? appId : ""), appVersion_(appVersion ? appVersion : "") {}
EndPoint::EndPoint(const EndPoint& other) = default;
EndPoint& EndPoint::operator=(const EndPoint& other) = default;
EndPoint::~EndPoint() = default;
// The size includes the terminating NUL, and GetAppId writes exactly that many bytes. An appId_ of
// "abc" needs a buffer of 4, so callers ask for the size before they allocate.
size_t EndPoint::GetAppIdSize() const { return appId_.size() + 1; }
void EndPoint::GetAppId(char* buffer) const { std::memcpy(buffer, appId_.c_str(), appId_.size() + 1); }
size_t EndPoint::GetAppVersionSize() const { return appVersion_.size() + 1; }
void EndPoint::GetAppVersion(char* buffer) const {
  std::memcpy(buffer, appVersion_.c_str(), appVersion_.size() + 1);
}

FerroxMessage::FerroxMessage(const char* type) : type_(type ? type : "") {}
FerroxMessage::~FerroxMessage() = default;
size_t FerroxMessage::GetTypeSize() const { return type_.size() + 1; }
void FerroxMessage::GetType(char* buffer) const { std::memcpy(buffer, type_.c_str(), type_.size() + 1); }

SuiteMessage::SuiteMessage(const char* type) : FerroxMessage(type) {}
SuiteMessage::~SuiteMessage() = default;
void SuiteMessage::SetSource(const EndPoint& source) { source_ = source; }
void SuiteMessage::SetDestination(const EndPoint& destination) {
  destination_ = destination;
  hasDestination_ = true;
}
const EndPoint& SuiteMessage::GetSource() const { return source_; }
const EndPoint& SuiteMessage::GetDestination() const { return destination_; }
bool SuiteMessage::HasDestination() const { return hasDestination_; }
void SuiteMessage::SetPayload(const char* payload) {
  payload_ = payload ? payload : "";
  hasPayload_ = true;
}
// Zero means that no payload was ever set. SetPayload(nullptr) or SetPayload("") still counts as
// set and gives 1, for the NUL alone.
size_t SuiteMessage::GetPayloadSize() const { return hasPayload_ ? payload_.size() + 1 : 0; }
void SuiteMessage::GetPayload(char* buffer) const {
  if (hasPayload_) std::memcpy(buffer, payload_.c_str(), payload_.size() + 1);
}

IFerroxMessageListener::~IFerroxMessageListener() = default;
IFerroxMessageDispatcher::~IFerroxMessageDispatcher() = default;

namespace {

// The buffer is sized with room for the NUL that the getter copies, and pop_back then drops it:
// "1.0" is fetched into 4 characters and returned as 3.
std::string textOf(const EndPoint& endPoint, bool version) {
  std::string text(version ? endPoint.GetAppVersionSize() : endPoint.GetAppIdSize(), '\0');
  version ? endPoint.GetAppVersion(text.data()) : endPoint.GetAppId(text.data());
  text.pop_back();
  return text;
}

class Dispatcher : public IFerroxMessageDispatcher {
 public:
  explicit Dispatcher(bus::Address own) : own_(std::move(own)) {
    if (const auto plist = bus::scenario())
      if (const auto failures = plist->getInt("ConnectionTestFailures")) failuresLeft_ = *failures;
  }
  // The registration's callback captures this and uses listenerLock_ and listener_, which are
  // declared after registration_ and would be destroyed before it. The explicit reset ends the
  // registration while they still exist. It runs after RegisterMessageListener has released the
  // lock, since deliver needs that lock.
  ~Dispatcher() override {
    RegisterMessageListener(nullptr);
    registration_.reset();
  }

  // Kept apart from the constructor so that a failure to take the end point can be returned as a
  // code; GetInstance publishes the object only after this succeeds.
  int32_t open() {
    int32_t error = kFerroxOk;
    registration_ = bus::Registration::take(own_, [this](const bus::Packet& packet) { deliver(packet); }, error);
    return error;
  }

  int32_t SendMessage(const FerroxMessage& message) override {
    const auto* suite = dynamic_cast<const SuiteMessage*>(&message);
    // Rejected messages leave neither a record nor a packet, since this check precedes both.
    if (!suite || !suite->HasDestination()) return kFerroxBadMessage;
    std::string type(message.GetTypeSize(), '\0');
    message.GetType(type.data());
    type.pop_back();
    std::string payload(suite->GetPayloadSize(), '\0');
    suite->GetPayload(payload.data());
    // A message without a payload has size 0 and so no NUL to drop; pop_back on an empty string is
    // undefined. Unset and empty payloads therefore look the same in the packet.
    if (!payload.empty()) payload.pop_back();
    const bus::Packet packet{type, own_,
                             {textOf(suite->GetDestination(), false), textOf(suite->GetDestination(), true)},
                             payload};
    // Recorded before the scenario is asked, so a send with a forced SendResult still shows up. If
    // SendResult is present, even as 0, the packet is not put on the bus.
    bus::record("send|" + packet.destination.name() + "|" + type);
    if (const auto plist = bus::scenario())
      if (const auto result = plist->getInt("SendResult")) return static_cast<int32_t>(*result);
    return bus::sendPacket(packet) ? kFerroxOk : kFerroxUnreachable;
  }

  int32_t RegisterMessageListener(IFerroxMessageListener* listener) override {
    std::lock_guard<std::mutex> hold(listenerLock_);
    listener_ = listener;
    return kFerroxOk;
  }

  EndPoint GetOwnEndPoint() const override {
    return EndPoint(own_.appId.c_str(), own_.appVersion.c_str());
  }

  // Negative while the scenario's count of failures lasts (-1: always).
  bool TestConnection() override {
    bool connected = registration_ && registration_->live();
    // With a count of 2, the first two calls return false whatever the registration's state, and
    // the third reports that state.
    if (failuresLeft_ != 0) {
      connected = false;
      if (failuresLeft_ > 0) --failuresLeft_;
    }
    bus::record("connectionTest|" + own_.name() + "|" + (connected ? "true" : "false"));
    return connected;
  }

  // On success the caller owns the array and returns it through ReleaseEndPoints, which matches
  // the new[] here. One spare element is allocated beyond count, so with nobody reachable count is
  // 0 and the array still has one default end point.
  int32_t GetReachableEndPoints(EndPoint** endPoints, size_t* count) override {
    if (!endPoints || !count) return kFerroxBadMessage;
    const std::vector<bus::Address> found = bus::reachableEndPoints();
    *count = found.size();
    *endPoints = new EndPoint[found.size() + 1];
    for (size_t i = 0; i < found.size(); ++i)
      (*endPoints)[i] = EndPoint(found[i].appId.c_str(), found[i].appVersion.c_str());
    return kFerroxOk;
  }

  void ReleaseEndPoints(EndPoint* endPoints) override { delete[] endPoints; }

 private:
  void deliver(const bus::Packet& packet) {
    SuiteMessage message(packet.type.c_str());
    message.SetSource(EndPoint(packet.source.appId.c_str(), packet.source.appVersion.c_str()));
    message.SetDestination(GetOwnEndPoint());
    message.SetPayload(packet.payload.c_str());
    // Held across Receive, so RegisterMessageListener returns only when a running delivery is
    // over, and the old listener is not called after that. The message is a local, valid only
    // during the call.
    std::lock_guard<std::mutex> hold(listenerLock_);
    if (listener_) listener_->Receive(message);
  }

  bus::Address own_;
  std::unique_ptr<bus::Registration> registration_;
  std::mutex listenerLock_;
  IFerroxMessageListener* listener_ = nullptr;
  int64_t failuresLeft_ = 0;
};

// Guards the three variables below it.
std::mutex instanceLock;
bus::Address configured;
bool isConfigured = false;
Dispatcher* theInstance = nullptr;

}  // namespace

// Affects only a dispatcher made later, since an existing one keeps its own copy of the address.
// The configuration outlives ReleaseInstance, so GetInstance can then create a new dispatcher
// without another SetConfig.
void IFerroxMessageDispatcher::SetConfig(const char* clientName, const char* clientVersion) {
  std::lock_guard<std::mutex> hold(instanceLock);
  configured = {clientName ? clientName : "", clientVersion ? clientVersion : ""};
  isConfigured = true;
}

int32_t IFerroxMessageDispatcher::GetInstance(IFerroxMessageDispatcher** dispatcher) {
  if (!dispatcher) return kFerroxBadMessage;
  *dispatcher = nullptr;
  std::lock_guard<std::mutex> hold(instanceLock);
  if (!theInstance) {
    if (!isConfigured) return kFerroxNotConfigured;
    auto made = std::make_unique<Dispatcher>(configured);
    // On failure the unique_ptr destroys the new object and theInstance stays null, so the next
    // call tries again from the start.
    const int32_t error = made->open();
    if (error != kFerroxOk) return error;
    theInstance = made.release();
  }
  *dispatcher = theInstance;
  return kFerroxOk;
}

// There is no reference count: one call destroys the dispatcher for every holder of the pointer.
// Without an instance it does nothing.
void IFerroxMessageDispatcher::ReleaseInstance() {
  std::lock_guard<std::mutex> hold(instanceLock);
  delete theInstance;
  theInstance = nullptr;
}

}  // namespace zarvo::ferrox::api5
