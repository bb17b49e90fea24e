// The install thread and its progress of a launcher run. The package
// installation issue gives the bodies; until then the thread fails the run.
#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/ViewMediator.h"
#include "launcher/app/WorkflowManager.h"

namespace {
constexpr pkr_status kNotAvailable = 201;
}

void* WorkflowManager::InstallThreadProc(void* manager) {
  auto* self = static_cast<WorkflowManager*>(manager);
  self->logger_->error("", "The package installation is not available");
  currSessProxy->errorCode = kNotAvailable;
  currSessProxy->recoverable = false;
  currSessProxy->state = 17;
  return nullptr;
}

int32_t WorkflowManager::updateProgressCallbackProc(CallBackInfo*) { return 0; }

void WorkflowManager::updateErrorScreenUI(bool, bool showRetry) {
  QBTSessionProxy& s = *currSessProxy;
  if (s.errorCode == 0) return;
  const std::string message = "Error " + std::to_string(s.errorCode.load());
  if (s.recoverable || showRetry)
    currSessionView->enableWarningErrorScreen(message, showRetry);
  else
    currSessionView->enableFatalErrorScreen(message, false);
}

int32_t WorkflowManager::sendDownloadRetryEvent() { return 0; }
