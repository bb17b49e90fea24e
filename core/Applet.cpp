/*
 * Manages one applet: a native module opened in this process, and the lists of local and remote
 * instances that use it. The first local load opens the module and calls its start function;
 * further loads only add an instance. Unloading drops instances until the last one, at which point
 * the module is finalized and closed. Remote instances are mere records kept under a named lock,
 * and they count as loaded without a module being open here. A module still open when its applet
 * is destroyed goes into a process-wide list instead of being closed.
 */
#include "core/Applet.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/CoreLog.h"
#include "core/CoreUtils.h"
#include "core/GatewaySink.h"
#include "utility/FileUtils.h"
#include "utility/XMLParser2.h"

namespace {
constexpr const char* kComponent = "Applet";

// The module's exports are looked up by name and cast to these types without any check, so the
// signatures must match what applets export. FinalizeFn serves both the newer and the older
// interface.
typedef void (*InitializeFn)(const char* initXml, InitializationStructure* init);
typedef void (*FinalizeFn)(const char* text);
typedef bool (*OldMessageCallback)(const char* commandXml);
typedef void (*InitializeAppletFn)(OldMessageCallback callback, const char* initXml);

// These two types use one fixed instance ID whatever the caller passes. Both load() and unload()
// map through here, so their IDs agree.
std::string fixedInstance(const std::string& type, std::string instanceID) {
  if (type == "CoreExt") return kCoreInstanceID;
  if (type == "UIX") return kUIXInstanceID;
  return instanceID;
}
}  // namespace

RemoteInstance::RemoteInstance(std::string instance, std::string ferroxID, std::string ferroxVersion,
                               RemoteInstanceType kind, std::string helperID)
    : type(kind),
      ferroxAppID(std::move(ferroxID)),
      instanceID(std::move(instance)),
      ferroxAppVersion(std::move(ferroxVersion)),
      remoteHelperID(std::move(helperID)) {}

// The lock's name comes from the applet ID, so objects made for the same ID use the same name,
// whichever constructor made them.
Applet::Applet(const std::string& name, const std::string& type, const std::string& version,
               const std::string& modulePath, const std::string& displayName, bool explicitLoad)
    : appletID_(name + "_" + type),
      name_(name),
      type_(type),
      version_(version),
      modulePath_(modulePath),
      displayName_(displayName),
      explicitLoad_(explicitLoad),
      lock_("ZQZK.APPLET.MESSENGER.LOCK.ID." + name + "_" + type) {}

Applet::Applet(const std::string& appletID, const std::string& version)
    : appletID_(appletID), version_(version), lock_("ZQZK.APPLET.MESSENGER.LOCK.ID." + appletID) {
  // Splits at the last underscore, so the name may contain some itself: "My_App_UIX" gives
  // "My_App" and "UIX". Without an underscore, name and type stay empty.
  const size_t cut = appletID.rfind('_');
  if (cut != std::string::npos) {
    name_ = appletID.substr(0, cut);
    type_ = appletID.substr(cut + 1);
  }
}

// The copy shares the open module but takes over no local or remote instances, so isLoaded() is
// false on it until it gets some of its own.
Applet::Applet(const Applet& other)
    : appletID_(other.appletID_),
      name_(other.name_),
      type_(other.type_),
      version_(other.version_),
      modulePath_(other.modulePath_),
      displayName_(other.displayName_),
      explicitLoad_(other.explicitLoad_),
      uiEngine_(other.uiEngine_),
      module_(other.module_),
      processMessageEntry_(other.processMessageEntry_),
      lock_("ZQZK.APPLET.MESSENGER.LOCK.ID." + other.appletID_) {}

namespace {
// The modules of applets destroyed while open: their instances may still run
// their code, so they are never closed.
std::mutex gKeptMutex;
// A plain pointer to a heap object has no destructor to run at exit, so ending the process does
// not release the kept modules.
std::vector<std::shared_ptr<KIVAUtils::NativeLibrary>>* gKept = nullptr;
}  // namespace

Applet::~Applet() {
  if (!module_ || !module_->isLoaded()) return;
  std::lock_guard<std::mutex> lock(gKeptMutex);
  if (!gKept) gKept = new std::vector<std::shared_ptr<KIVAUtils::NativeLibrary>>();
  // The list takes over this applet's reference; copies that share the module keep theirs.
  gKept->push_back(std::move(module_));
}

// Takes the list away under the lock and works on it afterwards, so the lock is not held during
// the module calls. An applet destroyed later starts a new list.
void Applet::ForgetKeptModules() {
  std::vector<std::shared_ptr<KIVAUtils::NativeLibrary>>* kept;
  {
    std::lock_guard<std::mutex> lock(gKeptMutex);
    kept = gKept;
    gKept = nullptr;
  }
  if (!kept) return;
  // Each module is marked before the delete below drops the list's references to it.
  for (const auto& module : *kept) module->keepLoaded();
  delete kept;
}

// Returns true once the applet is started or a further instance is added, and false for an
// instance that is already there. A new instance is recorded only after the start function
// returns, so isLoaded() does not yet count it during that call.
bool Applet::load(std::string instanceID, const std::string& applicationID,
                  const std::string& serviceInstance,
                  const std::vector<std::pair<std::string, std::string>>& hostAttributes) {
  instanceID = fixedInstance(type_, std::move(instanceID));
  if (appletID_.empty() || instanceID.empty()) {
    core::log(core::kWarn, kComponent, "LoadApplet: AppletID or instanceID is empty!");
    return false;
  }
  core::log(core::kInfo, kComponent, "Loading Applet - %s for InstanceID - %s", appletID_.c_str(),
            instanceID.c_str());
  // Remote instances alone make isLoaded() true, so the module itself has to be checked before
  // skipping the open.
  if (isLoaded() && module_ && module_->isLoaded()) {
    if (addInstanceReference(instanceID)) return true;
    core::log(core::kWarn, kComponent, "Applet ID - %s is already loaded for instance ID - %s",
              appletID_.c_str(), instanceID.c_str());
    return false;
  }
  // A new library object is made instead of reusing the old one, which copies of this applet may
  // still share.
  module_ = std::make_shared<KIVAUtils::NativeLibrary>();
  processMessageEntry_ = nullptr;
  bool isFolder = false;
  // A folder is taken as a bundle and resolved to the library inside it. The applet folder passed
  // on below is cut from the path this leaves.
  if (KIVAUtils::FileUtils::PathExists(modulePath_, isFolder) && isFolder)
    CoreUtils::GetDylibPathFromBundle(modulePath_, modulePath_, true);
  if (!module_->loadLibraryWithPath(modulePath_)) {
    if (!module_->lastError().empty())
      core::log(core::kWarn, kComponent, "Load dylib failed : Error : %s", module_->lastError().c_str());
    core::log(core::kWarn, kComponent, "Unable to load Applet ID - %s for instance ID - %s",
              appletID_.c_str(), instanceID.c_str());
    // The failure is also sent on as an event, with the applet ID in the errorCode element.
    core::gateway::sendMessageToProcessExe(
        "OnZQZCorruption",
        "<event><errorType>APPLET_LOAD_FAILED</errorType><errorCode>" + appletID_ +
            "</errorCode></event>",
        true, true);
    return false;
  }
  // This entry is looked up but not required: loading goes on without it.
  processMessageEntry_ = module_->getMethodHandle("processMessage");
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr;
  std::string initXml;
  const size_t slash = modulePath_.rfind('/');
  // The folder is what precedes the last slash, so "/opt/a/b.dylib" gives "/opt/a". A path without
  // a slash is passed on whole.
  const std::string appletDir = slash == std::string::npos ? modulePath_ : modulePath_.substr(0, slash);
  // If the document cannot be created, initXml stays empty and the applet is started with an empty
  // string.
  if (xml.initWithXMLString("<CommandLineArguments/>") && xml.getRootNode(root)) {
    xml.addAttributeToNode(root, "ApplicationID", applicationID);
    xml.addAttributeToNode(root, "IsServiceInstance", serviceInstance);
    for (const auto& [name, value] : hostAttributes) xml.addAttributeToNode(root, name, value);
    xml.addChildToNode("appletID", appletID_, root);
    xml.addChildToNode("appletVersion", version_, root);
    xml.addChildToNode("appletInstanceID", instanceID, root);
    xml.addChildToNode("appletDIR", appletDir, root);
    xml.getXMLString(initXml);
  }
  // The newer interface is tried first. The structure and the text are locals of this call, so an
  // applet must copy what it wants to keep after its start function returns.
  if (auto start = reinterpret_cast<InitializeFn>(module_->getMethodHandle("initialize"))) {
    olderInterface_ = false;
    InitializationStructure init{};
    init.hostMessageFn = core::gateway::hostMessageEntry();
    init.logMessageFn = kLogMessageFnPtr;
    start(initXml.c_str(), &init);
    addInstanceReference(instanceID);
    return true;
  }
  // Remembered so that unload() calls the finalize function of the same interface.
  olderInterface_ = true;
  if (auto start = reinterpret_cast<InitializeAppletFn>(module_->getMethodHandle("initializeApplet"))) {
    start(core::gateway::oldHostMessageEntry(), initXml.c_str());
    addInstanceReference(instanceID);
    return true;
  }
  core::log(core::kWarn, kComponent, "Unable to register callback function for  Applet ID - %s",
            appletID_.c_str());
  return false;
}

// Only the last local instance stops the module. With several, the call just removes the given
// one, and it reports success even if that one was not in the list.
bool Applet::unload(std::string instanceID) {
  instanceID = fixedInstance(type_, std::move(instanceID));
  if (appletID_.empty() || instanceID.empty()) {
    core::log(core::kWarn, kComponent, "UnloadApplet: AppletID or instanceID is empty!");
    return false;
  }
  if (!isLoaded()) {
    core::log(core::kWarn, kComponent, "Applet ID - %s is not loaded, cannot unload Applet",
              appletID_.c_str());
    return false;
  }
  core::log(core::kInfo, kComponent, "Unloading Applet - %s for instance ID - %s", appletID_.c_str(),
            instanceID.c_str());
  // Only remote instances are left here, so there is nothing to stop in this process.
  if (localInstances_.empty()) return true;
  if (localInstances_.size() > 1) {
    removeInstanceReference(instanceID);
    return true;
  }
  // The one instance must be the given one before the module is stopped: an
  // unload for another instance leaves the module running for its user.
  if (localInstances_.front() != instanceID) {
    core::log(core::kWarn, kComponent,
              "Applet ID - %s is not loaded for Instance ID - %s, cannot unload Applet",
              appletID_.c_str(), instanceID.c_str());
    return false;
  }
  // The lookup follows the interface chosen in load(). A module without the function is still
  // closed, after a warning.
  auto stop = reinterpret_cast<FinalizeFn>(
      getAppletMethodHandle(olderInterface_ ? "finalizeApplet" : "finalize"));
  if (stop) {
    core::log(core::kDebug, kComponent, "Calling the finalize function of the applet");
    stop("");
  } else {
    core::log(core::kWarn, kComponent, "The applet does not have a finalize method exposed");
  }
  // Comes after finalize, which thus still sees the instance recorded, and before closing, so the
  // instance is gone even if the library fails to close.
  removeInstanceReference(instanceID);
  core::log(core::kInfo, kComponent, "Unloading applet library");
  if (module_ && module_->unloadLibrary()) {
    module_.reset();
    processMessageEntry_ = nullptr;
    return true;
  }
  core::log(core::kWarn, kComponent, "Unable to properly unload Applet ID - %s", appletID_.c_str());
  return false;
}

std::vector<std::string> Applet::getLocalInstances() const { return localInstances_; }

void* Applet::getAppletMethodHandle(const char* name) {
  if (!name || !module_ || !module_->isLoaded()) return nullptr;
  return module_->getMethodHandle(name);
}

// The entry found in load() points into the module's code, so it is handed out only while the
// library is open.
void* Applet::getProcessMessageHandle() const {
  // A copy sharing the module sees it closed through the other applet.
  if (!module_ || !module_->isLoaded()) return nullptr;
  return processMessageEntry_;
}

// Each ID is held once, which lets unload() take the list's size as the number of users.
bool Applet::addInstanceReference(const std::string& instanceID) {
  if (std::find(localInstances_.begin(), localInstances_.end(), instanceID) != localInstances_.end())
    return false;
  localInstances_.push_back(instanceID);
  return true;
}

bool Applet::removeInstanceReference(const std::string& instanceID) {
  auto it = std::find(localInstances_.begin(), localInstances_.end(), instanceID);
  if (it == localInstances_.end()) return false;
  localInstances_.erase(it);
  return true;
}

// Local instances are checked first, so the lock is taken only when there are none. It guards the
// remote list.
bool Applet::isLoaded() {
  if (!localInstances_.empty()) return true;
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  return !remoteInstances_.empty();
}

bool Applet::isAppletLoaded(const std::string& instanceID) {
  // These types run under one fixed ID, so any instance at all counts, whatever ID is asked for.
  if (type_ == "CoreExt" || type_ == "UIX") return isLoaded();
  if (std::find(localInstances_.begin(), localInstances_.end(), instanceID) != localInstances_.end())
    return true;
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  return std::any_of(remoteInstances_.begin(), remoteInstances_.end(),
                     [&](const RemoteInstance& r) { return r.instanceID == instanceID; });
}

// An instance ID can occur only once. A second add returns false and keeps the first entry, even
// if the other details differ.
bool Applet::addRemoteAppletReference(const std::string& instanceID, const std::string& ferroxAppID,
                                      const std::string& ferroxAppVersion, RemoteInstanceType type,
                                      const std::string& remoteHelperID) {
  core::log(core::kTrace, "Applet",
            "Inside addRemoteAppletReference. InstanceID(%s), FerroxID(%s), FerroxVersion(%s), "
            "InstanceType(%d), RemoterHelperID(%s)",
            instanceID.c_str(), ferroxAppID.c_str(), ferroxAppVersion.c_str(), type,
            remoteHelperID.c_str());
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  for (const RemoteInstance& r : remoteInstances_)
    if (r.instanceID == instanceID) return false;
  remoteInstances_.emplace_back(instanceID, ferroxAppID, ferroxAppVersion, type, remoteHelperID);
  return true;
}

bool Applet::removeRemoteAppletReference(const std::string& instanceID) {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  for (auto it = remoteInstances_.begin(); it != remoteInstances_.end(); ++it) {
    if (it->instanceID == instanceID) {
      // Erasing invalidates the iterator, so the loop must end here. No second match is possible,
      // since adding refuses duplicates.
      remoteInstances_.erase(it);
      return true;
    }
  }
  return false;
}

// This overload drops every remote instance at once.
void Applet::removeRemoteAppletReference() {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  remoteInstances_.clear();
}

bool Applet::isRemoteEntryExists(const std::string& instanceID) {
  std::pair<std::string, std::string> ignored;
  return isRemoteEntryExists(instanceID, ignored);
}

// Fills ferroxApp only when an entry is found; otherwise the caller's value stays. An empty ID
// matches nothing.
bool Applet::isRemoteEntryExists(const std::string& instanceID,
                                 std::pair<std::string, std::string>& ferroxApp) {
  if (instanceID.empty()) return false;
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  for (const RemoteInstance& r : remoteInstances_) {
    if (r.instanceID == instanceID) {
      ferroxApp = {r.ferroxAppID, r.ferroxAppVersion};
      return true;
    }
  }
  return false;
}

bool Applet::isRemoteInstanceListEmpty() {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  return remoteInstances_.empty();
}

// Returns a copy made under the lock, so the caller can walk it without holding the lock, though
// it may be out of date by then.
std::vector<RemoteInstance> Applet::getRemoteInstanceList() {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  return remoteInstances_;
}

// An empty ID selects every managed instance. Results are appended without clearing the vector
// first, and the return value tells whether it holds anything, so pass an empty one to learn about
// this call alone.
bool Applet::getManagedRemoteInstances(const std::string& instanceID,
                                       std::vector<std::string>& helperIDs) {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  for (const RemoteInstance& r : remoteInstances_)
    if (r.type == Managed && (instanceID.empty() || r.instanceID == instanceID))
      helperIDs.push_back(r.remoteHelperID);
  return !helperIDs.empty();
}

// Follows the same rules for the non-managed instances, giving pairs of application ID and version
// in place of helper IDs.
bool Applet::getNonManagedRemoteInstances(
    const std::string& instanceID, std::vector<std::pair<std::string, std::string>>& ferroxApps) {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  for (const RemoteInstance& r : remoteInstances_)
    if (r.type == NonManaged && (instanceID.empty() || r.instanceID == instanceID))
      ferroxApps.emplace_back(r.ferroxAppID, r.ferroxAppVersion);
  return !ferroxApps.empty();
}
