#pragma once
// What the machine says about itself, as event members: each function builds
// a fresh compact event text or entity map from the system information; a
// value that cannot be obtained is left out. "offline" is always written:
// "true" until the network monitor reports online.

#include <string>

#include "analytics/meridot-ingest/event/EventBuilder.h"

namespace meridot {

// "event.device_guid", "source.device", "source.platform", "source.os_version".
std::string getConstantDerivedData();
// "event.connection", "event.language", "event.offline".
std::string getTransientDerivedData();
// "event.user_agent" (may wait up to two seconds for the main thread once).
std::string getDeferredDerivedData();

EntityMap getDeviceEntity();
EntityMap getSourceEntity();
// With the current local time as "dts_end".
EntityMap getEnvEntity();
// "user_agent".
EntityMap getDeferredEnvEntitiy();

}  // namespace meridot
