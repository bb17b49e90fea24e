#pragma once
// ProductInstallManager: the product install over the message bus. The application context owns one; a shell
// until its work is built.

namespace webinstaller {

class ProductInstallManager {
 public:
  ProductInstallManager() = default;
  ~ProductInstallManager() = default;
  ProductInstallManager(const ProductInstallManager&) = delete;
  ProductInstallManager& operator=(const ProductInstallManager&) = delete;
};

}  // namespace webinstaller
