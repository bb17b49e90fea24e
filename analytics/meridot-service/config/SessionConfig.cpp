/*
 * Turns a JSON document into the session Config by streaming it through a tree of small handlers.
 * getConfigFrom() owns the record; ConfigParser enters "reserved", ReservedParser picks a handler
 * for each section, and the handlers below write straight into the record through references.
 * Values that arrive before a parse error therefore stay in the result. The built-in text is
 * assembled on each call from literals and the host settings, unless an override is set. That
 * override is the one piece of state shared between calls, and a mutex guards it.
 */
#include "analytics/meridot-service/config/SessionConfig.h"

#include <memory>
#include <mutex>
#include <utility>

#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-service/config/Settings.h"

namespace meridot::service::config::session {

namespace {

// Guards textOverride, which one thread may replace while another is building the default text.
std::mutex overrideMutex;
// nullopt means the built-in document; an empty string is still an override and is parsed as it
// stands.
std::optional<std::string> textOverride;

}  // namespace

// The handlers of the session document (distinct from the ingest
// document's, even where the names agree).

class NetworkParser : public JsonDefaultParser {
 public:
  explicit NetworkParser(NetworkConfig& network) : network_(network) {}
  // Takes effect only for a value reported as an unsigned integer; a quoted "30000" does not come
  // here and leaves the field at its start value.
  void onUnsignedInteger(const std::string& key, unsigned long long value) override {
    if (key == "pollInterval") network_.pollInterval = value;
  }

 private:
  // Refers into the Config being filled, so that record has to outlive the handler; the same holds
  // for the other handlers here.
  NetworkConfig& network_;
};

class LogParser : public JsonDefaultParser {
 public:
  explicit LogParser(LogConfig& log) : log_(log) {}
  // The level is stored as whatever logLevelFromString() returns, so a text it does not know also
  // overwrites the start value.
  void onString(const std::string& key, const std::string& value) override {
    if (key == "prefix") log_.prefix = value;
    else if (key == "level") log_.level = logLevelFromString(value);
  }

 private:
  LogConfig& log_;
};

class RetryIntervalParser : public JsonDefaultParser {
 public:
  explicit RetryIntervalParser(std::vector<uint64_t>& list) : JsonDefaultParser(true), list_(list) {}
  // Elements are told apart by their order alone, so the key is ignored: [30000, 60000] becomes
  // entries 0 and 1.
  void onUnsignedInteger(const std::string&, unsigned long long value) override {
    list_.push_back(value);
  }

 private:
  std::vector<uint64_t>& list_;
};

class ErrorParser : public JsonDefaultParser {
 public:
  explicit ErrorParser(ErrorConfig& error) : error_(error) {}
  std::shared_ptr<JsonParser> createArray(const std::string& key) override {
    if (key != "retryInterval") return JsonDefaultParser::createArray(key);
    // A repeated "retryInterval" replaces the earlier list instead of extending it: [1, 2]
    // followed by [3] leaves [3].
    error_.retryInterval.clear();
    return std::make_shared<RetryIntervalParser>(error_.retryInterval);
  }

 private:
  ErrorConfig& error_;
};

class FileRotationParser : public JsonDefaultParser {
 public:
  explicit FileRotationParser(FileRotationConfig& rotation) : rotation_(rotation) {}
  // Each limit is set on its own; one that the document leaves out keeps its built-in value.
  void onUnsignedInteger(const std::string& key, unsigned long long value) override {
    if (key == "logFileRotationSize") rotation_.logFileRotationSize = value;
    else if (key == "logFileRetentionPeriod") rotation_.logFileRetentionPeriod = value;
    else if (key == "logFolderSize") rotation_.logFolderSize = value;
  }

 private:
  FileRotationConfig& rotation_;
};

// Serves both "config" and the entries of the two service maps. The start values differ: a new map
// entry begins with a ttl of 0, while Config::config begins with 86400000.
class ServiceParser : public JsonDefaultParser {
 public:
  explicit ServiceParser(ServiceConfig& service) : service_(service) {}
  void onString(const std::string& key, const std::string& value) override {
    if (key == "urn") service_.urn = value;
  }
  void onUnsignedInteger(const std::string& key, unsigned long long value) override {
    if (key == "ttl") service_.ttl = value;
  }

 private:
  ServiceConfig& service_;
};

class ServiceMapParser : public JsonDefaultParser {
 public:
  explicit ServiceMapParser(ServiceMap& map) : map_(map) {}
  // An unknown environment fills the stage entry (with the conversion's warning).
  std::shared_ptr<JsonParser> createObject(const std::string& key) override {
    // operator[] makes the entry before any member is read, so "prod": {} still yields an entry,
    // with an empty urn and a ttl of 0. The reference stays valid while further entries are added,
    // because unordered_map does not move its elements when it rehashes.
    return std::make_shared<ServiceParser>(map_[environmentFromString(key)]);
  }

 private:
  ServiceMap& map_;
};

// "permission" and "identity" have the same shape and share a handler type; only the map handed
// over tells them apart.
class ReservedParser : public JsonDefaultParser {
 public:
  explicit ReservedParser(Config& config) : config_(config) {}
  std::shared_ptr<JsonParser> createObject(const std::string& key) override {
    if (key == "network") return std::make_shared<NetworkParser>(config_.network);
    if (key == "log") return std::make_shared<LogParser>(config_.log);
    if (key == "error") return std::make_shared<ErrorParser>(config_.error);
    if (key == "filerotation") return std::make_shared<FileRotationParser>(config_.filerotation);
    if (key == "permission") return std::make_shared<ServiceMapParser>(config_.permission);
    if (key == "identity") return std::make_shared<ServiceMapParser>(config_.identity);
    if (key == "config") return std::make_shared<ServiceParser>(config_.config);
    return JsonDefaultParser::createObject(key);
  }

 private:
  Config& config_;
};

class ConfigParser : public JsonDefaultParser {
 public:
  explicit ConfigParser(Config& config) : config_(config) {}
  std::shared_ptr<JsonParser> createObject(const std::string& key) override {
    // ReservedParser gets the whole record, since the sections of "reserved" are direct members of
    // Config.
    if (key == "reserved") return std::make_shared<ReservedParser>(config_);
    return JsonDefaultParser::createObject(key);
  }

 private:
  Config& config_;
};

std::string defaultConfigText() {
  {
    // The lock covers only the test and the copy. It is released before the text below is built,
    // so the settings file is not read while the mutex is held.
    std::lock_guard<std::mutex> lock(overrideMutex);
    if (textOverride) return *textOverride;
  }
  // jsonQuoted() brings its own quotes, so the literals stop right before each host value. A host
  // that contains a quote or a backslash still gives a well-formed document.
  return R"(
{
    "reserved": {
        "network": {
            "pollInterval": 30000
        },
        "log": {
            "prefix": "meridot",
            "level": "info"
        },
        "error": {
            "retryInterval": [30000, 60000, 300000, 900000]
        },
        "filerotation": {
            "logFileRotationSize": 104857600,
            "logFileRetentionPeriod": 7776000000,
            "logFolderSize": 1073741824
        },
        "permission": {
            "stage": {
                "urn": )" +
         jsonQuoted(permissionHostSetting(meridot_environment_stage)) + R"(,
                "ttl": 86400000
            },
            "prod": {
                "urn": )" +
         jsonQuoted(permissionHostSetting(meridot_environment_prod)) + R"(,
                "ttl": 86400000
            }
        },
        "identity": {
            "stage": {
                "urn": )" +
         jsonQuoted(identityHostSetting(meridot_environment_stage)) + R"(,
                "ttl": 86400000
            },
            "prod": {
                "urn": )" +
         jsonQuoted(identityHostSetting(meridot_environment_prod)) + R"(,
                "ttl": 86400000
            }
        },
        "config": {
            "urn": "",
            "ttl": 86400000
        }
    }
}
)";
}

void setDefaultConfigTextOverride(std::optional<std::string> text) {
  // Reaches the next defaultConfigText() call; records parsed earlier keep their values.
  std::lock_guard<std::mutex> lock(overrideMutex);
  textOverride = std::move(text);
}

Config Config::getConfigFrom(const std::string& text) {
  Config config;
  // Stands for a document without "reserved.config", and for whichever of the two members such an
  // object leaves out.
  config.config = ServiceConfig{"", 86400000};
  // Filled by the parser and used only for the log line, to show where in the text the parse
  // stopped.
  size_t offset = 0;
  const std::error_code error =
      JsonStreamParser::parse(text, std::make_shared<ConfigParser>(config), &offset);
  if (error) {
    MERIDOT_LOG(meridot_loglevel_error, "session.config", "getConfigFrom", __FILE__, __LINE__,
                "failed to parse config error=%s:%d offset=%zu", error.category().name(),
                error.value(), offset);
  }
  // Returned after an error too; the caller learns of the failure only through the log.
  return config;
}

// Parsing anew lets a changed host setting or override show in the next record.
Config Config::getDefaultConfig() { return getConfigFrom(defaultConfigText()); }

}  // namespace meridot::service::config::session
