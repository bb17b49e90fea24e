/*
 * Small helpers that take what they need from their arguments, the file system or the platform and
 * keep no state between calls.
 */
#include "utility-services/installshared/VXSharedUtils.h"

#include <climits>
#include <cctype>
#include <cstdlib>

#include "platform/dialogs/Dialogs.h"
#include "utility/FileUtils.h"
#include "utility/OSUtils.h"

using KIVAUtils::FileUtils;

namespace {

// Accepts the bare 8-4-4-4-12 form in either letter case, without braces.
bool isGuidName(const std::string& name) {
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Resolves links and needs an existing path; any failure gives empty text.
std::string canonicalPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

void getPlatformString(std::string& out) {
  // This value stands if the lookup does not set another.
  KIVAUtils::OSUtils::OSArchitecture architecture = KIVAUtils::OSUtils::OS_ARCH_X64;
  KIVAUtils::OSUtils::GetCurrentOSArchitecture(architecture);
  out = architecture == KIVAUtils::OSUtils::OS_ARCH_ARM64 ? "macarm64" : "osx10";
}

bool isSelfCopyInTemp(const std::string& bundlePath) {
  std::string tmp;
  if (bundlePath.empty() || !FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, tmp))
    return false;
  const std::string canonicalTmp = canonicalPath(tmp);
  std::string parent = bundlePath;
  if (!FileUtils::GetParentDirectory(parent)) return false;
  const std::string folder = canonicalPath(parent);
  // An empty tmp must stop here, or a GUID-named folder directly under "/" would match it.
  if (canonicalTmp.empty() || folder.empty()) return false;
  const size_t slash = folder.rfind('/');
  return slash != std::string::npos && folder.substr(0, slash) == canonicalTmp &&
         isGuidName(folder.substr(slash + 1));
}

bool isAllowListedUrl(const std::string& url, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    if (prefix.empty()) continue;
    if (url == prefix) return true;
    if (url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0 &&
        url[prefix.size()] == '/')
      return true;
  }
  return false;
}

float utilGetDpiRatio() {
  // The fraction is dropped before dividing, so 144.9 gives 2.0.
  const int dpi = static_cast<int>(lumora::platform::dialogs::mainScreenResolution().width);
  return static_cast<float>(dpi) / 72.0f;
}
