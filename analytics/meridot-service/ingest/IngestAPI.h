#pragma once
// The ingest service's request: the endpoint of an environment, the ingest
// URL, and a POST of a batch with its headers. The service hosts are
// settings: the property list kIngestHostsPlist under the system root
// ("Stage", "Production"; a host may carry ":port"), else the build's values.

#include <string>

#include "analytics/meridot-internal/meridot-core/http/Http.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"

namespace meridot::service::ingest {

inline constexpr const char* kIngestHostsPlist = "/private/var/db/lumora/MeridotIngestHosts.plist";

// What every ingest request carries in its headers, filled in this order; a
// batch request has a new GUID and an empty token. build() reads the API key.
struct CommonHeaders {
  std::string guid;
  std::string token;
  std::string apiKey;  // never logged
};

class RequestBuilder {
 public:
  explicit RequestBuilder(http::Request request) : request_(std::move(request)) {}
  // Sets "x-api-key" and hands the request over.
  http::Request build(const CommonHeaders& headers);

 private:
  http::Request request_;
};

class IngestAPI {
 public:
  explicit IngestAPI(std::string url) : url_(std::move(url)) {}
  // POST of `body` as given, "content-type: application/json", plus
  // "content-encoding: gzip" when `gzip` (the caller compressed it).
  RequestBuilder post(std::string body, bool gzip) const;

 private:
  std::string url_;
};

class MeridotAPI {
 public:
  explicit MeridotAPI(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  // "https://" and the stage host for stage, the production host otherwise.
  static std::string getEndpoint(meridot_environment environment);
  // The endpoint, one "/", "ingest".
  std::string ingest() const;

 private:
  std::string endpoint_;
};

}  // namespace meridot::service::ingest
