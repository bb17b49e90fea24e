#include "analytics/meridot-service/config/IngestConfig.h"

namespace meridot::service::config::ingest {

ValidationRule makeValidationRule(bool required, const std::string& pattern,
                                  const std::string& defaultValue) {
  ValidationRule rule;
  rule.required = required;
  rule.pattern = boost::regex(pattern, boost::regex::perl);
  rule.defaultValue = defaultValue;
  return rule;
}

Config Config::getDefaultConfig() {
  Config config;
  config.ingest.project = "unknown-project-key";
  config.ingest.apiKey = "unknown-api-key";
  config.reserved.heartbeat.interval = 43200000;
  config.ingest.environment = meridot_environment_stage;
  config.ingest.sourceCategory = meridot_source_category_unknown;
  ValidationConfig& validation = config.reserved.validation;
  validation.flag = true;
  validation.rules["event.workflow"] = makeValidationRule(true, ".*", "Unknown");
  validation.rules["event.category"] =
      makeValidationRule(true, "^(DESKTOP|WEB|MOBILE|SERVICE|UNKNOWN)$", "UNKNOWN");
  validation.rules["event.subcategory"] =
      makeValidationRule(true, "^(?:[A-Z][^\\s]*\\s*)+$", "Unknown");
  validation.rules["event.type"] = makeValidationRule(true, "^[a-z]+$", "unknown");
  validation.rules["event.subtype"] = makeValidationRule(true, "^[a-z0-9-]+$", "unknown");
  return config;
}

}  // namespace meridot::service::config::ingest
