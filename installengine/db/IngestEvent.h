#pragma once
// The event of the analytics ingest service and its JSON form.

#include <json/json.h>

#include <cstdint>
#include <string>

#include "utility-services/events/AnalyticsEvent.h"

namespace AnalyticsFramework {

// 1 is stage; every other value production.
typedef int32_t Ingest_Environment;
inline constexpr Ingest_Environment kIngestEnvironmentStage = 1;

class IngestEvent : public AnalyticsEvent {
 public:
  // {"events":[this event]} on one line and a line feed.
  bool toJSONString(std::string& json) override;
  // Appends the event's object: "time", "project", "environment" ("STAGE" or
  // "PROD"), "ingesttype" and "data" (the GUID, the time as start and end,
  // then the attributes under their own flat names, a later one replacing an
  // earlier of the same name); every value a string.
  void addEventToEventsArray(Json::Value& array) const;
  // {"events": events} as the ingest service takes it.
  static std::string eventsBody(const Json::Value& events);

  std::string time;  // the send time, set by the sender
  std::string project;
  std::string ingestType;
  Ingest_Environment environment = 0;
};

}  // namespace AnalyticsFramework
