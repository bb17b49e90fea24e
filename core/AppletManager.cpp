#include "core/AppletManager.h"

#include "core/CoreLog.h"

namespace {
std::mutex gInstanceMutex;
AppletManager* gInstance = nullptr;
}  // namespace

AppletManager* AppletManager::GetInstance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (!gInstance) gInstance = new AppletManager();
  return gInstance;
}

bool AppletManager::Finalize() {
  core::log(core::kInfo, "AppletManager", "Inside AppletManager: Finalize start");
  AppletManager* instance;
  {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    instance = gInstance;
    gInstance = nullptr;
  }
  if (!instance) return false;
  delete instance;
  core::log(core::kInfo, "AppletManager", "Inside AppletManager: Finalize end");
  return true;
}

int32_t AppletManager::initialize(KIVAUtils::XMLParser2&, CoreExtensionsReady) { return 1; }

std::vector<std::shared_ptr<Applet>> AppletManager::shallowCopyCompleteAppletList() {
  std::lock_guard<std::mutex> lock(mutex_);
  return applets_;
}

bool AppletManager::getAppletByIDandVersion(const std::string& appletID,
                                            const std::string& version, Applet** applet) {
  if (!applet || appletID.empty()) return false;
  for (const auto& entry : shallowCopyCompleteAppletList()) {
    if (entry->getAppletID() == appletID && entry->getVersion() == version) {
      *applet = entry.get();
      return true;
    }
  }
  return false;
}

bool AppletManager::getHighestVersionedAppletByID(const std::string& appletID, Applet** applet) {
  if (!applet || appletID.empty()) {
    core::log(core::kWarn, "AppletManager", "No applet ID specified for search!");
    return false;
  }
  for (const auto& entry : shallowCopyCompleteAppletList()) {
    if (entry->getAppletID() == appletID) {
      *applet = entry.get();
      return true;
    }
  }
  return false;
}

bool AppletManager::isAppletPresentForRole(const std::string&) { return false; }

bool AppletManager::getAppletForRole(const std::string&, std::string&, std::string&, std::string&) {
  return false;
}
