#pragma once
// The permission service's tracking-flag request, the flag, and the
// streaming handler of its answer.

#include <cstdint>
#include <string>

#include "analytics/meridot-internal/meridot-core/http/Http.h"
#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"

namespace meridot::service::pqip {

struct TrackingFlag {
  enum Value : int32_t { kPII = 0, kOptOut = 1, kZarvoDisabled = 2 };
  // Before parsing: opted out, so an answer without "tracking_flag" never
  // counts as consent.
  Value value = kOptOut;
};

class RequestBuilder {
 public:
  explicit RequestBuilder(http::Request request) : request_(std::move(request)) {}
  // Hands the request over as it is.
  http::Request build() { return std::move(request_); }

 private:
  http::Request request_;
};

class PqipAPI {
 public:
  explicit PqipAPI(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {}
  // GET of base + "fetch_user_tracking_flag" with "Access-Token: <token>".
  RequestBuilder fetchUserTrackingFlag(const std::string& accessToken) const;

 private:
  std::string baseUrl_;
};

class TrackingFlagParser : public JsonDefaultParser {
 public:
  explicit TrackingFlagParser(TrackingFlag& flag) : flag_(flag) {}
  void onString(const std::string& key, const std::string& value) override;

 private:
  TrackingFlag& flag_;
};

}  // namespace meridot::service::pqip
