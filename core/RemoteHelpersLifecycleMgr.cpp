#include "core/RemoteHelpersLifecycleMgr.h"

#include <mutex>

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
