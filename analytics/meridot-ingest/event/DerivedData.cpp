/*
 * Turns the answers of the system information readers into event text or entity maps. Text and
 * number readers pass through small helpers that map a failed read to empty text, which
 * EventBuilder drops on writing, so callers need no handling for a missing value. The text
 * functions serialise at once, while the map functions hand their entries on for an entity block.
 * Nothing is kept between calls, so each call asks the readers again.
 */
#include "analytics/meridot-ingest/event/DerivedData.h"

#include <cstdint>

#include "analytics/meridot-internal/meridot-core/sysinfo/SystemInfo.h"
#include "analytics/meridot-internal/meridot-core/utils/Time.h"

namespace meridot {
namespace {

// The value of a text reader, or empty text (which writes nothing) when it
// has none.
template <typename Reader>
std::string text(Reader reader) {
  std::string value;
  return reader(value) ? value : std::string();
}

// A failed read gives empty text rather than "0", so an unknown size is left out instead of being
// reported as zero.
template <typename Reader>
std::string number(Reader reader) {
  uint64_t value = 0;
  return reader(value) ? std::to_string(value) : std::string();
}

std::string offlineText() {
  bool online = false;
  // The result is not checked: if the call leaves the flag alone, its initial false yields "true".
  sysinfo::isOnline(online);
  return online ? "false" : "true";
}

}  // namespace

std::string getConstantDerivedData() {
  std::string out;
  EventBuilder(out, false)
      .withEventDeviceGuid(text(sysinfo::getDeviceId))
      .withSourceDevice(text(sysinfo::getDeviceModel))
      .withSourcePlatform(text(sysinfo::getPlatformInfo))
      .withSourceOsVersion(text(sysinfo::getOSVersion))
      .build();
  return out;
}

std::string getTransientDerivedData() {
  std::string out;
  EventBuilder(out, false)
      .withEventConnection(text(sysinfo::getConnectionType))
      .withEventLanguage(text(sysinfo::getLocale))
      .withEventOffline(offlineText())
      .build();
  return out;
}

std::string getDeferredDerivedData() {
  std::string out;
  EventBuilder(out, false).withEventUserAgent(text(sysinfo::getUserAgent)).build();
  return out;
}

// Values that could not be read stay in the map as empty text; EventBuilder::withEntity filters
// them, but code reading the map directly must expect them.
EntityMap getDeviceEntity() {
  return {
      {"cpu_processor", text(sysinfo::getCPUSummary)},
      {"cpu_speed", number(sysinfo::getCPUSpeed)},
      {"device_guid", text(sysinfo::getDeviceId)},
      {"device_resolution", text(sysinfo::getScreenResolution)},
      {"hdd_size", number(sysinfo::getDiskSize)},
      {"nic_guid", text(sysinfo::getPrimaryMACAddress)},
      {"ram_size", number(sysinfo::getRAMSize)},
      {"pen_touch", text(sysinfo::getPenTouchSupport)},
  };
}

EntityMap getSourceEntity() {
  return {
      {"device", text(sysinfo::getDeviceModel)},
      {"platform", text(sysinfo::getPlatformInfo)},
      {"os_version", text(sysinfo::getOSVersion)},
  };
}

EntityMap getEnvEntity() {
  return {
      {"connection_type", text(sysinfo::getConnectionType)},
      {"dts_end", utils::getCurrentLocalTimeFormatted()},
      {"language", text(sysinfo::getLocale)},
      {"offline", offlineText()},
  };
}

EntityMap getDeferredEnvEntitiy() { return {{"user_agent", text(sysinfo::getUserAgent)}}; }

}  // namespace meridot
