/*
 * Builds the command lines for two desktop programs, a service and the main app, starts them and
 * watches how the service's install gets on. Both launch paths collect mode arguments, a product
 * request file and filtered deep link parameters in one argument list. Once the service has been
 * started, a watchdog thread waits for progress signals and reports a silent install to the
 * workflow. The watchdog's event and the one used to wait for the app's loaded message are shared
 * between threads, so their pointers are published, signalled and cleared under eventLock_. Flags
 * left by the service launch decide what a later app launch passes on.
 */
#include "webinstaller/core/QZDManager.h"

#include <algorithm>
#include <cctype>

#include "utility-services/events/AnalyticsUtils.h"
#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/core/WebInstallerUtils.h"
#include "webinstaller/core/WorkflowEvents.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "QZDManager";

using KIVAUtils::EventUtils;
using KIVAUtils::FileUtils;

WorkflowEvents* workflow() { return run::workflow(); }

// Falls back to STATE_NONE without a workflow, so callers can compare states without a null check.
int32_t currentState() {
  WorkflowEvents* w = workflow();
  return w ? w->getCurrentState() : WorkflowEvents::STATE_NONE;
}

// Gives an empty string when the base folder cannot be found, never a path relative to nothing.
std::string folderPath(FileUtils::PathType type, const std::string& rest) {
  std::string folder;
  if (!FileUtils::GetDirectoryPath(type, folder)) return {};
  return FileUtils::JoinedPath(folder, {rest});
}

// Refusing '=' matters as much as refusing blanks: a key "mode=x" would pass the reserved-name
// check, yet "--mode=x=..." would read as the argument mode. The lambda takes unsigned char
// because std::isalnum is undefined for negative char values.
bool keyCharactersAllowed(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.';
  });
}

}  // namespace

QZDManager::QZDManager() = default;

// stopping_ is set before the signal, so a woken watchdog sees it, reports no timeout and leaves
// its loop. The lock keeps the event from being destroyed between the test and the signal. It is
// released before the join, since the watchdog needs it to clean up.
QZDManager::~QZDManager() {
  stopping_ = true;
  {
    std::lock_guard<std::mutex> hold(eventLock_);
    if (zdsTimerEvent) EventUtils::SetEvnt(zdsTimerEvent);
  }
  if (watchdogStarted_) zdsWaitThread.waitForFinish();
}

std::string QZDManager::desktopAppPath() {
  return folderPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, "ZQZ/Lumora.app/Contents/MacOS/Lumora");
}

std::string QZDManager::desktopServicePath() {
  return folderPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON,
                    "ZDS/Zarvo Desktop Service.app/Contents/MacOS/Zarvo Desktop Service");
}

// The random folder name is made once and kept, so later launches rewrite the same file. If the
// temporary folder cannot be found, requestFolder_ stays empty and the result is
// "/productInfo.xml"; its folder part is empty, which writePrivateFile refuses, and the next call
// tries again.
std::string QZDManager::productRequestPath() {
  if (requestFolder_.empty()) {
    std::string id;
    KIVAUtils::StringUtils::GUIDString(id);
    requestFolder_ = folderPath(FileUtils::PATH_TYPE_TMP, "ProductRequest-" + id);
  }
  return requestFolder_ + "/productInfo.xml";
}

// Holds the name of every argument this file adds itself; a new argument must be listed here too,
// or a deep link parameter could supply it. Both sides are lowercased, so "AppletID" is caught as
// well.
bool QZDManager::isReservedArgumentKey(const std::string& key) {
  static const char* const kKeys[] = {
      "mode",          "subMode", "qbtWorkflowID", "qbtInstallerWorkflowID", "skipQZDUpdate",
      "showwindow",    "dims",    "appletID",      "appletVersion",          "inputXmlPath",
      "zdsPrelaunched", "helperBridgeName"};
  for (const char* reserved : kKeys)
    if (KIVAUtils::StringUtils::ToLower(key) == KIVAUtils::StringUtils::ToLower(reserved))
      return true;
  return false;
}

bool QZDManager::launch(const std::string& path, const std::vector<std::string>& args,
                        bool bringToFront, unsigned long& error, unsigned long& status) {
  return KIVAUtils::ProcessUtils::LaunchProcess(path, args, error, false, status, bringToFront);
}

void QZDManager::getInAppModeArguments(std::vector<std::string>& args) {
  ConfigXml& config = run::config();
  args.push_back("--mode=QZDI");
  if (config.isInAppInstaller()) args.push_back("--subMode=singleApp");
  std::string id = run::workflowId();
  if (id.empty())
    id = KIVAUtils::AnalyticsUtils::GetWorkflowID(KIVAUtils::AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP,
                                                  false);
  args.push_back("--qbtWorkflowID=" + id);
  id = run::installerWorkflowId();
  if (id.empty())
    id = KIVAUtils::AnalyticsUtils::GetWorkflowID(KIVAUtils::AnalyticsUtils::WORKFLOW_ID_INSTALL,
                                                  false);
  args.push_back("--qbtInstallerWorkflowID=" + id);
  // False only in update mode with an install that is not desktop-app-only; a fresh install always
  // passes true.
  const bool skip = !run::updateMode() || config.isDesktopAppOnlyInstall();
  args.push_back(std::string("--skipQZDUpdate=") + (skip ? "true" : "false"));
}

bool QZDManager::getProductXMLArguments(std::vector<std::string>& args, bool addQrpCode) {
  const std::string path = productRequestPath();
  // The file is written before any argument is added, so on failure args is unchanged and
  // productInfoSent is not set here.
  if (!run::config().createProductXml(path, true, addQrpCode)) {
    wxmLog(kiva::ERROR, kComponent, "",
           "Inside getProductXMLArguments, arguments not added into ProductXML .");
    return false;
  }
  args.push_back("--appletID=AppsPanel_BL");
  args.push_back("--appletVersion=1.0");
  args.push_back("--inputXmlPath=" + path);
  wxmLog(kiva::INFO, kComponent, "", "Inside getProductXMLArguments, arguments added successfully.");
  productInfoSent = true;
  return true;
}

void QZDManager::addDeepLinkArguments(std::vector<std::string>& args) {
  // std::map: ascending key order.
  const ConfigXml::Map params = run::config().getDeepLinkParams();
  if (!params.empty())
    wxmLog(kiva::INFO, kComponent, "", "Inside launchZDS. Adding %d deepLink params",
           static_cast<int>(params.size()));
  for (const auto& [key, raw] : params) {
    // The keys come from the disk image's embedded data: none may stand in
    // for an argument of the command line's own.
    if (!keyCharactersAllowed(key) || isReservedArgumentKey(key)) {
      wxmLog(kiva::WARN, kComponent, "", "Dropped deepLink param with key '%s'", key.c_str());
      continue;
    }
    std::string value;
    // A value that cannot be decoded is passed as it stands. For example, key "offer" with "a%20b"
    // becomes the single list element "--offer=a b".
    if (!unescapePercentEncodedURL(raw.c_str(), value)) value = raw;
    args.push_back("--" + key + "=" + value);
  }
}

// Starts the service at most once: after a successful launch, further calls return true at once.
// The install helper is set up under a fresh name first, because that name goes on the command
// line; without it nothing is launched.
bool QZDManager::launchZDS() {
  wxmLog(kiva::INFO, kComponent, "", "Inside launchZDS. Launching Zarvo Desktop Service");
  if (zdsLaunched) {
    wxmLog(kiva::INFO, kComponent, "", "Zarvo Desktop Service is already launched");
    return true;
  }
  const std::string path = desktopServicePath();
  std::vector<std::string> args;
  getInAppModeArguments(args);

  std::string name;
  KIVAUtils::StringUtils::GUIDString(name);
  WorkflowEvents* w = workflow();
  if (!w || !w->reInitInstallHelper(name)) {
    wxmLog(kiva::ERROR, kComponent, "", "launchZDS: Failed to reinit second Install Helper");
    return false;
  }
  // Kept before the launch is tried: if it fails, launchZQZ finds the name here and passes it on
  // instead of setting up another helper.
  helperBridgeName = name;
  args.push_back("--helperBridgeName=" + name);
  // A request file that cannot be written does not stop the launch; the service then starts
  // without the applet arguments.
  getProductXMLArguments(args, run::config().isInAppInstaller());
  addDeepLinkArguments(args);

  unsigned long error = 0, status = 0;
  if (!launch(path, args, true, error, status)) {
    wxmLog(kiva::ERROR, kComponent, "",
           "Launched Zarvo Desktop Service from path %s with errorcode %d and returncode %d",
           path.c_str(), static_cast<int>(error), static_cast<int>(status));
    // getProductXMLArguments set this before the launch, but no program received the request.
    productInfoSent = false;
    return false;
  }
  zdsLaunched = true;
  if (!zdsWaitThread.createNativeThread(&QZDManager::zdsWaitingThreadProc, this)) {
    wxmLog(kiva::WARN, kComponent, "", "failed to create a new thread.");
    return false;
  }
  // Set only once the thread exists, so the destructor joins nothing that was never started.
  watchdogStarted_ = true;
  return true;
}

void QZDManager::zdsWaitingThreadProc(void* self) { static_cast<QZDManager*>(self)->runWatchdog(); }

// Each round waits on a new event for the full time, so a signal restarts the count: with 120000
// ms, a reset after 100000 ms moves the deadline to 220000 ms from the start. The loop ends when
// the workflow leaves the watched states, which is noticed only after the current wait is over.
void QZDManager::runWatchdog() {
  const auto watched = [](int32_t state) {
    return state == WorkflowEvents::LAUNCH_ZDS || state == WorkflowEvents::INSTALL_ASYNC_PRODUCT ||
           state == WorkflowEvents::INSTALLING_ASYNC_PRODUCT;
  };
  const int32_t timeoutMs = webInstallerSettingMs(kSettingZdsWatchdogMs, 120000);
  while (!stopping_ && watched(currentState())) {
    KIVA_Event_t event = EventUtils::CreateEvnt();
    if (!event) break;
    {
      std::lock_guard<std::mutex> hold(eventLock_);
      zdsTimerEvent = event;
    }
    const int32_t result = EventUtils::WaitforEvent(event, timeoutMs);
    // The state is read again because it may have changed during the wait. In the other two
    // watched states a timeout reports nothing and simply begins another round.
    if (result == 1 && !stopping_ && currentState() == WorkflowEvents::INSTALLING_ASYNC_PRODUCT) {
      wxmLog(kiva::ERROR, kComponent, "", "inside zdsWaitingThreadProc, Async Progress waiting timeout.");
      workflow()->handleAsyncProductFailure(WorkflowEvents::kAsyncProductSilent, true, "async-progress-timeout");
    }
    // Destroying the event and clearing the pointer under one lock keeps resetZDSTimer and the
    // destructor from signalling a dead event.
    std::lock_guard<std::mutex> hold(eventLock_);
    EventUtils::DestroyEvent(event);
    zdsTimerEvent = nullptr;
  }
}

// Only wakes the watchdog, which then starts a new wait itself. Between rounds there is no event
// to signal, and none is needed, since the next round starts with the full time.
void QZDManager::resetZDSTimer() {
  wxmLog(kiva::INFO, kComponent, "", "inside resetZDSTimer.");
  std::lock_guard<std::mutex> hold(eventLock_);
  if (zdsTimerEvent) {
    EventUtils::SetEvnt(zdsTimerEvent);
    wxmLog(kiva::INFO, kComponent, "", "inside resetZDSTimer, Timer Reset.");
  }
}

// With waitForUILoadComplete the app is started twice: first hidden, then, after the loaded
// message or the timeout, again by a nested call that shows it. The silent mode stops after the
// one hidden start.
bool QZDManager::launchZQZ(bool waitForUILoadComplete, bool reinitInstallHelper,
                           bool launchInSilentMode, bool isNeedToSendProductInfoXMLPath) {
  wxmLog(kiva::INFO, kComponent, "",
         "Inside launchZQZ. Launching Zarvo Lumora. waitForUILoadComplete(%d) "
         "reinitInstallHelper(%d) launchInSilentMode(%d) isNeedToSendProductInfoXMLPath(%d)",
         waitForUILoadComplete ? 1 : 0, reinitInstallHelper ? 1 : 0, launchInSilentMode ? 1 : 0,
         isNeedToSendProductInfoXMLPath ? 1 : 0);
  const std::string path = desktopAppPath();
  std::vector<std::string> args;
  getInAppModeArguments(args);
  if (waitForUILoadComplete || launchInSilentMode) {
    args.push_back("--showwindow=false");
  } else if (run::hasViewMediator()) {
    InterfaceLayer* layer = interfaceLayer();
    args.push_back(layer ? layer->getWindowDimensionsArgument() : "--dims=0:0:0:0:0");
  }
  if (isNeedToSendProductInfoXMLPath) getProductXMLArguments(args, true);
  // Deep link parameters and the helper name are left out once the service runs, because launchZDS
  // has already handed them over.
  if (zdsLaunched) {
    args.push_back("--zdsPrelaunched=true");
  } else {
    args.push_back("--zdsPrelaunched=false");
    addDeepLinkArguments(args);
    if (reinitInstallHelper && !helperBridgeName.empty()) {
      args.push_back("--helperBridgeName=" + helperBridgeName);
    } else if (reinitInstallHelper) {
      std::string name;
      KIVAUtils::StringUtils::GUIDString(name);
      WorkflowEvents* w = workflow();
      if (!w || !w->reInitInstallHelper(name))
        wxmLog(kiva::ERROR, kComponent, "", "Failed to reinit second Install Helper");
      args.push_back("--helperBridgeName=" + name);
    }
  }

  // The waiter's event exists before the program starts, so an early
  // apps-loaded message finds it.
  KIVA_Event_t event = nullptr;
  if (waitForUILoadComplete) {
    event = EventUtils::CreateEvnt();
    std::lock_guard<std::mutex> hold(eventLock_);
    appsLoadedEvent = event;
  }
  unsigned long error = 0, status = 0;
  launch(path, args, !waitForUILoadComplete, error, status);

  if (waitForUILoadComplete) {
    // A timeout is only logged; the visible start follows either way, so a lost message delays the
    // app by at most this wait.
    if (EventUtils::WaitforEvent(event, webInstallerSettingMs(kSettingAppsLoadedMs, 20000)) != 0)
      wxmLog(kiva::INFO, kComponent, "", "Timeout while waiting for Apps loaded message.");
    {
      std::lock_guard<std::mutex> hold(eventLock_);
      EventUtils::DestroyEvent(event);
      appsLoadedEvent = nullptr;
    }
    // All flags are false, so this call cannot wait or nest again, and it sends neither the
    // request file nor a helper name.
    launchZQZ(false, false, false, false);
  }
  return true;
}

// In LAUNCH_QZD an in-app installer starts the app silently, and other installers use the two-step
// start only if the service was launched. In any other state the app is started once, visibly.
bool QZDManager::launchAppFromWorkflow() {
  const int32_t state = currentState();
  bool wait = false, silent = false;
  if (state == WorkflowEvents::LAUNCH_QZD) {
    if (run::config().isInAppInstaller())
      silent = true;
    else
      wait = zdsLaunched;
  }
  return launchZQZ(wait, true, silent, true);
}

// The message has two meanings. If launchZQZ is waiting, it only wakes that wait; otherwise the
// app is up and the installer ends itself, except in the product error state, where it stays. The
// inner block releases eventLock_ before the workflow is called, so a call back into resetZDSTimer
// from there cannot deadlock.
void QZDManager::onAppsLoaded() {
  wxmLog(kiva::INFO, kComponent, "", "Apps loaded message recieved.");
  {
    std::lock_guard<std::mutex> hold(eventLock_);
    if (appsLoadedEvent) {
      wxmLog(kiva::INFO, kComponent, "", "Launch Lumora in visible mode");
      EventUtils::SetEvnt(appsLoadedEvent);
      return;
    }
  }
  WorkflowEvents* w = workflow();
  if (!w || w->getCurrentState() == WorkflowEvents::PRODUCT_INSTALL_ERROR) return;
  wxmLog(kiva::ERROR, kComponent, "", "Apps laoded msg received, Terminating QZD Installer");
  w->setRelaunchOnTerminate();
  w->setCurrentState(WorkflowEvents::TERMINATE_QBT);
  w->syncWorkflowData();
}

}  // namespace webinstaller
