// The install, launch and terminate states: the desktop app's install in
// the process with administrator rights (the elevated child or an
// administrator run), then, in the parent, the desktop service, the
// product, the desktop app's launch and the end of the run. The terminate
// handler runs in both processes.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/pauses/Pauses.h"
#include "platform/runloop/RunLoop.h"
#include "platform/windows/Windows.h"
#include "utility-services/helpertool/HelperToolCommunicator.h"
#include "utility/ProcessUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/AssetDownloader.h"
#include "webinstaller/core/AsyncProductInstallManager.h"
#include "webinstaller/core/FerroxWrapperHelper.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/ProductInstallManager.h"
#include "webinstaller/core/QZDManager.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "WorkflowManager";
// How long the elevated child keeps trying to hand the run back.
constexpr auto kHandBackTime = std::chrono::seconds(10);
constexpr auto kHandBackPause = std::chrono::milliseconds(100);

bool isMediaInstall(const ApplicationContext& context) {
  return context.installMode == 1 || context.installMode == 5;
}

bool asyncInstallsAllowed(ApplicationContext& context, const WorkflowManager& workflow) {
  AsyncProductInstallManager* async = context.asyncProductInstallManager.get();
  return async && async->isAsyncInstallSupported() && workflow.copyWorkflowData().asyncInstallAllowed;
}

// The child's last record must reach the parent: a lost one leaves the
// parent waiting in INSTALLING_ZQZ although the desktop app is installed.
// Tried again while the channel is up, for a bounded time.
bool handBackToParent(WorkflowManager& workflow, MessageGateway* gateway) {
  std::string text;
  // Held through the tries, so no later record overtakes this one.
  const std::unique_lock<std::mutex> sending = workflow.takeWorkflowDataToSend(text);
  if (!gateway) {
    wxmLog(kiva::ERROR, kComponent, "", "No channel to hand the run back to the parent");
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kHandBackTime;
  int32_t result = gateway->sendIPCMessage(MessageGateway::kPacketWorkflowData, text);
  while (result != 0 && gateway->linkState != 0 && std::chrono::steady_clock::now() < deadline) {
    wxmLog(kiva::WARN, kComponent, "", "Handing the run back to the parent failed (%d), trying again",
           static_cast<int>(result));
    lumora::platform::pauses::pause(lumora::platform::pauses::kHandBack, kHandBackPause);
    result = gateway->sendIPCMessage(MessageGateway::kPacketWorkflowData, text);
  }
  if (result != 0) {
    wxmLog(kiva::ERROR, kComponent, "", "Could not hand the run back to the parent (%d)",
           static_cast<int>(result));
    return false;
  }
  return true;
}

// The application leaves the task bar: the window layer's stand-in for
// the activation policy. Its windows live on the main thread.
void hideFromTaskBar() {
  lumora::platform::RunLoop::main().post([] {
    lumora::platform::windows::Application::shared().setActivationPolicy(
        lumora::platform::windows::Application::ActivationPolicy::kProhibited);
  });
}

}  // namespace

void WorkflowManager::processApplicationXmlState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  InterfaceLayer* layer = interfaceLayer();
  if (isMediaInstall(*context)) {
    AsyncProductInstallManager* async = context->asyncProductInstallManager.get();
    const int count = async ? async->parseProductsXml() : 0;
    if (layer) layer->updateZQZInstallWeightage(100 - 10 * count);
    setCurrentState(DOWNLOAD_AND_LOAD_PKR);
    syncWorkflowData();
    return;
  }
  // A failed download has raised its error; the alert's answer brings the
  // next try.
  if (!AssetDownloader().downloadApplicationXml(applicationXmlPath)) {
    wxmLog(kiva::ERROR, kComponent, "", "Failed in  downloading application xml at path %s",
           applicationXmlPath.c_str());
    return;
  }
  wxmLog(kiva::INFO, kComponent, "", "Successfully downloaded application xml at path %s",
         applicationXmlPath.c_str());
  setProgress(2);
  switch (zqzApplication.parseApplicationInfoXML(applicationXmlPath)) {
    case 0:
      if (MessageGateway* gateway = context->messageGateway.get())
        gateway->sendZqzVersion(zqzApplication.zqzVersion);
      else
        context->setZqzVersion(zqzApplication.zqzVersion);
      updateInstallWeightage(zqzApplication.totalAssetSize);
      setCurrentState(DOWNLOAD_AND_LOAD_PKR);
      syncWorkflowData();
      return;
    // The state is set before the error: a silent or stub run's error ends
    // the run, which a later state would undo.
    case 2:
      wxmLog(kiva::ERROR, kComponent, "", "Failed to get application nodes in applicationInfo xml");
      setCurrentState(DOWNLOAD_AND_LOAD_PKR);
      handleWorkflowError(ApplicationContext::isArmArchitecture() ? 25 : 48, false);
      return;
    default:
      wxmLog(kiva::ERROR, kComponent, "", "Failed in reading applicationInfo xml");
      setCurrentState(DOWNLOAD_AND_LOAD_PKR);
      handleWorkflowError(48, false);
      return;
  }
}

void WorkflowManager::processDownloadPKRState() {
  // A retried download's earlier thread has ended with its error.
  if (pkrDownloadThread.getHandle()) pkrDownloadThread.waitForFinish();
  // Set first: the thread may move the state on before the start returns.
  setCurrentState(DOWNLOADING_PKR);
  if (pkrDownloadThread.createNativeThread(&WorkflowManager::downloadPKRThreadProc, this) &&
      pkrDownloadThread.getHandle()) {
    wxmLog(kiva::INFO, kComponent, "", "PKR downloading in new thread");
    return;
  }
  wxmLog(kiva::WARN, kComponent, "", "failed to create a new install PKR thread.");
  handleDownloadPKRState();
}

void WorkflowManager::StartInstallWorkflow() {
  if (installThread.getHandle()) {
    wxmLog(kiva::WARN, kComponent, "", "StartInstallWorkflow: thread (%d) is already running",
           static_cast<int>(installThread.getHandle()));
    setErrorCode("InstallThreadRunning");
    setCurrentState(INSTALLING_ZQZ);
    handleWorkflowError(1, false);
  } else {
    // Set first: the thread may move the state on before the start returns.
    setCurrentState(INSTALLING_ZQZ);
    if (!installThread.createNativeThread(&WorkflowManager::InstallThreadProc, this) ||
        !installThread.getHandle()) {
      wxmLog(kiva::WARN, kComponent, "", "failed to create a new install workflow thread.");
      setErrorCode("InstallThreadCreationFailure");
      setCurrentState(TERMINATE_QBT);
      handleWorkflowError(1, false);
    }
  }
  syncWorkflowData();
}

void WorkflowManager::processPostZQZAdminState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  if (!context->silentMode && !context->zsuMode) {
    wxmLog(kiva::INFO, kComponent, "", "Inside processPostZQZAdminState. Launching Zarvo Installer");
    if (!installHelper.launchInstallHelper(context->getInstallHelperPipeName())) {
      setInstallHelperLaunched(false);
      wxmLog(kiva::ERROR, kComponent, "", "Failed to launch Install Helper");
    }
  }
  setProgress(100);
  if (isMediaInstall(*context) && context->asyncProductInstallManager) {
    AsyncProductInstallManager* async = context->asyncProductInstallManager.get();
    // A silent run goes from the proxy check straight to the package
    // library and never read the media's product list.
    if (async->driverXmlPaths.empty()) async->parseProductsXml();
    async->installAsyncProducts();
  }
  setCurrentState(POST_ZQZ_INSTALL_PARENT);
  if (!context->childProcess) {
    syncWorkflowData();
    return;
  }
  handBackToParent(*this, context->messageGateway.get());
  // Not sent: the child's own terminate handler ends its workflow.
  setCurrentState(TERMINATE_QBT);
}

void WorkflowManager::processPostZQZParentState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  InterfaceLayer* layer = interfaceLayer();
  if (!context->zsuMode && HelperToolCommunicator::getInstance()->reBlessHelperToolUsingQBT() !=
                               HelperToolCommunicator::eQZ_HELPER_ACTION_SUCCEEDED)
    wxmLog(kiva::ERROR, kComponent, "", "Failed to bless helper tool using QBT");
  // A media product that did not install fails the run, here where its
  // setup ran without a child.
  if (AsyncProductInstallManager* async = context->asyncProductInstallManager.get();
      async && async->failureCode != 0 && isMediaInstall(*context)) {
    handleAsyncProductFailure(async->failureCode, false, "setup-failed");
    return;
  }
  if (layer) layer->sendIngestEvent("", layer->getInstallTypeName(), "success", "install", "", {});
  if (context->silentMode || context->zsuMode) {
    std::printf("Installation successful.\n");
    std::fflush(stdout);
    setCurrentState(TERMINATE_QBT);
    return;
  }
  wxmLog(kiva::TRACE, kComponent, "", "Attempting connection with Zarvo Installer");
  if (copyWorkflowData().installHelperLaunched &&
      !installHelper.handShakeWithZORHelper(context->getInstallHelperPipeName()))
    wxmLog(kiva::ERROR, kComponent, "", "Failed to handshake with Install Helper");
  releaseLocks(true);
  acquireZqzInstallationLock();
  if (layer) layer->refreshUserProfile();
  setCurrentState(LAUNCH_ZDS);
}

void WorkflowManager::processLaunchZDSState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  if (!asyncInstallsAllowed(*context, *this) && !context->configXml.isInAppInstaller()) {
    setCurrentState(POST_PRODUCT_INSTALL);
    return;
  }
  std::string reason;
  FerroxWrapperHelper* bus = context->ferroxWrapperHelper.get();
  if (!bus || !bus->initialize()) {
    wxmLog(kiva::ERROR, kComponent, "", "Failed to initialize ferroxwrapper. Launching QZD.");
    reason = "ferrox-init-failed";
  } else {
    releaseLocks(false);
    QZDManager* qzd = context->qzdManager.get();
    if (qzd && qzd->launchZDS()) {
      wxmLog(kiva::INFO, kComponent, "", "Launched ZDS to install Async products.");
      if (InterfaceLayer* layer = interfaceLayer()) layer->updateZDSInitProgress();
      setCurrentState(INSTALL_ASYNC_PRODUCT);
      return;
    }
    wxmLog(kiva::ERROR, kComponent, "", "Failed to launch ZDS. Launching QZD.");
    reason = "zds-launch-failed";
  }
  handleZDSConnectionError(reason);
}

void WorkflowManager::processAsyncProductState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  setCurrentState(asyncInstallsAllowed(*context, *this) ? INSTALLING_ASYNC_PRODUCT : INSTALL_PRODUCT);
  if (context->configXml.isInAppInstaller() && context->productInstallManager)
    context->productInstallManager->registerWithAppBL();
}

void WorkflowManager::processProductInstallState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  if (!context->configXml.isInAppInstaller()) {
    setCurrentState(POST_PRODUCT_INSTALL);
    return;
  }
  setCurrentState(INSTALLING_PRODUCT);
  if (context->productInstallManager) context->productInstallManager->startProductInstall();
}

void WorkflowManager::processPostProductInstallState() {
  InterfaceLayer* layer = interfaceLayer();
  if (layer) layer->updateProductProgress(100);
  if (layer && !layer->isSurveyNotPending()) {
    wxmLog(kiva::INFO, kComponent, "", "Survey not complete, show open app count");
    layer->showInstallCompleteWidget("");
    setCurrentState(WAITING_TO_LAUNCH_QZD);
    return;
  }
  setCurrentState(LAUNCH_QZD);
}

void WorkflowManager::processLaunchQZDState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  if (InterfaceLayer* layer = interfaceLayer()) layer->showLaunchingScreen();
  releaseLocks(false);
  QZDManager* qzd = context->qzdManager.get();
  if (!qzd || !qzd->launchAppFromWorkflow())
    wxmLog(kiva::WARN, kComponent, "", "Failed to launch QZD");
  setCurrentState(TERMINATE_QBT);
  relaunchOnTerminate = true;
}

void WorkflowManager::processInstalledProductLaunchState() {
  InterfaceLayer* layer = interfaceLayer();
  if (layer) layer->showLaunchingScreen();
  releaseLocks(false);
  KIVAUtils::ProcessUtils::LaunchAppViaOpen(installedProductLaunchPath, {});
  if (layer) {
    InterfaceLayer::EventParams params;
    layer->sendServiceEvent("qbt-appstore-product-launch", params);
    layer->sendIngestEvent("qbt-appstore-product-launch", "Boot Strap", "click", "launch",
                           "app-store", {});
  }
  lumora::platform::pauses::pause(lumora::platform::pauses::kAfterLaunch, std::chrono::seconds(10));
  relaunchFromTempLocation();
  setCurrentState(TERMINATE_QBT);
}

void WorkflowManager::processTerminateState() {
  ApplicationContext* context = ApplicationContext::getInstance();
  const bool parent = !context->childProcess;
  // The state stays until the log collector has ended.
  if (parent && lwtRunning) return;
  if (!isSilentOrStubMode() && !context->zsuMode) hideFromTaskBar();
  lumora::platform::pauses::pause(lumora::platform::pauses::kBeforeTerminate,
                                  std::chrono::milliseconds(500));
  if (relaunchOnTerminate) {
    loadLaunchAgent();
    relaunchFromTempLocation();
  }
  InterfaceLayer* layer = interfaceLayer();
  if (parent && !isSilentOrStubMode() && layer) layer->sendSurveyData();
  context->quitRequested = true;
  if (layer) layer->hideMainWindow();
  releaseLocks(false);
  if (layer) layer->quitApplication();
}

}  // namespace webinstaller
