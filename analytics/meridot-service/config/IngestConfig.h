#pragma once
// The ingest configuration of one config GUID: who sends, how events are
// validated, encrypted at rest, batched and stored, and how often the
// heartbeat and the configuration come round. getDefaultConfig() parses the
// built-in document anew on every call; getConfigFrom() parses any document
// and returns the record as far as it was filled.
//
// A record being parsed starts with empty texts, lists and tables; its
// numbers, flags and enumerations start at the built-in values.

#include <boost/regex.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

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

struct SecurityConfig {
  bool encryptionEnabled = true;
  std::string encryptionPassphrase;  // never logged
};

struct EventConfig {
  std::vector<std::string> standardKeyPrefixes;
  uint64_t batchSize = 50;           // events
  uint64_t batchInterval = 30000;    // milliseconds
  uint64_t pauseInterval = 300000;   // milliseconds
};

struct FileRotationConfig {
  uint64_t eventFileRotationSize = 10485760;             // bytes
  uint64_t invalidEventFileRotationSize = 10485760;      // bytes
  uint64_t eventFileRetentionPeriod = 31536000000;       // milliseconds
  uint64_t invalidEventFileRetentionPeriod = 31536000000;
  uint64_t eventFolderSize = 10737418240;                // bytes
  uint64_t invalidEventFolderSize = 10737418240;
};

struct HeartbeatConfig {
  std::string urn;
  uint64_t interval = 43200000;  // milliseconds
};

// "reserved.config".
struct ServiceConfig {
  std::string urn;
  uint64_t ttl = 86400000;  // milliseconds
};

struct IngestSetup {
  std::string project;
  std::string apiKey;  // never logged
  meridot_environment environment = meridot_environment_stage;
  meridot_source_type sourceType = meridot_source_type_component;
  meridot_source_category sourceCategory = meridot_source_category_unknown;
  meridot_consent consent = meridot_consent_default;
};

struct ReservedConfig {
  ValidationConfig validation;
  SecurityConfig security;
  EventConfig event;
  FileRotationConfig filerotation;
  HeartbeatConfig heartbeat;
  ServiceConfig config;
};

struct Config {
  IngestSetup ingest;  // "setup.ingest"
  ReservedConfig reserved;

  static Config getDefaultConfig();
  // Never throws for a bad document: the error is logged (category, code and
  // offset, never the text) and the record returned as far as it was filled.
  static Config getConfigFrom(const std::string& text);
};

// The built-in document, with the pass-phrase setting in place.
std::string defaultConfigText();

// A rule with its pattern compiled in Perl syntax; throws boost::regex_error
// for a pattern that does not compile.
ValidationRule makeValidationRule(bool required, const std::string& pattern,
                                  const std::string& defaultValue);

}  // namespace meridot::service::config::ingest
