#pragma once
// Small services several workflow steps share: whether the temporary folder
// is usable (it decides the wording of some error screens), Activity Monitor
// from the error page, the external browser of the web sign-in, and the
// analytics error-type names.

#include <string>
#include <vector>

namespace webinstaller {

// The configured sign-in browser, read once from the configuration store.
class WebSSOBrowserInfo {
 public:
  // Created on first use. No lock: the workflow thread and the user-interface
  // thread first ask at different steps of the sign-in.
  static WebSSOBrowserInfo* getInstance();

  std::string browser;     // as configured
  std::string browserKey;  // lower-cased byte by byte
};

namespace WXMUtils {

// The permission bits of the folder as decimal text ("1023" for 01777).
bool getPrivateTmpDirectoryPermission(std::string& permission);
bool getTmpDirectoryPermission(std::string& permission);
bool isTmpAccessible();
// The log collector's feature flag, as the interface holds it (under the
// application context's valuesLock); false without an interface.
bool isLwtFeatureOn();
void switchLwtFeatureOff();
bool openActivityMonitor();
// False with reason "browser-not-supported" or "browser-not-installed".
bool isBrowserInstalled(const WebSSOBrowserInfo& info, std::string& reason);
// The `open` tool and its arguments, each one argument of its own (no shell).
bool getOpenUrlCommand(const WebSSOBrowserInfo& info, const std::string& url,
                       std::vector<std::string>& command);

}  // namespace WXMUtils

// Opens the URL in the configured browser, else in the default one; true.
bool openUrlInExternalBrowser(const WebSSOBrowserInfo& info, const std::string& url);

// 1 "pkr", 2 "qzim", 3 "wxm", anything else (a null pointer too) "invalid".
std::string getErrorTypeString(const int* type);

}  // namespace webinstaller
