#pragma once
// URL handling of the package download manager. Packages, their manifests and
// validation files are fetched over https only; the upgrade of a plain-http
// asset address on the package CDN changes the parsed scheme and host and
// never rewrites text elsewhere in the URL.

#include <string>

namespace zarvo::PackageDownloadManager {

// Host names whose plain-http asset addresses are upgraded. Settings: the
// property list kPackageHostsPlist ("PackageCDNHost", "CatalogueStagingHost"),
// else the built-in defaults; a value set here (tests) wins, and an empty
// text restores the machine's setting.
inline constexpr const char* kPackageHostsPlist = "/private/var/db/lumora/PackageHosts.plist";
std::string packageCdnHost();
void setPackageCdnHost(const std::string& host);
std::string catalogueStagingHost();
void setCatalogueStagingHost(const std::string& host);

struct ParsedURL {
  std::string scheme;     // as written
  std::string host;       // without port
  std::string port;       // text after ":" in the authority, may be empty
  std::string remainder;  // from the first "/", "?" or "#" after the authority
};

// "scheme://host[:port][/...]" with a non-empty scheme of letters, digits,
// "+", "-" and "." and a non-empty host without "@" or blanks.
bool parseURL(const std::string& url, ParsedURL& parsed);

// True for an address the manager may fetch: scheme "https" in any case and a
// host. `normalised` then receives the address with the scheme in lower case
// (the download engine speaks TLS for that spelling only).
bool secureURL(const std::string& url, std::string& normalised);

// An address that begins with "http" in any case, or with any scheme and
// "://", counts as absolute; any other text is a path to be put behind a base
// address.
bool looksAbsolute(const std::string& url);

// The plain-http upgrade of a manifest's absolute asset address: on the
// package CDN host the scheme becomes https and the host's first label gains
// an "s" (the CDN's secure host); on the catalogue staging host only the
// scheme changes. Any other address comes back unchanged.
std::string upgradeAssetURL(const std::string& url);

}  // namespace zarvo::PackageDownloadManager
