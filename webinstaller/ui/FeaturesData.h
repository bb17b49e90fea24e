#pragma once
// FeaturesData: the feature flags of the feature service. The application
// context owns one; a shell until its work is built: no log collection is
// offered.

#include <string>

namespace webinstaller {

class FeaturesData {
 public:
  FeaturesData() = default;
  ~FeaturesData() = default;
  FeaturesData(const FeaturesData&) = delete;
  FeaturesData& operator=(const FeaturesData&) = delete;

  bool isLwtAvailable() const { return false; }
  bool isLwtOfferedForError(const std::string&) const { return false; }

  // The consent box of the log-collector offer starts ticked.
  bool precheckLwtConsent = true;
};

}  // namespace webinstaller
