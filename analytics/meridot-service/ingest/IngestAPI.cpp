#include "analytics/meridot-service/ingest/IngestAPI.h"

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"

namespace meridot::service::ingest {

namespace {

std::string hostSetting(const char* key, const char* fallback) {
  auto settings = lumora::platform::Plist::load(lumora::platform::sysPath(kIngestHostsPlist));
  if (settings) {
    auto host = settings->getString(key);
    if (host && !host->empty()) return *host;
  }
  return fallback;
}

}  // namespace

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
