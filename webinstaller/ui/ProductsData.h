#pragma once
// ProductsData: the product data of the products service. The application
// context owns one; a shell until its work is built: nothing was fetched.

#include <string>

namespace webinstaller {

class ProductsData {
 public:
  ProductsData() = default;
  ~ProductsData() = default;
  ProductsData(const ProductsData&) = delete;
  ProductsData& operator=(const ProductsData&) = delete;

  std::string getSystemRequirementURL() const { return std::string(); }
  bool isTranslationModeEnabled() const { return false; }
  bool hasProductVersions() const { return false; }
  bool getBundleIdOfLatestVersion(std::string&) const { return false; }

  // The data was fetched with the signed-in user's credentials.
  bool fetchedSignedIn = false;
};

}  // namespace webinstaller
