/*
 * Asks the feature service for its feature list over HTTP and turns the XML answer into flags,
 * version strings and lists held by one FeaturesData object. fetchFeaturesData stores the body in
 * featureResponse, then checkFeatureList walks its entries and passes the data of each known id to
 * the parser for it, which reads nested XML or JSON. The parsers add to the members and reset
 * nothing, so the results fit one pass per object. The access token joins the request only when
 * the address passes mayCarryAccessToken. The isLwt queries read what the parse left, together
 * with a manifest URL set elsewhere.
 */
#include "webinstaller/ui/FeaturesData.h"

#include <json/json.h>

#include "utility-services/http/HTTPConnector.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/ContentService.h"
#include "webinstaller/ui/JsonText.h"
#include "webinstaller/ui/SignInSettings.h"
#include "webinstaller/ui/UserProfile.h"

namespace webinstaller {
namespace {

constexpr const char* kComponent = "FeaturesData";
constexpr const char* kAppsActionsId = "com.zarvo.kiva.zqz.v1.appsActions";
// Compared as a part of an id, while the other ids here must match in full. Several update entries
// can therefore appear in one answer and compete for the highest version.
constexpr const char* kSelfUpdateIdPart = "com.zarvo.qzd.update";
constexpr const char* kReferenceProductsId = "com.zarvo.qzi.additional.reference.products";
constexpr const char* kEnableLwtId = "com.zarvo.qzi.fg.feature.enableLwt";
constexpr const char* kLwtPrecheckDisableId = "com.zarvo.qzi.fg.feature.lwtPrecheckDisable";
constexpr const char* kVcRedistHandlingDisableId = "com.zarvo.qzi.fg.feature.vcRedistHandlingDisable";

using KIVAUtils::StringUtils;

// A missing key and an empty value look the same to the callers. An entry without a state
// attribute, for example, yields an empty string, differs from "ENABLED" and counts as disabled.
std::string valueOf(const std::map<std::string, std::string>& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// Stays empty when the system version cannot be read; the result of the text conversion is not
// checked separately.
std::string runningOSVersion() {
  KIVAUtils::OSUtils::OSVersion version;
  std::string text;
  if (KIVAUtils::OSUtils::GetCurrentOSVersion(version))
    KIVAUtils::OSUtils::GetOSVersionStringFromOSVersion(version, text);
  return text;
}

}  // namespace

namespace {

// "scheme://authority" of an address, lower-cased; empty when it has none or
// its authority names a user.
std::string originOf(const std::string& url) {
  // The search starts from the first "://", so scheme + 3 is where the authority begins. A text
  // without a scheme, or with nothing before the separator, has no origin.
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return std::string();
  // Path, query and fragment are cut off here. Without any of them, end is npos and substr keeps
  // the whole text. A port stays in the origin, so an address that spells out its port differs
  // from one that leaves it out.
  const size_t end = url.find_first_of("/?#", scheme + 3);
  const std::string origin = url.substr(0, end);
  // The first test catches an empty authority. An "@" would put a user name before the real host,
  // and some URL parsers read a backslash as a slash, so either character makes the host ambiguous
  // and the address gets no origin.
  if (origin.size() == scheme + 3 || origin.find_first_of("@\\", scheme + 3) != std::string::npos)
    return std::string();
  return StringUtils::ToLower(origin);
}

}  // namespace

bool mayCarryAccessToken(const std::string& url) {
  const std::string origin = originOf(url);
  // originOf has already lower-cased the scheme, so one spelling is enough here. An empty origin
  // fails this comparison too, which means that origin is non-empty in the loop below.
  if (origin.compare(0, 8, "https://") != 0) return false;
  ConfigXml& config = ApplicationContext::getInstance()->configXml;
  // The configured hosts go through originOf as well, so letter case and a trailing path make no
  // difference. A configured host without a scheme yields an empty origin and can match nothing.
  for (const std::string& host : {config.getServiceHost(true), config.getServiceHost(false), contentServiceHost(),
                                  signInSetting(kSignInProductionIdentityHost),
                                  signInSetting(kSignInStageIdentityHost)})
    if (!host.empty() && originOf(host) == origin) return true;
  return false;
}

std::string getBearerHeaderValue(UserProfile* profile, const std::string& url) {
  // The address is checked before the token is read. An empty result means that no Authorization
  // header should be sent, which is how fetchFeaturesData treats it.
  if (!profile || !mayCarryAccessToken(url)) return std::string();
  const std::string token = profile->copyOf(&UserProfile::accessToken);
  return token.empty() ? std::string() : "Bearer " + token;
}

bool FeaturesData::fetchFeaturesData() {
  ApplicationContext* context = ApplicationContext::getInstance();
  KIVAUtils::HTTPRequest request;
  request.url = context->configXml.getFeatureServiceUrl();
  request.method = "GET";
  request.timeout = 60;
  request.headers["x-zarvo-app-id"] = "LumoraInstaller";
  request.headers["x-zarvo-app-version"] = kWebInstallerVersion;
  request.headers["Accept"] = "application/xml";
  const std::string bearer = getBearerHeaderValue(context->userProfile.get(), request.url);
  if (!bearer.empty()) request.headers["Authorization"] = bearer;

  std::string user, password;
  // These are the credentials for the proxy and are independent of the bearer token, which goes to
  // the service itself.
  context->getProxyCredentials(user, password);
  KIVAUtils::HTTPConnector connector;
  connector.setProxyCredentials(user, password);
  std::map<std::string, std::string> headers;
  std::string body;
  connector.sendHTTPRequest(request, headers, body);
  // An error page is no feature list.
  const long status = connector.getHTTPResponseCode();
  if (status < 200 || status > 299) body.clear();
  // Stored before the emptiness test, so a failed request also replaces an earlier response with
  // an empty one.
  featureResponse = body;
  if (featureResponse.empty()) {
    wxmLog(kiva::WARN, kComponent, "", "Could not get FeaturesData data since it is empty");
    return false;
  }
  return checkFeatureList();
}

// Entries are handled in document order. An unknown id is passed over, and a nested document that
// cannot be parsed does not change the result: once the outer XML has been read the method returns
// true.
bool FeaturesData::checkFeatureList() {
  KIVAUtils::XMLParser1 parser;
  if (!parser.initWithXMLString(featureResponse)) return false;
  int count = 0;
  KIVAUtils::ZDNodeList entries = parser.getNodeListForXQuery("//feature-response/feature-entry", &count);
  for (int i = 0; entries && i < count; ++i) {
    KIVAUtils::ZDNode entry = parser.getNodeAtIndexFromNodeList(entries, i);
    const std::map<std::string, std::string> attributes = parser.getAttrsMapOfNode(entry);
    const std::string id = valueOf(attributes, "id");
    // An entry without an id cannot be matched to any feature, so it is skipped without ending the
    // loop.
    if (id.empty()) continue;
    const bool enabled = valueOf(attributes, "state") == "ENABLED";
    const std::string data = valueOf(parser.getMapFromNode(entry), "data");
    // The action lists and the reference products are parsed whatever the state attribute says;
    // the other features below act only when enabled.
    if (id == kAppsActionsId) {
      parseAppsActions(data);
    } else if (id.find(kSelfUpdateIdPart) != std::string::npos) {
      if (enabled)
        checkSelfUpdateFeature(id, data);
      else
        wxmLog(kiva::INFO, kComponent, "", "Update feature flag is disabled: %s", id.c_str());
    } else if (id == kReferenceProductsId) {
      parseReferenceProductList(data);
    } else if (id == kEnableLwtId) {
      // The flag is set before the error codes are parsed, so it stays set even if that data is
      // empty or unreadable.
      if (enabled) {
        enableLwt = true;
        parseLwtErrorCodeList(data);
      }
    } else if (id == kLwtPrecheckDisableId) {
      // The member starts as true and this entry can only turn it off. A disabled or absent entry
      // leaves the default in place.
      if (enabled) precheckLwtConsent = false;
    } else if (id == kVcRedistHandlingDisableId) {
      if (enabled) vcRedistHandlingDisable = true;
    }
  }
  // Sent after the loop because the highest version is known only once each update entry has been
  // compared. If none fitted this machine, no message goes out.
  if (!highestCompatibleSelfUpdateVersion.empty()) {
    wxmLog(kiva::INFO, kComponent, "",
           "Inside checkFeatureList | SelfUpdateVersion found for user: %s for feature:%s",
           highestCompatibleSelfUpdateVersion.c_str(), selfUpdateFeatureId.c_str());
    ApplicationContext::getInstance()->messageGateway->sendZqzVersion(highestCompatibleSelfUpdateVersion);
  }
  return true;
}

// Fills actionLists as list id, then phase, then the XML text of the action element. Two lists
// with the same id share one inner map, so the second can add new phases but cannot replace those
// already stored.
void FeaturesData::parseAppsActions(const std::string& data) {
  KIVAUtils::XMLParser1 parser;
  if (data.empty() || !parser.initWithXMLString(data)) return;
  int count = 0;
  KIVAUtils::ZDNodeList lists = parser.getNodeListForXQuery("//actionLists/actionList", &count);
  for (int i = 0; lists && i < count; ++i) {
    KIVAUtils::ZDNode list = parser.getNodeAtIndexFromNodeList(lists, i);
    const std::string listId = valueOf(parser.getAttrsMapOfNode(list), "id");
    std::string listXml;
    // Each list is written out and parsed again as its own document. The query "//actions"
    // searches from the document root, so running it on the outer parser would return the actions
    // of all lists together.
    KIVAUtils::XMLParser1 inner;
    if (!parser.getXMLStringOfNode(list, listXml) || !inner.initWithXMLString(listXml)) continue;
    int actionCount = 0;
    KIVAUtils::ZDNodeList actions = inner.getNodeListForXQuery("//actions", &actionCount);
    for (int j = 0; actions && j < actionCount; ++j) {
      KIVAUtils::ZDNode action = inner.getNodeAtIndexFromNodeList(actions, j);
      std::string xml;
      if (!inner.getXMLStringOfNode(action, xml)) continue;
      // The first entry of an id or phase is kept.
      actionLists[listId].emplace(valueOf(inner.getAttrsMapOfNode(action), "phase"), xml);
    }
  }
}

// Judges one update entry against the running system and keeps it only if it beats the best one so
// far. Data that cannot be read, a missing version, missing rules or no rule for this platform
// leaves the members untouched.
void FeaturesData::checkSelfUpdateFeature(const std::string& id, const std::string& data) {
  // The key selects which member of "rules" applies, so one entry can carry separate version
  // ranges for Arm and Intel machines.
  const std::string platformKey = ApplicationContext::isArmArchitecture() ? "macarm64" : "osx10";
  const std::string running = runningOSVersion();
  wxmLog(kiva::INFO, kComponent, "", "Platform:%s CurrentOSVersion: %s", platformKey.c_str(), running.c_str());

  Json::Value value;
  if (!parseJson(data, value) || !value.isObject()) {
    wxmLog(kiva::WARN, kComponent, "", "Inside checkFeatureList | Unable to parse featureJsonStr");
    return;
  }
  const std::string version = jsonText(value, "version");
  if (version.empty()) {
    wxmLog(kiva::WARN, kComponent, "", "Inside checkFeatureList | version is missing from featureValue");
    return;
  }
  if (!value.isMember("rules")) {
    wxmLog(kiva::WARN, kComponent, "", "Inside checkFeatureList | RulesNode is missing from featureValue");
    return;
  }
  const std::string rule = jsonText(value["rules"], platformKey.c_str());
  if (rule.empty()) {
    wxmLog(kiva::TRACE, kComponent, "", "Inside checkFeatureList | No rule is defined for current platform:(%s)",
           platformKey.c_str());
    return;
  }

  // "[a-b)" and its kin: "[" and "]" make a bound inclusive, any other
  // first or last character exclusive. A rule without "-" has no bounds.
  const bool lowerInclusive = rule.front() == '[';
  const bool upperInclusive = rule.back() == ']';
  // For "[10.13-11.0)" the dash is at index 6 of 12 characters. The lower bound is the 5
  // characters from index 1, "10.13", and the upper bound is the 12 - 1 - 7 = 4 characters from
  // index 7, "11.0". The first and last characters are taken as brackets and belong to neither
  // bound.
  const size_t dash = rule.find('-');
  std::string lower, upper;
  if (dash != std::string::npos) {
    // With the dash at index 0 the length dash - 1 would wrap around to a huge value, so that case
    // gives an empty lower bound.
    lower = dash >= 1 ? rule.substr(1, dash - 1) : std::string();
    upper = dash + 1 < rule.size() ? rule.substr(dash + 1, rule.size() - 1 - (dash + 1)) : std::string();
  }
  wxmLog(kiva::TRACE, kComponent, "",
         "Inside checkFeatureList | LowerBound:(%s) UpperBound:(%s) lowerBoundInclusive:(%d) "
         "upperBoundInclusive:(%d)",
         lower.c_str(), upper.c_str(), lowerInclusive ? 1 : 0, upperInclusive ? 1 : 0);

  // The arguments are ordered so that a negative result means "inside the range" for both bounds.
  // The -1 for an absent bound follows the same convention and mainly keeps the trace line
  // readable.
  const int32_t lowerResult = lower.empty() ? -1 : StringUtils::CompareNumericalVersionStrings(lower, running);
  const int32_t upperResult = upper.empty() ? -1 : StringUtils::CompareNumericalVersionStrings(running, upper);
  // An empty bound is open on that side. With "[10.13-11.0)", a system at 10.13 passes because
  // equality is allowed below, while one at 11.0 fails because the closing character is not "]".
  const bool lowerMet = lower.empty() || lowerResult < 0 || (lowerResult == 0 && lowerInclusive);
  const bool upperMet = upper.empty() || upperResult < 0 || (upperResult == 0 && upperInclusive);
  wxmLog(kiva::TRACE, kComponent, "", "Inside checkFeatureList | LowerBoundResult:(%d) UpperBoundResult:(%d)",
         lowerResult, upperResult);
  if (!lowerMet || !upperMet) return;

  wxmLog(kiva::TRACE, kComponent, "", "Inside checkFeatureList | Feature compatible with SUVersion:(%s)",
         version.c_str());
  // The comparison is strict, so of two entries with the same version the earlier one keeps its
  // id. Version and id are updated together because the log line in checkFeatureList reports them
  // as a pair.
  if (highestCompatibleSelfUpdateVersion.empty() ||
      StringUtils::CompareNumericalVersionStrings(highestCompatibleSelfUpdateVersion, version) < 0) {
    highestCompatibleSelfUpdateVersion = version;
    selfUpdateFeatureId = id;
    wxmLog(kiva::TRACE, kComponent, "", "Inside checkFeatureList | Updating highestCompatibleSelfUpdateVersion with:(%s)",
           version.c_str());
  }
}

// Adds the name of each reference product whose parent list names the product being installed.
// Entries lacking a name or parents are skipped one by one, so a bad entry does not cost the
// others.
void FeaturesData::parseReferenceProductList(const std::string& data) {
  wxmLog(kiva::INFO, kComponent, "", "Inside parseReferenceProductList. FeatureData: %s", data.c_str());
  if (data.empty()) {
    wxmLog(kiva::WARN, kComponent, "", "Inside parseReferenceProductList. Ignoring parsing due to empty feature data");
    return;
  }
  KIVAUtils::XMLParser1 parser;
  if (!parser.initWithXMLString(data)) {
    wxmLog(kiva::WARN, kComponent, "", "Inside parseReferenceProductList. Ignoring parsing due to invalid feature data");
    return;
  }
  ConfigXml& config = ApplicationContext::getInstance()->configXml;
  const std::string code = config.getQrpCode();
  // A parent may match either of the two configured codes, so both are read once before the loop.
  const std::string secondary = config.getSecondaryQrpCode();
  int count = 0;
  KIVAUtils::ZDNodeList products = parser.getNodeListForXQuery("//refProductList/refProduct", &count);
  for (int i = 0; products && i < count; ++i) {
    const std::map<std::string, std::string> fields =
        parser.getMapFromNode(parser.getNodeAtIndexFromNodeList(products, i));
    const std::string name = valueOf(fields, "name");
    const std::string parents = valueOf(fields, "parentProductList");
    if (name.empty() || parents.empty()) {
      wxmLog(kiva::WARN, kComponent, "", "Inside parseReferenceProductList. Invalid reference product");
      continue;
    }
    std::vector<std::string> list;
    StringUtils::SplitStrings(list, parents, "{|}");
    if (list.empty()) {
      wxmLog(kiva::WARN, kComponent, "",
             "Inside parseReferenceProductList. Ignoring %s reference product as parentProductList data is missing",
             name.c_str());
      continue;
    }
    for (const std::string& parent : list) {
      // "*" makes the reference product apply to any installed product.
      if (parent == "*" || parent == code || parent == secondary) {
        wxmLog(kiva::INFO, kComponent, "", "Inside parseReferenceProductList. Adding %s to the refProductList",
               name.c_str());
        refProductList.push_back(name);
        // Stops at the first match, so a product whose parent list holds both "*" and the code is
        // added once, not twice.
        break;
      }
    }
  }
  wxmLog(kiva::INFO, kComponent, "", "Inside parseReferenceProductList. %d reference product(s) added for %s",
         static_cast<int>(refProductList.size()), code.c_str());
}

void FeaturesData::parseLwtErrorCodeList(const std::string& data) {
  wxmLog(kiva::INFO, kComponent, "", "Inside parseLwtErrorCodeList. FeatureData: %s", data.c_str());
  if (data.empty()) {
    wxmLog(kiva::WARN, kComponent, "", "Inside parseLwtErrorCodeList. Ignoring parsing due to empty feature data");
    return;
  }
  Json::Value value;
  if (!parseJson(data, value)) {
    wxmLog(kiva::WARN, kComponent, "", "Inside parseLwtErrorCodeList. Parsing failed");
    return;
  }
  // Kept as one text with "|" between the codes; isLwtOfferedForError splits it at each query.
  lwtErrorCodeList = jsonText(value, "errorCodeList");
  if (lwtErrorCodeList.empty())
    wxmLog(kiva::WARN, kComponent, "", "Inside parseLwtErrorCodeList. errorCodeList not found");
}

bool FeaturesData::isLwtAvailable() const { return enableLwt && !lwtManifestUrl.empty(); }

bool FeaturesData::isLwtOfferedForError(const std::string& code) const {
  if (!isLwtAvailable()) return false;
  std::vector<std::string> codes;
  StringUtils::SplitStrings(codes, lwtErrorCodeList, "|");
  // Whole fields are compared. With the list "130|7" the code "13" does not match, although a
  // plain text search would find it inside "130".
  for (const std::string& entry : codes)
    if (entry == code) return true;
  return false;
}

}  // namespace webinstaller
