#include "webinstaller/core/QZDManager.h"

#include "webinstaller/core/WXMLog.h"

namespace webinstaller {

void QZDManager::launchAppFromWorkflow() {
  wxmLog(kiva::DEBUG, "QZDManager", "", "launchAppFromWorkflow");
}

}  // namespace webinstaller
