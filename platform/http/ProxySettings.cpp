#include "platform/http/ProxySettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"

namespace lumora::platform::http {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

const char* env(const char* lowerName, const char* upperName) {
  const char* v = std::getenv(lowerName);
  if ((!v || !*v) && upperName) v = std::getenv(upperName);
  return (v && *v) ? v : nullptr;
}

bool enabled(const Plist& p, const char* key) {
  auto v = p.getInt(key);
  return v && *v != 0;
}

// "http://user:secret@host:port/" -> host and port; the credentials are dropped:
// the system hands its own to a proxy that asks.
bool proxyFromEnvironment(const char* value, std::string& host, int& port) {
  std::string text = trim(value);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parts = splitURL(text);
  if (!parts || parts->host.empty()) return false;
  host = parts->host;
  port = parts->port ? parts->port : 1080;
  return true;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(", ", start);
    if (end == std::string::npos) end = text.size();
    std::string item = trim(text.substr(start, end - start));
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<URLParts> splitURL(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  URLParts parts;
  parts.scheme = lower(url.substr(0, sep));
  size_t authStart = sep + 3;
  size_t authEnd = url.find_first_of("/?#", authStart);
  if (authEnd == std::string::npos) authEnd = url.size();
  std::string authority = url.substr(authStart, authEnd - authStart);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      portText = authority.substr(close + 2);
  } else {
    size_t colon = authority.rfind(':');
    parts.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (!portText.empty()) {
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit))
      return std::nullopt;
    parts.port = std::stoi(portText);
  }
  parts.pathAndQuery = url.substr(authEnd);
  return parts;
}

std::optional<ProxySettings> readProxySettings() {
  ProxySettings s;
  const std::string file = sysPath(files::kProxySettingsPlist);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    auto plist = Plist::load(file);
    if (!plist || !plist->isDict()) return std::nullopt;
    s.httpEnabled = enabled(*plist, "HTTPEnable");
    s.httpHost = plist->getString("HTTPProxy").value_or("");
    s.httpPort = static_cast<int>(plist->getInt("HTTPPort").value_or(0));
    s.httpPortIsNumber = plist->getInt("HTTPPort").has_value();
    s.httpsEnabled = enabled(*plist, "HTTPSEnable");
    s.httpsHost = plist->getString("HTTPSProxy").value_or("");
    s.httpsPort = static_cast<int>(plist->getInt("HTTPSPort").value_or(0));
    s.httpsPortIsNumber = plist->getInt("HTTPSPort").has_value();
    s.autoDiscoveryEnabled = enabled(*plist, "ProxyAutoDiscoveryEnable");
    s.autoConfigEnabled = enabled(*plist, "ProxyAutoConfigEnable");
    s.autoConfigURL = plist->getString("ProxyAutoConfigURLString").value_or("");
    s.exceptions = plist->getStringArray("ExceptionsList");
    return s;
  }
  // Lower case first: the capitalised HTTP_PROXY may be set by a CGI request.
  if (const char* v = env("http_proxy", nullptr))
    s.httpEnabled = s.httpPortIsNumber = proxyFromEnvironment(v, s.httpHost, s.httpPort);
  if (const char* v = env("https_proxy", "HTTPS_PROXY"))
    s.httpsEnabled = s.httpsPortIsNumber = proxyFromEnvironment(v, s.httpsHost, s.httpsPort);
  if (const char* v = env("no_proxy", "NO_PROXY")) s.exceptions = splitList(v);
  return s;
}

bool bypassesProxy(const ProxySettings& settings, const std::string& host) {
  const std::string h = lower(host);
  for (const std::string& raw : settings.exceptions) {
    std::string p = lower(trim(raw));
    if (p.empty()) continue;
    if (p == "*") return true;
    if (p.compare(0, 2, "*.") == 0) p = p.substr(1);
    if (p[0] == '.') {
      if (h == p.substr(1)) return true;
      if (h.size() > p.size() && h.compare(h.size() - p.size(), p.size(), p) == 0) return true;
    } else if (h == p ||
               (h.size() > p.size() && h.compare(h.size() - p.size(), p.size(), p) == 0 &&
                h[h.size() - p.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

std::string proxyForURL(const ProxySettings& settings, const std::string& url) {
  auto parts = splitURL(url);
  if (!parts) return {};
  const bool https = parts->scheme == "https";
  const bool on = https ? settings.httpsEnabled : settings.httpEnabled;
  const std::string& host = https ? settings.httpsHost : settings.httpHost;
  const int port = https ? settings.httpsPort : settings.httpPort;
  if (!on || host.empty() || bypassesProxy(settings, parts->host)) return {};
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port ? port : 80);
}

}  // namespace lumora::platform::http
