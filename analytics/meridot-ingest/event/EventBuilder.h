#pragma once
// meridot::EventBuilder: writes an analytics event, a JSON object of text
// values under flat dotted keys ("event.type") and entity blocks
// ("entity.device": an object of text members). A setter given empty text
// writes nothing; so does an entity block without members.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/json/JsonWriter.h"

namespace meridot {

namespace service::orn {
struct Profile;
}

// The members of an entity block, in the order they are written.
using EntityMap = std::map<std::string, std::string>;

class EventBuilder {
 public:
  // Writes into `out` (which must outlive the builder); members already in
  // `out`, when it holds a JSON object, are kept.
  EventBuilder(std::string& out, bool pretty);

  // The payload's top level.
  EventBuilder& withConfigEnvironment(const std::string& value);
  EventBuilder& withConfigIngestType(const std::string& value);
  EventBuilder& withConfigProject(const std::string& value);
  EventBuilder& withConfigTime(const std::string& value);
  // The event ("data").
  EventBuilder& withEventCategory(const std::string& value);
  EventBuilder& withEventConnection(const std::string& value);
  EventBuilder& withEventCount(const std::string& value);
  EventBuilder& withEventDeviceGuid(const std::string& value);
  EventBuilder& withEventErrorCode(const std::string& value);
  EventBuilder& withEventErrorDesc(const std::string& value);
  EventBuilder& withEventErrorType(const std::string& value);
  EventBuilder& withEventGuid(const std::string& value);
  EventBuilder& withEventLanguage(const std::string& value);
  EventBuilder& withEventOffline(const std::string& value);
  EventBuilder& withEventSessionGuid(const std::string& value);
  EventBuilder& withEventSubCategory(const std::string& value);
  EventBuilder& withEventSubType(const std::string& value);
  EventBuilder& withEventTime(const std::string& value);
  EventBuilder& withEventType(const std::string& value);
  EventBuilder& withEventUserAgent(const std::string& value);
  EventBuilder& withEventValue(const std::string& value);
  EventBuilder& withEventWorkflow(const std::string& value);
  EventBuilder& withSourceDevice(const std::string& value);
  EventBuilder& withSourceOsVersion(const std::string& value);
  EventBuilder& withSourcePlatform(const std::string& value);

  // An entity block; members with empty values are left out.
  EventBuilder& withEntity(const std::string& name, const EntityMap& members);
  EventBuilder& withEntityDevice(const EntityMap& members);
  EventBuilder& withEntitySource(const EntityMap& members);
  EventBuilder& withEntityEnv(const EntityMap& members);
  EventBuilder& withEntityConfig(const EntityMap& members);
  EventBuilder& withEntityVrt(const EntityMap& members);
  // "entity.orn" of the signed-in user, then "event.user_guid" and the first
  // service account's "user.service_*" keys.
  EventBuilder& withEntityOrn(const service::orn::Profile& profile);

  // Serialises the object into the out text.
  void build();

  // {"events":[ LF payload ,LF payload LF ]}
  static std::string batch(const std::vector<std::string>& payloads);

 private:
  EventBuilder& with(const char* key, const std::string& value);

  std::shared_ptr<JsonWriter> writer_;
};

}  // namespace meridot
