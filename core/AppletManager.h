#pragma once
// The process-wide applet registry. Until the package inventory is read here
// it answers as an empty registry: initialize succeeds and registers nothing.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Applet.h"

namespace KIVAUtils {
class XMLParser2;
}

class AppletManager {
 public:
  using CoreExtensionsReady = void (*)();

  static AppletManager* GetInstance();
  // Without a singleton false; else destroys it and returns the unload result.
  static bool Finalize();

  // 1 done, 0 package library or inventory failure, -5 core extensions failed.
  int32_t initialize(KIVAUtils::XMLParser2& initXml, CoreExtensionsReady onCoreExtensionsReady);

  std::vector<std::shared_ptr<Applet>> shallowCopyCompleteAppletList();
  bool getAppletByIDandVersion(const std::string& appletID, const std::string& version,
                               Applet** applet);
  bool getHighestVersionedAppletByID(const std::string& appletID, Applet** applet);
  bool isAppletPresentForRole(const std::string& role);
  bool getAppletForRole(const std::string& role, std::string& appletID, std::string& version,
                        std::string& instanceID);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Applet>> applets_;
};
