/*
 * Keeps cookies in a libcurl share object, so that the easy handles attached to it work on one
 * common store. Storing and clearing use a short-lived easy handle, and the cookies outlive it
 * because they belong to the share. To build a Cookie header, the jar exports the whole list and
 * applies the expiry, scheme, domain and path tests itself. A URL that cannot be split stores
 * nothing and yields an empty header.
 */
#include "platform/http/CookieJar.h"

#include <curl/curl.h>
#include <strings.h>

#include <ctime>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/http/ProxySettings.h"

namespace lumora::platform::http {

struct CookieJar::Impl {
  CURLSH* share = nullptr;
  // Indexed by curl_lock_data, so a lock on one kind of shared data does not hold up another.
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CookieJar::Impl*>(user)->locks[data].lock();
}
void unlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<CookieJar::Impl*>(user)->locks[data].unlock();
}

bool domainMatches(const std::string& host, std::string domain, bool includeSubdomains) {
  if (!domain.empty() && domain[0] == '.') domain = domain.substr(1);
  if (strcasecmp(host.c_str(), domain.c_str()) == 0) return true;
  if (!includeSubdomains || host.size() <= domain.size()) return false;
  return strcasecmp(host.c_str() + host.size() - domain.size(), domain.c_str()) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (cookiePath.empty() || cookiePath == "/") return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  // The prefix must end at a segment border: "/doc" covers "/doc" and "/doc/a" but not "/docs".
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

}  // namespace

CookieJar::CookieJar() : impl_(std::make_unique<Impl>()) {
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  // The lock callbacks get this pointer back; Impl lives on the heap and keeps its address as long
  // as the jar exists.
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
}

CookieJar::~CookieJar() {
  // libcurl refuses to free a share that easy handles still use, so streams holding this jar must
  // be closed first.
  if (impl_->share) curl_share_cleanup(impl_->share);
}

void* CookieJar::shareHandle() const { return impl_->share; }

void CookieJar::storeFromHeader(const std::string& url, const std::string& setCookieValue) {
  auto parts = splitURL(url);
  if (!parts) return;
  CURL* easy = curl_easy_init();
  if (!easy) return;
  // Attached before the cookie is added, which would otherwise land in this handle's own store and
  // vanish with it.
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // The "Set-Cookie:" form takes the host from the easy handle's URL only
  // after a transfer, so the domain is given explicitly when it is absent.
  std::string line = "Set-Cookie: " + setCookieValue;
  // Leaving out the first letter lets one search find both "Domain=" and "domain=".
  if (setCookieValue.find("omain=") == std::string::npos &&
      setCookieValue.find("OMAIN=") == std::string::npos)
    line += "; domain=" + parts->host;
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  curl_easy_cleanup(easy);
}

void CookieJar::clear() {
  CURL* easy = curl_easy_init();
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  curl_easy_cleanup(easy);
}

std::string CookieJar::cookieHeaderFor(const std::string& url) const {
  auto parts = splitURL(url);
  if (!parts) return {};
  std::string path = parts->pathAndQuery.substr(0, parts->pathAndQuery.find_first_of("?#"));
  if (path.empty()) path = "/";
  CURL* easy = curl_easy_init();
  if (!easy) return {};
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_slist* list = nullptr;
  std::string out;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
    const time_t now = time(nullptr);
    for (curl_slist* l = list; l; l = l->next) {
      // Netscape form: domain, subdomains flag, path, secure, expiry, name, value.
      std::vector<std::string> f;
      std::stringstream ss(l->data);
      std::string item;
      while (std::getline(ss, item, '\t')) f.push_back(item);
      if (f.size() < 7) continue;
      std::string domain = f[0];
      // The export marks HttpOnly cookies with this ten-character prefix; they are sent like the
      // others once it is cut off.
      if (domain.compare(0, 10, "#HttpOnly_") == 0) domain = domain.substr(10);
      const bool sub = f[1] == "TRUE";
      const bool secure = f[3] == "TRUE";
      const long long expiry = std::atoll(f[4].c_str());
      // Expiry 0 marks a session cookie, which has no end date and is kept.
      if (expiry != 0 && expiry < now) continue;
      if (secure && parts->scheme != "https") continue;
      if (!domainMatches(parts->host, domain, sub) || !pathMatches(path, f[2])) continue;
      out += f[5] + "=" + f[6] + ";";
    }
    curl_slist_free_all(list);
  }
  curl_easy_cleanup(easy);
  return out;
}

}  // namespace lumora::platform::http
