/*
 * Keeps the event client's lifetime and the state that decides which bootstrap events are raised.
 * The constructor starts the client with the application context's logger, so that logger must
 * exist before the first getInstance call; close() ends the client. The send methods check or set
 * their progress flags, build parameters and pass them to trackEvent, where the filter stops them.
 * Their lasting effects are therefore the flags, the log lines and the entries added to a caller's
 * map.
 */
#include "webinstaller/ui/EVQWrapper.h"

#include <atomic>
#include <ctime>

#include "utility-services/events/EVQ.h"
#include "utility-services/logging/Logger.h"
#include "utility/OSUtils.h"
#include "utility/PackageStatusNames.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {
namespace {

EVQWrapper* instance = nullptr;
// Kept outside the singleton, so it stays set when close() is followed by a new getInstance.
std::atomic<bool> proxyModeSent{false};

constexpr const char* kComponent = "EVQWrapper";

}  // namespace

EVQWrapper* EVQWrapper::getInstance() {
  // Made during pre-initialisation, before other threads start.
  if (!instance) instance = new EVQWrapper();
  return instance;
}

// Pointers handed out earlier are invalid after this; clearing instance makes the next getInstance
// build a new client.
void EVQWrapper::close() {
  delete instance;
  instance = nullptr;
}

EVQWrapper::EVQWrapper() : installType("Fresh") {
  // Borrowed from the context, which keeps ownership.
  logger = ApplicationContext::getInstance()->logger.get();
  evqInit(logger, 7, nullptr, nullptr);
  const char* handle = nullptr;
  // clientHandle stays empty when the call fails or yields no handle.
  if (evqCreateCAD(&handle, "zqzk_client", kWebInstallerVersion, "zqzk") == 0 && handle)
    clientHandle = handle;
  KIVAUtils::OSUtils::OSVersion version;
  KIVAUtils::OSUtils::GetCurrentOSVersion(version);
  osVersionText = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                  std::to_string(version.patch);
  fillNameTables();
  // The initial value only gives the call something to fill; osBitness stays empty when the query
  // fails.
  KIVAUtils::OSUtils::OSBitness bitness = KIVAUtils::OSUtils::OS_BITNESS_64;
  if (KIVAUtils::OSUtils::GetCurrentOSBitness(bitness))
    osBitness = std::to_string(static_cast<int>(bitness));
}

EVQWrapper::~EVQWrapper() {
  // The wait has to come before the shutdown, which ends the client whose queue it waits for.
  evqWaitAndDiscardEvents(20);
  evqShutDown();
}

void EVQWrapper::setProxy(const std::string& user, const std::string& password) {
  evqSetProxyAuthentication(user.c_str(), password.c_str());
}

bool EVQWrapper::isAllowedEVQEvent(const std::string& eventName) {
  wxmLog(kiva::INFO, "", "", "Inside EVQWrapper::isAllowedEVQEvent | EVQ Event not allowed %s",
         eventName.c_str());
  return false;
}

void EVQWrapper::trackEvent(const std::string& eventName, const Params&) {
  if (!isAllowedEVQEvent(eventName)) return;
  // No event is admitted, so none is ever handed to the client.
}

void EVQWrapper::sendDownloadStartEvent() {
  // Opens the gate for the end, retry and error events, which are dropped while no download has
  // started.
  downloadStarted = true;
  trackEvent("ZQZK_BOOTSTRAP_DL_START", {});
}

void EVQWrapper::sendDownloadEndEvent() {
  if (downloadStarted) trackEvent("ZQZK_BOOTSTRAP_DL_END", {});
}

void EVQWrapper::sendDownloadRetryEvent(const std::string& errorCode) {
  // Retries count only between the start of the download and the start of the install.
  if (downloadStarted && !installStarted)
    trackEvent("ZQZK_BOOTSTRAP_DL_RETRY", {{"Error_Code", errorCode}});
}

void EVQWrapper::sendDownloadErrorEvent(const std::string& errorCode, const std::string& subCode,
                                        bool cancelled) {
  if (!downloadStarted) return;
  // Marks that the error was raised, whatever the filter decides.
  downloadErrorSent = true;
  Params params{{"Error_Code", errorCode}};
  // The name of status 0 is treated like an empty sub-code and left out.
  if (!subCode.empty() && subCode != getPkrStatusName(0)) params["Error_SubCode"] = subCode;
  params["ZQZK_ELEVATION_TIME"] = "0";
  bool helperLaunched = false;
  // Without a workflow manager the helper counts as not launched, which gives "PRE_ELEVATION".
  if (WorkflowManager* workflow = ApplicationContext::getInstance()->workflowManager.get())
    helperLaunched = workflow->copyWorkflowData().installHelperLaunched != 0;
  params["ZQZK_ELEVATION_ACTION"] = helperLaunched ? "YES" : "PRE_ELEVATION";
  params["ZQZK_TypeCancel"] = cancelled ? "TRUE" : "FALSE";
  trackEvent("ZQZK_BOOTSTRAP_DL_FATAL_ERROR", params);
}

int EVQWrapper::sendInstallStartEvent() {
  installStarted = true;
  trackEvent("ZQZK_BOOTSTRAP_INSTALL_START", {});
  return 0;
}

// True means that no install had started and nothing was raised; false follows an event handed to
// trackEvent.
bool EVQWrapper::sendInstallEndEvent() {
  if (!installStarted) return true;
  trackEvent("ZQZK_BOOTSTRAP_INSTALL_END", {});
  return false;
}

void EVQWrapper::sendInstallErrorEvent(const std::string& errorCode) {
  if (installStarted) trackEvent("ZQZK_BOOTSTRAP_INSTALL_FATAL_ERROR", {{"Error_Code", errorCode}});
}

void EVQWrapper::sendServiceEvent(const std::string& eventType) {
  trackEvent("ZQZK_SERVICE", {{"eventType", eventType}});
}

// Writes eventType into the caller's map, replacing an entry of that name; a map used again still
// holds it.
void EVQWrapper::sendServiceEventWithParams(const std::string& eventType, Params& params) {
  params["eventType"] = eventType;
  trackEvent("ZQZK_SERVICE", params);
}

void EVQWrapper::sendProxyModeEvent() {
  // exchange sets the flag and returns its old value in one step, so of several threads calling at
  // once only one goes on.
  if (proxyModeSent.exchange(true)) return;
  wxmLog(kiva::TRACE, kComponent, "", "Sending proxy EVQ event : eventType : qbt-proxy-mode");
  sendServiceEvent("qbt-proxy-mode");
}

// Start and end are each raised once per instance, on separate flags; an end does not require a
// start.
void EVQWrapper::sendCarouselLoadEvent(bool start) {
  bool& sent = start ? carouselStartSent : carouselEndSent;
  if (sent) return;
  sent = true;
  sendServiceEvent(start ? "qbt-carousel-load-start" : "qbt-carousel-load-end");
}

// The caller's parameters go with the service event only; the second event carries none.
void EVQWrapper::sendPIIConsentEvent(Params& params, bool alreadyAccepted) {
  if (alreadyAccepted) {
    sendServiceEventWithParams("qbt-pii-already-accepted", params);
    trackEvent("DATA_COLLECTION_CONSENT_ALREADY_ACCEPTED", {});
  } else {
    sendServiceEventWithParams("qbt-pii-notice-continue", params);
    trackEvent("DATA_COLLECTION_CONSENT_ACCEPTED ", {});
  }
}

// Describes where the user was when quitting. The workflow and progress records are two separate
// copies, so progress may be slightly newer than the screen and state beside it. Without a
// workflow manager only eventType is sent.
void EVQWrapper::sendQuitEvent() {
  ApplicationContext* context = ApplicationContext::getInstance();
  Params params;
  if (WorkflowManager* workflow = context->workflowManager.get()) {
    const WorkflowManager::WorkflowData record = workflow->copyWorkflowData();
    const WorkflowManager::ProgressData progress = workflow->copyProgressData();
    // Progress and remaining time are reported for the main screen alone.
    if (record.screen == WorkflowManager::MAIN_SCREEN) {
      params["minutes-left-min"] = std::to_string(progress.minutesLeftMin);
      params["minutes-left-max"] = std::to_string(progress.minutesLeftMax);
      params["progress-while-quit"] = std::to_string(progress.progress);
    }
    // A zero first character means empty text, so the key is left out instead of being sent blank.
    if (record.shownErrorCode[0]) params["error-code-while-quit"] = record.shownErrorCode;
    if (record.errorText[0]) params["sub-error-code-while-quit"] = record.errorText;
    params["screen-while-quit"] = workflow->getScreenName(record.screen);
    // Whole seconds on the current screen: shown at 1000 and quit at 1045 gives "45".
    params["screen-time-elapsed"] =
        std::to_string(static_cast<int64_t>(std::time(nullptr)) - context->screenShownTime);
    params["current-workflow-state"] = workflow->getStateName(record.state);
  }
  sendServiceEventWithParams("qbt-quit-clicked", params);
}

std::string EVQWrapper::getPkrStatusName(int code) const {
  auto it = pkrStatusNames.find(code);
  return it == pkrStatusNames.end() ? std::to_string(code) : it->second;
}

std::string EVQWrapper::getDownloadErrorName(int code) const {
  auto it = downloadErrorNames.find(code);
  return it == downloadErrorNames.end() ? std::to_string(code) : it->second;
}

// Runs in the constructor, so the tables are filled before a lookup, including that of status 0 in
// sendDownloadErrorEvent.
void EVQWrapper::fillNameTables() {
  downloadErrorNames = KIVAUtils::downloadErrorNames();
  pkrStatusNames = KIVAUtils::packageStatusNames();
}

}  // namespace webinstaller
