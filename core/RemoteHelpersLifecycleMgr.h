#pragma once
// The remote helpers' lifecycle manager. Until remote helpers are started
// here it keeps none: messages for one are answered with the empty text.

#include <string>

#include "core/MessageObject.h"

namespace KIVAUtils {
class XMLParser2;
}

class RemoteHelpersLifecycleMgr {
 public:
  static RemoteHelpersLifecycleMgr* GetInstance();
  // False when there was no instance.
  static bool Finalize();

  bool startManagerWorkflow(KIVAUtils::XMLParser2&) {
    managerRunning = true;
    return true;
  }
  bool stopManagerWorkflow() {
    managerRunning = false;
    return true;
  }
  // With no helpers kept there is nothing to quit.
  bool unRegisterAllRemoteHelpers();
  bool isManagerRunning() const { return managerRunning; }
  std::string sendMessageToRemoteHelper(const std::string& remoteHelperID,
                                        const MessageObject& message);

 private:
  bool managerRunning = false;
};
