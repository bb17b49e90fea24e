#pragma once
// FeaturesData: the feature flags of the feature service. The application
// context owns one; a shell until its work is built: no log collection is
// offered.

#include <string>
#include <vector>

namespace webinstaller {

class FeaturesData {
 public:
  FeaturesData() = default;
  ~FeaturesData() = default;
  FeaturesData(const FeaturesData&) = delete;
  FeaturesData& operator=(const FeaturesData&) = delete;

  bool isLwtAvailable() const { return enableLwt; }
  bool isLwtOfferedForError(const std::string&) const { return false; }

  // The log collector's flags and the redistributable switch, as the parent
  // hands them to the child; read and written under the application
  // context's valuesLock.
  bool enableLwt = false;
  // The consent box of the log-collector offer starts ticked.
  bool precheckLwtConsent = true;
  std::string lwtErrorCodeList;
  bool vcRedistHandlingDisable = false;
  // The reference products the desktop app is told about; read under the
  // application context's valuesLock.
  std::vector<std::string> refProductList;
};

}  // namespace webinstaller
