/*
 * Decides from the application context whether asynchronous products can be installed: install
 * mode 1 is refused, and the version must parse with a first part of at least 5 and a second above
 * 0.
 */
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/AsyncProductInstallManager.h"

namespace webinstaller {

bool AsyncProductInstallManager::isAsyncInstallSupported() {
  ApplicationContext* context = ApplicationContext::getInstance();
  if (context->installMode == 1) return false;
  KIVAUtils::StringUtils::PackageVersion version{};
  if (!KIVAUtils::StringUtils::GetPackageVersionFromPackageVersionString(context->getZqzVersion(),
                                                                         version))
    return false;
  return version.parts[0] >= 5 && version.parts[1] > 0;
}

}  // namespace webinstaller
