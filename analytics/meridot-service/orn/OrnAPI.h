#pragma once
// The identity service's profile request and the streaming handler of its
// answer.

#include <string>

#include "analytics/meridot-internal/meridot-core/http/Http.h"
#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"
#include "analytics/meridot-service/orn/Profile.h"

namespace meridot::service::orn {

class RequestBuilder {
 public:
  explicit RequestBuilder(http::Request request) : request_(std::move(request)) {}
  // Hands the request over as it is.
  http::Request build() { return std::move(request_); }

 private:
  http::Request request_;
};

class OrnAPI {
 public:
  explicit OrnAPI(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {}
  // GET of base + "orn/profile" with "Authorization: Bearer <token>".
  RequestBuilder profile(const std::string& accessToken) const;

 private:
  std::string baseUrl_;
};

// Fills a Profile from the answer's top-level members; anything it does not
// know is skipped.
class ProfileParser : public JsonDefaultParser {
 public:
  explicit ProfileParser(Profile& profile) : profile_(profile) {}
  void onString(const std::string& key, const std::string& value) override;
  std::shared_ptr<JsonParser> createArray(const std::string& key) override;

 private:
  Profile& profile_;
};

// One element of "serviceAccounts".
class ServiceAccountParser : public JsonDefaultParser {
 public:
  explicit ServiceAccountParser(ServiceAccount& account) : account_(account) {}
  void onString(const std::string& key, const std::string& value) override;

 private:
  ServiceAccount& account_;
};

// The base URL, exactly one "/", the path without its leading "/".
std::string joinUrl(const std::string& baseUrl, const std::string& path);

}  // namespace meridot::service::orn
