// The work inside the worker's jobs, handed to the steps of the package
// library (WorkFlowHelperPKR.h) and of the product install library and
// ThirdParty programs (WorkFlowHelperVXIM.h), each on the job's own copy of
// its request data.

#include "installengine/core/WorkFlowHelper.h"

namespace {

// The job's request data, for the steps on this thread.
ZQZJobSteps& zqz(const std::unique_ptr<ZQZJobSteps>& steps) {
  ZQZJobSteps::requestData = WorkFlowHelper::requestData;
  return *steps;
}

VXProductSteps& vx(const std::unique_ptr<VXProductSteps>& steps) {
  VXProductSteps::requestData = WorkFlowHelper::requestData;
  return *steps;
}

}  // namespace

void WorkFlowHelper::loadZarvoPKR() { zqz(zqzSteps).loadZarvoPKR(); }
void WorkFlowHelper::installZQZ() { zqz(zqzSteps).installZQZ(); }
void WorkFlowHelper::downloadApplicationXML(std::string& applicationsXml) {
  zqz(zqzSteps).downloadApplicationXML(applicationsXml);
}
void WorkFlowHelper::downloadAndLoadZarvoPKR(const std::string& applicationsXml) {
  zqz(zqzSteps).downloadAndLoadZarvoPKR(applicationsXml);
}
void WorkFlowHelper::downloadAndInstallZQZ() { zqz(zqzSteps).downloadAndInstallZQZ(); }
void WorkFlowHelper::copyAndLoadZarvoPKR() { zqz(zqzSteps).copyAndLoadZarvoPKR(); }
void WorkFlowHelper::killAllRelatedProcesses() { zqz(zqzSteps).killAllRelatedProcesses(); }
void WorkFlowHelper::uninstallZQZ() { zqz(zqzSteps).uninstallZQZ(); }

void WorkFlowHelper::loadVXIM() { vx(vxSteps).loadVXIM(); }
void WorkFlowHelper::startVXProductOperation(const std::string& operation) {
  vx(vxSteps).startVXProductOperation(operation);
}
void WorkFlowHelper::startCheckForUpdate(bool& available, std::string& updateDocument) {
  vx(vxSteps).startCheckForUpdate(available, updateDocument);
}
void WorkFlowHelper::startConflictingProcessCheck(bool& running, std::string& processesText) {
  vx(vxSteps).startConflictingProcessCheck(running, processesText);
}
void WorkFlowHelper::startVXProductCancel() { vx(vxSteps).startVXProductCancel(); }
void WorkFlowHelper::startVXProductRetry() { vx(vxSteps).startVXProductRetry(); }
void WorkFlowHelper::startVXProductLaunch() { vx(vxSteps).startVXProductLaunch(); }

void WorkFlowHelper::runThirdPartyInstall() { vx(vxSteps).runThirdPartyInstaller(); }
void WorkFlowHelper::runThirdPartyLaunch() { vx(vxSteps).runThirdPartyProgram(); }
