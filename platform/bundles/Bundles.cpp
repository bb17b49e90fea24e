/*
 * Judges by a folder's name whether it counts as a package, and builds a bundle's executable path
 * from its Info.plist. The two functions work independently: the second does not check the
 * extension. Failures come back as false or an empty string.
 */
#include "platform/bundles/Bundles.h"

#include <strings.h>
#include <sys/stat.h>

#include "platform/plist/Plist.h"

namespace lumora::platform::bundles {

bool isFilePackageAtPath(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name.substr(name.rfind('/') + 1);
  for (const char* extension : {".app", ".bundle", ".framework", ".plugin"}) {
    const std::string ext = extension;
    // Strictly longer, so a folder named just ".app" (4 > 4 fails) is no package; the test also
    // keeps the subtraction below from wrapping.
    if (name.size() > ext.size() &&
        strcasecmp(name.c_str() + name.size() - ext.size(), ext.c_str()) == 0)
      return true;
  }
  return false;
}

std::string bundleExecutablePath(const std::string& bundlePath) {
  if (bundlePath.empty()) return {};
  const auto info = Plist::load(bundlePath + "/Contents/Info.plist");
  if (!info) return {};
  const auto name = info->getString("CFBundleExecutable");
  if (!name || name->empty() || name->find('/') != std::string::npos || *name == "..") return {};
  std::string bundle = bundlePath;
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  return bundle + "/Contents/MacOS/" + *name;
}

}  // namespace lumora::platform::bundles
