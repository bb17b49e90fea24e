#include "pluginagent/FerroxControlWrapper.h"

namespace tska {

FerroxControlWrapper::FerroxControlWrapper(TskPrivate) {}

std::shared_ptr<FerroxControlWrapper> FerroxControlWrapper::instance() {
  static const std::shared_ptr<FerroxControlWrapper> wrapper =
      std::make_shared<FerroxControlWrapper>(TskPrivate{});
  return wrapper;
}

// No controller: launches, running and installed tests all answer false.
bool FerroxControlWrapper::launchApp(const std::string&, const std::string&) { return false; }

bool FerroxControlWrapper::isAppRunning(const std::string&) { return false; }

bool FerroxControlWrapper::isAppInstalled(const std::string&) { return false; }

bool FerroxControlWrapper::isAppRunningWrapper(const char* appId) {
  return instance()->isAppRunning(appId ? appId : "");
}

}  // namespace tska
