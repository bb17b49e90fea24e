#pragma once
// FeaturesData: the feature flags of the feature service. The application context owns one; a shell until
// its work is built.

namespace webinstaller {

class FeaturesData {
 public:
  FeaturesData() = default;
  ~FeaturesData() = default;
  FeaturesData(const FeaturesData&) = delete;
  FeaturesData& operator=(const FeaturesData&) = delete;
};

}  // namespace webinstaller
