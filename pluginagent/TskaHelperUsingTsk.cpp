/*
 * Passes install, uninstall and list commands to the plug-in installer library and returns its
 * result as it is. An install path is checked first, and one that fails is reported here without
 * reaching the library. Double-click installs are answered with a fixed error code and no library
 * call.
 */
#include "pluginagent/TskaHelperUsingTsk.h"

#include <cctype>
#include <iostream>

#include "pluginagent/PluginUtils.h"

int32_t TskaHelperUsingTsk::invokeInstallAPI(const std::string& packagePath) {
  // The lowercased copy serves the check only: on a case-sensitive volume it
  // would name another file.
  std::string lowered = packagePath;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const int status = tsk::utils::PluginUtils::validatePluginFilePath(lowered);
  if (status < 0) {
    std::cout << "Failed to install, status = " << status << "!" << std::endl;
    return status;
  }
  return executeTskCommand(kTskInstall, packagePath);
}

int32_t TskaHelperUsingTsk::invokeUninstallAPI(const std::string& extensionName) {
  return executeTskCommand(kTskUninstall, extensionName);
}

int32_t TskaHelperUsingTsk::invokeListAPI(const std::string& product) {
  return executeTskCommand(kTskList, product);
}

int32_t TskaHelperUsingTsk::invokeDoubleClickInstallAPI(const std::string&) {
  return kTskLibraryUnavailable;
}
