/*
 * Sets up, renews and drops the proxy manager and cookies shared by one download's connections.
 * The preference is kept as a bare pointer, so it must outlive its use here.
 */
#include "download/engine/DLEGlobalSessionsContainer.h"

DLEGlobalSessionsContainer::DLEGlobalSessionsContainer() = default;
DLEGlobalSessionsContainer::~DLEGlobalSessionsContainer() = default;

bool DLEGlobalSessionsContainer::init(DLEPreference* preference, ErrorStruct* errorRecord) {
  if (!preference) {
    if (errorRecord) {
      errorRecord->errorType = ERROR_INVALID_CONFIGURATION;
      errorRecord->errorMessage = "Input preference is null";
      errorRecord->isUserRetryable = true;
    }
    return false;
  }
  preference_ = preference;
  proxyManager_ = std::make_unique<ProxyManager>();
  return true;
}

void DLEGlobalSessionsContainer::openHTTPConnection() {
  proxyManager_ = std::make_unique<ProxyManager>();
  cookies_.clear();
}

// Cookies and preference stay; getProxyManager gives null until init or openHTTPConnection makes a
// new manager.
void DLEGlobalSessionsContainer::close() { proxyManager_.reset(); }
