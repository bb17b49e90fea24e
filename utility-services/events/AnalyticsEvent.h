#pragma once
// The events of the analytics senders and the record under which one waits
// to be sent.

#include <cstdint>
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

// The base of the event kinds: attributes in the order set, the GUID and the
// handle. Each kind renders one of the two forms; the base renders neither.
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

 private:
  std::unique_ptr<char[]> handle_;
};

// Renders the event-tracking XML: <HostedServicesEvent> with the non-empty
// fields in their fixed order, then <eventParamData> with one <eventParam> per
// attribute and the event's GUID, send time and user GUID.
class EVQEvent : public AnalyticsEvent {
 public:
  bool toXMLString(std::string& xml) override;

  std::string eventDts;     // the send time, set by the sender
  std::string eventCode;
  std::string eventSubCode;
  std::string eventSource;  // the client descriptor's, set by the sender
  std::string userGuid;
  std::string eventReqActionCode;
  std::string userTID;
  std::string blob;
};

// One event waiting to be sent, the client it goes out under and how its
// last send went.
class AnalyticsData {
 public:
  explicit AnalyticsData(std::unique_ptr<AnalyticsEvent> event);
  ~AnalyticsData();
  AnalyticsData(const AnalyticsData&) = delete;
  AnalyticsData& operator=(const AnalyticsData&) = delete;

  // In single-event mode the worker sends only an event that should be sent.
  bool getShouldSend() const;
  void setShouldSend(bool send);
  // Borrowed, never copied; records of one client share the pointer. The
  // event-tracking sender keeps its descriptor map's own key text here, the
  // ingest sender the caller's API key.
  const char* clientId() const;
  void setClientId(const char* clientId);
  // 0 not sent yet, 1 delivered, else the code of the last failed attempt.
  int32_t sendStatus() const;
  void setSendStatus(int32_t status);
  AnalyticsEvent* event() const { return event_.get(); }

 private:
  mutable KIVAUtils::NativeCriticalSection lock_;
  bool send_ = true;
  const char* clientId_ = nullptr;
  std::unique_ptr<AnalyticsEvent> event_;
  int32_t sendStatus_ = 0;
};

}  // namespace AnalyticsFramework
