#pragma once
// Events of the event-tracking client and the record under which one waits
// to be sent.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utility/NativeCriticalSection.h"

namespace AnalyticsFramework {

struct ClientAppDescriptor {
  std::string clientAppName;
  std::string clientAppVersion;
  std::string evqPrefix;

  // <ClientAppDescriptor> with its three fields; false when it cannot be built.
  bool toXMLString(std::string& xml) const;
};

class AnalyticsEvent {
 public:
  AnalyticsEvent();
  virtual ~AnalyticsEvent();
  AnalyticsEvent(const AnalyticsEvent&) = delete;
  AnalyticsEvent& operator=(const AnalyticsEvent&) = delete;

  // The base renders nothing.
  virtual bool toXMLString(std::string& xml);
  virtual bool toJSONString(std::string& json);

  // False for a null name or value. A name set again moves to the end.
  bool setEventAttribute(const char* name, const char* value);
  // A pair of exactly that name with a non-empty value.
  bool IsEventParamPresent(const std::string& name) const;

  // The handle handed to the caller: a copy of the GUID in a buffer of the
  // event's own; callers are told apart by its address, not its text.
  const char* handle() const { return handle_.get(); }
  void makeHandle();

  std::vector<std::pair<std::string, std::string>> attributes;
  std::string eventGuid;
  std::string eventDts;
  std::string eventCode;
  std::string eventSubCode;
  std::string eventSource;
  std::string userGuid;
  std::string eventReqActionCode;
  std::string userTID;
  std::string blob;

 private:
  std::unique_ptr<char[]> handle_;
};

// Renders the event-tracking XML: <HostedServicesEvent> with the non-empty
// fields in their fixed order, then <eventParamData> with one <eventParam> per
// attribute and the event's GUID, send time and user GUID.
class EVQEvent : public AnalyticsEvent {
 public:
  bool toXMLString(std::string& xml) override;
};

// One event waiting to be sent, and the descriptor it goes out under.
class AnalyticsData {
 public:
  explicit AnalyticsData(std::unique_ptr<AnalyticsEvent> event);
  ~AnalyticsData();
  AnalyticsData(const AnalyticsData&) = delete;
  AnalyticsData& operator=(const AnalyticsData&) = delete;

  bool sendFlag() const;
  void setSendFlag(bool send);
  // Borrowed: the descriptor map's own key text.
  const char* descriptorHandle() const;
  void setDescriptorHandle(const char* handle);
  AnalyticsEvent* event() const { return event_.get(); }

 private:
  mutable KIVAUtils::NativeCriticalSection lock_;
  bool send_ = true;
  const char* descriptor_ = nullptr;
  std::unique_ptr<AnalyticsEvent> event_;
};

}  // namespace AnalyticsFramework
