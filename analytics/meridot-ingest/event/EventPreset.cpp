/*
 * Assembles ingest payloads by merging JSON text fragments. The parts that seldom change are
 * merged ahead of time into dataPrefix_, so any method that alters one of them has to recompute
 * the prefix under the same lock. getEventPayload copies the prefix and the configuration, adds
 * the time, a new GUID, the environment and the caller's members, validates the result and nests
 * it under "data". mergeDeferredData works on a payload built earlier, adding the user agent and,
 * on request, the identity blocks, which are not part of the prefix.
 */
#include "analytics/meridot-ingest/event/EventPreset.h"

#include <utility>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/event/DerivedData.h"
#include "analytics/meridot-internal/meridot-core/json/JsonUtils.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "analytics/meridot-internal/meridot-core/utils/Time.h"

#define PRESET_LOG(level, function, ...) \
  MERIDOT_LOG(meridot_loglevel_##level, "event.preset", function, __FILE__, __LINE__, __VA_ARGS__)

namespace meridot {
namespace {

// Lets a fragment be merged into the event inside a payload: {"a":"1"} becomes {"data":{"a":"1"}}.
// The argument must be JSON text, as it is inserted unchanged.
std::string underData(const std::string& object) { return "{\"data\":" + object + "}"; }

}  // namespace

EventPreset::EventPreset(const IngestConfigProvider& provider)
    : provider_(provider), validator_(provider) {
  EventBuilder(configData_, false)
      .withConfigProject(provider_.getProject())
      .withConfigEnvironment(environmentToString(provider_.getEnvironment()))
      .withConfigIngestType("meridot")
      .build();
  derivedData_ = getConstantDerivedData();
  EventBuilder(derivedData_, false)
      .withEventCategory(sourceCategoryToString(provider_.getSourceCategory()))
      .build();
  EventBuilder(deviceEntity_, false).withEntityDevice(getDeviceEntity()).build();
  EventBuilder(sourceEntity_, false).withEntitySource(getSourceEntity()).build();
  // No other thread can use the object yet; the lock keeps to the rule that recomputeDataPrefix
  // runs under mutex_.
  std::lock_guard<std::mutex> hold(mutex_);
  recomputeDataPrefix();
}

// Starts again from "{}" rather than merging into the old prefix, since a merge could not take out
// an attribute that has been removed.
void EventPreset::recomputeDataPrefix() {
  std::string prefix = "{}";
  mergeJSON(prefix, derivedData_);
  mergeJSON(prefix, deviceEntity_);
  mergeJSON(prefix, sourceEntity_);
  mergeJSON(prefix, commonData_);
  dataPrefix_ = std::move(prefix);
}

void EventPreset::rewriteCommonData() { commonData_ = stringify(commonAttributes_); }

void EventPreset::setCommonData(const std::unordered_map<std::string, std::string>& data) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& pair : data) commonAttributes_.insert(pair);
  rewriteCommonData();
  recomputeDataPrefix();
}

void EventPreset::addCommonAttribute(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Map and text are prepared as copies and moved in only after the check, so a throw leaves
  // attributes, text and prefix in agreement.
  auto attributes = commonAttributes_;
  attributes[key] = value;
  std::string text = stringify(attributes);
  if (!validJSON(text)) throw make_system_error(meridot_error_invalid_argument);
  commonAttributes_ = std::move(attributes);
  commonData_ = std::move(text);
  recomputeDataPrefix();
}

void EventPreset::removeCommonAttribute(const std::string& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  commonAttributes_.erase(key);
  rewriteCommonData();
  recomputeDataPrefix();
}

void EventPreset::setOrnData(const service::orn::Profile& profile) {
  std::string orn;
  // Serialised before the lock is taken to keep the locked section short. The prefix needs no
  // update, because mergeDeferredData reads this fragment by itself.
  EventBuilder(orn, false).withEntityOrn(profile).build();
  std::lock_guard<std::mutex> hold(mutex_);
  ornData_ = std::move(orn);
}

void EventPreset::clearOrnData() {
  std::lock_guard<std::mutex> hold(mutex_);
  ornData_ = "{}";
}

void EventPreset::setVrtData(const EntityMap& data) {
  std::string vrt;
  EventBuilder(vrt, false).withEntityVrt(data).build();
  std::lock_guard<std::mutex> hold(mutex_);
  vrtData_ = std::move(vrt);
}

void EventPreset::updateSessionGuid(const std::string& guid) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Adds to the existing derived data; an empty guid writes nothing and so leaves the previous one
  // in place.
  EventBuilder(derivedData_, false).withEventSessionGuid(guid).build();
  recomputeDataPrefix();
}

void EventPreset::initDeferredDerivedData() {
  std::string deferred = getDeferredDerivedData();  // may wait for the main thread
  // Locked only after the possible wait, so that threads building payloads are not held up
  // meanwhile.
  std::lock_guard<std::mutex> hold(mutex_);
  deferredData_ = std::move(deferred);
}

std::string EventPreset::getEventPayload(const std::string& data, int validationMode,
                                         std::string configOverride) {
  PRESET_LOG(trace, "getEventPayload", "In getEventPayload: data=%s config override=%s",
             data.c_str(), configOverride.c_str());
  // A submitted text that is no JSON object would be skipped by the merge
  // below and the event sent without the caller's members: refuse it.
  if (!validJSON(data)) throw make_system_error(meridot_error_invalid_json);
  std::string d, p;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    d = dataPrefix_;
    p = configData_;
  }
  // Read once so that "event.dts_end" and the outer "time" carry the same value.
  const std::string now = utils::getCurrentLocalTimeFormatted();
  EventBuilder(d, false)
      .withEventTime(now)
      .withEventGuid(utils::newGuid())
      .withEntityEnv(getEnvEntity())
      .build();
  mergeJSON(d, getTransientDerivedData());
  mergeJSON(d, data);
  // Runs once the caller's members are merged in, so the rules see the whole event except the
  // deferred and identity parts. A throw here means no payload is returned.
  validator_.validate(d, validationMode, configOverride);
  EventBuilder(p, false).withConfigTime(now).build();
  mergeJSON(p, configOverride);
  mergeJSON(p, underData(d));
  PRESET_LOG(trace, "getEventPayload", "In getEventPayload: event=%s", p.c_str());
  return p;
}

std::string EventPreset::mergeDeferredData(std::string payload, bool withIdentity) {
  std::string deferred, orn, vrt;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    deferred = deferredData_;
    if (withIdentity) {
      orn = ornData_;
      vrt = vrtData_;
    }
  }
  // Extends the local copy only, so deferredData_ never gains the block. If
  // initDeferredDerivedData has not run, the copy starts as "{}" and the user agent comes from
  // this block alone.
  EventBuilder(deferred, false).withEntityEnv(getDeferredEnvEntitiy()).build();
  mergeJSON(payload, underData(deferred));
  if (withIdentity) {
    // Without identity data the fragment is "{}" and the merge adds no members.
    mergeJSON(payload, underData(orn));
    mergeJSON(payload, underData(vrt));
  }
  return payload;
}

}  // namespace meridot
