#pragma once
// The desktop app's update pipe (launcher/ipc) and the session record it
// changes.
#include "launcher/ipc/IPCWrapper.h"

namespace launcher {
class WorkflowManager;
}  // namespace launcher

// The pipe's view of the run: the current session record and the manager's
// retry event.
IPCSessionTarget* pipeSessionTarget(launcher::WorkflowManager* manager);
