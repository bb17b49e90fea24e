#pragma once
// What the gateway needs of the workflow manager and the installer
// utilities: the records' packets, the log collector's data and the private
// temporary folder's permission text.

#include <cstdint>
#include <string>

namespace webinstaller {

class WorkflowManager;

void applyWorkflowPacket(WorkflowManager& manager, const std::string& payload);
void applyProgressPacket(WorkflowManager& manager, const std::string& payload);
std::string workflowLwtData(WorkflowManager& manager);
// False when the permission cannot be read.
bool privateTmpPermission(std::string& permission);

}  // namespace webinstaller

namespace webinstaller {

// The page messages' effects on the workflow record.
void setWorkflowState(WorkflowManager& manager, int32_t state);
int32_t workflowState(WorkflowManager& manager);
void setWorkflowUIAction(WorkflowManager& manager, int32_t action);
void setWorkflowQuitConfirmed(WorkflowManager& manager);
void setWorkflowLwtData(WorkflowManager& manager, const std::string& data);
void clearWorkflowLwtRunning(WorkflowManager& manager);
bool openActivityMonitor();

}  // namespace webinstaller
