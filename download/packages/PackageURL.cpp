/*
 * Splits, checks and rewrites the addresses of packages. secureURL and upgradeAssetURL take the
 * parts that parseURL finds, change them and join them again with build. secureURL accepts https
 * alone, while upgradeAssetURL turns http into https for two configured hosts and hands other
 * addresses back as they came. Each host is a value set at run time, else the one in the settings
 * file, else a built-in default; the run-time values share one mutex.
 */
#include "download/packages/PackageURL.h"

#include <strings.h>

#include <cctype>
#include <mutex>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/settings/SettingsFile.h"

namespace zarvo::PackageDownloadManager {
namespace {

const char kDefaultCdnHost[] = "pkg.zarvo.com";
const char kDefaultStagingHost[] = "staging.fqc.zarvo.com";

std::mutex& settingsLock() {
  static std::mutex lock;
  return lock;
}
std::string& cdnHostSetting() {
  static std::string host;
  return host;
}
std::string& stagingHostSetting() {
  static std::string host;
  return host;
}

std::string machineSetting(const char* key, const char* fallback) {
  auto settings = KIVAUtils::SettingsFile::load(kPackageHostsPlist);
  if (settings) {
    // An empty string in the settings counts as not set and leads to the fallback.
    if (auto value = settings->getString(key); value && !value->empty()) return *value;
  }
  return fallback;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string build(const ParsedURL& p) {
  std::string url = p.scheme + "://" + p.host;
  if (!p.port.empty()) url += ":" + p.port;
  return url + p.remainder;
}

}  // namespace

std::string packageCdnHost() {
  {
    // The inner block releases the lock before the settings file is read.
    std::lock_guard<std::mutex> guard(settingsLock());
    if (!cdnHostSetting().empty()) return cdnHostSetting();
  }
  return machineSetting("PackageCDNHost", kDefaultCdnHost);
}

void setPackageCdnHost(const std::string& host) {
  std::lock_guard<std::mutex> guard(settingsLock());
  // An empty host removes the override, so lookups go back to the settings file.
  cdnHostSetting() = host;
}

std::string catalogueStagingHost() {
  {
    std::lock_guard<std::mutex> guard(settingsLock());
    if (!stagingHostSetting().empty()) return stagingHostSetting();
  }
  return machineSetting("CatalogueStagingHost", kDefaultStagingHost);
}

void setCatalogueStagingHost(const std::string& host) {
  std::lock_guard<std::mutex> guard(settingsLock());
  stagingHostSetting() = host;
}

// An authority "cdn:8443" followed by "/a?x" gives host "cdn", port "8443" and remainder "/a?x".
// parsed is written only once every check has passed.
bool parseURL(const std::string& url, ParsedURL& parsed) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  const std::string scheme = url.substr(0, sep);
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  const size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  const std::string authority = url.substr(start, end - start);
  if (authority.empty()) return false;
  // User info before an '@' would otherwise be taken as part of the host.
  for (char c : authority)
    if (c == '@' || std::isspace(static_cast<unsigned char>(c)) || c == '\\') return false;
  std::string host = authority;
  std::string port;
  // A bracketed IPv6 host contains colons of its own, so the port is looked for only after the
  // bracket: "[::1]:443" gives host "[::1]" and port "443".
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  // An empty port, as in "cdn:", passes this loop, and build then leaves out the colon.
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  parsed.scheme = scheme;
  parsed.host = host;
  parsed.port = port;
  parsed.remainder = url.substr(end);
  return true;
}

bool secureURL(const std::string& url, std::string& normalised) {
  ParsedURL parsed;
  if (!parseURL(url, parsed) || !equalsIgnoringCase(parsed.scheme, "https")) return false;
  // Only the scheme is rewritten, so "HTTPS" becomes "https" while the host keeps its case.
  parsed.scheme = "https";
  normalised = build(parsed);
  return true;
}

bool looksAbsolute(const std::string& url) {
  // The prefix alone is enough, so a malformed address such as "http:/x" goes to the https check
  // and is refused there instead of being treated as a relative path.
  if (url.size() >= 4 && strncasecmp(url.c_str(), "http", 4) == 0) return true;
  const size_t sep = url.find("://");
  return sep != std::string::npos && url.find('/') > sep;
}

std::string upgradeAssetURL(const std::string& url) {
  ParsedURL parsed;
  if (!parseURL(url, parsed) || !equalsIgnoringCase(parsed.scheme, "http")) return url;
  const std::string host = lower(parsed.host);
  const std::string cdn = lower(packageCdnHost());
  if (!cdn.empty() && host == cdn) {
    // The secure CDN host has an "s" after its first label, so "pkg" becomes "pkgs"; a host
    // without a dot gets the "s" at its end. A port is kept.
    const size_t dot = parsed.host.find('.');
    parsed.host = dot == std::string::npos ? parsed.host + "s"
                                           : parsed.host.substr(0, dot) + "s" +
                                                 parsed.host.substr(dot);
    parsed.scheme = "https";
    return build(parsed);
  }
  const std::string staging = lower(catalogueStagingHost());
  if (!staging.empty() && host == staging) {
    parsed.scheme = "https";
    return build(parsed);
  }
  // An http address on another host stays http, and AssetBase::initialize then refuses it.
  return url;
}

}  // namespace zarvo::PackageDownloadManager
