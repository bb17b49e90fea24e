/*
 * Reads the ingest configuration, a JSON text, into a Config record. The parser is given a
 * ConfigParser for the root object; for each nested object a handler's createObject picks the next
 * handler by key, and the callbacks for strings, booleans and numbers store the values. The
 * handlers hold references into the one Config that getConfigFrom is filling, so a value lands in
 * its place at once; validation rules alone are gathered first and inserted when their object
 * ends. The built-in default document takes the same path.
 */
#include "analytics/meridot-service/config/IngestConfig.h"

#include <memory>
#include <utility>

#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-service/config/Settings.h"

namespace meridot::service::config::ingest {

ValidationRule makeValidationRule(bool required, const std::string& pattern,
                                  const std::string& defaultValue) {
  ValidationRule rule;
  rule.required = required;
  // boost::regex throws when the pattern is malformed. The syntax is the same as for patterns read
  // from a document.
  rule.pattern = boost::regex(pattern, boost::regex::perl);
  rule.defaultValue = defaultValue;
  return rule;
}

// The handlers of the ingest document, one per object; each fills its part
// of the record and leaves every other key, type and subtree to the base.

class IngestParser : public JsonDefaultParser {
 public:
  explicit IngestParser(IngestSetup& setup) : setup_(setup) {}
  void onString(const std::string& key, const std::string& value) override {
    // Keys match exactly, case included, and an unmatched one changes nothing. The last four
    // values are texts that the FromString functions turn into enumerators, so "environment":
    // "stage" is stored as a meridot_environment.
    if (key == "project") setup_.project = value;
    else if (key == "apiKey") setup_.apiKey = value;
    else if (key == "environment") setup_.environment = environmentFromString(value);
    else if (key == "sourceType") setup_.sourceType = sourceTypeFromString(value);
    else if (key == "sourceCategory") setup_.sourceCategory = sourceCategoryFromString(value);
    else if (key == "consent") setup_.consent = consentFromString(value);
  }

 private:
  IngestSetup& setup_;
};

// Steps through the "setup" level, which has no counterpart in the record: setup.ingest.project in
// the document ends up in config.ingest.project.
class SetupParser : public JsonDefaultParser {
 public:
  explicit SetupParser(IngestSetup& setup) : setup_(setup) {}
  std::shared_ptr<JsonParser> createObject(const std::string& key) override {
    if (key == "ingest") return std::make_shared<IngestParser>(setup_);
    return JsonDefaultParser::createObject(key);
  }

 private:
  IngestSetup& setup_;
};

// Collects the members of one rule in rule_ and inserts it under its name when the object ends, so
// the order of the members does not matter and the map never holds a rule half read. A member that
// is absent, like the pattern of "event.workflow" in the default document, leaves that field of
// rule_ as it was constructed.
class ValidationRuleParser : public JsonDefaultParser {
 public:
  ValidationRuleParser(std::unordered_map<std::string, ValidationRule>& rules, std::string name)
      : rules_(rules), name_(std::move(name)) {}
  void onBool(const std::string& key, bool value) override {
    if (key == "required") rule_.required = value;
  }
  void onString(const std::string& key, const std::string& value) override {
    if (key == "pattern") rule_.pattern = boost::regex(value, boost::regex::perl);
    else if (key == "default") rule_.defaultValue = value;
  }
  // The first rule of a name is kept.
  void finish() override { rules_.emplace(name_, rule_); }

 private:
  std::unordered_map<std::string, ValidationRule>& rules_;
  // The key of the rule's own object, such as "event.type"; it is kept because the callbacks here
  // receive the keys of the members inside.
  std::string name_;
  ValidationRule rule_;
};

// Here the keys are data, not fixed words: every object under "rules" becomes a rule named after
// its key, which is why there is no fallback to the base.
class ValidationRulesParser : public JsonDefaultParser {
 public:
  explicit ValidationRulesParser(std::unordered_map<std::string, ValidationRule>& rules)
      : rules_(rules) {}
  std::shared_ptr<JsonParser> createObject(const std::string& key) override {
    return std::make_shared<ValidationRuleParser>(rules_, key);
  }

 private:
  std::unordered_map<std::string, ValidationRule>& rules_;
};

class ValidationParser : public JsonDefaultParser {
 public:
  explicit ValidationParser(ValidationConfig& validation) : validation_(validation) {}
  void onBool(const std::string& key, bool value) override {
    if (key == "flag") validation_.flag = value;
  }
  std::shared_ptr<JsonParser> createObject(const std::string& key) override {
    // Passes on just the map, so the rule handlers cannot touch the flag.
    if (key == "rules") return std::make_shared<ValidationRulesParser>(validation_.rules);
    return JsonDefaultParser::createObject(key);
  }

 private:
  ValidationConfig& validation_;
};

// Each key is looked for only in the callback of its type: an "encryptionEnabled" that arrives as
// a string matches nothing in onString and leaves the field unchanged.
class SecurityParser : public JsonDefaultParser {
 public:
  explicit SecurityParser(SecurityConfig& security) : security_(security) {}
  void onBool(const std::string& key, bool value) override {
    if (key == "encryptionEnabled") security_.encryptionEnabled = value;
  }
  void onString(const std::string& key, const std::string& value) override {
    if (key == "encryptionPassphrase") security_.encryptionPassphrase = value;
  }

 private:
  SecurityConfig& security_;
};

class EventParser : public JsonDefaultParser {
 public:
  explicit EventParser(EventConfig& event) : event_(event) {}
  void onUnsignedInteger(const std::string& key, unsigned long long value) override {
    // Only numbers reported as unsigned integers get here; those reported through another callback
    // are left to the base, and the fields keep their values.
    if (key == "batchSize") event_.batchSize = value;
    else if (key == "batchInterval") event_.batchInterval = value;
    else if (key == "pauseInterval") event_.pauseInterval = value;
  }
  std::shared_ptr<JsonParser> createArray(const std::string& key) override {
    if (key == "standardKeyPrefixes")
      return std::make_shared<ArrayParser<>>(event_.standardKeyPrefixes);
    return JsonDefaultParser::createArray(key);
  }

 private:
  EventConfig& event_;
};

// Events and invalid events have separate limits, three each. Some values need more than 32 bits:
// the default eventFolderSize is 10737418240, above the 32-bit maximum of 4294967295, so a
// narrower type anywhere on the way would change it.
class FileRotationParser : public JsonDefaultParser {
 public:
  explicit FileRotationParser(FileRotationConfig& rotation) : rotation_(rotation) {}
  void onUnsignedInteger(const std::string& key, unsigned long long value) override {
    if (key == "eventFileRotationSize") rotation_.eventFileRotationSize = value;
    else if (key == "invalidEventFileRotationSize") rotation_.invalidEventFileRotationSize = value;
    else if (key == "eventFileRetentionPeriod") rotation_.eventFileRetentionPeriod = value;
    else if (key == "invalidEventFileRetentionPeriod")
      rotation_.invalidEventFileRetentionPeriod = value;
    else if (key == "eventFolderSize") rotation_.eventFolderSize = value;
    else if (key == "invalidEventFolderSize") rotation_.invalidEventFolderSize = value;
  }

 private:
  FileRotationConfig& rotation_;
};

// The default document sets the interval and no "urn", so there the urn stays as HeartbeatConfig
// constructs it.
class HeartbeatParser : public JsonDefaultParser {
 public:
  explicit HeartbeatParser(HeartbeatConfig& heartbeat) : heartbeat_(heartbeat) {}
  void onUnsignedInteger(const std::string& key, unsigned long long value) override {
    if (key == "interval") heartbeat_.interval = value;
  }
  void onString(const std::string& key, const std::string& value) override {
    if (key == "urn") heartbeat_.urn = value;
  }

 private:
  HeartbeatConfig& heartbeat_;
};

// Handles the "config" object inside "reserved", not the document's root, which is ConfigParser's.
class ServiceParser : public JsonDefaultParser {
 public:
  explicit ServiceParser(ServiceConfig& service) : service_(service) {}
  void onUnsignedInteger(const std::string& key, unsigned long long value) override {
    if (key == "ttl") service_.ttl = value;
  }
  void onString(const std::string& key, const std::string& value) override {
    if (key == "urn") service_.urn = value;
  }

 private:
  ServiceConfig& service_;
};

// Gives each section a handler bound to its own part of the record. That keeps equal keys apart:
// "urn" occurs under both "heartbeat" and "config", and the enclosing object decides which field
// it fills. A new section needs its own line here, or its subtree goes to the base.
class ReservedParser : public JsonDefaultParser {
 public:
  explicit ReservedParser(ReservedConfig& reserved) : reserved_(reserved) {}
  std::shared_ptr<JsonParser> createObject(const std::string& key) override {
    if (key == "validation") return std::make_shared<ValidationParser>(reserved_.validation);
    if (key == "security") return std::make_shared<SecurityParser>(reserved_.security);
    if (key == "event") return std::make_shared<EventParser>(reserved_.event);
    if (key == "filerotation") return std::make_shared<FileRotationParser>(reserved_.filerotation);
    if (key == "heartbeat") return std::make_shared<HeartbeatParser>(reserved_.heartbeat);
    if (key == "config") return std::make_shared<ServiceParser>(reserved_.config);
    return JsonDefaultParser::createObject(key);
  }

 private:
  ReservedConfig& reserved_;
};

// The root handler: "setup" and "reserved" are the two branches it follows.
class ConfigParser : public JsonDefaultParser {
 public:
  explicit ConfigParser(Config& config) : config_(config) {}
  std::shared_ptr<JsonParser> createObject(const std::string& key) override {
    if (key == "setup") return std::make_shared<SetupParser>(config_.ingest);
    if (key == "reserved") return std::make_shared<ReservedParser>(config_.reserved);
    return JsonDefaultParser::createObject(key);
  }

 private:
  Config& config_;
};

std::string defaultConfigText() {
  // The raw string keeps backslashes as written and JSON decoding halves them, so the
  // "event.subcategory" pattern reaches the regex with \s for white space: "Home Page" matches and
  // "home" does not. The pass phrase is inserted at run time through jsonQuoted, which supplies
  // the quotation marks, so the literal has none around it.
  return R"(
{
    "setup": {
        "ingest": {
            "project": "unknown-project-key",
            "apiKey": "unknown-api-key",
            "environment": "stage",
            "sourceType": "component",
            "sourceCategory": "UNKNOWN",
            "consent": "default"
        }
    },
    "reserved": {
        "validation": {
            "flag": true,
            "rules": {
                "event.workflow": {
                    "required": true,
                    "default": "Unknown"
                },
                "event.category": {
                    "required": true,
                    "pattern": "^(DESKTOP|WEB|MOBILE|SERVICE|UNKNOWN)$",
                    "default": "UNKNOWN"
                },
                "event.subcategory": {
                    "required": true,
                    "pattern": "^(?:[A-Z][^\\s]*\\s*)+$",
                    "default": "Unknown"
                },
                "event.type": {
                    "required": true,
                    "pattern": "^[a-z]+$",
                    "default": "unknown"
                },
                "event.subtype": {
                    "required": true,
                    "pattern": "^[a-z0-9-]+$",
                    "default": "unknown"
                }
            }
        },
        "security": {
            "encryptionEnabled": true,
            "encryptionPassphrase": )" +
         jsonQuoted(encryptionPassphraseSetting()) + R"(
        },
        "event": {
            "standardKeyPrefixes": [
                "context.",
                "env.",
                "event.",
                "exp.",
                "source.",
                "user.",
                "entity."
            ],
            "batchSize": 50,
            "batchInterval": 30000,
            "pauseInterval": 300000
        },
        "filerotation": {
            "eventFileRotationSize": 10485760,
            "eventFileRetentionPeriod": 31536000000,
            "eventFolderSize": 10737418240,
            "invalidEventFileRotationSize": 10485760,
            "invalidEventFileRetentionPeriod": 31536000000,
            "invalidEventFolderSize": 10737418240
        },
        "heartbeat": {
            "interval": 43200000
        },
        "config": {
            "urn": "",
            "ttl": 86400000
        }
    }
}
)";
}

// The handlers write straight into the result, so after a parse error the caller gets whatever was
// stored up to then and constructed values for the rest. The error goes to the log alone and is
// not returned.
Config Config::getConfigFrom(const std::string& text) {
  Config config;
  // Starts at 0 so that the error line has a defined number to print even if the parser leaves it
  // alone.
  size_t offset = 0;
  const std::error_code error =
      JsonStreamParser::parse(text, std::make_shared<ConfigParser>(config), &offset);
  if (error) {
    // The document carries the API key and the pass phrase: never logged.
    MERIDOT_LOG(meridot_loglevel_error, "config", "getConfigFrom", __FILE__, __LINE__,
                "failed to parse config error=%s:%d offset=%zu", error.category().name(),
                error.value(), offset);
  }
  return config;
}

// The default document is used only here. getConfigFrom starts from a newly constructed Config, so
// keys missing from its text are not filled in from these defaults.
Config Config::getDefaultConfig() { return getConfigFrom(defaultConfigText()); }

}  // namespace meridot::service::config::ingest
