#pragma once
// What the connections of one download share: the proxy settings, the cookie
// state and the preference they were made for.

#include <memory>

#include "download/engine/DLEInterface.h"
#include "download/engine/Private.h"
#include "download/engine/ProxyManager.h"
#include "platform/http/CookieJar.h"

class DLEPreference;

class DLEGlobalSessionsContainer {
 public:
  DLEGlobalSessionsContainer();
  ~DLEGlobalSessionsContainer();

  // A null preference sets code -10 "Input preference is null" in the error
  // record and fails.
  bool init(DLEPreference* preference, ErrorStruct* errorRecord);
  // A new proxy manager (settings read again) and no cookies.
  void openHTTPConnection();
  void close();

  ProxyManager* getProxyManager() { return proxyManager_.get(); }
  lumora::platform::http::CookieJar* getCookieJar() { return &cookies_; }
  DLEPreference* getPreference() { return preference_; }

 private:
  std::unique_ptr<ProxyManager> proxyManager_;
  lumora::platform::http::CookieJar cookies_;
  DLEPreference* preference_ = nullptr;  // borrowed
};
