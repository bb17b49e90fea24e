/*
 * Keeps one process-wide registry of remote helper processes, keyed by ID, and sees to their
 * launch, pinging, restart and shutdown. Helpers enter it from the init XML or by direct
 * registration. When pinging is enabled, a manager thread wakes on an interval or on an event,
 * launches daemon helpers that are still only registered and restarts those whose ping fails.
 * Messages to a helper that is not running launch it first. The map is guarded by accessLock,
 * while lookups hand out shared pointers, so slow work on a helper can go on after the lock is
 * released.
 */
#include "core/RemoteHelpersLifecycleMgr.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>

#include "core/Applet.h"
#include "core/AppletManager.h"
#include "core/CoreLog.h"
#include "core/GatewaySink.h"
#include "core/HostProcessInfo.h"
#include "utility/FileUtils.h"
#include "utility/NativeLibrary.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"

using KIVAUtils::AutoAcquireCriticalSection;

namespace {

constexpr const char* kComponent = "RemoteHelpersLifecycleMgr";
// startManagerWorkflow passes this name to the call that kills leftover processes, so it has to
// match the helper's real process name.
constexpr const char* kHelperProcessName = "Lumora Helper";

std::mutex gInstanceMutex;
RemoteHelpersLifecycleMgr* gInstance = nullptr;

// The symbols are cast to these types with no checking, so each signature must match the library's
// export exactly; a mismatch would show only as a bad call at run time.
typedef int (*CreateLibraryRefFn)(void** libraryRef, const char* folder);
typedef int (*FreeLibraryRefFn)(void** libraryRef);
typedef int (*InstalledPackagesFn)(void* libraryRef, char** packagesXml);

// The first match of `query` under `context`, empty when there is none.
std::string first(KIVAUtils::XMLParser2& xml, const std::string& query,
                  KIVAUtils::ZDNode context = nullptr) {
  std::string value;
  xml.stringValueForXQuery(query, value, context);
  return value;
}

}  // namespace

// The constructor runs with gInstanceMutex held, so nothing it calls may come back here:
// std::mutex is not recursive and the thread would block on itself. After Finalize, the next call
// builds a fresh manager.
RemoteHelpersLifecycleMgr* RemoteHelpersLifecycleMgr::GetInstance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (!gInstance) gInstance = new RemoteHelpersLifecycleMgr();
  return gInstance;
}

// The pointer is taken and cleared under the mutex, so of two callers only one tears the manager
// down and the other gets false. Teardown itself runs outside the mutex. Stopping comes before
// unregistering so that the manager thread sees the cleared flag before it starts on another
// helper.
bool RemoteHelpersLifecycleMgr::Finalize() {
  RemoteHelpersLifecycleMgr* instance;
  {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    instance = gInstance;
    gInstance = nullptr;
  }
  if (!instance) return false;
  core::log(core::kInfo, kComponent, "Inside RemoteHelpersLifecycleMgr: Finalize start");
  // No helper process or thread may outlive the module, "ShuttingDown" or not.
  instance->stopManagerWorkflow();
  instance->unRegisterAllRemoteHelpers();
  delete instance;
  core::log(core::kInfo, kComponent, "Inside RemoteHelpersLifecycleMgr: Finalize end");
  return true;
}

// The wait times and the pinging decision are read once here. A later change to the settings or
// the installed packages has no effect until a new instance is built.
RemoteHelpersLifecycleMgr::RemoteHelpersLifecycleMgr()
    : accessLock("zdcs.core.remotehelpers.access.lock"), managerThread(false) {
  wakeEvent = KIVAUtils::EventUtils::CreateEvnt();
  const core::Settings& settings = core::gateway::settings();
  helperInitWaitMs = static_cast<int>(settings.helperInitWaitMs);
  wakeIntervalMs = settings.helperManagerWakeMs;
  _setPingingStatus();
}

RemoteHelpersLifecycleMgr::~RemoteHelpersLifecycleMgr() {
  // Stopped through its flag and joined: a cancelled thread could die
  // holding a lock.
  managerRunning = false;
  // The flag is cleared before the signal, so the woken thread finds it false and leaves. Without
  // the signal it could sleep for a whole wakeIntervalMs before the join returns.
  if (wakeEvent) KIVAUtils::EventUtils::SetEvnt(wakeEvent);
  if (managerThread.getHandle() != 0) managerThread.waitForFinish();
  // Destroyed only after the join, because the thread waits on this event.
  if (wakeEvent) KIVAUtils::EventUtils::DestroyEvent(wakeEvent);
  wakeEvent = nullptr;
  AutoAcquireCriticalSection lock(accessLock);
  remoteHelpers.clear();
}

// Decides whether the manager thread will run at all, by asking the package library which version
// of ZQZK or ZQZK64 is installed. Each step that fails logs a warning and returns, leaving pinging
// disabled.
void RemoteHelpersLifecycleMgr::_setPingingStatus() {
  isPingingEnabled = false;
  std::string path;
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path)) {
    core::log(core::kWarn, kComponent, "Inside _setPingingStatus. No desktop common folder");
    return;
  }
  path = KIVAUtils::FileUtils::JoinedPath(path, {"Core", "ZarvoPKR.dylib"});
  KIVAUtils::NativeLibrary library;
  if (!library.loadLibraryWithPath(path)) {
    core::log(core::kWarn, kComponent, "Inside _setPingingStatus. Failed to load PKR library at path: %s",
              path.c_str());
    return;
  }
  auto create = reinterpret_cast<CreateLibraryRefFn>(library.getMethodHandle("pkr_createLibraryRef"));
  auto release = reinterpret_cast<FreeLibraryRefFn>(library.getMethodHandle("pkr_freeLibraryRef"));
  auto packages = reinterpret_cast<InstalledPackagesFn>(library.getMethodHandle("pkr_getInstalledPackagesInfo"));
  // All three functions must resolve before the first is called, so a partly matching library is
  // never given a ref it could not release.
  if (!create || !release || !packages) {
    library.unloadLibrary();
    core::log(core::kWarn, kComponent, "Inside _setPingingStatus. Invalid PKR library at path: %s", path.c_str());
    return;
  }
  std::string appFolder;
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_LUMORA_UTILITIES_2, appFolder)) {
    library.unloadLibrary();
    core::log(core::kWarn, kComponent, "Inside _setPingingStatus. No desktop app folder for the PKR library");
    return;
  }
  void* ref = nullptr;
  if (create(&ref, appFolder.c_str()) != 0) {
    library.unloadLibrary();
    core::log(core::kWarn, kComponent, "Inside _setPingingStatus. Error in pkr_createLibraryRef");
    return;
  }
  char* text = nullptr;
  std::string installed;
  const int status = packages(ref, &text);
  // Copied into a string first, so that the parsing below does not depend on memory belonging to
  // the ref or the library, both of which go next.
  if (status == 0 && text) installed = text;
  // Runs before the status check so that a failed query gives back its ref and library too.
  release(&ref);
  library.unloadLibrary();
  if (status != 0) {
    core::log(core::kWarn, kComponent, "Inside _setPingingStatus. Error in pkr_getInstalledPackagesInfo");
    return;
  }
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(installed)) {
    core::log(core::kWarn, kComponent, "Inside _setPingingStatus. Invalid installed packages XML :%s",
              installed.c_str());
    return;
  }
  // Either package name satisfies the query, and the version is read from the single node it
  // returns.
  const std::string query = std::string("/package_installation_info/installed_package_element[") +
                            "name='ZQZK'" + " or " + "name='ZQZK64'" + "]/version";
  KIVAUtils::ZDNode node = xml.getNodeForXQuery(query);
  if (!node) {
    core::log(core::kWarn, kComponent, "Inside _setPingingStatus. No package names ZQZK/ZQZK64 found");
    return;
  }
  std::string version;
  xml.getNodeXMLString(node, version);
  if (version.empty()) {
    core::log(core::kWarn, kComponent, "Inside _setPingingStatus. QZD version is empty");
    return;
  }
  // The minimum is the first argument. Only a comparison result of 1 disables pinging; any other
  // result enables it.
  isPingingEnabled = KIVAUtils::StringUtils::CompareNumericalVersionStrings("5.4", version) != 1;
  core::log(core::kInfo, kComponent, "Inside _setPingingStatus. isPingingEnabled is set as %s",
            isPingingEnabled ? "true" : "false");
}

// The thread starts before the helpers are loaded, so a daemon helper registered by the load can
// wake it at once. With pinging disabled, or if the thread cannot be created, helpers are still
// loaded, but no cycle launches daemons; they start when a message is sent to them. Returns true
// in every case.
bool RemoteHelpersLifecycleMgr::startManagerWorkflow(KIVAUtils::XMLParser2& initXml) {
  // Helpers left from an earlier run of this desktop app go before any launch.
  KIVAUtils::ProcessUtils::KillAllUserProcessInstances(
      kHelperProcessName, core::gateway::hostInfo().getQZDPath(), false);
  if (isPingingEnabled) {
    // Set before the thread exists, since the thread ends as soon as it wakes and finds the flag
    // false.
    managerRunning = true;
    if (!managerThread.createNativeThread(&ManagerThreadProc, this, &managerThreadHandle)) {
      managerRunning = false;
      core::log(core::kError, kComponent, "Inside startManagerWorkflow. Failed to create managerThread");
    }
  } else {
    core::log(core::kWarn, kComponent, "Inside startManagerWorkflow. Pinging is disabled on the machine");
  }
  _loadRemoteHelpers(initXml);
  return true;
}

// Only asks the thread to stop and does not wait for it. The join is in the destructor, so a cycle
// may still be finishing when this returns.
bool RemoteHelpersLifecycleMgr::stopManagerWorkflow() {
  managerRunning = false;
  if (wakeEvent) KIVAUtils::EventUtils::SetEvnt(wakeEvent);
  return true;
}

// Waits first and works second, so the first cycle comes after a signal or a full interval. The
// argument is the manager itself, which must outlive the thread; the destructor's join ensures
// that.
void RemoteHelpersLifecycleMgr::ManagerThreadProc(void* argument) {
  auto* manager = static_cast<RemoteHelpersLifecycleMgr*>(argument);
  // Named, so that a process listing tells whether it outlived the module.
  pthread_setname_np(pthread_self(), "zdcs-helpers");
  do {
    const int32_t result = KIVAUtils::EventUtils::WaitforEvent(manager->wakeEvent, manager->wakeIntervalMs);
    if (result == 2) {
      core::log(core::kWarn, kComponent, "Inside ManagerThreadProc | Failure in WaitForEvent");
      // A failing wait may return at once, and the loop would then spin. This pauses for up to 100
      // × 100 ms = 10 seconds instead, checking the flag at each step so that a stop is noticed
      // within about 0.1 second.
      for (int i = 0; i < 100 && manager->managerRunning; ++i) usleep(100 * 1000);
    }
    if (!manager->managerRunning) break;
    manager->_managerCycle();
  } while (manager->managerRunning);
}

// Works in two phases: helpers are sorted under the lock, then launched or restarted without it. A
// launch is given helperInitWaitMs to wait, and holding accessLock that long would block the
// lookups that initializeRemoteHelper and pongRemoteHelper need when a helper reports in.
void RemoteHelpersLifecycleMgr::_managerCycle() {
  std::vector<std::string> toLaunch;
  std::vector<std::string> toRestart;
  {
    AutoAcquireCriticalSection lock(accessLock);
    for (auto& [id, helper] : remoteHelpers) {
      // A daemon still in the registered state is launched and not pinged in the same cycle. For
      // the others, ping is called only when canPing allows it, so a helper whose interval has not
      // passed is left alone.
      if (helper->isDaemonHelper() && helper->isRegistered())
        toLaunch.push_back(id);
      else if (helper->canPing() && !helper->ping())
        toRestart.push_back(id);
    }
  }
  for (const std::string& id : toLaunch) {
    if (!managerRunning) return;
    // IDs were collected, not pointers, so a helper unregistered since the first phase is found
    // missing here and is not launched again.
    if (auto helper = getRemoteHelper(id)) {
      helper->launch(helperInitWaitMs);
    } else {
      core::log(core::kError, kComponent, "Inside ManagerThreadProc | inRemoteHelperID: %s does not exist for launch",
                id.c_str());
    }
  }
  for (const std::string& id : toRestart) {
    if (!managerRunning) return;
    auto helper = getRemoteHelper(id);
    if (!helper) {
      core::log(core::kError, kComponent,
                "Inside ManagerThreadProc | inRemoteHelperID: %s does not exist for restart", id.c_str());
      continue;
    }
    // The old process is paused and told to quit before anything replaces it. A daemon is then
    // launched again at once, while an on-demand helper is only reset and left for
    // sendMessageToRemoteHelper to launch.
    helper->pause();
    helper->quit();
    if (helper->isDaemonHelper())
      helper->launch(helperInitWaitMs);
    else if (helper->isOnDemandHelper())
      helper->reset();
  }
}

// An invalid entry is skipped and the rest still load, so one bad helper does not cost the others.
// The result is true even when nothing was registered.
bool RemoteHelpersLifecycleMgr::_loadRemoteHelpers(KIVAUtils::XMLParser2& initXml) {
  int count = 0;
  std::vector<KIVAUtils::ZDNode> nodes =
      initXml.getNodeListForXQuery("//Application/remoteHelpers/remoteHelper", &count);
  if (nodes.empty()) {
    core::log(core::kTrace, kComponent, "Inside _loadRemoteHelpers. No remoteHelpers were required.");
    return true;
  }
  AppletManager* applets = AppletManager::GetInstance();
  for (const KIVAUtils::ZDNode& node : nodes) {
    const std::string type = first(initXml, "type", node);
    const std::string id = first(initXml, "id", node);
    if (type.empty() || id.empty()) {
      core::log(core::kWarn, kComponent, "Inside _loadRemoteHelpers. Invalid RemoteHelper params");
      continue;
    }
    // The node is parsed again as a document of its own. The "//remoteHelper/..." queries below
    // search from the document root, so against the whole init XML they could pick up another
    // helper's extensions or parameters.
    std::string text;
    KIVAUtils::XMLParser2 own;
    if (!initXml.getXMLStringOfNode(node, text) || !own.initWithXMLString(text)) continue;
    int extCount = 0;
    std::vector<KIVAUtils::ZDNode> exts =
        own.getNodeListForXQuery("//remoteHelper/remoteCoreExts/remoteCoreExt", &extCount);
    if (exts.empty()) {
      core::log(core::kWarn, kComponent, "Inside _loadRemoteHelpers. No remoteCoreExts were present for remoteHelper");
      continue;
    }
    std::vector<RemoteAppletData> coreExts;
    for (const KIVAUtils::ZDNode& ext : exts) {
      const std::string name = first(own, "id", ext);
      const std::string version = first(own, "version", ext);
      if (name.empty() || version.empty()) {
        core::log(core::kWarn, kComponent, "Inside _loadRemoteHelpers. Invalid params for remoteCoreExt");
        continue;
      }
      // The registry knows extensions by a suffixed ID: an XML id of "abc" is looked up as
      // "abc_CoreExt". The plain id is kept as the applet name.
      const std::string registryID = name + "_" + "CoreExt";
      Applet* applet = nullptr;
      if (!applets->getAppletByIDandVersion(registryID, version, &applet) || !applet) {
        core::log(core::kWarn, kComponent, "Inside _loadRemoteHelpers. No CoreExt found with the id: %s",
                  registryID.c_str());
        continue;
      }
      applets->addCoreExtension(applet);
      coreExts.emplace_back(registryID, name, version, "CoreInstance");
    }
    // Invalid extensions were dropped one by one, so a helper listing three with one lacking a
    // version is registered with two. It is skipped only when none is left.
    if (coreExts.empty()) {
      core::log(core::kWarn, kComponent, "Inside _loadRemoteHelpers. Invalid configuration for remoteCoreExts");
      continue;
    }
    // A missing element gives an empty text, which keeps the default: interval 60, miss threshold
    // 4, maximum backoff 32.
    PingParams ping(first(own, "//remoteHelper/pingParams/pingInterval"),
                    first(own, "//remoteHelper/pingParams/pingMissThreshhold"),
                    first(own, "//remoteHelper/pingParams/maxExponentialBackoff"));
    ResilienceParams resilience(first(own, "//remoteHelper/resilienceParams/maxLaunchCountIn24Hrs"),
                                first(own, "//remoteHelper/resilienceParams/showCorruptionIfNotAvailable"));
    // No applets are passed, so a configured helper starts with its core extensions alone.
    registerRemoteHelper(id, RemoteHelper::GetRemoteHelperType(type), coreExts, {}, ping, resilience);
  }
  return true;
}

// Finds or creates the record under the lock, then acts on it outside. For a taken ID the
// extensions, applets and parameters passed in are not used; updateParamsForRemoteHelper is the
// way to change the parameters of an existing helper.
bool RemoteHelpersLifecycleMgr::registerRemoteHelper(const std::string& id, const RemoteHelperType& type,
                                                     const std::vector<RemoteAppletData>& coreExts,
                                                     const std::vector<RemoteAppletData>& applets,
                                                     const PingParams& ping,
                                                     const ResilienceParams& resilience) {
  std::shared_ptr<RemoteHelper> helper;
  {
    AutoAcquireCriticalSection lock(accessLock);
    core::log(core::kInfo, kComponent, "Inside registerRemoteHelper | Registering: %s Type: %s", id.c_str(),
              RemoteHelper::GetRemoteHelperType(type).c_str());
    // A taken ID keeps its helper; a second record would only take the
    // first one's instances from their applets when it goes.
    auto it = remoteHelpers.find(id);
    if (it != remoteHelpers.end()) {
      helper = it->second;
    } else {
      helper = std::make_shared<RemoteHelper>(type, id, coreExts, applets, ping, resilience);
      remoteHelpers.emplace(id, helper);
    }
  }
  // Concerns a kept helper whose process is still up: registering its ID again makes that process
  // quit.
  if (helper->isRunning()) helper->quit();
  // Signalled after the record is in the map, so the woken cycle can find it and need not wait for
  // the interval. On-demand helpers need no wake-up, as a message launches them.
  if (helper->isDaemonHelper() && wakeEvent) KIVAUtils::EventUtils::SetEvnt(wakeEvent);
  core::log(core::kInfo, kComponent, "Inside registerRemoteHelper | Successfully registered: %s", id.c_str());
  return true;
}

bool RemoteHelpersLifecycleMgr::unRegisterRemoteHelper(const std::string& id) {
  AutoAcquireCriticalSection lock(accessLock);
  auto it = remoteHelpers.find(id);
  if (it == remoteHelpers.end()) {
    core::log(core::kError, kComponent, "Inside unRegisterRemoteHelper | Unable to find: %s for unregisteration",
              id.c_str());
    return false;
  }
  // The lock is held from quit to erase, so no lookup can hand out the helper halfway through. A
  // caller that already holds a shared pointer keeps the record alive, which is why its instances
  // are detached here and not left to the destructor.
  it->second->quit();
  it->second->detach();
  remoteHelpers.erase(it);
  return true;
}

bool RemoteHelpersLifecycleMgr::unRegisterAllRemoteHelpers() {
  {
    AutoAcquireCriticalSection lock(accessLock);
    for (auto& entry : remoteHelpers) {
      entry.second->quit();
      entry.second->detach();
    }
    remoteHelpers.clear();
  }
  core::log(core::kInfo, kComponent,
            "Inside unRegisterAllRemoteHelpers | Successfully unregistered all Remote Helpers");
  return true;
}

// Returns null for an unknown ID. The shared pointer keeps the helper valid after the lock is
// released, even if it is unregistered meanwhile.
std::shared_ptr<RemoteHelper> RemoteHelpersLifecycleMgr::getRemoteHelper(const std::string& id) {
  AutoAcquireCriticalSection lock(accessLock);
  auto it = remoteHelpers.find(id);
  return it == remoteHelpers.end() ? nullptr : it->second;
}

// A snapshot: helpers registered or removed later do not change the returned list, and callers can
// walk it without holding the lock.
std::vector<std::shared_ptr<RemoteHelper>> RemoteHelpersLifecycleMgr::getAllRemoteHelpers() {
  AutoAcquireCriticalSection lock(accessLock);
  std::vector<std::shared_ptr<RemoteHelper>> all;
  for (auto& entry : remoteHelpers) all.push_back(entry.second);
  return all;
}

// False means only that the ID is unknown. The lock is already released when the helper is called.
bool RemoteHelpersLifecycleMgr::initializeRemoteHelper(const std::string& id) {
  auto helper = getRemoteHelper(id);
  if (!helper) return false;
  helper->initialize();
  return true;
}

bool RemoteHelpersLifecycleMgr::pongRemoteHelper(const std::string& id) {
  auto helper = getRemoteHelper(id);
  if (!helper) return false;
  helper->pong();
  return true;
}

void RemoteHelpersLifecycleMgr::updateParamsForRemoteHelper(const std::string& id, const PingParams& ping,
                                                            const ResilienceParams& resilience) {
  auto helper = getRemoteHelper(id);
  if (!helper) {
    core::log(core::kInfo, kComponent, "Inside updateParamsForRemoteHelper | inRemoteHelperID: %s does not exist",
              id.c_str());
    return;
  }
  helper->updateParameters(ping, resilience);
}

// The helpers' own results are ignored, so this returns true for an empty map as well.
bool RemoteHelpersLifecycleMgr::resetRemoteHelpersLaunchCount() {
  AutoAcquireCriticalSection lock(accessLock);
  for (auto& entry : remoteHelpers) entry.second->resetLaunchCount();
  return true;
}

void RemoteHelpersLifecycleMgr::sendRemoteHelpersHeartbeatAnalytics() {
  AutoAcquireCriticalSection lock(accessLock);
  for (auto& entry : remoteHelpers) entry.second->sendHeartbeatAnalytics();
}

// An unknown ID is answered with the plain text "Undefined", not with a response XML, so callers
// must handle both forms.
std::string RemoteHelpersLifecycleMgr::sendMessageToRemoteHelper(const std::string& remoteHelperID,
                                                                 const MessageObject& message) {
  auto helper = getRemoteHelper(remoteHelperID);
  if (!helper) {
    core::log(core::kError, kComponent, "Inside sendMessageToRemoteHelper | inRemoteHelperID: %s does not exist",
              remoteHelperID.c_str());
    return "Undefined";
  }
  if (helper->isRunning()) return helper->sendMessage(message);
  core::log(core::kInfo, kComponent, "Inside sendMessageToRemoteHelper | RemoteHelper is not running. Launching");
  const bool launched = helper->launch(helperInitWaitMs);
  // Sent even after a failed launch, and a real answer wins: with launched false and a non-empty
  // reply, that reply is returned. LaunchFailure is reported only when the launch failed and the
  // reply is empty; after a successful launch an empty reply is passed on as it is.
  std::string reply = helper->sendMessage(message);
  if (!launched && reply.empty())
    reply = "<response><status>failure</status><errorCode>LaunchFailure</errorCode></response>";
  return reply;
}
