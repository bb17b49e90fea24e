// The workflow manager's state functions: preparation (elevation, proxy,
// network, locks, sign-in, features, notice, screens, preferences, conflicting
// processes), then the desktop app, products, suite, update and package states.

#include <chrono>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

#include "download/packages/HTTPUserAgent.h"
#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/FileSystemPath.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/ProgressManager.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "installengine/core/VXPKRHelperUtils.h"
#include "utility-services/installshared/VXProperty.h"
#include "installengine/core/WorkflowManager.h"
#include "utility-services/installshared/PIINoticePrefs.h"
#include "installengine/db/QZAppsLib.h"
#include "platform/pauses/Pauses.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/NativeLock.h"
#include "utility/NativeThread.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"
#include "utility/XMLParser1.h"

using installengine::WorkflowManager;

#ifndef LUMORA_ENGINE_FEATURE_API_KEY
// Used only when the build does not define the macro itself. fetchFeaturesData sends the value as
// the x-api-key header.
#define LUMORA_ENGINE_FEATURE_API_KEY "LUMORA_VX_KEY"
#endif

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;
using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;

namespace {

constexpr const char* kComponent = "WorkflowManager";

// The arguments go on unchanged to a printf-style format, so each must match its conversion:
// strings are passed with c_str(), and 64-bit values are cast to unsigned long long for %llu.
template <typename... Args>
void wmLog(int level, const char* format, Args... args) {
  installengine::engineLog(level, kComponent, "", format, args...);
}

// Builds the error payload that the view messages carry. The resumable flag travels with the code,
// so callers choose it per failure: a failed elevation passes 24 with true, a failed IPC
// connection 1 with false.
std::string errorRecord(int code, bool resumable) {
  std::string out;
  getMessageXMLForError(out, code, resumable, "", "");
  return out;
}

// The codes that checkNetworkCondition treats as being offline. 190 and 191 are deliberately not
// in the list, because that function answers them with the proxy alert instead.
bool isNoNetwork(int code) {
  return code == 5 || code == 65 || code == 66 || code == 68 || code == 178;
}

// Letters, digits, ".", "_" and "-": a user key that may become part of a file name.
bool isPlainFileNamePart(const std::string& text) {
  // An empty key is refused here because the loop below would let it through: with no characters
  // to test, nothing fails.
  if (text.empty()) return false;
  for (const char c : text) {
    // The explicit ranges do not depend on the locale, and bytes outside ASCII match none of them.
    // The slash is not in the set either, so an accepted text cannot add a folder level to a path.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  // Both names consist of permitted characters and so pass the loop, yet they denote directories
  // and not files.
  return text != "." && text != "..";
}

// The desktop app's bundle folder ("ZQZ/Lumora.app" under path type 38), or "".
std::string desktopAppPath(const char* inside = nullptr) {
  // Both callers test for the empty string before they touch the file system, so a folder that
  // cannot be resolved is handled like an app that is not installed.
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES_2, path)) return "";
  path = FileUtils::JoinedPath(path, {"ZQZ", "Lumora.app"});
  // The optional part is joined below the bundle: "Contents/MacOS/Lumora" gives the path ending in
  // ZQZ/Lumora.app/Contents/MacOS/Lumora, while a null pointer gives the bundle folder itself.
  return inside ? FileUtils::JoinedPath(path, {inside}) : path;
}

// The driver document with RequestInfo and the given children, wrapped as
// the element of "/messageData/driverXMLData"; "" when the driver does not parse.
std::string driverRequest(const std::string& driverXml,
                          const std::vector<std::pair<std::string, std::string>>& requestInfo) {
  XMLParser1 driver;
  ZDNode root = nullptr;
  if (!driver.initWithXMLString(driverXml) || !driver.getRootNode(root) || !root) {
    wmLog(kiva::ERROR, "Failed to parse the product's driver XML");
    return "";
  }
  ZDNode info = nullptr;
  if (!driver.addChildToNode("RequestInfo", "", root, info) || !info) return "";
  // Each pair becomes one child element of RequestInfo, named by the first string and holding the
  // second, in the order the caller listed them. The additions go into this parser's document, not
  // into the caller's driver text.
  for (const auto& [name, value] : requestInfo) driver.addChildToNode(name, value, info);
  std::string rootXml;
  if (!driver.getXMLStringOfNode(root, rootXml)) return "";
  const std::string request = "<messageData><driverXMLData>" + rootXml + "</driverXMLData></messageData>";
  // The request was put together as plain text, so it is parsed once more to prove that wrapper
  // and driver form one well-formed document. What the caller gets is the parser's own output, not
  // the string built above.
  XMLParser1 check;
  std::string out;
  if (!check.initWithXMLString(request) || !check.getXMLString(out)) return "";
  return out;
}

}  // namespace

std::string WorkflowManager::accessToken() const {
  return userProfile->getAccessToken();
}

// ---- Elevation and the runtime-folder copy ----

int WorkflowManager::launchAndElevateSelf() {
  // In update mode the process at the other end of the gateway is told to quit and the gateway is
  // finalized before the elevated process is started and connected below. The message has to go
  // first, since it travels over the connection that finalize ends.
  if (applicationMode == ApplicationMode::EsdUpdate && !configXml->isSkipUpdateInfo()) {
    sendMessage(MessageTarget::OtherProcess, "quit", "");
    messageGateway->finalize();
  }
  // Stays empty outside the product and suite modes. The library size below is then not looked up
  // and counts as 0, and elevateAndLaunchSelf receives the empty string.
  std::string sourceFolder;
  if (applicationMode == ApplicationMode::EsdProduct || applicationMode == ApplicationMode::EsdSuite) {
    getAppSelfDirectory(sourceFolder);
    wmLog(kiva::INFO, "Source folder: %s", sourceFolder.c_str());
  }
  const bool nonProductFamily = metaData && metaData->getIsNonQZ() && !metaData->getIsQZDRequired();
  // The child checks the space it needs as this process did at its start;
  // what was used since is counted here, so that the child is never started
  // only to refuse.
  // The package library the start copies beside the child counts too.
  uint64_t available = 0, library = 0;
  // A failed size query sets the value back to 0, so the space check never works with whatever the
  // call may have left in it.
  if (!sourceFolder.empty() &&
      !FileUtils::GetFileSize(FileUtils::JoinedPath(sourceFolder, {"resources", "ZarvoPKR.dylib"}), library))
    library = 0;
  if (!hasRequiredTmpSpace(library, available)) {
    wmLog(kiva::WARN, "Insufficient disk space to load. Total disk available is %llu",
          static_cast<unsigned long long>(available));
    // The shortage is reported twice, in a native dialog that is told whether the run is silent
    // and in the view. Nothing has been started at this point; the result returned is the one in
    // stateResult once the wait for the user is over.
    showNativeDialog(configXml->getValueForKey("isSilent") == "true", kInsufficientDiskSpaceText, "");
    sendMessage(MessageTarget::View, "zqzInstallError", errorRecord(24, true));
    waitUserAction();
    return stateResult;
  }
  // Success needs both steps, the launch and the IPC connection, and only then does the function
  // return without waiting. A failed launch is reported as resumable and a failed connection as
  // not, and both end in the wait below.
  if (messageGateway->elevateAndLaunchSelf(nonProductFamily, sourceFolder)) {
    if (messageGateway->connectOverIPC(true)) return stateResult;
    wmLog(kiva::ERROR, "Failed to connect over IPC.");
    sendMessage(MessageTarget::View, "genericError", errorRecord(1, false));
  } else {
    wmLog(kiva::ERROR, "Failed to launch self in elevated mode.");
    sendMessage(MessageTarget::View, "zqzInstallError", errorRecord(24, true));
  }
  waitUserAction();
  return stateResult;
}

int WorkflowManager::launchSelfFromVXBox() {
  // The move to the new process rests on this fresh name: it is sent to the current helper along
  // with the launch request, and the gateway is then initialized again under the same name to meet
  // the process started there.
  std::string pipeName;
  StringUtils::GUIDString(pipeName);
  std::string sourceFolder;
  if (applicationMode == ApplicationMode::EsdProduct || applicationMode == ApplicationMode::EsdSuite) {
    getAppSelfDirectory(sourceFolder);
    wmLog(kiva::INFO, "Source folder: %s", sourceFolder.c_str());
  }
  // True only when metadata exists, marks the product as non-QZ and does not require QZD. Without
  // metadata it is false, the same rule that launchAndElevateSelf applies.
  const bool nonQZ = metaData && metaData->getIsNonQZ() && !metaData->getIsQZDRequired();
  std::string data;
  getMessageXMLForData(data, std::map<std::string, std::string>{{"pipename", pipeName},
                                                                 {"isNonQZ", nonQZ ? "true" : "false"},
                                                                 {"sourceFolder", sourceFolder}});
  sendMessage(MessageTarget::OtherProcess, "launchSelfFromVXBox", data);
  waitHelperAction();
  // A run that is ending leaves here with the old connection still in place, because the quit
  // message and finalize come only after this test.
  if (terminateRequested) return stateResult;
  // The callback is fetched before finalize and handed to the second initialize, so that messages
  // from the new process reach the same dispatcher as before.
  const MessageDispatchFn callback = messageGateway->getDispatchCallback();
  sendMessage(MessageTarget::OtherProcess, "quit", "");
  messageGateway->finalize();
  if (messageGateway->initialize(pipeName, callback) && messageGateway->connectOverIPC(true))
    return stateResult;
  wmLog(kiva::ERROR, "Failed to connect over IPC with Self launched from VXBox");
  sendMessage(MessageTarget::View, "genericError", errorRecord(1, false));
  waitUserAction();
  return stateResult;
}

// ---- Proxy and network ----

int WorkflowManager::readProxyCredentials() {
  // User name and password always come from the same source: a user name in the configuration
  // brings its password with it, even an empty one, and otherwise both are read from the user
  // profile. The network check, the desktop app download and the update request later use the two
  // members filled here.
  if (configXml->getValueForKey("proxyUserName").empty()) {
    userProfile->getProxyDetails(proxyUserName, proxyPassword);
  } else {
    proxyUserName = configXml->getValueForKey("proxyUserName");
    proxyPassword = configXml->getValueForKey("proxyPassword");
  }
  return stateResult;
}

int WorkflowManager::checkNetworkCondition() {
  const int code = checkNetworkStatus(proxyUserName, proxyPassword);
  wmLog(kiva::DEBUG, "Network status: %d", code);
  if (isNoNetwork(code)) {
    // These three modes stop at a screen when offline and take the user's answer as the result.
    // The other modes go on with the offline result and with analytics switched off.
    if (applicationMode == ApplicationMode::EsdUpdate || applicationMode == ApplicationMode::WXMInstall ||
        applicationMode == ApplicationMode::KelpPackageDownload) {
      sendMessage(MessageTarget::View, "showNoNetworkScreen", "");
      waitUserAction();
      return stateResult;
    }
    // Stored as well as returned, because states that only send a message, such as showMainScreen,
    // return stateResult as they find it.
    stateResult = RESULT_OFFLINE_OR_NOT_SIGNED_IN;
    if (analyticsManager) analyticsManager->setAnalyticsStatus(false);
    return RESULT_OFFLINE_OR_NOT_SIGNED_IN;
  }
  // The proxy alert ends the state before updateProxy and before analytics is switched on, so
  // neither happens on the strength of credentials that led to this answer.
  if (code == 190 || code == 191) {
    sendMessage(MessageTarget::View, "showProxyAlert", "");
    waitUserAction();
    return stateResult;
  }
  // Every code not handled above counts as online, not just 0. With code 7, for example,
  // isNoNetwork is false and no proxy alert is due, so the run goes on as online.
  updateProxy();
  if (analyticsManager) analyticsManager->setAnalyticsStatus(true);
  stateResult = RESULT_ONLINE_OR_SIGNED_IN;
  return RESULT_ONLINE_OR_SIGNED_IN;
}

// ---- Locks ----

int WorkflowManager::acquireLocks() {
  // The two locks are taken in a fixed order and are either both held on return or both given up.
  // RESULT_CONTINUE means that this process now holds them; on RESULT_ANOTHER_INSTALLER_RUNNING,
  // lastErrorCode holds the code that showAnotherInstallerRunningAlert shows.
  if (!bootstrapperLock->acquireLock()) {
    if (bootstrapperLock->lastError().empty())
      wmLog(kiva::ERROR, "Failed to acquire Bootstrapper Lock");
    else
      wmLog(kiva::ERROR, "Failed to acquire Bootstrapper Lock: %s",
            bootstrapperLock->lastError().c_str());
    lastErrorCode = 81;
    return RESULT_ANOTHER_INSTALLER_RUNNING;
  }
  wmLog(kiva::INFO, "Bootstrapper Lock acquired");
  if (!qbtLock->acquireLock()) {
    wmLog(kiva::ERROR, "Failed to acquire QBT Lock");
    lastErrorCode = 81;
    // The first lock is given back when the second cannot be had; otherwise this process would
    // keep others out while refusing to run itself.
    bootstrapperLock->releaseLock();
    return RESULT_ANOTHER_INSTALLER_RUNNING;
  }
  wmLog(kiva::INFO, "QBT Lock acquired");

  // All four are probed before any decision.
  const bool desktopAppInstall = KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::ZQZ_INSTALL_LOCK_ID);
  const bool deployment = KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::DEPLOYMENT_LOCK_ID);
  const bool vxWorkflow = KIVAUtils::SystemLevelMutex::IsLocked(KIVAUtils::VX_WORKFLOW_LOCK_ID);
  const bool olderManager = KIVAUtils::NativeLock::IsLocked(
      KIVAUtils::ZOR_WORKFLOW_LOCK_ID, 255, KIVAUtils::LOCK_TYPE_TMP, nullptr, false);

  // The order of the tests decides which conflict is reported when several exist: with both the
  // deployment and the ZOR lock held, the deployment branch wins and the code is 81, not 82.
  bool busy = true;
  if (desktopAppInstall) {
    wmLog(kiva::ERROR, "ZQZ installation is going on");
    lastErrorCode = 81;
  } else if (deployment) {
    wmLog(kiva::ERROR, "KORB workflow is going on");
    lastErrorCode = 81;
  } else if (vxWorkflow) {
    wmLog(kiva::ERROR, "VX workflow is going on");
    lastErrorCode = 81;
  } else if (olderManager) {
    wmLog(kiva::ERROR, "ZOR workflow is going on");
    lastErrorCode = 82;
  } else {
    busy = false;
  }
  if (!busy) return RESULT_CONTINUE;
  // Another workflow is running, so both locks acquired above are dropped before the alert, which
  // may stay open until the user answers.
  bootstrapperLock->releaseLock();
  qbtLock->releaseLock();
  return RESULT_ANOTHER_INSTALLER_RUNNING;
}

int WorkflowManager::showAnotherInstallerRunningAlert() {
  // The code, 81 or 82, was left by acquireLocks, so this state makes sense only after that one
  // has refused.
  sendMessage(MessageTarget::View, "zqzInstallError", errorRecord(lastErrorCode, false));
  waitUserAction();
  return stateResult;
}

// ---- Sign-in ----

int WorkflowManager::checkUserLoggedIn() {
  stateResult = userProfile->checkIfUserIsLoggedIn() ? RESULT_USER_SIGNED_IN : RESULT_USER_NOT_SIGNED_IN;
  return stateResult;
}

int WorkflowManager::showSignInScreen() {
  // A silent run has nobody to answer a screen, so the state returns before any wait. The result
  // reads as signed in although no sign-in took place; later code must not take it as proof of a
  // user.
  if (configXml->getValueForKey("isSilent") == "true") {
    wmLog(kiva::INFO, "Cannot show SignIn Screen as the workflow is Silent, continuing the workflow");
    stateResult = RESULT_ONLINE_OR_SIGNED_IN;
    return stateResult;
  }
  const std::string loginUrl = userProfile->getLoginUrl(configXml->getAppLocale());
  if (loginUrl.empty()) {
    wmLog(kiva::WARN, "Empty PAVO Url received from VRT, continuing the workflow");
    stateResult = RESULT_OFFLINE_OR_NOT_SIGNED_IN;
    return stateResult;
  }
  // The result is preset before the message goes out, since the answer that arrives during the
  // wait may replace it. Setting it after sendMessage could overwrite that answer.
  stateResult = RESULT_ONLINE_OR_SIGNED_IN;
  std::string data;
  getMessageXMLForData(data, "loginURL", loginUrl);
  sendMessage(MessageTarget::View, "showORNScreen", data);
  waitUserAction();
  // A proxy error met during sign-in leads to a second wait, and the state then returns the
  // outcome of the proxy alert instead of that of the sign-in screen.
  if (stateResult == RESULT_SIGN_IN_PROXY_ERROR) {
    sendMessage(MessageTarget::View, "showProxyAlert", "");
    waitUserAction();
  }
  return stateResult;
}

int WorkflowManager::showBrowserSignInScreen() {
  if (configXml->getValueForKey("isSilent") == "true") {
    wmLog(kiva::INFO, "Cannot show SignIn Screen as the workflow is Silent, continuing the workflow");
    stateResult = RESULT_ONLINE_OR_SIGNED_IN;
    return stateResult;
  }
  const std::string locale = configXml->getAppLocale();
  // Both ways to fail end in one place with one result. The login URL is only tested for being
  // empty; the two addresses shown to the user come from getWebSSOUrls, which is not called when
  // that first test fails.
  std::string failure;
  std::string screenUrl, browserUrl;
  if (userProfile->getLoginUrl(locale).empty())
    failure = "Empty PAVO Url received from VRT, browser sign-in failed continuing the workflow";
  else if (!userProfile->getWebSSOUrls(locale, screenUrl, browserUrl))
    failure = "Failed to retreive WebSSO Urls, browser sign-in failed continuing the workflow";
  if (!failure.empty()) {
    wmLog(kiva::ERROR, "%s", failure.c_str());
    stateResult = RESULT_OFFLINE_OR_NOT_SIGNED_IN;
    return stateResult;
  }
  // As in showSignInScreen, the default has to be in place before the message is sent, so that an
  // answer can replace it.
  stateResult = RESULT_ONLINE_OR_SIGNED_IN;
  std::string data;
  getMessageXMLForData(data, std::map<std::string, std::string>{{"ornScreenURL", screenUrl},
                                                                 {"ornBrowserURL", browserUrl}});
  sendMessage(MessageTarget::View, "showBrowserORNScreen", data);
  waitUserAction();
  if (stateResult == RESULT_SIGN_IN_PROXY_ERROR) {
    sendMessage(MessageTarget::View, "showProxyAlert", "");
    waitUserAction();
  }
  return stateResult;
}

int WorkflowManager::showSignInErrorAlert() {
  sendMessage(MessageTarget::View, "showSignInFailAlert", "");
  waitUserAction();
  return stateResult;
}

// ---- Features and notice ----

int WorkflowManager::fetchFeaturesData() {
  KIVAUtils::HTTPRequest request;
  request.method = "GET";
  request.url = configXml->getFeatureServiceUrl();
  request.timeout = 20;
  request.headers["x-zarvo-app-id"] = "zqzk-vxcore2-desktop";
  request.headers["x-zarvo-fg-app-id"] = "vxDynamic";
  request.headers["Accept"] = "application/xml";
  request.headers["x-api-key"] = LUMORA_ENGINE_FEATURE_API_KEY;
  request.headers["User-Agent"] = zarvo::Lumora::HTTPUserAgent::getHTTPUserAgentForFQC();
  const std::string token = accessToken();
  // Without a token the request goes out with no Authorization header at all, not with an empty
  // one.
  if (!token.empty()) request.headers["Authorization"] = "Bearer " + token;
  KIVAUtils::HTTPConnector connector;
  connector.setProxyCredentials(configXml->getValueForKey("proxyUserName"),
                                configXml->getValueForKey("proxyPassword"));
  std::map<std::string, std::string> headers;
  std::string body;
  const int code = connector.sendHTTPRequest(request, headers, body);
  wmLog(kiva::TRACE, "sendHTTPRequest response: %d", code);
  // A failed request does not stop the run. Data from an earlier fetch is dropped so that no old
  // flags are used, the analytics parameters are not sent, and stateResult stays as it was.
  if (code != 0) {
    featuresData.clear();
    wmLog(kiva::WARN, "Unable to fetch features data from server. Error code: %d", code);
    return stateResult;
  }
  featuresData = body;
  ProductEntry* product = metaData ? metaData->getCurrentProduct() : nullptr;
  const std::string qrpCode = product ? product->getQrpCode() : "";
  // Each row holds the flag's name in the features data, followed by the two names under which its
  // value is reported to analytics.
  static const char* const kFlags[][3] = {
      {"qzd.vx.redfinch.download", "UseRedfinchDownload", "vxbs.use_redfinch_download"},
      {"qzd.vx.redfinch.extraction.v2", "UseRedfinchExtraction", "vxbs.use_redfinch_extraction"},
      {"qzd.vx.rollback.v2", "UseSkyrailRollback", "vxbs.use_skyrail_rollback"},
  };
  // The flags are evaluated for the current product's code only to be reported; the results are
  // not kept. What later states work with is the whole text in featuresData.
  for (const auto& flag : kFlags) {
    const bool on = VX::VXUtilGetIsFeatureFlagEnabledForQrpCode(featuresData, qrpCode, flag[0]);
    if (analyticsManager) analyticsManager->addEventParamAnalytics(flag[1], flag[2], on ? "true" : "false");
  }
  return stateResult;
}

int WorkflowManager::checkForPII() {
  if (applicationMode == ApplicationMode::WXMInstall && metaData) {
    // The product data is downloaded before the version is read, so that the view is sent the
    // value as it stands after the download. Without a current product the version sent is empty.
    metaData->downloadProductFQCXML();
    ProductEntry* product = metaData->getCurrentProduct();
    std::string data;
    getMessageXMLForData(data, "updatedTabulaVersion", product ? product->getTabulaVersion() : "");
    sendMessage(MessageTarget::View, "updateTabulaVersion", data);
  }
  // The stored preference alone decides between the two results. Both are returned directly and
  // stateResult is left untouched.
  if (!installshared::readPIINoticeShown(installshared::piiNoticePrefsPath())) return RESULT_SHOW_PII;
  if (analyticsManager) analyticsManager->createAndSendPIIEvent(EventCode::ConsentAlreadyAccepted, "");
  return RESULT_PII_ACCEPTED;
}

int WorkflowManager::showPIIScreen() {
  // When the screen is hidden by configuration, the run continues without a wait, and nothing is
  // recorded here as accepted.
  if (configXml->isHidePIIScreen()) return RESULT_CONTINUE;
  sendMessage(MessageTarget::View, "showPIIScreen", "");
  waitUserAction();
  return stateResult;
}

// ---- Screens of the preparation ----

int WorkflowManager::showMainScreen() {
  // Unlike the option and finish screens, this one does not wait: the message is sent and the run
  // moves on with the result it already had.
  sendMessage(MessageTarget::View, "showMainScreen", "");
  return stateResult;
}

int WorkflowManager::showInstallOptionScreen() {
  if (!configXml->isShowInstallOptions()) return RESULT_CONTINUE;
  sendMessage(MessageTarget::View, "showInstallOptionScreen", "");
  waitUserAction();
  return stateResult;
}

int WorkflowManager::storeDeviceTokenAndProxyCredentials() {
  userProfile->storeDeviceTokenOrCodeAndGetUserProfile("");
  // The flag is a string and only the exact text "true" counts; with any other value the
  // credentials serve this run but are not saved.
  if (rememberProxy == "true") {
    wmLog(kiva::DEBUG, "Saving proxy credentials");
    userProfile->setProxyDetails(proxyUserName, proxyPassword, true);
  }
  return stateResult;
}

int WorkflowManager::readBrakkPreferences() {
  // The preferences stand in for the option screen: showInstallOptionScreen tests the same flag
  // the other way round. Every exit of this function returns RESULT_CONTINUE, so missing or
  // unreadable preferences leave the configured location and language alone and never stop a run.
  if (configXml->isShowInstallOptions()) return RESULT_CONTINUE;
  std::string key = userProfile->getAuthId();
  if (key.empty()) key = userProfile->getUserId();
  // Only the part before the first "@" is kept: "1A2B@Org" becomes "1A2B". A key that starts with
  // "@" becomes empty and ends the function on the next test.
  const size_t at = key.find('@');
  if (at != std::string::npos) key.erase(at);
  if (key.empty()) return RESULT_CONTINUE;
  // The key becomes part of a file name.
  if (!isPlainFileNamePart(key)) {
    wmLog(kiva::WARN, "The user key is no plain file name; the ZQZ preferences are not read");
    return RESULT_CONTINUE;
  }
  std::string path;
  if (!getBrakkPreferencesFilePath(path)) return RESULT_CONTINUE;
  // The name is appended without a separator, so the path obtained above must already end in one.
  // With the key "1A2B" the file is com.zarvo.zqzk.apps.1A2B.prefs.
  path += "com.zarvo.zqzk.apps." + key + ".prefs";
  if (!FileUtils::PathExists(path)) {
    wmLog(kiva::WARN, "Failed to find ZQZ preferences files %s", path.c_str());
    return RESULT_CONTINUE;
  }
  XMLParser1 prefs;
  if (!prefs.initWithXMLPath(path)) {
    wmLog(kiva::WARN, "Failed to load ZQZ preferences file from location %s", path.c_str());
    return RESULT_CONTINUE;
  }
  std::map<std::string, std::string> values;
  int count = 0;
  KIVAUtils::ZDNodeList list = prefs.getNodeListForXQuery("//prefs/property", &count);
  for (int i = 0; i < count; ++i) {
    ZDNode node = prefs.getNodeAtIndexFromNodeList(list, i);
    const auto attrs = prefs.getAttrsMapOfNode(node);
    const auto found = attrs.find("key");
    // A property without a key attribute is skipped. If a key occurs twice, the later value
    // replaces the earlier one in the map.
    if (found == attrs.end()) continue;
    std::string value;
    prefs.getNodeValueAtIndexFromNodeList(list, i, value);
    values[found->second] = value;
  }
  XMLParser1 panel;
  // The value of this preference is itself an XML document and needs a parser of its own. If the
  // key was missing, the map yields an empty string, which goes through the same check.
  if (!panel.initWithXMLString(values["Apps_Panel_Pref"])) return RESULT_CONTINUE;
  std::string location, language;
  panel.stringValueForXQuery("//qzmPreferences/prodPref/installLocation", location);
  panel.stringValueForXQuery("//qzmPreferences/prodPref/installLanguage", language);
  // Location and language are taken over independently, and an empty value never replaces what the
  // configuration already holds.
  if (!location.empty()) configXml->setProductInstallLocation(location);
  if (!language.empty()) configXml->setProductInstallLanguage(language);
  wmLog(kiva::INFO, "Successfully parsed ZQZ preferences files %s", path.c_str());
  return RESULT_CONTINUE;
}

int WorkflowManager::checkConflictingProcess() {
  XMLParser1 doc;
  ZDNode root = nullptr;
  doc.initWithXMLString("<ConflictingProcesses></ConflictingProcesses>");
  doc.getRootNode(root);
  std::string collected;
  if (metaData) {
    for (size_t i = 0; i < metaData->getProductCount(); ++i) {
      ProductEntry* product = metaData->getProductAt(i);
      // Only selected products that list conflicting processes contribute. A list that does not
      // parse is passed over, and the other products still count.
      if (product->getIsSelected() != "true" || product->getConflictingProcesses().empty()) continue;
      XMLParser1 own;
      if (!own.initWithXMLString(product->getConflictingProcesses())) continue;
      int count = 0;
      KIVAUtils::ZDNodeList list = own.getNodeListForXQuery("//ConflictingProcesses/ConflictingProcess", &count);
      // This i hides the product index of the outer loop, so the product has to be read before
      // this point, as it is above.
      for (int i = 0; i < count; ++i) {
        std::string xml;
        if (own.getXMLStringOfNode(own.getNodeAtIndexFromNodeList(list, i), xml)) collected += xml;
      }
    }
  }
  std::string text = "<ConflictingProcesses>" + collected + "</ConflictingProcesses>";
  XMLParser1 check;
  // If the combined text parses, the parser's own form of it is sent, otherwise the text as it was
  // joined. The helper is asked in either case, even when no product named a process.
  if (check.initWithXMLString(text)) check.getXMLString(text);
  sendMessage(MessageTarget::OtherProcess, "checkConflictingProcess", text);
  waitHelperAction();
  // The list is filled while the helper is being waited for, and an empty one means that there is
  // nothing to show the user.
  if (!conflictingProcesses.empty()) {
    sendMessage(MessageTarget::View, "conflictingProcessRunning", conflictingProcesses);
    waitUserAction();
    // Cleared after the answer, so that a repeat of this state does not show processes from the
    // previous check.
    conflictingProcesses.clear();
  }
  return stateResult;
}

// ---- Desktop app ----

int WorkflowManager::installZQZ() {
  std::string data;
  getMessageXMLForData(
      data, std::map<std::string, std::string>{
                {"IsZORRequired", metaData && metaData->getIsZORRequired() ? "true" : "false"},
                {"IsQZDRequired", metaData && metaData->getIsQZDRequired() ? "true" : "false"}});
  sendMessage(MessageTarget::OtherProcess, "installZQZ", data);
  waitHelperAction();
  return stateResult;
}

int WorkflowManager::downloadAndInstallZQZ() {
  std::string data;
  // The helper does the download, so it needs the service address and the proxy credentials that
  // readProxyCredentials put into the members. installZQZ sends only the two requirement flags.
  getMessageXMLForData(
      data, std::map<std::string, std::string>{
                {"packageServiceURL", configXml->getResolvedPackageServiceUrl()},
                {"ProxyUserName", proxyUserName},
                {"ProxyPassword", proxyPassword},
                {"IsNonQZProduct", metaData && metaData->getIsNonQZ() ? "true" : "false"},
                {"IsZORRequired", metaData && metaData->getIsZORRequired() ? "true" : "false"},
                {"IsQZDRequired", metaData && metaData->getIsQZDRequired() ? "true" : "false"}});
  sendMessage(MessageTarget::OtherProcess, "downloadAndInstallZQZ", data);
  waitHelperAction();
  return stateResult;
}

int WorkflowManager::launchZQZInSilentMode() {
  wmLog(kiva::INFO, "Launching Zarvo Lumora");
  const std::string executable = desktopAppPath("Contents/MacOS/Lumora");
  // A missing app is no error: the launch is a convenience, and the state returns RESULT_CONTINUE
  // whether the app is absent, fails to start or starts.
  if (executable.empty() || !FileUtils::PathExists(executable)) {
    wmLog(kiva::INFO, "Path existence check for ZQZ failed. Skipping its launch.");
    return RESULT_CONTINUE;
  }
  unsigned long errorCode = 0, exitStatus = 0;
  if (!KIVAUtils::ProcessUtils::LaunchProcess(executable, {"--showwindow=false"}, errorCode, false,
                                              exitStatus, false))
    wmLog(kiva::INFO, "Failed to launch Zarvo Lumora. ErrorCode: %d ReturnCode: %d",
          static_cast<int>(errorCode), static_cast<int>(exitStatus));
  return RESULT_CONTINUE;
}

int WorkflowManager::uninstallZQZ() {
  const std::string bundle = desktopAppPath();
  // As long as the app's bundle exists, the components it relies on stay in place and the helper
  // is not asked at all.
  if (!bundle.empty() && FileUtils::PathExists(bundle)) {
    wmLog(kiva::INFO, "ZQZ is present at path %s, hence we cannot uninstall ZIM", bundle.c_str());
    return stateResult;
  }
  if (QZAppsLib::CanUninstallBrakk(nullptr)) {
    // The wait belongs to the request and is skipped together with it; waiting without having
    // asked would leave nothing to end it.
    sendMessage(MessageTarget::OtherProcess, "uninstallZQZ", "");
    waitHelperAction();
  } else {
    wmLog(kiva::INFO, "Cannot uninstall ZIM/QZD");
  }
  return stateResult;
}

// ---- Products ----

int WorkflowManager::installProduct() {
  // Failing to get this lock is logged and the install goes on without it. The two locks from
  // acquireLocks are separate from this one.
  if (!zqzInstallLock->acquireLock()) wmLog(kiva::ERROR, "Failed to Acquire zqz installation lock.");
  if (applicationMode != ApplicationMode::WXMInstall && !checkForMinimumRuntimeClient()) {
    wmLog(kiva::FATAL, "Minimum Runtime client check failed. VXIM can't be loaded");
    throw VXBSException(501, "");
  }
  ProductEntry* product = metaData ? metaData->getCurrentProduct() : nullptr;
  if (product && product->getInstallerType() == InstallerType::ThirdParty) {
    const ProductCommand install = product->getInstallCommand();
    std::string data;
    // The message holds single strings, so lists are joined with "#@#": the arguments "-a" and
    // "-b" travel as "-a#@#-b". The receiver has to split on the same mark.
    getMessageXMLForData(
        data, std::map<std::string, std::string>{
                  {"path", install.path},
                  {"arguments", StringUtils::CombineStrings(install.arguments, "#@#")},
                  {"successExitCodes", StringUtils::CombineStrings(install.successExitCodes, "#@#")},
                  {"installLocation", configXml->getProductInstallLocation()},
                  {"installLanguage", configXml->getProductInstallLanguage()},
                  {"platform", product->getPlatform()},
                  {"defaultInstallDir", product->getProperties().getProperty("DefaultInstallDir")}});
    sendMessage(MessageTarget::OtherProcess, "installThirdPartyProduct", data);
    progressManager->normalizeAndUpdateProgress(0, -1, "");
    waitHelperAction();
  } else if (product && product->getInstallerType() == InstallerType::VX) {
    std::string driver = product->getProperties().getProperty("driverXMLData");
    // The proxy details and the features data are added to a local copy; the driver text stored in
    // the product's properties stays without them.
    addProxyDetailsInDriverXml(driver);
    addFeaturesDataInDriverXml(driver);
    std::map<std::string, std::string> values{
        {"driverXMLData", driver},
        {"installLocation", configXml->getProductInstallLocation()},
        {"installLanguage", configXml->getProductInstallLanguage()}};
    // The key exists only in this mode. In other modes it is left out instead of being sent as
    // "false".
    if (applicationMode == ApplicationMode::WXMInstall) values["wxmMode"] = "true";
    std::string data;
    getMessageXMLForData(data, values);
    sendMessage(MessageTarget::OtherProcess, "installVXProduct", data);
    progressManager->normalizeAndUpdateProgress(0, -1, "");
    waitHelperAction();
    // The child may still be at work when the wait ends because of a cancel, a retry or a skipped
    // product, so it is told to cancel, with the same data that started the install.
    if (terminateRequested || stateResult == RESULT_RETRY || product->getIsSkipped()) {
      cancelInChild(data);
    }
  } else if (product && currentProductValid() &&
             metaData->getProductAt(currentProduct) == product) {
    // No request exists for the older installer technology and no answer
    // would move the suite on: the product is passed over as skipped.
    wmLog(kiva::WARN, "No install for installer type %d of %s; skipped",
          static_cast<int>(product->getInstallerType()), product->getQrpCode().c_str());
    // finishCurrentProduct is given no product, so this line is reached only when currentProduct
    // is a valid index and points to the very product looked at here.
    finishCurrentProduct(true);
  }
  if (!zqzInstallLock->releaseLock()) wmLog(kiva::ERROR, "Failed to release zqz installation lock.");
  return stateResult;
}

int WorkflowManager::installProducts() {
  if (!metaData) {
    stateResult = RESULT_NO_SUITE_PRODUCT_LEFT;
    return stateResult;
  }
  const size_t end = metaData->getProductCount();
  // Only chooses the next product; the install itself is installProduct's work. The search resumes
  // at currentProduct, which survives between calls: starting at 0 with the first product
  // unselected and the second selected, it stops at 1. The found index is not stepped over, so a
  // later call returns the same product unless the index has been advanced. The test for the end
  // comes first and relies on the index never exceeding the product count.
  while (currentProduct != end && metaData->getProductAt(currentProduct)->getIsSelected() != "true")
    ++currentProduct;
  if (currentProduct == end) {
    stateResult = RESULT_NO_SUITE_PRODUCT_LEFT;
    return stateResult;
  }
  metaData->setCurrentProductAt(currentProduct);
  stateResult = RESULT_NEXT_SUITE_PRODUCT;
  return stateResult;
}

int WorkflowManager::uninstallProduct() {
  if (!zqzInstallLock->acquireLock()) wmLog(kiva::ERROR, "Failed to Acquire zqz installation lock.");
  ProductEntry* product = metaData ? metaData->getCurrentProduct() : nullptr;
  // The flag is inverted on its way into the request: keepUserPreferences set to true is sent as
  // deleteUserPreferences "false".
  const std::string request =
      driverRequest(product ? product->getProperties().getProperty("driverXMLData") : "",
                    {{"deleteUserPreferences", keepUserPreferences ? "false" : "true"}});
  sendMessage(MessageTarget::OtherProcess, "uninstallVXProduct", request);
  waitHelperAction();
  // A run that is ending cancels the child with the request it was given; otherwise the progress
  // is set to its end value, 100.
  if (terminateRequested) {
    cancelInChild(request);
  } else {
    progressManager->normalizeAndUpdateProgress(100, -1, "");
  }
  if (!zqzInstallLock->releaseLock()) wmLog(kiva::ERROR, "Failed to release zqz installation lock.");
  return stateResult;
}

int WorkflowManager::launchProduct() {
  registerURIHandler();
  sendMessage(MessageTarget::View, "showLaunchingProductScreen", "");
  // Launch details from the configuration take precedence and are wrapped in a DriverInfo element.
  // Only without them is the current product's driver used, and with neither the driver text sent
  // is empty.
  const std::string detail = configXml->getValueForKey("launchProductDetail");
  std::string driver;
  if (!detail.empty()) {
    driver = "<DriverInfo>" + detail + "</DriverInfo>";
  } else if (ProductEntry* product = metaData ? metaData->getCurrentProduct() : nullptr) {
    driver = product->getProperties().getProperty("driverXMLData");
  }
  std::string data;
  getMessageXMLForData(data, "driverXMLData", driver);
  sendMessage(MessageTarget::OtherProcess, "launchVXProduct", data);
  waitHelperAction();
  // The pause comes after the helper's answer, which keeps the launching screen as the last thing
  // sent to the view for a further 5 seconds before the run goes on.
  lumora::platform::pauses::pause(lumora::platform::pauses::kAfterLaunch, std::chrono::seconds(5));
  return RESULT_CONTINUE;
}

// ---- Finish and option screens ----

int WorkflowManager::showInstallFinishScreen() {
  sendMessage(MessageTarget::View, "showInstallFinishScreen", "");
  waitUserAction();
  return stateResult;
}

int WorkflowManager::showSuiteInstallFinishScreen() {
  // The event is sent before the screen and its wait, so it does not depend on when or whether the
  // user closes the screen.
  if (analyticsManager) analyticsManager->createAndSendSuiteInstallCompleteEvent(EventCode::WorkflowEnd);
  sendMessage(MessageTarget::View, "showSuiteInstallFinishScreen", "");
  waitUserAction();
  return stateResult;
}

int WorkflowManager::showUninstallPreferenceScreen() {
  sendMessage(MessageTarget::View, "showUninstallPreferencesScreen", "");
  waitUserAction();
  return stateResult;
}

int WorkflowManager::showUninstallFinishScreen() {
  sendMessage(MessageTarget::View, "showUninstallFinishScreen", "");
  waitUserAction();
  return stateResult;
}

int WorkflowManager::showNoUpdateAvailableScreen() {
  sendMessage(MessageTarget::View, "showNoUpdateAvailableScreen", "");
  waitUserAction();
  return stateResult;
}

int WorkflowManager::showUpdateFinishScreen() {
  sendMessage(MessageTarget::View, "showUpdateFinishScreen", "");
  waitUserAction();
  return stateResult;
}

int WorkflowManager::showDownloadPackageOptionScreen() {
  sendMessage(MessageTarget::View, "showDownloadOptionScreen", "");
  waitUserAction();
  return stateResult;
}

int WorkflowManager::showDownloadFinishScreen() {
  PackageEntry* package = metaData ? metaData->getPackageData() : nullptr;
  std::string data;
  // Without package data the screen is still shown, with an empty name.
  getMessageXMLForData(data, "packageName", package ? package->getPackageName() : "");
  sendMessage(MessageTarget::View, "showDownloadFinishScreen", data);
  waitUserAction();
  return stateResult;
}

int WorkflowManager::showSuiteInstallOptionScreen() {
  if (!configXml->isShowInstallOptions()) return RESULT_CONTINUE;
  sendMessage(MessageTarget::View, "showSuiteOptionsScreen", "");
  waitUserAction();
  return stateResult;
}

int WorkflowManager::showUpdateAvailableScreen() {
  sendMessage(MessageTarget::View, "showUpdateAvailableScreen", updateInfo);
  // The update information reaches the view in both cases; this flag removes only the wait for an
  // answer.
  if (configXml->isSkipUpdateInfo()) return RESULT_CONTINUE;
  waitUserAction();
  return stateResult;
}

// ---- Update ----

int WorkflowManager::launchSelfAsHelper() {
  // Connects to the new process as launchAndElevateSelf does, but without its space check. The two
  // failures differ for the view: a failed launch is a resumable launchSelfError, a failed
  // connection a genericError that is not.
  if (messageGateway->launchSelf(false, "", "", false)) {
    if (messageGateway->connectOverIPC(true)) return stateResult;
    wmLog(kiva::ERROR, "Failed to connect over IPC.");
    sendMessage(MessageTarget::View, "genericError", errorRecord(1, false));
  } else {
    wmLog(kiva::ERROR, "Failed to launch self");
    sendMessage(MessageTarget::View, "launchSelfError", errorRecord(1, true));
  }
  waitUserAction();
  return stateResult;
}

int WorkflowManager::checkForUpdate() {
  if (!configXml->isSkipUpdateInfo()) sendMessage(MessageTarget::View, "showCheckingUpdateScreen", "");
  ProductEntry* product = metaData ? metaData->getCurrentProduct() : nullptr;
  // These pairs become the children of RequestInfo in the driver document. The token is added
  // further down only if there is one, so the request never carries an empty token element.
  std::vector<std::pair<std::string, std::string>> info{
      {"ProxyUserName", proxyUserName},
      {"ProxyPassword", proxyPassword},
      {"InstallLanguage", configXml->getProductInstallLanguage()}};
  const std::string token = accessToken();
  if (!token.empty()) info.push_back({"userAuthenticationToken", token});
  const std::string request =
      driverRequest(product ? product->getProperties().getProperty("driverXMLData") : "", info);
  sendMessage(MessageTarget::OtherProcess, "getAvailableUpdate", request);
  waitHelperAction();
  // The child may still be searching when the run is ended, so it gets a cancel with the same
  // request.
  if (terminateRequested) {
    cancelInChild(request);
  }
  return stateResult;
}

int WorkflowManager::installProductUpdate() {
  if (!zqzInstallLock->acquireLock()) wmLog(kiva::ERROR, "Failed to Acquire zqz installation lock.");
  // The update text is used in two forms: this copy gains proxy details and features data for the
  // request, while the product's driverXMLData property receives the plain updateInfo.
  // launchProduct reads that property later and so works with the updated driver.
  std::string driver = updateInfo;
  addProxyDetailsInDriverXml(driver);
  addFeaturesDataInDriverXml(driver);
  if (ProductEntry* product = metaData ? metaData->getCurrentProduct() : nullptr)
    product->getProperties().setProperty("driverXMLData", updateInfo);
  std::string data;
  getMessageXMLForData(data, "driverXMLData", driver);
  sendMessage(MessageTarget::OtherProcess, "installVXUpdate", data);
  waitHelperAction();
  // A retry also cancels the child, so that the next attempt does not meet one still busy. Only
  // without a cancel or a retry is the progress set to 100.
  if (terminateRequested || stateResult == RESULT_RETRY) {
    cancelInChild(data);
  } else {
    progressManager->normalizeAndUpdateProgress(100, -1, "");
  }
  if (!zqzInstallLock->releaseLock()) wmLog(kiva::ERROR, "Failed to release zqz installation lock.");
  return stateResult;
}

// ---- Package download ----

int WorkflowManager::checkPackageURLValidity() {
  PackageEntry* package = metaData ? metaData->getPackageData() : nullptr;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const int64_t expiry = StringUtils::NativeStringToLong(package ? package->getExpiryTimestamp() : "");
  // The timestamp is divided by 1000 to compare it with the clock's seconds, which drops the
  // fraction: "5999" becomes 5 and is still valid at second 5, but expired at second 6.
  if (expiry / 1000 >= now) return RESULT_CONTINUE;
  sendMessage(MessageTarget::View, "showPackageExpiredScreen", "");
  waitUserAction();
  return stateResult;
}

int WorkflowManager::checkDiskSpaceForPackage() {
  PackageEntry* package = metaData ? metaData->getPackageData() : nullptr;
  const std::string location = configXml->getPackageDownloadLocation();
  // Starts at 0, so if the volume query writes nothing, every package of known size counts as too
  // large and the user is told.
  uint64_t freeBytes = 0;
  {
    FileSystemVolume volume{FileSystemPath(location)};
    volume.FreeSpaceInBytes(freeBytes);
  }
  const int64_t sizeValue = StringUtils::NativeStringToLong(package ? package->getDownloadFileSize() : "");
  // A negative number cast straight to an unsigned type would become enormous, so anything not
  // above 0 counts as size 0, which then requires no space.
  const uint64_t size = sizeValue > 0 ? static_cast<uint64_t>(sizeValue) : 0;
  // A fifth is added as headroom: 1000 bytes require 1200. The division rounds down, so 4 bytes
  // require just 4.
  const uint64_t required = size + size / 5;
  if (freeBytes < required) {
    wmLog(kiva::ERROR, "Available disk space %llu is less than required disk space %llu in directory %s",
          static_cast<unsigned long long>(freeBytes), static_cast<unsigned long long>(required),
          location.c_str());
    sendMessage(MessageTarget::View, "downloadPackageError", errorRecord(120, false));
    waitUserAction();
  }
  return stateResult;
}

int WorkflowManager::downloadPackage() {
  pthread_t handle = 0;
  // The thread works on this object through the pointer passed here, so the object must not go
  // away before the join at the end of the function. A zero handle counts as failure even if the
  // call reports success; there is then no thread to wait for, and only the error is shown.
  if (!downloadThread->createNativeThread(&WorkflowManager::downloadPackageProc, this, &handle) ||
      handle == 0) {
    sendMessage(MessageTarget::View, "downloadPackageError", errorRecord(113, false));
    waitUserAction();
    return stateResult;
  }
  waitHelperAction();
  // A cancel's wake-up and the thread's own may meet in the one event, so the
  // end of the thread is awaited by joining it.
  downloadThread->waitForFinish();
  // The thread has ended by now, so nothing it does can change stateResult after it is read here.
  return stateResult;
}
