#pragma once
// The machine's proxy settings, as macOS keeps them in its proxies dictionary.
//
// They are read from the property list kProxySettingsPlist (platform/root/
// MachineFiles.h) under the system root, with the dictionary's own keys:
//   HTTPEnable, HTTPProxy, HTTPPort, HTTPSEnable, HTTPSProxy, HTTPSPort (numbers
//   and texts), ProxyAutoDiscoveryEnable, ProxyAutoConfigEnable,
//   ProxyAutoConfigURLString, ExceptionsList (array of host patterns).
// Without that file the environment answers: http_proxy, https_proxy (also in
// capitals) and no_proxy. An "enable" flag counts only when it is a number
// other than 0. Automatic configuration (PAC, WPAD) is reported but not
// evaluated: requests then go direct.

#include <optional>
#include <string>
#include <vector>

namespace lumora::platform::http {

struct ProxySettings {
  bool httpEnabled = false;
  std::string httpHost;
  int httpPort = 0;
  bool httpPortIsNumber = false;  // the settings give the port as a number
  bool httpsEnabled = false;
  std::string httpsHost;
  int httpsPort = 0;
  bool httpsPortIsNumber = false;
  bool autoDiscoveryEnabled = false;
  bool autoConfigEnabled = false;
  std::string autoConfigURL;
  std::vector<std::string> exceptions;  // host patterns that bypass the proxy
};

// The current settings; nullopt when the settings file exists but cannot be
// read as a dictionary.
std::optional<ProxySettings> readProxySettings();

// The proxy a request for `url` goes through, as "http://host:port", or empty
// for a direct connection. The URL's scheme is compared without regard to case.
std::string proxyForURL(const ProxySettings& settings, const std::string& url);

// True when `host` matches one of the exception patterns: "*" (every host),
// "name", ".suffix" or "*.suffix" (the domain and its subdomains), compared
// without regard to case.
bool bypassesProxy(const ProxySettings& settings, const std::string& host);

// Parts of an absolute URL, scheme in lower case, host without brackets;
// port 0 when the URL names none. nullopt for text that is no URL.
struct URLParts {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string pathAndQuery;  // from the first "/" after the authority, "" when none
};
std::optional<URLParts> splitURL(const std::string& url);

}  // namespace lumora::platform::http
