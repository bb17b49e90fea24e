/*
 * Fetches an XML catalogue of product versions over HTTP and answers questions about it through
 * XPath queries. fetchProductsData runs on the caller's thread or on fetchThread and leaves the
 * parsed document in productDataXMLParser; the queries read that document afterwards. The version
 * list is sorted and cached, and the latest version is the highest one that is not disabled, has a
 * French build if the locale is French, and offers a platform from the configured priority list.
 * Custom values come either from the product entry itself or from the platform entry chosen for
 * this machine.
 */
#include "webinstaller/ui/ProductsData.h"

#include <algorithm>

#include "utility-services/installshared/XPathLiteral.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/UserProfile.h"

namespace webinstaller {
namespace {

constexpr const char* kComponent = "ProductsData";
using KIVAUtils::StringUtils;
using QZAppsLib::xpathStringLiteral;

// Versions and keys come from the service and the configuration: they enter
// the queries as literals, never as query text.
std::string customEntry(const std::string& key) {
  // Holds only the relative part of a query: the caller puts a product path or /platform in front
  // of it, depending on the level the value is read from.
  return "/custom-data/custom-entry[@key=" + xpathStringLiteral(key) + "]/value";
}

// A failed query, a missing node and an empty value all come back as an empty string, so callers
// cannot tell them apart. When several nodes match, the first in the result list counts.
std::string firstValue(KIVAUtils::XMLParser1& parser, const std::string& query) {
  std::vector<std::string> values;
  int count = 0;
  if (!parser.stringValueListForXQuery(query, values, &count) || values.empty()) return std::string();
  return values.front();
}

}  // namespace

ProductsData::ProductsData() = default;

ProductsData::~ProductsData() { joinFetch(); }

void ProductsData::joinFetch() { fetchThread.waitForFinish(); }

bool ProductsData::loaded() const { return productDataXMLParser && productDataXMLParser->isInitialized(); }

std::string ProductsData::productPath(const std::string& version) {
  return "/channels/channel/products/product[@version=" + xpathStringLiteral(version) + "]";
}

// Each parameter is appended with an ampersand, so the configured service URL must already carry a
// query string. An architecture that is neither ARM nor Intel asks for osx10 alone.
std::string ProductsData::getProductsRequestUrl() {
  std::string url = ApplicationContext::getInstance()->configXml.getProductServiceUrl();
  if (ApplicationContext::isArmArchitecture())
    url += "&platform=macarm64,macuniversal,osx10-64,osx10&filterTranslatedApps=true";
  else if (ApplicationContext::isIntelArchitecture())
    url += "&platform=macuniversal,osx10-64,osx10";
  else
    url += "&platform=osx10";
  url += "&_type=xml&productType=Desktop";
  url += "&payload=true";
  if (!qrpCode.empty()) {
    // The code comes from the configuration or the disk image.
    std::string encoded = qrpCode;
    // A code that cannot be encoded is sent as an empty qrpCode parameter instead of raw, because
    // a raw ampersand, for one, would start another parameter.
    if (!StringUtils::GetURLEncodedString(encoded)) encoded.clear();
    url += "&qrpCode=" + encoded;
  }
  return url;
}

// Runs on fetchThread. It finds the object through the context, not through the argument, and asks
// for a synchronous fetch, so the work happens here and no further thread is started. The returned
// bool is dropped; fetchStatus carries the outcome to the other thread.
void ProductsData::fetchProductsDataThreadProc(void*) {
  if (ProductsData* data = ApplicationContext::getInstance()->productsData.get())
    data->fetchProductsData(std::string(), false);
}

// Serves both sides of the asynchronous path: the caller starts the thread, and the thread then
// enters again with asynchronous false. The thread must not join itself, as it would wait for its
// own end, hence the comparison with pthread_self.
bool ProductsData::fetchProductsData(const std::string& productCode, bool asynchronous) {
  // A fetch under way owns the document until it ends.
  if (!fetchThread.getHandle() || !pthread_equal(fetchThread.getHandle(), pthread_self())) joinFetch();
  // Only a document fetched with credentials ends the matter. One fetched anonymously is requested
  // again, so a call made after sign-in replaces it with the signed-in answer.
  if (loaded() && fetchedSignedIn) return true;
  // An empty code keeps the stored one. The thread procedure passes an empty string and so relies
  // on the code having been stored here before the thread was created.
  if (!productCode.empty()) qrpCode = productCode;
  if (asynchronous) {
    joinFetch();
    if (!fetchThread.createNativeThread(&ProductsData::fetchProductsDataThreadProc, nullptr)) {
      wxmLog(kiva::WARN, kComponent, "", "failed to create a new thread for getting products data.");
      return false;
    }
    return true;
  }

  wxmLog(kiva::INFO, kComponent, "", "Getting Products Data");
  ApplicationContext* context = ApplicationContext::getInstance();
  KIVAUtils::HTTPRequest request;
  request.url = getProductsRequestUrl();
  request.method = "GET";
  request.timeout = 60;
  request.headers["x-zarvo-app-id"] = "LumoraInstaller";
  request.headers["Accept"] = "application/xml";
  UserProfile* profile = context->userProfile.get();
  if (profile && profile->checkIfUserLoggedIn()) {
    request.headers["x-api-key"] = profile->copyOf(&UserProfile::clientId);
    request.headers["Authorization"] = getBearerHeaderValue(profile, request.url);
    request.headers["x-context-guid"] = context->configXml.getContextGuidValue();
    // Set before the outcome is known; each failure branch below takes it back. Without that
    // reset, a failed signed-in fetch could make the early return above accept an older anonymous
    // document.
    fetchedSignedIn = true;
  }

  std::string user, password;
  context->getProxyCredentials(user, password);
  KIVAUtils::HTTPConnector connector;
  connector.setProxyCredentials(user, password);
  std::map<std::string, std::string> headers;
  std::string body;
  connector.sendHTTPRequest(request, headers, body);
  // An answer other than 2xx (an error page, a redirect not followed) is a
  // failed request, not a catalogue.
  const long status = connector.getHTTPResponseCode();
  // Status 0 passes this test and is left to the empty-body check. Both of these failures return
  // before the old document is touched, so loaded() can still be true while fetchStatus is 1.
  if (status != 0 && (status < 200 || status > 299)) {
    wxmLog(kiva::WARN, kComponent, "", "Getting Products Data failed with HTTP status %ld", status);
    fetchStatus = 1;
    fetchedSignedIn = false;
    return false;
  }
  if (body.empty()) {
    wxmLog(kiva::WARN, kComponent, "", "Could not get ProductSpecific data since it is empty");
    fetchStatus = 1;
    fetchedSignedIn = false;
    return false;
  }
  // The versions worked out from an earlier document go with it.
  productVersions.clear();
  // This is the marker getLatestVersion tests for "not worked out yet", so resetting it forces a
  // new scan against the new document.
  latestVersion = "0.0";
  productDataXMLParser = std::make_unique<KIVAUtils::XMLParser1>();
  if (!productDataXMLParser->initWithXMLString(body)) {
    wxmLog(kiva::WARN, kComponent, "", "failed in to init products data with XML Parser");
    fetchStatus = 1;
    fetchedSignedIn = false;
    return false;
  }
  fetchStatus = 0;
  return true;
}

// Only a loaded catalogue without a non-empty version gives false. A fetch that failed (1) and one
// that never finished (-1) both give true, so true does not prove that a version exists.
bool ProductsData::hasProductVersions() {
  joinFetch();
  if (fetchStatus != 0) return true;
  return !getProductVersions().empty();
}

// The list is built on first use and kept until the next document arrives. An empty result is not
// remembered as such: the query runs again on the next call.
std::vector<std::string> ProductsData::getProductVersions() {
  if (productVersions.empty()) {
    joinFetch();
    if (loaded()) {
      std::vector<std::string> values;
      int count = 0;
      productDataXMLParser->stringValueListForXQuery("/channels/channel/products/product/@version", values,
                                                     &count);
      wxmLog(kiva::DEBUG, kComponent, "", "Product Versions Count is: %d", static_cast<int>(values.size()));
      // An empty version would stand for the latest one in every query.
      values.erase(std::remove(values.begin(), values.end(), std::string()), values.end());
      // The comparison is reversed to put the highest version first. Being stable, the sort leaves
      // versions that compare equal in document order, and duplicates stay in the list.
      std::stable_sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
        return StringUtils::CompareNumericalVersionStrings(a, b) > 0;
      });
      productVersions = values;
    }
  }
  return productVersions;
}

// When no version applies, the marker "0.0" stays in place, so the scan is repeated on the next
// call.
std::string ProductsData::getLatestVersion() {
  if (latestVersion == "0.0") {
    for (const std::string& version : getProductVersions()) {
      // The cheap comparison comes first and spares the applicability queries. With 3.0, 2.5 and
      // 2.1 where 3.0 is disabled, 3.0 is checked and rejected, 2.5 is taken, and 2.1 is lower
      // than 2.5 and is not checked. The versions passed on are non-empty, which keeps
      // getCustomEntryValue from falling back to getLatestVersion and re-entering this scan.
      if (StringUtils::CompareNumericalVersionStrings(latestVersion, version) < 0 && isVersionApplicable(version))
        latestVersion = version;
    }
    wxmLog(kiva::DEBUG, kComponent, "", "Latest version for the product is %s", latestVersion.c_str());
  }
  return latestVersion;
}

// The product entry is asked first, then the entry of the applicable platform; either can disable
// the version. Case does not matter, and a missing entry or document counts as not disabled.
bool ProductsData::isVersionDisabled(const std::string& version) {
  if (StringUtils::ToUpper(getCustomEntryValue("isVersionDisabled", version, false)) == "TRUE") return true;
  if (StringUtils::ToUpper(getCustomEntryValue("isVersionDisabled", version, true)) == "TRUE") {
    wxmLog(kiva::DEBUG, kComponent, "", "Product Version %s Disabled. So skipping this version.", version.c_str());
    return true;
  }
  return false;
}

// Looks at the locales of all platforms of the version, not only the one that would be chosen. A
// multilingual build (mul) counts as French. Without a document the answer is true, so this check
// excludes nothing.
bool ProductsData::isFrenchBuildAvailable(const std::string& version) {
  joinFetch();
  if (!loaded()) return true;
  return productDataXMLParser->nodeExistsXQuery(
      productPath(version) + "/platforms/platform/languageSet/locales/locale[@name='fr_FR' or @name='mul']");
}

bool ProductsData::isVersionApplicable(const std::string& version) {
  if (isVersionDisabled(version)) return false;
  if (ApplicationContext::getInstance()->locale == "fr_FR" && !isFrenchBuildAvailable(version)) {
    wxmLog(kiva::DEBUG, kComponent, "", "French build unavailable for product Version %s : . So skipping this version",
           version.c_str());
    return false;
  }
  // getApplicablePlatformNode takes the version by non-const reference because it may fill it in,
  // so it is given a copy. Only its result matters here; the node is discarded.
  std::string v = version;
  KIVAUtils::ZDNode node = nullptr;
  return getApplicablePlatformNode(v, node);
}

// Does not wait for a fetch itself; getApplicablePlatformNode joins before calling it. A null list
// always goes with a count of 0, so a loop bounded by the count never touches it.
int32_t ProductsData::isPlatformsKeyNodeListType(const std::string& subPath, KIVAUtils::ZDNodeList& list,
                                                 const std::string& version) {
  list = nullptr;
  if (!loaded()) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside isPlatformsKeyNodeListType, productDataXMLParser init failed ");
    return 0;
  }
  int count = 0;
  list = productDataXMLParser->getNodeListForXQuery(productPath(version) + "/platforms" + subPath, &count);
  return list ? count : 0;
}

// On success the node comes out of productDataXMLParser, which a later fetch replaces, so use it
// before fetching again. On failure the node is left as the caller set it.
bool ProductsData::getApplicablePlatformNode(std::string& version, KIVAUtils::ZDNode& node) {
  joinFetch();
  if (version.empty()) version = getLatestVersion();
  KIVAUtils::ZDNodeList list = nullptr;
  const int32_t count = isPlatformsKeyNodeListType("/platform", list, version);
  if (count > 0) {
    std::vector<std::string> ids;
    for (int32_t i = 0; i < count; ++i) {
      const auto attributes = productDataXMLParser->getAttrsMapOfNode(
          productDataXMLParser->getNodeAtIndexFromNodeList(list, i));
      auto it = attributes.find("id");
      // An entry without an id still gets an empty slot, which keeps ids[i] in step with node i of
      // the list. Ids are upper-cased but the priority list is compared as it stands, so its
      // entries have to be upper case to match.
      ids.push_back(it == attributes.end() ? std::string() : StringUtils::ToUpper(it->second));
    }
    // The priority decides, not the document order.
    for (const std::string& wanted : ApplicationContext::getInstance()->configXml.initPlatformPriorityList()) {
      // If the document lists B then A and the priority is A then B, the first pass looks for A
      // and returns the second node.
      for (int32_t i = 0; i < count; ++i) {
        if (ids[i] == wanted) {
          node = productDataXMLParser->getNodeAtIndexFromNodeList(list, i);
          return true;
        }
      }
    }
  }
  wxmLog(kiva::WARN, kComponent, "", "Inside getApplicablePlatformNode, no Supported platformID present for version %s",
         version.c_str());
  return false;
}

// The node is written out as text and parsed as a document of its own. Queries therefore start at
// /platform and cannot reach values of another platform or version.
std::string ProductsData::getValueForKeyFromPlatformNode(const std::string& query, KIVAUtils::ZDNode node) {
  if (query.empty()) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside getValueForKeyFromPlatformNode, key is empty");
    return std::string();
  }
  std::string xml;
  if (!productDataXMLParser || !productDataXMLParser->getXMLStringOfNode(node, xml)) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside getValueForKeyFromPlatformNode, Error in getting XML string of platformNode");
    return std::string();
  }
  KIVAUtils::XMLParser1 platform;
  if (!platform.initWithXMLString(xml)) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside getValueForKeyFromPlatformNode, Invalid/corrupt platformNodeXMLString : %s",
           xml.c_str());
    return std::string();
  }
  const std::string value = firstValue(platform, query);
  if (!value.empty())
    wxmLog(kiva::INFO, kComponent, "", "Inside getValueForKeyFromPlatformNode, Value For key %s is: %s", query.c_str(),
           value.c_str());
  return value;
}

std::string ProductsData::getCustomEntryValue(const std::string& key, const std::string& version,
                                              bool platformLevel) {
  joinFetch();
  if (!loaded()) return std::string();
  std::string v = version.empty() ? getLatestVersion() : version;
  if (platformLevel) {
    KIVAUtils::ZDNode node = nullptr;
    // When the version has no applicable platform, the result is the same empty string as for a
    // missing entry; there is no fallback to the product level.
    if (!getApplicablePlatformNode(v, node)) return std::string();
    return getValueForKeyFromPlatformNode("/platform" + customEntry(key), node);
  }
  const std::string value = firstValue(*productDataXMLParser, productPath(v) + customEntry(key));
  wxmLog(kiva::DEBUG, kComponent, "", "Custom Entry Value For key %s is: %s", key.c_str(), value.c_str());
  return value;
}

std::string ProductsData::getCompatibilityCheckScript(const std::string& version) {
  return getCustomEntryValue("compatibilityCheckScript", version, false);
}

std::string ProductsData::getSystemRequirementURL() {
  return getCustomEntryValue("systemRequirementURL", getLatestVersion(), false);
}

// Appends at most one range and does not clear what the caller already has in the list; on false
// the list is unchanged.
bool ProductsData::getOSRangeList(const std::string& version, std::vector<std::string>& ranges) {
  joinFetch();
  if (!loaded()) return false;
  std::string v = version;
  KIVAUtils::ZDNode node = nullptr;
  if (!getApplicablePlatformNode(v, node)) return false;
  const std::string range =
      getValueForKeyFromPlatformNode("/platform/systemCompatibility/operatingSystem/range", node);
  if (range.empty()) return false;
  ranges.push_back(range);
  return true;
}

// Without a document bundleId keeps its old text; otherwise it is overwritten, with an empty
// string if nothing matches.
bool ProductsData::getBundleIdOfLatestVersion(std::string& bundleId) {
  joinFetch();
  if (!loaded()) return false;
  bundleId = firstValue(*productDataXMLParser,
                        productPath(getLatestVersion()) + "/platforms/platform/languageSet/@bundleId");
  return !bundleId.empty();
}

// The architecture is tested first, so other machines neither wait for a fetch nor run a query.
// The comparison is exact: "TRUE" does not enable the mode.
bool ProductsData::isTranslationModeEnabled() {
  if (!ApplicationContext::isArmArchitecture()) return false;
  return getCustomEntryValue("translationModeEnabled", getLatestVersion(), true) == "true";
}

}  // namespace webinstaller
