#pragma once
// FeaturesData: the feature flags of the feature service. The application context owns one; a shell until
// its work is built.

#include <string>

namespace webinstaller {

class FeaturesData {
 public:
  FeaturesData() = default;
  ~FeaturesData() = default;
  FeaturesData(const FeaturesData&) = delete;
  FeaturesData& operator=(const FeaturesData&) = delete;

  // The log collector's flags and the redistributable switch; read and
  // written under the application context's valuesLock.
  bool enableLwt = false;
  bool precheckLwtConsent = false;
  std::string lwtErrorCodeList;
  bool vcRedistHandlingDisable = false;
};

}  // namespace webinstaller
