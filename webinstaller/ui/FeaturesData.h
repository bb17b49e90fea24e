#pragma once
// FeaturesData: the feature flags the feature service gives this user and
// machine, asked once per run on the workflow thread: the desktop-app
// version to install, the reference products, the log collector's
// switches. The application context owns one; the elevated child's copy is
// filled from the parent's init message instead of a fetch.

#include <map>
#include <string>
#include <vector>

namespace webinstaller {

class UserProfile;

// Whether a request to `url` may carry the user's access token: only over
// https, to the scheme, host and port of a host the installation configures
// (the catalogue hosts and the content host of the run's environment, the
// identity hosts). An address with a user part is none of them.
bool mayCarryAccessToken(const std::string& url);
// "Bearer " and the profile's access token for a request to `url`; empty
// without a token or a profile, or when `url` may not carry it.
std::string getBearerHeaderValue(UserProfile* profile, const std::string& url);

class FeaturesData {
 public:
  FeaturesData() = default;
  ~FeaturesData() = default;
  FeaturesData(const FeaturesData&) = delete;
  FeaturesData& operator=(const FeaturesData&) = delete;

  // The request and the parse; true when an answer came and read as XML.
  // Only a 2xx answer counts: any other status reads as an empty answer.
  bool fetchFeaturesData();
  // Parses featureResponse; false when it is not XML.
  bool checkFeatureList();
  // enableLwt and a manifest URL. Callers may hold the context's
  // valuesLock, so this reads only the object's own members.
  bool isLwtAvailable() const;
  // isLwtAvailable and `code` equals one field of lwtErrorCodeList.
  bool isLwtOfferedForError(const std::string& code) const;

  void checkSelfUpdateFeature(const std::string& id, const std::string& data);
  void parseReferenceProductList(const std::string& data);
  void parseLwtErrorCodeList(const std::string& data);
  void parseAppsActions(const std::string& data);

  std::string featureResponse;
  std::map<std::string, std::map<std::string, std::string>> actionLists;
  std::string highestCompatibleSelfUpdateVersion;
  std::string selfUpdateFeatureId;
  std::vector<std::string> refProductList;
  // The log collector's flags and the redistributable switch, as the parent
  // hands them to the child; read and written under the application
  // context's valuesLock.
  std::string lwtErrorCodeList;
  std::string lwtManifestUrl;
  bool enableLwt = false;
  // The consent box of the log-collector offer starts ticked.
  bool precheckLwtConsent = true;
  bool vcRedistHandlingDisable = false;
};

}  // namespace webinstaller
