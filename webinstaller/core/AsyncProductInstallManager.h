#pragma once
// AsyncProductInstallManager: the product installs through the setup tool. The application context owns one; a shell
// until its work is built.

#include <string>

namespace webinstaller {

class AsyncProductInstallManager {
 public:
  AsyncProductInstallManager() = default;
  ~AsyncProductInstallManager() = default;
  AsyncProductInstallManager(const AsyncProductInstallManager&) = delete;
  // The desktop app supports asynchronous product installs: never in an
  // ESD run, else its version (the context's) is at least 5.1.
  bool isAsyncInstallSupported();
  // Local media's products folder; kept until the product installs read it.
  void setProductsFolder(const std::string& folder) { productsFolder = folder; }
  std::string productsFolder;
  // A deployment event of the desktop service, on the bus thread.
  void processAsyncMessage(const std::string& /*payload*/) {}
  AsyncProductInstallManager& operator=(const AsyncProductInstallManager&) = delete;
};

}  // namespace webinstaller
