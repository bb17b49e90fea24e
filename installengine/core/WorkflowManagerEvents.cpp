// The workflow manager's messages from the view and the worker, and the small
// operations the states call around its two events.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/ProgressManager.h"
#include "installengine/core/VXBSUtils.h"
#include "utility-services/installshared/VXProperty.h"
#include "installengine/core/WorkflowManager.h"
#include "utility-services/installshared/PIINoticePrefs.h"
#include "platform/folders/Folders.h"
#include "platform/guard/Guarded.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

using installengine::WorkflowManager;

using KIVAUtils::EventUtils;
using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;

namespace {

constexpr const char* kComponent = "WorkflowManager";

// The value starts out empty, so a path that yields nothing gives "", which callers treat as not
// supplied.
std::string valueOf(KIVAUtils::XMLParser1& doc, const char* path) {
  std::string value;
  doc.stringValueForXQuery(path, value);
  return value;
}

int intValueOf(KIVAUtils::XMLParser1& doc, const char* path) {
  return StringUtils::NativeStringToInt(valueOf(doc, path));
}

// Worker errors the view shows; the waiting state goes on waiting.
bool isForwardedError(const std::string& name) {
  static const char* const kForwarded[] = {"zqzInstallError",       "vxInstallError",
                                           "vxUninstallError",      "vxCheckForUpdateError",
                                           "vxLaunchError",         "launchSelfError",
                                           "thirdPartyInstallError"};
  for (const char* forwarded : kForwarded)
    if (name == forwarded) return true;
  return false;
}

}  // namespace

// The position is valid until it equals the product count. Testing for inequality is enough
// because finishCurrentProduct steps on only from a valid position and so stops at the count.
bool WorkflowManager::currentProductValid() const {
  return metaData && currentProduct != metaData->getProductCount();
}

// With two products the position goes 0, 1, 2; at 2 it is past the end and further calls change
// nothing. Callers do this before they set the helper event, so the woken thread already sees the
// next product.
void WorkflowManager::finishCurrentProduct(bool skipped) {
  if (!currentProductValid()) return;
  ProductEntry* product = metaData->getProductAt(currentProduct);
  if (skipped)
    product->setIsSkipped(true);
  else
    product->setIsCompleted(true);
  ++currentProduct;
}

// Turns each message into data, a result in stateResult and one of the two events: the user event
// for answers waitUserAction waits for, the helper event for those waitHelperAction waits for. It
// runs on the thread that delivers the message, not on the workflow thread, so whatever the
// waiting state reads must be stored before the event is set. Branches that set no result leave
// stateResult as it was. Unknown names are logged and dropped.
void WorkflowManager::handleMessage(const std::string& name, const std::string& data) {
  KIVAUtils::XMLParser1 doc;
  doc.initWithXMLString(data);
  auto user = [&] { EventUtils::SetEvnt(userActionEvent); };
  auto helper = [&] { EventUtils::SetEvnt(helperActionEvent); };

  if (name == "UILoaded") {
    user();
  } else if (name == "proxyAlertLoginButtonClicked") {
    doc.stringValueForXQuery("/messageData/userName", proxyUserName);
    doc.stringValueForXQuery("/messageData/password", proxyPassword);
    doc.stringValueForXQuery("/messageData/rememberMe", rememberProxy);
    // The credentials have to be spread before the retry is triggered, because the retried work
    // reads them from the configuration.
    updateProxy();
    handleRetryClicked();
  } else if (name == "signInComplete") {
    const std::string code = valueOf(doc, "/messageData/code");
    // The profile is told how the user signed in before it gets the code, and the event waits
    // until both calls are done, so the woken state finds the profile filled in.
    userProfile->setBrowserSignIn(valueOf(doc, "/messageData/isBrowserSignIn") == "true");
    userProfile->storeDeviceTokenOrCodeAndGetUserProfile(code);
    if (analyticsManager) analyticsManager->createAndSendEvent(EventCode::SignInComplete);
    user();
  } else if (name == "signInError") {
    // A proxy error keeps its own result so that it can be told apart from being offline or not
    // signed in. Only the latter switches analytics off.
    if (valueOf(doc, "/messageData/errorType") == "proxyError") {
      stateResult = RESULT_SIGN_IN_PROXY_ERROR;
    } else {
      stateResult = RESULT_OFFLINE_OR_NOT_SIGNED_IN;
      if (analyticsManager) analyticsManager->setAnalyticsStatus(false);
    }
    user();
  } else if (name == "browserSignInError") {
    if (valueOf(doc, "/messageData/errorType") == "browserSignInFail") {
      stateResult = RESULT_BROWSER_SIGN_IN_FAILED;
    } else {
      if (applicationMode == ApplicationMode::EsdProduct || applicationMode == ApplicationMode::EsdSuite)
        if (analyticsManager) analyticsManager->createAndSendEvent(EventCode::SignInFailedContinue);
      stateResult = RESULT_OFFLINE_OR_NOT_SIGNED_IN;
      if (analyticsManager) analyticsManager->setAnalyticsStatus(false);
    }
    user();
  } else if (name == "piiContinueButtonClicked") {
    const std::string label = valueOf(doc, "/messageData/consentButtonLabel");
    // Without a label there is no consent to record, but the workflow still moves on.
    if (!label.empty()) savePIIPreference(label);
    user();
  } else if (name == "installOptionsContinueClicked" || name == "suiteOptionsContinueClicked") {
    const std::string location = valueOf(doc, "/messageData/installLocation");
    const std::string language = valueOf(doc, "/messageData/installLanguage");
    // An empty field means the page did not supply a value, so the configured location or language
    // stays.
    if (!location.empty()) configXml->setProductInstallLocation(location);
    if (!language.empty()) configXml->setProductInstallLanguage(language);
    if (name == "suiteOptionsContinueClicked" && metaData) {
      for (size_t i = 0; i < metaData->getProductCount(); ++i) {
        ProductEntry* product = metaData->getProductAt(i);
        // The values come from the page: only plain names go into the path.
        if (!FileUtils::IsPathName(product->getQrpCode()) ||
            !FileUtils::IsPathName(product->getPlatform()) ||
            !FileUtils::IsPathName(product->getTabulaVersion()))
          continue;
        // The page names a product by its three keys joined with hyphens: code "ABC", platform
        // "osx" and version "1.0" give "/messageData/productDetails/ABC-osx-1.0/isSelected".
        const std::string path = "/messageData/productDetails/" + product->getQrpCode() + "-" +
                                 product->getPlatform() + "-" + product->getTabulaVersion() +
                                 "/isSelected";
        // A product the page does not mention keeps the selection it had.
        if (doc.nodeExistsXQuery(path)) {
          std::string selected;
          doc.stringValueForXQuery(path, selected);
          product->setIsSelected(selected);
        }
      }
      // The shares of the progress bar depend on the whole selection, so they are adjusted once,
      // after the last product and before the user event lets the workflow go on.
      metaData->adjustProgressContributions();
    }
    user();
    if (analyticsManager) analyticsManager->createAndSendInstallOptionsContinueEvent(EventCode::OptionsContinueClicked);
  } else if (name == "downloadOptionsContinueClicked") {
    const std::string location = valueOf(doc, "/messageData/downloadLocation");
    if (!location.empty()) configXml->setPackageDownloadLocation(location);
    user();
  } else if (isForwardedError(name)) {
    sendMessage(MessageTarget::View, name, data);
    // A suite launch's own wait ends on its error too (the state's does not).
    if (name == "vxLaunchError" && launchPending) helper();
  } else if (name == "vxInstallProgress") {
    // The first number is the product's percentage and the second that of zqz; -1 fills the place
    // of the one this message does not carry. The zqzInstallProgress branch has them the other way
    // round.
    progressManager->normalizeAndUpdateProgress(intValueOf(doc, "/messageData/progressPercentage"), -1,
                                                data);
  } else if (name == "vxInstallComplete" || name == "thirdPartyInstallComplete") {
    // Progress is brought to 100 while currentProduct still points at the product that has
    // finished; only then does the position move on.
    progressManager->normalizeAndUpdateProgress(100, -1, data);
    finishCurrentProduct(false);
    helper();
  } else if (name == "vxUninstallComplete") {
    finishCurrentProduct(false);
    helper();
  } else if (name == "skipClicked") {
    // A skip is handled like a completed install, with full progress, the next position and the
    // helper event, except that the product is marked skipped instead of completed.
    progressManager->normalizeAndUpdateProgress(100, -1, data);
    finishCurrentProduct(true);
    helper();
  } else if (name == "keepUninstallPreferencesClicked") {
    keepUserPreferences = true;
    user();
  } else if (name == "removeUninstallPreferencesClicked") {
    keepUserPreferences = false;
    user();
  } else if (name == "vxLaunchProduct") {
    stateResult = RESULT_LAUNCH_PRODUCT;
    user();
  } else if (name == "suiteProductLaunchClicked") {
    launchProductEx(valueOf(doc, "/messageData/QrpCode"), valueOf(doc, "/messageData/TabulaVersion"),
                    valueOf(doc, "/messageData/Platform"));
  } else if (name == "zqzInstallProgress") {
    progressManager->normalizeAndUpdateProgress(-1, intValueOf(doc, "/messageData/progressPercentage"),
                                                data);
  } else if (name == "locationRetryClicked") {
    configXml->setProductInstallLocation(valueOf(doc, "/messageData/installLocation"));
    stateResult = RESULT_RETRY;
    helper();
  } else if (name == "retryClicked") {
    handleRetryClicked();
  } else if (name == "cancelClicked") {
    sendMessage(MessageTarget::View, "showQuittingScreen", "");
    // The flag goes up before the events, so a woken thread sees the cancel. Both events are set
    // because this code does not know which of the two is being waited on.
    terminateRequested = true;
    helper();
    user();
  } else if (name == "updateNowClicked") {
    // With skipUpdateInfo nothing waits for this answer and no transition
    // takes 16: taken, it would end a later state in "genericError".
    if (configXml && configXml->isSkipUpdateInfo()) {
      installengine::engineLog(kiva::DEBUG, kComponent, "", "Ignoring %s: the update info is skipped",
                               name.c_str());
    } else {
      stateResult = RESULT_UPDATE_NOW;
      user();
    }
  } else if (name == "noUpdateAvailable") {
    stateResult = RESULT_NO_UPDATE;
    helper();
  } else if (name == "updateIsAvailable") {
    // The update details are stored ahead of the result and the event, ready for the state that
    // wakes up.
    doc.stringValueForXQuery("/messageData/updateInfo", updateInfo);
    stateResult = RESULT_UPDATE_AVAILABLE;
    helper();
  } else if (name == "conflictingProcessRunning") {
    // The whole message is kept, not a value picked from it.
    conflictingProcesses = data;
    helper();
  } else if (name == "vxLaunchComplete" || name == "zqzInstallComplete" ||
             name == "zqzUninstallComplete" || name == "vxCancelComplete" ||
             name == "thirdPartyLaunchComplete" || name == "thirdPartyLaunchError" ||
             name == "conflictingProcessNotRunning" || name == "launchedSelfFromVXBoxSuccessful") {
    // These answers carry nothing the workflow needs beyond the fact that they came, so they only
    // end the wait.
    helper();
  } else {
    installengine::engineLog(kiva::TRACE, kComponent, "", "Ignoring message %s", name.c_str());
  }
}

// What a retry means depends on where the machine stands. In the first group the state itself
// waits for the user, so it gets RESULT_RETRY and is woken to run again. In the install, update
// and uninstall group the retry belongs to the worker: it gets a request and no event is set, so
// the state goes on waiting for the worker's answer. In other states the click has no effect.
void WorkflowManager::handleRetryClicked() {
  switch (stateMachine.getCurrentState()) {
    case LAUNCH_AND_ELEVATE_SELF:
    case LAUNCH_SELF_AS_HELPER:
    case CHECK_NETWORK_CONDITION:
    case SHOW_SIGN_IN_SCREEN:
    case CHECK_CONFLICTING_PROCESS:
    case DOWNLOAD_PACKAGE:
    case CHECK_DISK_SPACE_FOR_PACKAGE:
    case SHOW_BROWSER_SIGN_IN_SCREEN:
      stateResult = RESULT_RETRY;
      EventUtils::SetEvnt(userActionEvent);
      break;
    case CHECK_FOR_UPDATE:
    case INSTALL_PRODUCT:
    case INSTALL_PRODUCT_UPDATE:
    case UNINSTALL_PRODUCT: {
      // The retry request carries the proxy credentials in a fresh driver document; the empty root
      // element gives them a place to go.
      std::string driver = "<DriverInfo></DriverInfo>";
      addProxyDetailsInDriverXml(driver);
      std::string request;
      getMessageXMLForData(request, "driverXMLData", driver);
      sendMessage(MessageTarget::OtherProcess, "retryVXProduct", request);
      break;
    }
    case SHOW_SIGN_IN_ERROR_ALERT:
      // A sign-in error is retried by a result of its own, distinct from the plain RESULT_RETRY.
      stateResult = RESULT_RETRY_BROWSER_SIGN_IN;
      EventUtils::SetEvnt(userActionEvent);
      break;
    default:
      break;
  }
}

// Hands the credentials last entered to everything that uses them: the profile, the analytics, the
// view and the configuration. The download thread picks them up from the configuration after a
// retry, so this has to be finished before handleRetryClicked sets the event. The choice to
// remember them goes to the profile alone.
void WorkflowManager::updateProxy() {
  const bool remember = rememberProxy == "true";
  userProfile->setProxyDetails(proxyUserName, proxyPassword, remember);
  if (analyticsManager) analyticsManager->setProxy(proxyUserName, proxyPassword);
  KIVAUtils::XMLParser1 doc;
  std::string message;
  KIVAUtils::ZDNode root = nullptr;
  // If the document cannot be built, the view still gets its message, with empty data, and the
  // configuration is updated all the same.
  if (doc.initWithXMLString("<messageData></messageData>") && doc.getRootNode(root) && root) {
    doc.addChildToNode("proxyUserName", proxyUserName, root);
    doc.addChildToNode("proxyPassword", proxyPassword, root);
    doc.getXMLString(message);
  }
  sendMessage(MessageTarget::View, "setProxyCredentials", message);
  configXml->setValueForKey("proxyUserName", proxyUserName);
  configXml->setValueForKey("proxyPassword", proxyPassword);
}

// Records the user's consent, first as an analytics event and then in the notice preferences file,
// together with the user's ids, the locale and the button's label. A failed write is only logged,
// so it does not hold up the workflow.
void WorkflowManager::savePIIPreference(const std::string& consentButtonLabel) {
  if (analyticsManager) analyticsManager->createAndSendPIIEvent(EventCode::ConsentAccepted, consentButtonLabel);
  const std::string path = installshared::piiNoticePrefsPath();
  char stamp[32] = "";
  const time_t now = time(nullptr);
  struct tm local {};
  // The formatted time takes 19 characters plus the terminator, which fits the buffer. If the
  // local time cannot be determined, the stamp stays empty.
  if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::vector<std::pair<std::string, std::string>> values = {
      {"piiNoticeShown", "YES"},
      {"piiNoticeVersion", "2.0"},
      {"timestamp", stamp},
      {"zarvoID", userProfile->getEmail()},
      {"userGuid", userProfile->getUserId()},
      {"authGuid", userProfile->getAuthId()},
      {"locale", configXml->getAppLocale()},
      {"consentButtonLabel", consentButtonLabel},
  };
  if (!installshared::writePIINoticePrefs(path, values))
    installengine::engineLog(kiva::ERROR, kComponent, "", "Save PII failed - File: %s", path.c_str());
}

void WorkflowManager::launchProductEx(std::string qrpCode, std::string tabulaVersion,
                                      std::string platform) {
  if (!metaData) return;
  ProductEntry* product = nullptr;
  for (size_t i = 0; i < metaData->getProductCount(); ++i) {
    ProductEntry* candidate = metaData->getProductAt(i);
    // The same code can occur with several versions or platforms, so all three keys must match.
    // Without a match nothing is launched.
    if (candidate->getQrpCode() == qrpCode && candidate->getTabulaVersion() == tabulaVersion &&
        candidate->getPlatform() == platform) {
      product = candidate;
      break;
    }
  }
  if (!product) return;
  std::string request;
  std::string name;
  // The installer type decides the request: a VX product is launched from its stored driver
  // document, a third-party one from a path and its arguments. The arguments travel as one string,
  // so "-a" and "b" become "-a#@#b".
  if (product->getInstallerType() == InstallerType::VX) {
    getMessageXMLForData(request, "driverXMLData", product->getProperties().getProperty("driverXMLData"));
    name = "launchVXProduct";
  } else if (product->getInstallerType() == InstallerType::ThirdParty) {
    const ProductCommand launch = product->getLaunchCommand();
    getMessageXMLForData(request,
                         std::map<std::string, std::string>{
                             {"path", launch.path},
                             {"arguments", StringUtils::CombineStrings(launch.arguments, "#@#")}});
    name = "launchThirdPartyProduct";
  } else {
    // No worker request exists for this installer type, so no answer would come.
    installengine::engineLog(kiva::WARN, kComponent, "", "No launch for installer type %d of %s",
                             static_cast<int>(product->getInstallerType()), qrpCode.c_str());
    return;
  }

  // The lock makes checking launchPending, replacing the thread and setting the flag one step, so
  // two clicks cannot both start a launch.
  std::lock_guard<std::mutex> hold(launchMutex);
  if (launchPending) {
    installengine::engineLog(kiva::INFO, kComponent, "", "A product launch is under way; %s not launched",
                             qrpCode.c_str());
    return;
  }
  // The previous thread has cleared launchPending and is about to return at most, so this join is
  // short. It is required: assigning to a std::thread that is still joinable ends the process.
  if (launchThread.joinable()) launchThread.join();
  // The flag must be up before the request goes out. handleMessage passes vxLaunchError on to the
  // helper event only while a launch is pending, so a quick error would otherwise leave the new
  // thread waiting. An answer that arrives before the thread starts is not lost, because the event
  // stays set until someone waits on it.
  launchPending = true;
  sendMessage(MessageTarget::OtherProcess, name, request);
  // However the wait ends, the next launch is let in.
  launchThread = std::thread([this] {
    lumora::runGuarded("product launch", [this] { waitHelperAction(); }, [](const std::string& line) {
      installengine::engineLog(kiva::ERROR, kComponent, "", "%s", line.c_str());
    });
    launchPending = false;
  });
}

// Compares the version of the installed VXIM.dylib with the minimum the metadata asks for. A
// missing minimum, folder or library and an unreadable version all count as not supported: the
// reason is logged and the result is false.
bool WorkflowManager::checkForMinimumRuntimeClient() {
  const std::string minimumText = metaData ? metaData->getMinimumSupportedRuntimeVersion() : "";
  if (minimumText.empty()) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Minimum Supported Runtime Version found to be empty");
    return false;
  }
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path)) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to get current zqz directory path.");
    return false;
  }
  path = FileUtils::JoinedPath(path, {"VXBox", "VXIM.dylib"});
  if (!FileUtils::PathExists(path)) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "VXIM Library missing at path: %s", path.c_str());
    return false;
  }
  StringUtils::PackageVersion current{};
  StringUtils::PackageVersion minimum{};
  if (!FileUtils::GetDynamicLibraryVersion(path, current)) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to read the version of %s", path.c_str());
    return false;
  }
  StringUtils::GetPackageVersionFromPackageVersionString(minimumText, minimum);
  if (StringUtils::ComparePackageVersion(current, minimum) < 0) {
    std::string currentText, wantedText;
    StringUtils::GetPackageVersionStringFromPackageVersion(current, currentText);
    StringUtils::GetPackageVersionStringFromPackageVersion(minimum, wantedText);
    installengine::engineLog(kiva::ERROR, kComponent, "",
                             "Current version of VX Client %s does not support this build with minimum "
                             "supported version %s",
                             currentText.c_str(), wantedText.c_str());
    return false;
  }
  return true;
}

// The registration is done by the helper app in the common folder, started with --register=1.
// Nothing is returned: a missing folder or a failed launch is logged and the caller carries on.
void WorkflowManager::registerURIHandler() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path)) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to register URI Handler: no desktop common folder");
    return;
  }
  path = FileUtils::JoinedPath(path, {"VXBox", "Zarvo Update Helper.app"});
  if (!KIVAUtils::ProcessUtils::LaunchAppViaOpen(path, {"--register=1"}))
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to register URI Handler at Path: %s",
                             path.c_str());
}
