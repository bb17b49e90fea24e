/*
 * Parses an event's text, walks the configured rules over its members and writes the result back
 * into the caller's string. The overload with an override settles that text first and then hands
 * the event to the two-argument one, which does the rest. The rules are fetched from the provider
 * on each checked call, so nothing is kept between events.
 */
#include "analytics/meridot-ingest/event/EventValidator.h"

#include <rapidjson/document.h>

#include <boost/regex.hpp>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-internal/meridot-core/json/JsonFlags.h"
#include "analytics/meridot-internal/meridot-core/json/JsonUtils.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot {
namespace {

using service::config::ingest::ValidationRule;

// Whether the value matches the rule's pattern as a whole. A pattern that
// gives up (boost's complexity limit on a long run of input) fails the rule:
// the event is then refused as invalid instead of being lost to the error.
bool matches(const std::string& value, const ValidationRule& rule) {
  try {
    return boost::regex_match(value, rule.pattern);
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace

void EventValidator::validate(std::string& event, int mode) const {
  // Comes before the look at the mode, so even mode 0 refuses text that is not a JSON object.
  // FindMember below relies on it too, as it needs an object.
  if (!validJSON(event)) throw make_system_error(meridot_error_invalid_json);
  if (mode == 0) return;
  const auto validation = provider_.getValidation();
  if (mode == -1 && !validation.flag) return;

  rapidjson::Document document;
  document.Parse<detail::kJsonParseFlags>(event.data(), event.size());
  bool failed = false;
  for (const auto& [key, rule] : validation.rules) {
    auto member = document.FindMember(rapidjson::StringRef(key.data(), key.size()));
    bool passed = true;
    if (member == document.MemberEnd()) {
      if (rule.required) {
        // An empty default counts as no default, so the missing member cannot be filled in and the
        // rule fails.
        if (rule.defaultValue.empty()) {
          passed = false;
        } else {
          document.AddMember(
              rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()),
                               document.GetAllocator()),
              rapidjson::Value(rule.defaultValue.data(),
                               static_cast<rapidjson::SizeType>(rule.defaultValue.size()),
                               document.GetAllocator()),
              document.GetAllocator());
        }
      }
    } else {
      passed = matches(getValueAsString(member->value), rule);
    }
    if (!passed) {
      MERIDOT_LOG(meridot_loglevel_warn, "event.validator", "validate", __FILE__, __LINE__,
                  "Invalid attribute: %s", key.c_str());
      // The first failure ends the walk: later rules neither log nor add their defaults.
      failed = true;
      break;
    }
  }
  // Written before the throw, so a refused event still carries the defaults of the rules that came
  // before the failed one.
  event = getValueAsString(document);
  if (failed) throw make_system_error(meridot_error_invalid_event_format);
}

void EventValidator::validate(std::string& event, int mode, std::string& override) const {
  if (override.empty()) override = "{}";
  // Checked ahead of the event, so a bad override leaves the event text untouched.
  if (!validJSON(override)) throw make_system_error(meridot_error_invalid_json);
  validate(event, mode);
}

}  // namespace meridot
