#pragma once
// AsyncProductInstallManager: the product installs through the setup tool. The application context owns one; a shell
// until its work is built.

namespace webinstaller {

class AsyncProductInstallManager {
 public:
  AsyncProductInstallManager() = default;
  ~AsyncProductInstallManager() = default;
  AsyncProductInstallManager(const AsyncProductInstallManager&) = delete;
  AsyncProductInstallManager& operator=(const AsyncProductInstallManager&) = delete;
};

}  // namespace webinstaller
