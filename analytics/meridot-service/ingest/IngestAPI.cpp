/*
 * Finds the ingest host and builds the POST that carries a batch. getEndpoint() gives the base
 * URL, ingest() appends the path, post() fills method, URL, content headers and body, and build()
 * adds the API key last. The host lookup keeps the parsed settings file in a process-wide cache,
 * which a stat on every call checks for freshness.
 */
#include "analytics/meridot-service/ingest/IngestAPI.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"

namespace meridot::service::ingest {

namespace {

// The inode tells a file swapped in by rename, and the change time tells an edit whose size and
// modification time were kept.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Every batch asks for its endpoint: the settings file is read again only
// when it is another file than last time (saved anew, removed, made, or under
// another system root), which one stat tells.
struct HostSettings {
  std::mutex mutex;
  bool read = false;
  std::string path;
  bool present = false;
  struct stat identity {};
  std::optional<lumora::platform::Plist> settings;
};

std::string hostSetting(const char* key, const char* fallback) {
  static HostSettings cache;
  const std::string path = lumora::platform::sysPath(kIngestHostsPlist);
  // Zeroed so that a defined value is stored as the identity when the file is missing.
  struct stat now {};
  const bool present = ::stat(path.c_str(), &now) == 0;
  // Held through the lookup as well, because another thread could otherwise replace the settings
  // while a host is read from them.
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (!cache.read || cache.path != path || cache.present != present ||
      (present && !sameFile(cache.identity, now))) {
    // Replaced after the stat: the next call sees a file unlike `now`.
    cache.settings = present ? lumora::platform::Plist::load(path) : std::nullopt;
    cache.read = true;
    cache.path = path;
    cache.present = present;
    cache.identity = now;
  }
  // Empty when the file is missing or did not load; that result is cached too, so the fallback
  // serves until the file changes.
  if (cache.settings) {
    auto host = cache.settings->getString(key);
    if (host && !host->empty()) return *host;
  }
  return fallback;
}

}  // namespace

// Moves the request out, so a builder gives a complete request only once.
http::Request RequestBuilder::build(const CommonHeaders& headers) {
  request_.headers["x-api-key"] = headers.apiKey;
  return std::move(request_);
}

RequestBuilder IngestAPI::post(std::string body, bool gzip) const {
  http::Request request;
  request.method = http::Method::POST;
  request.url = url_;
  request.headers["content-type"] = "application/json";
  if (gzip) request.headers["content-encoding"] = "gzip";
  request.body = std::move(body);
  return RequestBuilder(std::move(request));
}

std::string MeridotAPI::getEndpoint(meridot_environment environment) {
  return "https://" + (environment == meridot_environment_stage
                           ? hostSetting("Stage", LUMORA_MERIDOT_INGEST_HOST_STAGE)
                           : hostSetting("Production", LUMORA_MERIDOT_INGEST_HOST_PRODUCTION));
}

std::string MeridotAPI::ingest() const {
  std::string url = endpoint_;
  if (url.empty() || url.back() != '/') url += '/';
  return url + "ingest";
}

}  // namespace meridot::service::ingest
