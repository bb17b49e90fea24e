// The state handlers. Each reports only by writing the workflow record; the
// checks, sign-in, install, launch and terminate steps come with their own
// code, until then a handler leaves the state as it is.

#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

void WorkflowManager::processApplicationXmlState() {}
void WorkflowManager::processDownloadPKRState() {}
void WorkflowManager::StartInstallWorkflow() {}
void WorkflowManager::processPostZQZAdminState() {}
void WorkflowManager::processPostZQZParentState() {}
void WorkflowManager::processLaunchZDSState() {}
void WorkflowManager::processAsyncProductState() {}
void WorkflowManager::processProductInstallState() {}
void WorkflowManager::processPostProductInstallState() {}
void WorkflowManager::processLaunchQZDState() {}
void WorkflowManager::processInstalledProductLaunchState() {}
void WorkflowManager::processTerminateState() {}

}  // namespace webinstaller
