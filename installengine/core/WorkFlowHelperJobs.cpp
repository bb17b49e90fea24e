// The work inside the worker's jobs: the desktop app through the package
// library, products through the product install library, ThirdParty
// installers and programs. Not built yet: each step fails with code 1, so its
// job answers with its failure message. Cancel and retry already do nothing
// while no product install library is loaded.

#include "installengine/core/VXBSException.h"
#include "installengine/core/WorkFlowHelper.h"

namespace {

[[noreturn]] void notBuilt() { throw VXBSException(1, "not available in this build"); }

}  // namespace

void WorkFlowHelper::loadZarvoPKR() { notBuilt(); }
void WorkFlowHelper::installZQZ() { notBuilt(); }
void WorkFlowHelper::downloadApplicationXML() { notBuilt(); }
void WorkFlowHelper::downloadAndLoadZarvoPKR() { notBuilt(); }
void WorkFlowHelper::downloadAndInstallZQZ() { notBuilt(); }
void WorkFlowHelper::copyAndLoadZarvoPKR() { notBuilt(); }
void WorkFlowHelper::killAllRelatedProcesses() { notBuilt(); }
void WorkFlowHelper::uninstallZQZ() { notBuilt(); }

void WorkFlowHelper::loadVXIM() { notBuilt(); }
void WorkFlowHelper::startVXProductOperation(const std::string&) { notBuilt(); }
void WorkFlowHelper::startCheckForUpdate(bool& available, std::string&) {
  available = false;
  notBuilt();
}
void WorkFlowHelper::startConflictingProcessCheck(bool& running, std::string&) {
  running = false;
  notBuilt();
}
void WorkFlowHelper::startVXProductCancel() {
  if (!vximLibrary.isLoaded()) return;
  notBuilt();
}
void WorkFlowHelper::startVXProductRetry() {
  if (!vximLibrary.isLoaded()) return;
  notBuilt();
}
void WorkFlowHelper::startVXProductLaunch() { notBuilt(); }

void WorkFlowHelper::runThirdPartyInstall() { notBuilt(); }
void WorkFlowHelper::runThirdPartyLaunch() { notBuilt(); }
