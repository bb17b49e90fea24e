#pragma once
// The machine's proxy settings for the connections of one download. The
// settings are read when the manager is made and read again whenever the
// settings file changes, so every new request takes the settings current at
// that moment.

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <optional>

#include "download/engine/Private.h"
#include "platform/http/ProxySettings.h"

class ProxyManager {
 public:
  ProxyManager();
  void obtainProxySettings();
  void proxyHasChanged();
  // The current settings; nullopt when they cannot be read.
  std::optional<lumora::platform::http::ProxySettings> gProxyDict();
  void setGProxyDict(const std::optional<lumora::platform::http::ProxySettings>& settings);

 private:
  bool changedOnDisk();

  std::mutex mutex_;
  std::optional<lumora::platform::http::ProxySettings> settings_;
  struct timespec stamp_ {};
  off_t size_ = -1;
};
