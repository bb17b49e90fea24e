/*
 * Keeps one process-wide wrapper around the bus's controller, fetched on the first instance() call
 * and released when static objects are destroyed. Each query first checks controller_, which stays
 * null if GetInstance returns anything but 0.
 */
#include "pluginagent/FerroxControlWrapper.h"

namespace tska {

namespace api5 = zarvo::ferrox::api5;

FerroxControlWrapper::FerroxControlWrapper(TskPrivate) {
  api5::IFerroxController* controller = nullptr;
  if (api5::IFerroxController::GetInstance(&controller) == 0) controller_ = controller;
}

FerroxControlWrapper::~FerroxControlWrapper() {
  controller_ = nullptr;
  api5::IFerroxController::ReleaseInstance();
}

std::shared_ptr<FerroxControlWrapper> FerroxControlWrapper::instance() {
  // The static is initialised once even with several threads calling. The constructor is public
  // for make_shared, but its private tag type keeps other code from naming it.
  static const std::shared_ptr<FerroxControlWrapper> wrapper =
      std::make_shared<FerroxControlWrapper>(TskPrivate{});
  return wrapper;
}

bool FerroxControlWrapper::launchApp(const std::string& appId, const std::string& arguments) {
  return controller_ && controller_->LaunchApp(appId.c_str(), true, arguments.c_str(), nullptr);
}

bool FerroxControlWrapper::isAppRunning(const std::string& appId) {
  return controller_ && controller_->IsAppRunning(appId.c_str(), nullptr);
}

bool FerroxControlWrapper::isAppInstalled(const std::string& appId) {
  return controller_ && controller_->IsAppInstalled(appId.c_str(), nullptr);
}

bool FerroxControlWrapper::isAppRunningWrapper(const char* appId) {
  // A null id becomes an empty one, since a std::string must not be built from null.
  return instance()->isAppRunning(appId ? appId : "");
}

}  // namespace tska
