#include "platform/bundles/Bundles.h"

#include <strings.h>
#include <sys/stat.h>

namespace lumora::platform::bundles {

bool isFilePackageAtPath(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name.substr(name.rfind('/') + 1);
  for (const char* extension : {".app", ".bundle", ".framework", ".plugin"}) {
    const std::string ext = extension;
    if (name.size() > ext.size() &&
        strcasecmp(name.c_str() + name.size() - ext.size(), ext.c_str()) == 0)
      return true;
  }
  return false;
}

}  // namespace lumora::platform::bundles
