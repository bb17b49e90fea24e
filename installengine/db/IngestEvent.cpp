/*
 * Builds the body of a post in two steps: an event appends its object to an array, then eventsBody
 * wraps the array and prints it. toJSONString runs both for a single event; a sender of several
 * can share one array. Text goes in as UTF-8, and the finished body is converted back to the
 * native encoding.
 */
#include "installengine/db/IngestEvent.h"

#include "utility/JsonReading.h"
#include "utility/StringUtils.h"

namespace AnalyticsFramework {
namespace {

Json::Value utf8(const std::string& text) {
  return Json::Value(KIVAUtils::StringUtils::NativeToUTF8(text));
}

}  // namespace

bool IngestEvent::toJSONString(std::string& json) {
  Json::Value events(Json::arrayValue);
  addEventToEventsArray(events);
  json = eventsBody(events);
  return true;
}

void IngestEvent::addEventToEventsArray(Json::Value& array) const {
  Json::Value data(Json::objectValue);
  data["event.guid"] = utf8(eventGuid);
  data["event.dts_start"] = utf8(time);
  data["event.dts_end"] = utf8(time);
  // Written after the fixed keys, so an attribute named "event.guid" would replace the GUID set
  // above.
  for (const auto& [name, value] : attributes) data[KIVAUtils::StringUtils::NativeToUTF8(name)] = utf8(value);

  Json::Value event(Json::objectValue);
  event["time"] = utf8(time);
  event["project"] = utf8(project);
  event["environment"] = environment == kIngestEnvironmentStage ? "STAGE" : "PROD";
  event["ingesttype"] = utf8(ingestType);
  event["data"] = data;
  array.append(event);
}

std::string IngestEvent::eventsBody(const Json::Value& events) {
  Json::Value document(Json::objectValue);
  document["events"] = events;
  // The one-line form, as Json::FastWriter writes it.
  return KIVAUtils::StringUtils::UTF8ToNative(KIVAUtils::compactJson(document) + "\n");
}

}  // namespace AnalyticsFramework
