#include "launcher/utilities/LauncherSettings.h"

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"

namespace launcher {

std::string packageServiceHost() {
  if (auto plist = lumora::platform::Plist::load(lumora::platform::sysPath(kLauncherHostsPlist)))
    if (auto host = plist->getString(kPackageServiceHostKey); host && !host->empty()) return *host;
  return LUMORA_LAUNCHER_PACKAGE_SERVICE_HOST;
}

}  // namespace launcher
