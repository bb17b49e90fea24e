#pragma once
// ProductInstallManager: the product install over the message bus. The application context owns one; a shell
// until its work is built.

#include <atomic>
#include <cstdint>
#include <string>

namespace webinstaller {

class ProductInstallManager {
 public:
  ProductInstallManager() = default;
  ~ProductInstallManager() = default;
  ProductInstallManager(const ProductInstallManager&) = delete;
  ProductInstallManager& operator=(const ProductInstallManager&) = delete;

  // 0 install, 2 cancel.
  void productPerformAction(int32_t) {}
  void showProductInstallError(int32_t, const std::string&) {}
  void updateCancelButtonState(bool) {}
  // A product install waits for the user's answer.
  bool isWaitingForUser() const { return waitingForUser; }
  std::atomic<bool> waitingForUser{false};
};

}  // namespace webinstaller
