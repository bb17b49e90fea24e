#pragma once
// meridot::MetaEvent: the SDK's own events about itself (instance start and
// end, SDK operations, service call results, heartbeats, dropped event
// files), each one compact event text.

#include <cstdint>
#include <string>
#include <system_error>

#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"

namespace meridot {

class MetaEvent {
 public:
  const std::string& getEvent() const { return event_; }

  static MetaEvent createInitMetaEvent(meridot_source_type sourceType, const std::string& guid);
  static MetaEvent createExitMetaEvent(meridot_source_type sourceType, const std::string& guid);
  static MetaEvent createSDKOperationMetaEvent(meridot_source_type sourceType,
                                               const std::string& type, const std::string& subtype,
                                               uint64_t count);
  // "error" with the code's value and message when `error` is set, else "success".
  static MetaEvent createResultMetaEvent(const std::string& subcategory, std::error_code error);
  static MetaEvent createHeartBeatMetaEvent();
  // A store's purge: its name, the reason, the files dropped and the bytes
  // the folder held before.
  static MetaEvent createPurgeMetaEvent(const std::string& errorType, const std::string& errorCode,
                                        uint64_t count, uint64_t value);

 private:
  explicit MetaEvent(std::string event) : event_(std::move(event)) {}
  std::string event_;
};

}  // namespace meridot
