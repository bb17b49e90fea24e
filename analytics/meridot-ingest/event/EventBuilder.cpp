/*
 * Collects members in a JSON writer bound to the caller's string and serialises them when build()
 * is called. The plain setters only fix a key and pass through with(), and the entity setters pass
 * through withEntity(), which nests the members in an object of their own. Setters return the
 * builder so that calls chain; build() returns nothing and ends the chain. batch() needs no
 * builder: it joins payloads that are already serialised.
 */
#include "analytics/meridot-ingest/event/EventBuilder.h"

#include "analytics/meridot-service/orn/Profile.h"

namespace meridot {

// Because members already in the string are kept, a finished event text can be reopened with a
// second builder to add to it, as EventPreset does with its derived data.
EventBuilder::EventBuilder(std::string& out, bool pretty)
    : writer_(JsonWriter::createStringWriter(out, pretty)) {}

// Since empty text is skipped, a setter cannot clear a member: reopening a text that holds
// "event.session_guid" and passing "" leaves the old value there.
EventBuilder& EventBuilder::with(const char* key, const std::string& value) {
  if (!value.empty()) writer_->addStringValue(key, value);
  return *this;
}

EventBuilder& EventBuilder::withConfigEnvironment(const std::string& v) {
  return with("environment", v);
}
EventBuilder& EventBuilder::withConfigIngestType(const std::string& v) {
  return with("ingesttype", v);
}
EventBuilder& EventBuilder::withConfigProject(const std::string& v) { return with("project", v); }
EventBuilder& EventBuilder::withConfigTime(const std::string& v) { return with("time", v); }
EventBuilder& EventBuilder::withEventCategory(const std::string& v) {
  return with("event.category", v);
}
EventBuilder& EventBuilder::withEventConnection(const std::string& v) {
  return with("event.connection", v);
}
EventBuilder& EventBuilder::withEventCount(const std::string& v) { return with("event.count", v); }
EventBuilder& EventBuilder::withEventDeviceGuid(const std::string& v) {
  return with("event.device_guid", v);
}
EventBuilder& EventBuilder::withEventErrorCode(const std::string& v) {
  return with("event.error_code", v);
}
EventBuilder& EventBuilder::withEventErrorDesc(const std::string& v) {
  return with("event.error_desc", v);
}
EventBuilder& EventBuilder::withEventErrorType(const std::string& v) {
  return with("event.error_type", v);
}
EventBuilder& EventBuilder::withEventGuid(const std::string& v) { return with("event.guid", v); }
EventBuilder& EventBuilder::withEventLanguage(const std::string& v) {
  return with("event.language", v);
}
EventBuilder& EventBuilder::withEventOffline(const std::string& v) {
  return with("event.offline", v);
}
EventBuilder& EventBuilder::withEventSessionGuid(const std::string& v) {
  return with("event.session_guid", v);
}
EventBuilder& EventBuilder::withEventSubCategory(const std::string& v) {
  return with("event.subcategory", v);
}
EventBuilder& EventBuilder::withEventSubType(const std::string& v) {
  return with("event.subtype", v);
}
// The key is "event.dts_end", not "event.time"; the payload's outer "time" comes from
// withConfigTime.
EventBuilder& EventBuilder::withEventTime(const std::string& v) { return with("event.dts_end", v); }
EventBuilder& EventBuilder::withEventType(const std::string& v) { return with("event.type", v); }
EventBuilder& EventBuilder::withEventUserAgent(const std::string& v) {
  return with("event.user_agent", v);
}
EventBuilder& EventBuilder::withEventValue(const std::string& v) { return with("event.value", v); }
EventBuilder& EventBuilder::withEventWorkflow(const std::string& v) {
  return with("event.workflow", v);
}
EventBuilder& EventBuilder::withSourceDevice(const std::string& v) {
  return with("source.device", v);
}
EventBuilder& EventBuilder::withSourceOsVersion(const std::string& v) {
  return with("source.os_version", v);
}
EventBuilder& EventBuilder::withSourcePlatform(const std::string& v) {
  return with("source.platform", v);
}

EventBuilder& EventBuilder::withEntityDevice(const EntityMap& m) {
  return withEntity("entity.device", m);
}
EventBuilder& EventBuilder::withEntitySource(const EntityMap& m) {
  return withEntity("entity.source", m);
}
EventBuilder& EventBuilder::withEntityEnv(const EntityMap& m) {
  return withEntity("entity.env", m);
}
EventBuilder& EventBuilder::withEntityConfig(const EntityMap& m) {
  return withEntity("entity.config", m);
}
EventBuilder& EventBuilder::withEntityVrt(const EntityMap& m) {
  return withEntity("entity.vrt", m);
}

EventBuilder& EventBuilder::withEntity(const std::string& name, const EntityMap& members) {
  // Checked before the object is opened, so that a map such as {"a": "", "b": ""} leaves no empty
  // block behind.
  bool any = false;
  for (const auto& member : members) any = any || !member.second.empty();
  if (!any) return *this;
  writer_->beginObject(name);
  for (const auto& [key, value] : members)
    if (!value.empty()) writer_->addStringValue(key, value);
  writer_->endObject();
  return *this;
}

// Members inside the block go straight to the writer, even when empty, while the top-level copies
// go through with() and are dropped when empty. An account with an empty serviceLevel therefore
// hands "service_level" to the writer but yields no "user.service_level".
EventBuilder& EventBuilder::withEntityOrn(const service::orn::Profile& profile) {
  // Only the first account is reported. The pointer refers into the profile and is null when there
  // are no accounts, in which case both groups of service keys are left out.
  const service::orn::ServiceAccount* account =
      profile.serviceAccounts.empty() ? nullptr : &profile.serviceAccounts.front();
  writer_->beginObject("entity.orn");
  writer_->addStringValue("accounttype",
                          service::orn::Profile::accountTypeToString(profile.accountType));
  if (!profile.preferredLanguages.empty())
    writer_->addStringValue("lang", profile.preferredLanguages.front());
  if (account) {
    writer_->addStringValue("service_code", account->serviceCode);
    writer_->addStringValue("service_level", account->serviceLevel);
    writer_->addStringValue("service_status", account->serviceStatus);
  }
  writer_->addStringValue("mrkt_perm", profile.mrktPerm);
  writer_->addStringValue("mrkt_perm_email", profile.mrktPermEmail);
  writer_->endObject();
  // Must follow endObject(), because these keys belong to the event's top level and not to
  // "entity.orn".
  with("event.user_guid", profile.userId);
  if (account) {
    with("user.service_code", account->serviceCode);
    with("user.service_level", account->serviceLevel);
    with("user.service_status", account->serviceStatus);
  }
  return *this;
}

void EventBuilder::build() { writer_->write(); }

// Payloads are copied in verbatim, so each must already be a complete JSON value. An empty list
// still gives valid JSON, an "events" array with nothing but a line feed in it.
std::string EventBuilder::batch(const std::vector<std::string>& payloads) {
  static constexpr char kHead[] = "{\"events\":[";
  static constexpr char kTail[] = "\n]}";
  // One allocation for the whole body: batches run to hundreds of KiB.
  size_t size = sizeof kHead - 1 + sizeof kTail - 1;
  // Two bytes per payload cover ",\n"; the first needs only "\n", so the sum is one byte over.
  // Payloads of 10 and 20 bytes reserve 14 + 12 + 22 = 48 and fill 47.
  for (const auto& payload : payloads) size += payload.size() + 2;
  std::string body;
  body.reserve(size);
  body.append(kHead, sizeof kHead - 1);
  for (size_t i = 0; i < payloads.size(); ++i) {
    body.append(i == 0 ? "\n" : ",\n");
    body.append(payloads[i]);
  }
  body.append(kTail, sizeof kTail - 1);
  return body;
}

}  // namespace meridot
