#pragma once
// The back-end over the plug-in installer library (TSK.dylib).

#include "pluginagent/TskaHelper.h"

class TskaHelperUsingTsk : public TskaHelper {
 public:
  // -410 with a printed line for a bad package path, else the library's result.
  int32_t invokeInstallAPI(const std::string& packagePath) override;
  int32_t invokeUninstallAPI(const std::string& extensionName) override;
  int32_t invokeListAPI(const std::string& product) override;
  // Not supported on this path: -1.
  int32_t invokeDoubleClickInstallAPI(const std::string& packagePath) override;
};
