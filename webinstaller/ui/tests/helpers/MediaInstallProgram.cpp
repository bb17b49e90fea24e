// Installs the desktop app from the media its own bundle lies on, as the
// elevated child of a media run does: install mode and an optional source
// path from the command line. Prints the record's state and error code.
#include <cstdio>
#include <cstdlib>

#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/InterfaceParts.h"

using webinstaller::ApplicationContext;
using webinstaller::WorkflowManager;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  webinstaller::installInterfaceLayer();
  ApplicationContext* context = ApplicationContext::getInstance();
  context->adminMode = true;
  context->installMode = std::atoi(argv[1]);
  if (argc > 2) context->commandLineParser.setValueForArgument("sourcePath", argv[2]);
  WorkflowManager* workflow = context->workflowManager.get();
  workflow->handleDownloadPKRState();
  if (workflow->getCurrentState() == WorkflowManager::INSTALL_ZQZ)
    WorkflowManager::InstallThreadProc(nullptr);
  const WorkflowManager::WorkflowData record = workflow->copyWorkflowData();
  std::printf("state=%d errorCode=%d\n", record.state, record.errorCode);
  std::fflush(stdout);
  ApplicationContext::deleteInstance();
  return 0;
}
