#pragma once
// The session configuration, one per process: network polling, the SDK's
// own log, retry delays, and where the identity and permission services are.
// getDefaultConfig() parses the built-in document anew on every call (the
// service hosts are settings, Settings.h); getConfigFrom() parses any
// document and returns the record as far as it was filled.
//
// A record being parsed starts with empty texts, lists and tables; its
// numbers and its log level start at the built-in values.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"

namespace meridot::service::config::session {

struct ServiceConfig {
  std::string urn;  // a bare host, or a URL with its scheme
  uint64_t ttl = 0;
};

struct NetworkConfig {
  uint64_t pollInterval = 30000;  // milliseconds
};

struct LogConfig {
  std::string prefix;
  meridot_loglevel level = meridot_loglevel_info;
};

struct ErrorConfig {
  std::vector<uint64_t> retryInterval;  // milliseconds, in document order
};

struct FileRotationConfig {
  uint64_t logFileRotationSize = 104857600;      // bytes
  uint64_t logFileRetentionPeriod = 7776000000;  // milliseconds
  uint64_t logFolderSize = 1073741824;           // bytes
};

using ServiceMap = std::unordered_map<meridot_environment, ServiceConfig>;

struct Config {
  NetworkConfig network;
  LogConfig log;
  ErrorConfig error;
  FileRotationConfig filerotation;
  ServiceMap permission;
  ServiceMap identity;
  ServiceConfig config{"", 86400000};

  static Config getDefaultConfig();
  // Never throws for a bad document: the error is logged (category, code and
  // offset, never the text) and the record returned as far as it was filled.
  static Config getConfigFrom(const std::string& text);
};

// The built-in document, with the host settings in place, unless a test set
// an override.
std::string defaultConfigText();

// For tests only: a process-wide replacement of the built-in document's text
// (short retry intervals, poll interval, ttl); nullopt restores it.
void setDefaultConfigTextOverride(std::optional<std::string> text);

}  // namespace meridot::service::config::session
