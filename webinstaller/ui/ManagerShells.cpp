// The calls the page messages make into managers whose work comes later: each
// leaves a DEBUG line, so that a run shows what the page asked for.

#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/LwtWorkflowHandler.h"

namespace webinstaller {

void LwtWorkflowHandler::startLwtWorkflow(const std::string&) {
  wxmLog(kiva::DEBUG, "LwtWorkflowHandler", "", "startLwtWorkflow");
}

}  // namespace webinstaller
