/*
 * Finds a bundle's executable through the platform layer and reports it only through the output
 * argument, which a missing path or empty lookup leaves untouched.
 */
#include "core/CoreUtils.h"

#include "platform/bundles/Bundles.h"
#include "utility/FileUtils.h"

namespace CoreUtils {

bool GetDylibPathFromBundle(const std::string& bundlePath, std::string& executablePath, bool) {
  if (!KIVAUtils::FileUtils::PathExists(bundlePath)) return false;
  const std::string executable = lumora::platform::bundles::bundleExecutablePath(bundlePath);
  if (!executable.empty()) executablePath = executable;
  return false;
}

}  // namespace CoreUtils
