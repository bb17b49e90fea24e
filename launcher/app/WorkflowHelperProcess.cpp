// The helper-process handshake of a launcher run. The handshake's issue
// gives the bodies; until then the launch answers 41, which the state
// machine ignores.
#include "launcher/app/WorkflowManager.h"

int WorkflowManager::launchZORHelperProcess() {
  logger_->error("", "The helper process is not available");
  return 41;
}

bool WorkflowManager::reInitZorHelper() { return false; }
bool WorkflowManager::closeZORHelper() { return false; }
