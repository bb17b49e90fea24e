#include "core/RemoteHelpersLifecycleMgr.h"

#include <mutex>

#include "core/CoreLog.h"

namespace {
std::mutex gInstanceMutex;
RemoteHelpersLifecycleMgr* gInstance = nullptr;
}  // namespace

RemoteHelpersLifecycleMgr* RemoteHelpersLifecycleMgr::GetInstance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (!gInstance) gInstance = new RemoteHelpersLifecycleMgr();
  return gInstance;
}

bool RemoteHelpersLifecycleMgr::Finalize() {
  RemoteHelpersLifecycleMgr* instance;
  {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    instance = gInstance;
    gInstance = nullptr;
  }
  delete instance;
  return instance != nullptr;
}

std::string RemoteHelpersLifecycleMgr::sendMessageToRemoteHelper(const std::string&,
                                                                 const MessageObject&) {
  return "";
}

bool RemoteHelpersLifecycleMgr::unRegisterAllRemoteHelpers() {
  core::log(core::kInfo, "RemoteHelpersLifecycleMgr",
            "Inside unRegisterAllRemoteHelpers | Successfully unregistered all Remote Helpers");
  return true;
}
