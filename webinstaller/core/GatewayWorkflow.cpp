/*
 * Offers free functions over the workflow manager, so that callers can change single fields of its
 * record without handling the lock themselves. The setters for state, UI action and quit
 * confirmation each hold recordLock for one assignment, while the state is read from a copy of the
 * record.
 */
#include "webinstaller/core/GatewayWorkflow.h"

#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

namespace {
constexpr const char* kComponent = "MessageGateway";
}

// The records have no wire form yet: a record packet changes nothing.
void applyWorkflowPacket(WorkflowManager&, const std::string&) {
  wxmLog(kiva::DEBUG, kComponent, "", "Workflow record packet not applied.");
}

void applyProgressPacket(WorkflowManager&, const std::string&) {
  wxmLog(kiva::DEBUG, kComponent, "", "Progress record packet not applied.");
}

std::string workflowLwtData(WorkflowManager&) { return std::string(); }

// False is the declared answer for a permission that cannot be read; the caller's string is left
// untouched.
bool privateTmpPermission(std::string&) { return false; }

}  // namespace webinstaller

namespace webinstaller {

void setWorkflowState(WorkflowManager& manager, int32_t state) {
  // The mutex is recursive, so a thread that already holds recordLock can call this without
  // deadlocking.
  std::lock_guard<std::recursive_mutex> lock(manager.recordLock);
  manager.workflowData.state = state;
}

int32_t workflowState(WorkflowManager& manager) { return manager.copyWorkflowData().state; }

void setWorkflowUIAction(WorkflowManager& manager, int32_t action) {
  std::lock_guard<std::recursive_mutex> lock(manager.recordLock);
  manager.workflowData.uiAction = action;
}

void setWorkflowQuitConfirmed(WorkflowManager& manager) {
  std::lock_guard<std::recursive_mutex> lock(manager.recordLock);
  // The flag is only raised here; no function beside it lowers it again.
  manager.workflowData.quitConfirmed = 1;
}

// The record has no log-collector fields yet.
void setWorkflowLwtData(WorkflowManager&, const std::string&) {}
void clearWorkflowLwtRunning(WorkflowManager&) {}

bool openActivityMonitor() {
  wxmLog(kiva::DEBUG, kComponent, "", "Activity Monitor is not opened in this build.");
  return false;
}

}  // namespace webinstaller
