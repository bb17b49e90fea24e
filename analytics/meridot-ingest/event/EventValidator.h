#pragma once
// meridot::EventValidator: checks an event's data object against the ingest
// configuration's validation rules. Mode 0 checks nothing, -1 checks only
// while the configuration's flag is on, any other mode always checks. A
// checked event comes back compact, with the defaults of missing required
// members added, whether or not it passed.

#include <string>

namespace meridot {

class IngestConfigProvider;

class EventValidator {
 public:
  explicit EventValidator(const IngestConfigProvider& provider) : provider_(provider) {}

  // Throws std::system_error: invalid_json for a text that is not a JSON
  // object (left as it was), invalid_event_format when a rule failed.
  void validate(std::string& event, int mode) const;
  // First the override that goes into the payload: empty becomes "{}", text
  // that is not a JSON object throws invalid_json.
  void validate(std::string& event, int mode, std::string& override) const;

 private:
  const IngestConfigProvider& provider_;
};

}  // namespace meridot
