/*
 * Builds the profile request with its bearer token and turns the answer into a Profile while it is
 * being parsed. ProfileParser takes the text members itself and hands the two known arrays to
 * element handlers that fill the profile's vectors in place.
 */
#include "analytics/meridot-service/orn/OrnAPI.h"

namespace meridot::service::orn {

std::string joinUrl(const std::string& baseUrl, const std::string& path) {
  std::string url = baseUrl;
  // An empty base also gets the slash, so the result is then "/orn/profile".
  if (url.empty() || url.back() != '/') url += '/';
  url += (!path.empty() && path.front() == '/') ? path.substr(1) : path;
  return url;
}

RequestBuilder OrnAPI::profile(const std::string& accessToken) const {
  http::Request request;
  request.method = http::Method::GET;
  request.url = joinUrl(baseUrl_, "orn/profile");
  request.headers["Authorization"] = "Bearer " + accessToken;
  return RequestBuilder(std::move(request));
}

// Sees text values only: "account_type": 2 leaves kNone, whereas an unknown text gives kType1. A
// repeated key overwrites the earlier value.
void ProfileParser::onString(const std::string& key, const std::string& value) {
  if (key == "account_type") {
    if (value == "type2")
      profile_.accountType = Profile::kType2;
    else if (value == "type3")
      profile_.accountType = Profile::kType3;
    else
      profile_.accountType = Profile::kType1;  // "type1" and every unknown text
  } else if (key == "userId") {
    profile_.userId = value;
  } else if (key == "mrktPerm") {
    profile_.mrktPerm = value;
  } else if (key == "mrktPermEmail") {
    profile_.mrktPermEmail = value;
  }
}

std::shared_ptr<JsonParser> ProfileParser::createArray(const std::string& key) {
  if (key == "preferred_languages")
    return std::make_shared<ArrayParser<>>(profile_.preferredLanguages);
  // ServiceAccountParser fills one element per object in the array.
  if (key == "serviceAccounts")
    return std::make_shared<ArrayParser<ServiceAccount, ServiceAccountParser>>(
        profile_.serviceAccounts);
  return JsonDefaultParser::createArray(key);
}

// Members missing from the object, or not texts, stay empty.
void ServiceAccountParser::onString(const std::string& key, const std::string& value) {
  if (key == "ident")
    account_.ident = value;
  else if (key == "serviceCode")
    account_.serviceCode = value;
  else if (key == "serviceLevel")
    account_.serviceLevel = value;
  else if (key == "serviceStatus")
    account_.serviceStatus = value;
}

}  // namespace meridot::service::orn
