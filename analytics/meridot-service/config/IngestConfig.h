#pragma once
// The ingest configuration of one config GUID: who sends and how events are
// validated. getDefaultConfig() gives the built-in values.

#include <boost/regex.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"

namespace meridot::service::config::ingest {

// One entry of "reserved.validation.rules", keyed by the member it checks.
struct ValidationRule {
  bool required = false;
  // Perl syntax; matched against the whole value.
  boost::regex pattern{".*", boost::regex::perl};
  std::string defaultValue;
};

struct ValidationConfig {
  bool flag = true;
  std::unordered_map<std::string, ValidationRule> rules;
};

struct IngestSetup {
  std::string project;
  std::string apiKey;
  meridot_environment environment = meridot_environment_stage;
  meridot_source_category sourceCategory = meridot_source_category_unknown;
};

struct HeartbeatConfig {
  std::string urn;
  uint64_t interval = 43200000;  // milliseconds
};

struct ReservedConfig {
  ValidationConfig validation;
  HeartbeatConfig heartbeat;
};

struct Config {
  IngestSetup ingest;  // "setup.ingest"
  ReservedConfig reserved;

  static Config getDefaultConfig();
};

// A rule with its pattern compiled in Perl syntax; throws boost::regex_error
// for a pattern that does not compile.
ValidationRule makeValidationRule(bool required, const std::string& pattern,
                                  const std::string& defaultValue);

}  // namespace meridot::service::config::ingest
