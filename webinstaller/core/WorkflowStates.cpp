// The state handlers. Each reports only by writing the workflow record; the
// checks, sign-in, install, launch and terminate steps come with their own
// code, until then a handler leaves the state as it is.

#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

void WorkflowManager::processLocksState() {}
void WorkflowManager::processGeneralSystemRequirementsState() {}
void WorkflowManager::processProxyCheckState() {}
void WorkflowManager::processNetworkCheckState() {}
void WorkflowManager::processPlatformCompatibilityState() {}
void WorkflowManager::processProductSystemRequirementsState() {}
void WorkflowManager::processWelcomeScreenState() {}
void WorkflowManager::processSignInState() {}
void WorkflowManager::processSignInCompleteState() {}
void WorkflowManager::processPlatformCompatibilityAuthState() {}
void WorkflowManager::processProductSystemRequirementsAuthState() {}
void WorkflowManager::processGDPRScreenState() {}
void WorkflowManager::processGDPRScreenShownState() {}
void WorkflowManager::processMainScreenState() {}

}  // namespace webinstaller
