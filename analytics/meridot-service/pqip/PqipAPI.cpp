/*
 * Builds the tracking-flag request, with the token in its own header, and reads the flag from the
 * answer.
 */
#include "analytics/meridot-service/pqip/PqipAPI.h"

#include "analytics/meridot-service/orn/OrnAPI.h"

namespace meridot::service::pqip {

RequestBuilder PqipAPI::fetchUserTrackingFlag(const std::string& accessToken) const {
  http::Request request;
  request.method = http::Method::GET;
  request.url = orn::joinUrl(baseUrl_, "fetch_user_tracking_flag");
  request.headers["Access-Token"] = accessToken;
  return RequestBuilder(std::move(request));
}

void TrackingFlagParser::onString(const std::string& key, const std::string& value) {
  // Without this key the flag keeps its start value, kOptOut.
  if (key != "tracking_flag") return;
  // The comparison is exact and case-sensitive: "opt-out" ends as kPII.
  if (value == "Opt-out")
    flag_.value = TrackingFlag::kOptOut;
  else if (value == "ZarvoDisabled")
    flag_.value = TrackingFlag::kZarvoDisabled;
  else
    flag_.value = TrackingFlag::kPII;  // "PII" and every unknown text
}

}  // namespace meridot::service::pqip
