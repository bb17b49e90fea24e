// The workflow's errors and alerts: the error table, the alert a run may
// show (silent runs print, stub runs end quietly, log collection keeps
// quiet), the network-error path, the compatibility outcome and the other
// special alerts.

#include <json/json.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "installrecord/DesktopAppRecord.h"
#include "sdk/pkr/PKRLibraryInterface.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/ProductInstallManager.h"
#include "webinstaller/core/QZDManager.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WXMUtils.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "WorkflowManager";
// One second. handleNetworkError waits this long before it reloads the sign-in page, so that a
// brief outage has time to pass.
constexpr useconds_t kSignInReloadDelayMicroseconds = 1000000;

using Lock = std::lock_guard<std::recursive_mutex>;
using Fixes = std::vector<std::string>;

// The letter put before a code in the shown error code: kind 3 with "702" reads "K702". Kind 0 and
// unlisted kinds add no letter, so the bare code is used.
const char* kindPrefix(int32_t kind) {
  switch (kind) {
    case 1:
      return "P";
    case 2:
      return "C";
    case 3:
      return "K";
    default:
      return "";
  }
}

// The table's message, title and fixes of one code; false for a code
// without a row (the generic message).
struct Row {
  const char* message;
  const char* title;
  Fixes fixes;
};

// The codes that share a row, then its message, title and fixes.
struct CodeRow {
  // Each code stands in one entry only. The search stops at its first match, so a code added to a
  // second entry would never reach that one.
  std::vector<int32_t> codes;
  Row row;
};

// Searches the table entry by entry and copies the match into `row`. On false `row` is left as it
// was, so the caller must have its defaults ready. Codes 21 and 206 have no entry, because
// handleWorkflowError builds their text from the run's settings and the network state.
bool tableRow(int32_t code, Row& row) {
  // Built once, at the first call, and only read afterwards. An empty title is passed on to the
  // alert as it is; no default is put in here.
  static const std::vector<CodeRow> table = {
      {{1}, {"qzi.error.init.generic", "qzi.error.info.generic.title", {}}},
      {{4, 72, 73, 203, 214}, {"qzi.error.download.failedKTW", "", {}}},
      {{22}, {"qzi.error.init.caseSensitiveVolume", "", {}}},
      {{23}, {"qzi.error.install.lowDiskSpace", "qzi.error.lowDiskSpace.title", {"freeDiskSpace"}}},
      {{24}, {"qzi.error.install.adminPrivilege", "", {}}},
      {{25},
       {"qzi.error.install.invalidArchitecture.mac", "qzi.error.product.noProgress.title", {}}},
      {{41, 47}, {"qzi.error.install.fileAccess", "", {}}},
      {{42, 45, 46, 48, 49},
       {"qzi.error.install.fileExtraction",
        "qzi.error.info.generic.title",
        {"disableAntivirus", "quitAndRestart"}}},
      {{43}, {"qzi.error.install.fileCopy", "", {}}},
      {{44}, {"qzi.error.install.fileCreate", "", {}}},
      {{50, 61, 62, 63, 64}, {"qzi.error.install.fileBackup", "qzi.error.info.generic.title", {}}},
      {{71}, {"qzi.error.init.networkPath", "", {}}},
      {{81},
       {"qzi.error.init.anotherInstallerRunning",
        "qzi.error.anotherInstallerRunning.title",
        {"mac.openActivityMonitor", "restartMachine"}}},
      {{82, 83}, {"qzi.error.install.zorRunning", "", {}}},
      {{84, 85}, {"qzi.error.install.notifierRunning", "", {}}},
      {{86}, {"qzi.error.install.qzdRunning", "", {}}},
      {{87},
       {"qzi.error.init.anotherMSIRunning",
        "qzi.error.init.anotherMSIRunning.title",
        {"mac.openActivityMonitor", "restartMachine"}}},
      {{88}, {"qzi.error.install.browserPluginLoaded", "", {}}},
      {{201}, {"qzi.error.install.downloadStatus", "qzi.error.info.generic.title", {}}},
      {{202}, {"qzi.error.download.extraction", "", {}}},
      {{204}, {"qzi.error.download.fileAccess", "", {}}},
      {{205}, {"qzi.error.download.validation", "", {}}},
      {{207}, {"qzi.error.download.serverUnresponsive", "", {}}},
      {{208}, {"qzi.error.download.lowDiskSpace", "qzi.error.lowDiskSpace.title", {"freeDiskSpace"}}},
      {{209}, {"qzi.error.download.permision", "", {}}},
      {{210, 211, 213}, {"qzi.error.download.generic", "", {}}},
      {{212}, {"qzi.error.download.proxy", "", {}}},
  };
  for (const CodeRow& entry : table)
    for (int32_t c : entry.codes)
      if (c == code) {
        row = entry.row;
        return true;
      }
  return false;
}

// 23 is the install's code and 208 the download's. Both carry figures in the alert's parameter,
// but diskSpaceFigures measures a different folder for each.
bool isDiskSpaceCode(int32_t code) { return code == 23 || code == 208; }

// A size in whole units, so that it reads the same in every language; a
// need is rounded up and free space down, never to the person's harm.
std::string sizeText(uint64_t bytes, bool roundUp) {
  constexpr uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  // A unit is used only from ten of it upwards, so that rounding to whole units stays small
  // against the figure. 5,000,000,000 bytes is below 10 GB and is therefore counted in MB: 4768 MB
  // as free space, 4769 MB as a need.
  const uint64_t unit = bytes >= 10 * kGB ? kGB : bytes >= 10 * kMB ? kMB : kKB;
  // Adding unit - 1 before the division rounds up: a need of 1 byte gives 1 KB, while 1 free byte
  // gives 0 KB. An exact multiple is the same both ways.
  const uint64_t count = roundUp ? (bytes + unit - 1) / unit : bytes / unit;
  return std::to_string(count) + (unit == kGB ? " GB" : unit == kMB ? " MB" : " KB");
}

// The free bytes for an unprivileged writer on the volume of `path`, read at
// its nearest folder that exists; false when none can be read.
bool freeBytesAt(std::string path, uint64_t& bytes) {
  // The target folder may not have been created yet, so the path is cut back one part at a time:
  // "/a/b" is tried, then "/a", then "/". `path` is taken by value because the loop shortens it.
  while (!path.empty()) {
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) == 0) {
      // f_bavail counts blocks of f_frsize bytes, not of f_bsize. The cast keeps the product in 64
      // bits even where the block count is a narrower type.
      bytes = static_cast<uint64_t>(stats.f_bavail) * stats.f_frsize;
      return true;
    }
    const size_t slash = path.find_last_of('/');
    // A relative path with no slash left has no parent to try, so the search ends without a
    // figure.
    if (slash == std::string::npos) return false;
    // The root needs its own case: "/a" is cut to "/", not to an empty string, and "/" itself is
    // cut to empty, which ends the loop.
    path = slash == 0 ? (path.size() > 1 ? "/" : "") : path.substr(0, slash);
  }
  return false;
}

}  // namespace

// Returns the alert's parameter as JSON text, such as {"free":"4768 MB","needed":"12 GB"}.
// "needed" is left out while the total asset size is 0, and the whole text is empty when the free
// space can't be read.
std::string WorkflowManager::diskSpaceFigures(int32_t code) {
  ApplicationContext* context = ApplicationContext::getInstance();
  // Downloads go to the run's temporary folder, the install where the
  // desktop app lives.
  std::string where = code == 208 ? context->getTempLocation() : std::string();
  // Also the fallback for code 208 when the run has no temporary folder set.
  if (where.empty()) where = lumora::installrecord::desktopAppFolder();
  uint64_t free = 0;
  if (!freeBytesAt(where, free)) return "";
  Json::Value figures(Json::objectValue);
  figures["free"] = sizeText(free, false);
  // The desktop app's packages are the least the run needs; the library
  // does not say how much more the install takes.
  if (zqzApplication.totalAssetSize > 0) figures["needed"] = sizeText(zqzApplication.totalAssetSize, true);
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer put the object on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, figures);
}

int32_t WorkflowManager::getPKRErrorCodeForPDMErrorCode(int32_t errorType) {
  return pkrStatusForDownloadError(errorType);
}

// Records the code, then picks the alert in layers: generic defaults, the table's row, and last
// the codes that need more than a row. The later steps overwrite the earlier ones, so their order
// matters. Everything ends in showErrorAlert, except code 0 and the proxy prompt.
void WorkflowManager::handleWorkflowError(int32_t code, bool recoverable) {
  {
    Lock lock(recordLock);
    workflowData.errorCode = code;
    workflowData.recoverable = recoverable ? 1 : 0;
  }
  // Code 0 clears the recorded error and shows nothing.
  if (code == 0) return;
  ApplicationContext* context = ApplicationContext::getInstance();
  InterfaceLayer* layer = interfaceLayer();

  // These defaults stand for a code without a row: the generic message, no title, no fixes, and
  // kind 1, so that code 99 would be shown as "P99".
  std::string message = "qzi.error.generic";
  std::string title;
  Fixes fixes;
  std::string codeText = std::to_string(code);
  std::string param;
  int32_t kind = 1;
  Row row;
  if (tableRow(code, row)) {
    message = row.message;
    title = row.title;
    fixes = row.fixes;
  }

  // Codes 1 and 81 can both come from a temporary folder that can't be used. The alert then drops
  // the row's text for disk repair advice and shows "K702", while `code` keeps its value for
  // pendingAlertCode_ below.
  if ((code == 1 || code == 81) && !WXMUtils::isTmpAccessible()) {
    message = "qzi.error.install.fileExtraction";
    title = "qzi.error.info.generic.title";
    fixes = {"runDiskUtility", "restartMachine"};
    codeText = "702";
    kind = 3;
    std::string privateTmp;
    std::string tmp;
    WXMUtils::getPrivateTmpDirectoryPermission(privateTmp);
    WXMUtils::getTmpDirectoryPermission(tmp);
    // Keeps the permissions of both folders in the error code text, as "privateTmp:...||tmp:...",
    // since the alert itself does not show them.
    setErrorCode("privateTmp:" + privateTmp + "||" + "tmp:" + tmp);
  }
  if (code == 21) {
    // The desktop-app-only wording needs both install mode 1 and the configuration's flag. It is
    // also the only one that takes the version as its parameter.
    const bool esd = context->installMode == 1 && context->configXml.isDesktopAppOnlyInstall();
    message = esd ? "qzi.error.init.compatibility.esd" : "qzi.error.init.compatibility.generic";
    if (esd) param = zqzApplication.zqzVersion;
    if (context->silentMode) codeText.clear();
  }
  if (code == 212 && recoverable) {
    wxmLog(kiva::INFO, kComponent, "", "Prompting for proxy credentials");
    // The library is told to wait before the prompt opens, so that it does not carry on while the
    // credentials are being asked for.
    setPackageLibraryRequest(PKR_REQUEST_WAIT);
    const bool prompted = layer && layer->showProxyAlert();
    syncWorkflowData();
    // Outside stub mode the method ends here, with no error alert. In stub mode an accepted prompt
    // retries the current state, and a failed one falls through to the alert below, which ends the
    // run.
    if (!context->stubMode) return;
    if (prompted) {
      retryCurrentState();
      return;
    }
  }
  if (isDiskSpaceCode(code)) param = diskSpaceFigures(code);
  if (code == 206) {
    message.clear();
    fixes.clear();
    // Code 206 has no fixed text: the network state at this moment decides message and fixes. The
    // callee appends to `fixes`, hence the clearing first. The title key is the message key with
    // ".title" added.
    getNetworkErrorMessage(message, fixes);
    title = message + ".title";
  }
  showErrorAlert(message, recoverable ? BUTTONS_RETRY : BUTTONS_QUIT_ONLY, codeText, param, title,
                 "", false, fixes, kind, "");
  // Remembered until cleared, so that quitting from the alert keeps its code.
  if (!context->stubMode && !context->silentMode && !lwtRunning) {
    Lock lock(recordLock);
    // Must come after showErrorAlert, which sets the record's errorCode to 0 when it shows an
    // alert. The original code is kept here, so 81 stays 81 even when the alert showed 702.
    pendingAlertCode_ = code;
  }
}

// The one gate for error alerts. Stub mode is tested first, then silent mode, then log collection;
// only a run with none of these reaches the interface layer. The first two end the run, while log
// collection leaves the record and the state as they are.
void WorkflowManager::showErrorAlert(const std::string& errorType, int32_t buttons,
                                     const std::string& errorCode, const std::string& errorParam,
                                     const std::string& errorTitle, const std::string& moreInfoLink,
                                     bool appendParamsAtEnd, const Fixes& errorFixes,
                                     int32_t errorKind,
                                     const std::string& additionalErrorDescription) {
  ApplicationContext* context = ApplicationContext::getInstance();
  const std::string shown = kindPrefix(errorKind) + errorCode;
  if (context->stubMode) {
    wxmLog(kiva::INFO, kComponent, "",
           "Inside showErrorAlert. Skipping errorAlert for %s as installer is running in stub mode",
           errorCode.c_str());
    {
      Lock lock(recordLock);
      workflowData.state = TERMINATE_QBT;
      workflowData.recoverable = 0;
      // The number is read back from the alert's text, so a replaced code wins: after the
      // temporary folder check the record holds 702, not the 1 or 81 written by
      // handleWorkflowError.
      workflowData.errorCode = KIVAUtils::StringUtils::NativeStringToInt(errorCode);
      // setShownErrorCodeLocked is called with recordLock held, here and at its other calls. An
      // empty code skips it and so leaves the previously shown code in place.
      if (!errorCode.empty()) setShownErrorCodeLocked(shown);
    }
    syncWorkflowData();
    return;
  }
  if (context->silentMode) {
    wxmLog(kiva::INFO, kComponent, "",
           "Inside showErrorAlert. Skipping errorAlert for %s as installer is running in silent mode",
           errorCode.c_str());
    // Prints the code without its kind letter: "23", not "P23".
    std::printf("Installation failed with error code: %s\n", errorCode.c_str());
    // The line must reach a waiting caller even when the run ends abruptly.
    std::fflush(stdout);
    setCurrentState(TERMINATE_QBT);
    return;
  }
  if (lwtRunning) {
    wxmLog(kiva::INFO, kComponent, "",
           "Inside showErrorAlert. Skipping errorAlert for %s as installer is collecting logs",
           errorCode.c_str());
    return;
  }
  wxmLog(kiva::INFO, kComponent, "", "Inside showErrorAlert. Showing errorAlert for %s",
         errorCode.c_str());
  logUIAction(UI_ACTION_WAIT);
  {
    Lock lock(recordLock);
    // The record is set to waiting before the layer is called. Done afterwards, it could overwrite
    // an answer that arrived while the alert was up. The lock is released first, so that other
    // threads are not held up for the length of the call.
    workflowData.uiAction = UI_ACTION_WAIT;
    workflowData.errorCode = 0;
    // Follows the buttons, not the caller's own flag: any non-zero button value marks the error as
    // recoverable.
    workflowData.recoverable = buttons != 0 ? 1 : 0;
    if (!errorCode.empty()) setShownErrorCodeLocked(shown);
  }
  if (InterfaceLayer* layer = interfaceLayer())
    layer->showErrorAlert(errorType, buttons, errorCode, errorParam, errorTitle, moreInfoLink,
                          appendParamsAtEnd, errorFixes, additionalErrorDescription);
  syncWorkflowData();
}

// On a sign-in screen the first two failures reload the page silently, and the third shows the
// alert and starts the count again. On other screens the alert comes at once and the count is not
// touched.
void WorkflowManager::handleNetworkError(const std::string& description) {
  int32_t screen = NO_SCREEN;
  {
    Lock lock(recordLock);
    screen = workflowData.screen;
  }
  const bool signInScreen = screen == SPINNER_BETWEEN_WELCOME_PAVO || screen == PAVO_SCREEN ||
                            screen == SPINNER_BEFORE_PAVO_TYPE3 ||
                            screen == SPINNER_BEFORE_WEBSSO_POLLING_SCREEN ||
                            screen == SPINNER_AFTER_WEBSSO_POLLING_SCREEN;
  InterfaceLayer* layer = interfaceLayer();
  auto alert = [&] {
    // Description and error code are set before the alert, so that they are in the record when it
    // is shown. With no interface layer the code is "CDN_SERVER_ERROR".
    setErrorDescription(description);
    setErrorCode(layer && layer->getNetworkState(true) == 1 ? "CDN_SERVER_SUCCESS"
                                                            : "CDN_SERVER_ERROR");
    handleWorkflowError(206, true);
  };
  if (!signInScreen) {
    alert();
    return;
  }
  // Takes the count before this failure: 0 and 1 lead to a reload, 2 to the alert. The failure is
  // counted even if a pending action then stops the reload.
  const int32_t failures = networkRetryCount++;
  if (failures == 0 || failures == 1) {
    // Only the workflow thread consumes actions; elsewhere a pending one
    // stays for it and holds the reload.
    const bool goOn = onWorkflowThread() ? processUIAction() : getCurrentUIAction() == UI_ACTION_NONE;
    if (!goOn) {
      syncWorkflowData();
      return;
    }
    usleep(kSignInReloadDelayMicroseconds);
    if (layer) layer->loadSignInPage();
    return;
  }
  networkRetryCount = 0;
  alert();
}

void WorkflowManager::setErrorDescription(const std::string& description) {
  Lock lock(recordLock);
  workflowData.errorDescription = description;
}

// State 1 is read as a working network with a server that can't be reached, which gives firewall
// and antivirus advice. Any other state, or no interface layer, is reported as no network. Fixes
// are appended, so the caller passes an empty list.
void WorkflowManager::getNetworkErrorMessage(std::string& message, Fixes& fixes) {
  InterfaceLayer* layer = interfaceLayer();
  if (layer && layer->getNetworkState(false) == 1) {
    message = "qzi.error.generic.serverUnreachable";
    fixes.push_back("checkFirewall");
    fixes.push_back("disableAntivirus");
    return;
  }
  message = "qzi.error.generic.networkUnavailable";
  fixes.push_back("checkNetwork");
}

// Shows the list of unmet requirements with a button set of its own. In silent and stub runs it
// only logs: record and state stay unchanged, whereas showErrorAlert ends such runs.
void WorkflowManager::showCompatibilityErrorAlert(const std::string& errorCode,
                                                  const Fixes& details) {
  wxmLog(kiva::WARN, kComponent, "", "Inside showCompatibilityErrorAlert. Showing errorCode %s",
         errorCode.c_str());
  if (isSilentOrStubMode()) return;
  logUIAction(UI_ACTION_WAIT);
  {
    Lock lock(recordLock);
    workflowData.uiAction = UI_ACTION_WAIT;
    if (!errorCode.empty()) setShownErrorCodeLocked("P" + errorCode);
    workflowData.errorCode = 0;
  }
  const std::string message = "qzi.error.product.updateRequired";
  if (InterfaceLayer* layer = interfaceLayer())
    layer->showIncompatibilityAlert(message, message + ".title", errorCode,
                                    BUTTONS_SYSTEM_REQUIREMENTS, details);
  syncWorkflowData();
}

void WorkflowManager::showInformationAlert(const std::string& message, const std::string& title,
                                           int32_t buttons) {
  if (isSilentOrStubMode()) return;
  logUIAction(UI_ACTION_WAIT);
  {
    Lock lock(recordLock);
    workflowData.uiAction = UI_ACTION_WAIT;
    workflowData.errorCode = 0;
    // Set to 1 whatever the buttons are, unlike in showErrorAlert. The shown error code is not
    // touched, as this alert has none.
    workflowData.recoverable = 1;
  }
  if (InterfaceLayer* layer = interfaceLayer())
    layer->showInformationDialog(message, title, buttons);
  syncWorkflowData();
}

void WorkflowManager::showConfirmationAlert(const std::string& message, const std::string& title,
                                            const std::string& errorCode, int32_t errorKind,
                                            const std::string& errorParam, int32_t buttons) {
  if (isSilentOrStubMode()) return;
  logUIAction(UI_ACTION_WAIT);
  {
    Lock lock(recordLock);
    workflowData.uiAction = UI_ACTION_WAIT;
    workflowData.errorCode = 0;
    workflowData.recoverable = 1;
    if (!errorCode.empty()) setShownErrorCodeLocked(kindPrefix(errorKind) + errorCode);
  }
  if (InterfaceLayer* layer = interfaceLayer())
    layer->showConfirmationDialog(message, title, errorParam, buttons);
  syncWorkflowData();
}

// True means that the conditions for the alert were met, not that it was seen:
// showConfirmationAlert returns early in silent and stub runs. The code is shown as "K703".
bool WorkflowManager::showTranslatedVersionAlert() {
  InterfaceLayer* layer = interfaceLayer();
  if (!layer || !layer->isTranslationModeEnabled() || !layer->isProductDataFetchedSignedIn())
    return false;
  showConfirmationAlert("qzi.error.install.translated.version.macarm64",
                        "qzi.error.install.translated.version.title", "703", 3, "",
                        BUTTONS_CONTINUE);
  return true;
}

// False only when product data fetched after sign-in holds no versions. Without an interface
// layer, or before that data is there, nothing can be judged yet and the answer is true.
bool WorkflowManager::checkProductVersionsAvailable() {
  InterfaceLayer* layer = interfaceLayer();
  if (!layer || layer->hasProductVersions() || !layer->isProductDataFetchedSignedIn()) return true;
  ApplicationContext* context = ApplicationContext::getInstance();
  if (context->productInstallManager) context->productInstallManager->showProductInstallError(405, "");
  return false;
}

// Turns the layer's verdict into an event, an error code text and an alert. Returns 1 to go on and
// 0 for the four verdicts that raise an alert. Without a layer the verdict is 0, which counts as
// compatible.
int32_t WorkflowManager::handleCompatibilityResult() {
  InterfaceLayer* layer = interfaceLayer();
  // -1 stands for no severity given. If it is still -1 after the call, the failing messages are
  // not used and the alert is built from the minimum system version or the generic text.
  int32_t severity = -1;
  Fixes failingMessages;
  std::string minimumOSVersion;
  InterfaceLayer::EventParams evqParams;
  InterfaceLayer::EventParams ingestParams;
  const int32_t verdict =
      layer ? layer->getLatestApplicableVersion(severity, failingMessages, minimumOSVersion,
                                                evqParams, ingestParams)
            : 0;
  // Sends one outcome to both event channels. The parameters are captured by reference and filled
  // by getLatestApplicableVersion, so this may only be called after it.
  auto send = [&](const char* name, const char* type) {
    if (!layer) return;
    layer->sendServiceEvent(name, evqParams);
    layer->sendIngestEvent(name, "Boot Strap", "detect", "system", type, ingestParams);
  };
  switch (verdict) {
    case 1: {
      send("qbt-compatibility-check-fail", "not-compatible");
      if (severity == -1 && minimumOSVersion.empty()) {
        setErrorCode("not-compatible-generic");
        const std::string message = "qzi.error.init.compatibility.product.generic";
        showErrorAlert(message, BUTTONS_SYSTEM_REQUIREMENTS, "21", "", message + ".title", "", false,
                       {"product.generic"}, 1, "");
      } else if (severity == -1) {
        std::string detail = layer ? layer->getLocalizedString("qzi.error.product.update.details")
                                   : std::string();
        // The localized sentence carries placeholders that are filled in place: with a minimum of
        // "13.0", "{minOS}" becomes 13.0. The result is the single detail line of the alert.
        KIVAUtils::StringUtils::Replace(detail, "{minOS}", minimumOSVersion);
        KIVAUtils::StringUtils::Replace(detail, "{appName}",
                                        ApplicationContext::getInstance()->configXml.getProductName());
        setErrorCode("not-compatible-minOs");
        showCompatibilityErrorAlert("21", {detail});
      } else {
        setErrorCode("not-compatible");
        showCompatibilityErrorAlert("21", failingMessages);
      }
      return 0;
    }
    case 2: {
      send("qbt-compatibility-check-old-version", "older-version-compatible");
      setErrorCode("older-version-compatible");
      const std::string message = "qzi.error.init.compatibility.product.olderVersionAvailable";
      // The empty code and kind 0 mean that this alert carries no error number, and the shown code
      // from before is kept.
      showErrorAlert(message, BUTTONS_CONTINUE, "", "", message + ".title", "", false, {}, 0, "");
      return 0;
    }
    case 3: {
      send("qbt-compatibility-check-permissive", "partially-compatible");
      setErrorCode("permissive-compatible");
      const std::string message = "qzi.error.init.compatibility.product.permissive";
      showInformationAlert(message, message + ".title", BUTTONS_CONTINUE_INSTALL);
      return 0;
    }
    case 4:
      send("qbt-compatibility-check-old-version-permissive", "older-version-partially-compatible");
      setErrorCode("older-version-permissive-compatible");
      // The title is borrowed from verdict 2, so it can't be formed from the message key as in the
      // other cases.
      showInformationAlert("qzi.error.init.compatibility.product.olderVersionPermissive",
                           "qzi.error.init.compatibility.product.olderVersionAvailable.title",
                           BUTTONS_CONTINUE_INSTALL);
      return 0;
    default:
      send("qbt-compatibility-check-pass", "current-version-compatible");
      return 1;
  }
}

void WorkflowManager::handleZDSConnectionError(const std::string& description) {
  wxmLog(kiva::ERROR, kComponent, "", "Inside handleZDSConnectionError.");
  ApplicationContext* context = ApplicationContext::getInstance();
  // Outside the in-app installer this is not treated as a failure: the workflow moves on to the
  // step after the product install, with no alert and no event.
  if (!context->configXml.isInAppInstaller()) {
    setCurrentState(POST_PRODUCT_INSTALL);
    return;
  }
  if (context->productInstallManager) context->productInstallManager->updateCancelButtonState(true);
  // Set before the alert, because showErrorAlert moves silent and stub runs to TERMINATE_QBT. Set
  // afterwards, it would overwrite that end state.
  setCurrentState(PRODUCT_INSTALL_ERROR);
  if (context->qzdManager) context->qzdManager->launchAppFromWorkflow();
  const std::string message = "qzi.error.product.noProgress";
  showErrorAlert(message, BUTTONS_QUIT_ONLY, "", "", message + ".title", "", false,
                 {"product.openQZD", "product.quitLaunch"}, 0, "");
  int32_t progress = 0;
  {
    Lock lock(recordLock);
    // Copied under the lock and sent below as "event.count", so the event tells how far the
    // install had got.
    progress = progressData.progress;
  }
  if (InterfaceLayer* layer = interfaceLayer())
    layer->sendIngestErrorEvent("", "", "error", 711, "wxm", description, 0,
                                {{"event.count", std::to_string(progress)}});
}

// `silent` only selects the message and the kind letter: "K" when true, "C" when false. Whether
// the run itself is silent is read from the context, by showErrorAlert and by the check after it.
void WorkflowManager::handleAsyncProductFailure(int32_t code, bool silent,
                                                const std::string& description) {
  const std::string message = silent ? "qzi.error.product.noProgress" : "qzi.error.product.generic";
  wxmLog(kiva::ERROR, kComponent, "",
         "The product after the desktop app did not install (%s, code %d, alert %s); the desktop app stays installed",
         description.c_str(), static_cast<int>(code), message.c_str());
  ApplicationContext* context = ApplicationContext::getInstance();
  {
    Lock lock(recordLock);
    // Holds only until the alert: showErrorAlert resets it to 0 when it shows one, which is why
    // the code is stored again in pendingAlertCode_ afterwards.
    workflowData.errorCode = code;
    workflowData.recoverable = 0;
  }
  // The state keeps the page's "open the desktop app" answer working and
  // stops the service's watchdog; a silent run's alert ends the run.
  setCurrentState(PRODUCT_INSTALL_ERROR);
  if (context->productInstallManager) context->productInstallManager->updateCancelButtonState(true);
  // Nothing is retried here: the desktop service installs on its own, and
  // the desktop app, which is installed, can install the product again.
  showErrorAlert(message, BUTTONS_QUIT_ONLY, std::to_string(code), "", "qzi.error.product.noProgress.title", "",
                 false, {"product.openQZD"}, silent ? 3 : 2, "product.desktopAppInstalled");
  if (!context->stubMode && !context->silentMode && !lwtRunning) {
    Lock lock(recordLock);
    pendingAlertCode_ = code;
  }
  if (InterfaceLayer* layer = interfaceLayer())
    layer->sendIngestErrorEvent("", "", "error", code, "wxm", description, 0, {});
}

// Shows a retry alert at the first refusal. Clearing the retry count also means that a later
// network failure on a sign-in screen gets its two silent reloads again.
void WorkflowManager::handleSignInRefused(const std::string& description) {
  wxmLog(kiva::ERROR, kComponent, "", "The identity service refused the sign-in (%s)", description.c_str());
  ApplicationContext* context = ApplicationContext::getInstance();
  // Not a network failure: the silent reloads of those do not apply.
  networkRetryCount = 0;
  setErrorDescription(description);
  setErrorCode("SIGNIN_REFUSED");
  const std::string message = "qzi.error.signin.refused";
  showErrorAlert(message, BUTTONS_RETRY, std::to_string(kSignInRefusedCode), "", message + ".title", "", false,
                 {}, 1, "");
  if (!context->stubMode && !context->silentMode && !lwtRunning) {
    Lock lock(recordLock);
    // The only place that keeps the number for an interactive run, since the record's errorCode is
    // 0 once the alert is shown.
    pendingAlertCode_ = kSignInRefusedCode;
  }
}

}  // namespace webinstaller
