#pragma once
// The binding of the product install library VXPKR.dylib of the runtime
// folder, through which the engine asks whether a product is installed in a
// language. The library is loaded once, on the first getInstance, or never.

#include <string>

#include "utility/NativeLibrary.h"

namespace zarvo {

class VXPKRInterfaceHelper {
 public:
  // The user scope a request asks about; other values name none.
  enum eUsers { eCurrentUser = 0, eAllUsers = 1 };

  // The folder (empty: the default places) counts only on the first call.
  static VXPKRInterfaceHelper* getInstance(const std::string& libraryFolder = "");

  bool isProductInstalledInLanguage(const std::string& qrpCode, const std::string& productVersion,
                                    const std::string& platform, const std::string& language,
                                    int users);

  // The request document the library receives.
  static std::string buildRequest(const std::string& qrpCode, const std::string& productVersion,
                                  const std::string& platform, const std::string& language,
                                  int users);

 private:
  typedef int (*GetProductInstallStatusFn)(int, const char*, int*);

  explicit VXPKRInterfaceHelper(const std::string& libraryFolder);

  KIVAUtils::NativeLibrary library_;
  GetProductInstallStatusFn getProductInstallStatus_ = nullptr;
};

}  // namespace zarvo
