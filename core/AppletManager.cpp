/*
 * Keeps the process's registry of applets, fills it at startup from the package inventories and
 * runs the core extensions. Startup goes in passes: register the applets of every readable
 * inventory, link them by their relationships, note the roles, then load the core extensions group
 * by group. Changes to the registry are made under a mutex and end by publishing a new immutable
 * index; lookups read the latest index without that mutex. Finalisation unloads the core
 * extensions from the back of their list before the registry lets go of its applets.
 */
#include "core/AppletManager.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/CoreLog.h"
#include "core/GatewaySink.h"
#include "utility/FileUtils.h"
#include "utility/NativeLibrary.h"
#include "utility/XMLParser2.h"

namespace {

constexpr const char* kComponent = "AppletManager";
constexpr const char* kRegistrationXPath = "/info/applet_registration_info/applet_registration_element";
constexpr const char* kRelationshipXPath = "/info/applet_relationship_info/applet_relationship_element";
constexpr const char* kApisMissing =
    "Unable to get PKR's APIs properly. Reinstalling might solve the issue.";

// Returns 0 on success and hands back a text that belongs to the library. It has to be copied and
// given to pkr_freeString while the library is still loaded.
typedef int32_t (*PkrQueryFn)(const char* inventoryPath, char** text);
// Takes the address of the returned text pointer.
typedef void (*PkrFreeStringFn)(char** text);
typedef int32_t (*SwitchAppletVersionFn)(char** out, int32_t first, int32_t second);

// Guards only the creation and the clearing of the instance pointer; the registry's contents have
// a mutex of their own.
std::mutex gInstanceMutex;
// Read without the lock on every routed message; written under it.
std::atomic<AppletManager*> gInstance{nullptr};

// An absent field reads as an empty string, so callers treat a missing attribute and an empty one
// alike.
std::string valueOr(const std::map<std::string, std::string>& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// The number of the next dotted part from `position`; -1 at the end.
long getNextInt(const std::string& text, size_t& position) {
  // Moves the position behind the dot that ends the part. For "10.2" the calls give 10 (position
  // 3), 2 (position 4) and then -1. Since valid parts hold digits only, -1 cannot be mistaken for
  // a number.
  if (position >= text.size()) return -1;
  size_t dot = text.find('.', position);
  if (dot == std::string::npos) dot = text.size();
  const std::string part = text.substr(position, dot - position);
  position = dot < text.size() ? dot + 1 : dot;
  return std::strtol(part.c_str(), nullptr, 10);
}

// -1, 0 or 1 for two non-empty versions.
int compareVersions(const std::string& a, const std::string& b) {
  // Compares part by part as numbers, not as text: "1.2" is below "1.10", since 2 is less than 10.
  size_t pa = 0, pb = 0;
  for (;;) {
    const long x = getNextInt(a, pa);
    const long y = getNextInt(b, pb);
    if (x == -1 && y == -1) return 0;
    // When one version has run out, its missing parts count as zero. So "1" equals "1.0", but is
    // below "1.0.1": the 0 is skipped and the 1 decides.
    if (x == -1) {
      if (y != 0) return -1;
      continue;
    }
    if (y == -1) {
      if (x != 0) return 1;
      continue;
    }
    if (x != y) return x < y ? -1 : 1;
  }
}

// Sends the host the corruption event of a package library failure.
void reportCorruption(const std::string& errorType, const std::string& errorCode) {
  core::gateway::sendMessageToProcessExe(
      "OnZQZCorruption",
      "<event><errorType>" + errorType + "</errorType><errorCode>" + errorCode + "</errorCode></event>",
      true, true);
}

// Where a known core extension stands in two separate orders. The priority picks the group it is
// loaded with, lower ones first; "front" is its place from 1 to 4 at the head of the core
// extensions list, which is unloaded from the back.
struct Placement {
  const char* appletID;
  int32_t priority;
  int front;  // 0: keeps its place
};
// The first entry is the only one with priority 0, so it is loaded before the others and, being
// first in the list, unloaded last. The last entry is loaded with the ordinary extensions, yet is
// unloaded after them because of its front place.
constexpr Placement kPlacements[] = {{"CmdCntr_CoreExt", 0, 1},
                                     {"R7Prefs_CoreExt", 1, 2},
                                     {"LocManager_CoreExt", 1, 3},
                                     {"ElevationManager_CoreExt", 1, 0},
                                     {"Analytics_CoreExt", 1000, 4}};

// Null means an extension without a special place: it gets priority 1000 and follows the front
// ones in the list.
const Placement* placementOf(const std::string& appletID) {
  for (const Placement& p : kPlacements)
    if (appletID == p.appletID) return &p;
  return nullptr;
}

}  // namespace

AppletManager* AppletManager::GetInstance() {
  // The usual call ends here without a lock. The acquire pairs with the release below, so a thread
  // that sees the pointer also sees the finished object.
  if (AppletManager* instance = gInstance.load(std::memory_order_acquire)) return instance;
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  // Tested again under the lock, because another thread may have created the instance since the
  // first look.
  if (!gInstance.load()) gInstance.store(new AppletManager(), std::memory_order_release);
  return gInstance.load();
}

// Unloads the core extensions and destroys the registry; false if there was none or an extension
// failed to unload. Pointers from GetInstance do not keep the manager alive, so their users must
// be done by now. A later GetInstance call creates a new, empty manager.
bool AppletManager::Finalize() {
  core::log(core::kInfo, kComponent, "Inside AppletManager: Finalize start");
  AppletManager* instance;
  {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    instance = gInstance.load();
  }
  if (!instance) return false;
  // The instance stays published during this step, so that extension code which asks for the
  // manager while it shuts down gets this one and not a new one. The mutex is free meanwhile.
  const bool result = instance->unloadCoreExtensions();
  {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    gInstance = nullptr;
  }
  delete instance;
  core::log(core::kInfo, kComponent, "Inside AppletManager: Finalize end");
  return result;
}

AppletManager::AppletManager() { applets_.reserve(128); }

AppletManager::~AppletManager() {
  core::log(core::kInfo, kComponent, "Inside ~AppletManager");
  // The applets go one by one from the last, as before there was an index.
  std::atomic_store(&index_, std::shared_ptr<const Index>());
  while (!applets_.empty()) applets_.pop_back();
  core::log(core::kInfo, kComponent, "Inside ~AppletManager. Removing coreExts");
  // This list holds plain pointers, whose applets may be gone after the loop above; it is cleared
  // without touching them. The retired list holds owning references and releases extensions that
  // were unregistered earlier.
  coreExtensions_.clear();
  retiredCoreExtensions_.clear();
  core::log(core::kInfo, kComponent, "Inside ~AppletManager. AppletManager finalized");
}

// Returns 1 on success, 0 when the package library, its functions or the version text cannot be
// had, and -5 when a core extension failed to load. An inventory that cannot be read is not fatal:
// it is logged and passed over.
int32_t AppletManager::initialize(KIVAUtils::XMLParser2& initXml,
                                  const CoreExtensionsReady& onCoreExtensionsReady) {
  std::string corePath;
  initXml.stringValueForXQuery("//Application/CorePath", corePath);
  // Without the core's path the library would be looked for at the volume root.
  if (!KIVAUtils::FileUtils::GetParentDirectory(corePath)) {
    core::log(core::kError, kComponent, "No core path, so no PKR library path.");
    return 0;
  }
  // The library is expected in the folder that holds the core. The path is kept for
  // refreshZQZVersion, which has to load the library again.
  pkrLibraryPath_ = corePath + "/ZarvoPKR.dylib";
  core::log(core::kInfo, kComponent, "Loading PKR library from path: %s", pkrLibraryPath_.c_str());
  KIVAUtils::NativeLibrary library;
  if (!library.loadLibraryWithPath(pkrLibraryPath_)) {
    core::log(core::kError, kComponent, "Error in loading PKR library.");
    return 0;
  }
  auto getInfo = reinterpret_cast<PkrQueryFn>(library.getMethodHandle("pkr_getAppletAndPackageInfo"));
  auto freeString = reinterpret_cast<PkrFreeStringFn>(library.getMethodHandle("pkr_freeString"));
  if (!getInfo || !freeString) {
    core::log(core::kError, kComponent, "%s", kApisMissing);
    library.unloadLibrary();
    return 0;
  }
  initXml.stringValueForXQuery("//Application/PkrPaths/PrimaryPkrPath", primaryPkrPath_);
  core::log(core::kInfo, kComponent, "pathofPKRtoRead for getting ZQZ version = %s ",
            primaryPkrPath_.c_str());
  core::log(core::kInfo, kComponent, "Querying applet database");
  std::vector<std::string> paths;
  int count = 0;
  initXml.stringValueListForXQuery("//Application/PkrPaths/PkrPath", paths, &count);

  // The texts are kept for the second pass below. The key set spans all paths, so an element that
  // occurs in two inventories is merged once.
  std::vector<std::string> inventories;
  std::set<std::string> registrationKeys;
  for (const std::string& path : paths) {
    core::log(core::kInfo, kComponent, "Loading applet from path: %s", path.c_str());
    char* text = nullptr;
    if (getInfo(path.c_str(), &text) != 0) {
      core::log(core::kError, kComponent,
                "Unable to get applet and package info. Reinstalling might solve the issue.");
      continue;
    }
    // Copied before the library frees its own text; a null text becomes an empty inventory, not a
    // failure.
    const std::string inventory = text ? text : "";
    if (text) freeString(&text);
    inventories.push_back(inventory);
    KIVAUtils::XMLParser2 parser;
    if (!parser.initWithXMLString(inventory)) {
      core::log(core::kWarn, kComponent, "AppletAndPackageInfoXML is not proper!");
      continue;
    }
    // The order of the paths matters: when two inventories hold the same applet ID and version,
    // the first one is registered and the later one refused.
    if (registerApplets(inventory, path))
      mergeAppletInfoXml(inventory, kRegistrationXPath, "<applet_registration_info/>",
                         registrationKeys, registrationInfo_);
    std::string packageVersion;
    if (parser.stringValueForXQuery("/info/package_version", packageVersion) && !packageVersion.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The versions of the packages are joined in path order, for example "1.0|2.3". A package
      // without a version leaves no gap.
      if (!packagesVersion_.empty()) packagesVersion_ += "|";
      packagesVersion_ += packageVersion;
    }
    core::log(core::kInfo, kComponent, "Packages Info - %s", packageVersion.c_str());
  }

  // Without a primary path the version is not read and startup goes on. With one, failing to read
  // it ends startup, although the applets are registered by then.
  if (!primaryPkrPath_.empty()) {
    auto getVersion = reinterpret_cast<PkrQueryFn>(library.getMethodHandle("pkr_getCurrentQZVersion"));
    if (!getVersion) {
      core::log(core::kError, kComponent, "%s", kApisMissing);
      library.unloadLibrary();
      return 0;
    }
    char* text = nullptr;
    if (getVersion(primaryPkrPath_.c_str(), &text) != 0) {
      core::log(core::kError, kComponent,
                "Unable to read QZ Version from pkr database at path = %s. Reinstalling might "
                "solve the issue.",
                primaryPkrPath_.c_str());
      reportCorruption("GET_QZVERSION_FAILED", "NA");
      library.unloadLibrary();
      return 0;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      applicationMetadata_ = text ? text : "";
    }
    if (text) freeString(&text);
    core::log(core::kTrace, kComponent, "appletPkrMetaData = %s", applicationMetadata_.c_str());
  }
  // The library can go before the extensions are loaded, since its texts have been copied into
  // strings.
  if (!library.unloadLibrary()) core::log(core::kWarn, kComponent, "Unable to unload PKR library properly");

  // Runs only after all inventories are registered, because a relationship may name an applet from
  // another inventory. An inventory whose relationships did not all resolve is left out of the
  // merged text.
  std::set<std::string> relationshipKeys;
  for (const std::string& inventory : inventories)
    if (identifyAppletRelationships(inventory))
      mergeAppletInfoXml(inventory, kRelationshipXPath, "<applet_relationship_info/>",
                         relationshipKeys, relationshipInfo_);

  int roleCount = 0;
  for (KIVAUtils::ZDNode role : initXml.getNodeListForXQuery("//Application/AppletRoles/AppletRole", &roleCount)) {
    const auto fields = initXml.getMapFromNode(role);
    // A role named twice ends up with the later entry.
    addAppletRole(valueOr(fields, "Role"), valueOr(fields, "AppletID"), valueOr(fields, "AppletVersion"),
                  valueOr(fields, "AppletInstanceID"));
  }

  // Comes last, so that an extension finds applets, relationships and roles in place when it
  // starts.
  if (!loadCoreExtensions(initXml, onCoreExtensionsReady)) return -5;
  core::log(core::kTrace, kComponent, "AppletManager Initialized");
  return 1;
}

// True means that the inventory listed at least one applet, not that each was accepted: refused
// duplicates do not change the result.
bool AppletManager::registerApplets(const std::string& inventoryXml, const std::string& inventoryPath) {
  core::log(core::kInfo, kComponent, "Registering Applets...");
  KIVAUtils::XMLParser2 parser;
  if (!parser.initWithXMLString(inventoryXml)) {
    core::log(core::kWarn, kComponent, "Applet information is not proper!");
    return false;
  }
  int count = 0;
  const auto elements = parser.getNodeListForXQuery(kRegistrationXPath, &count);
  if (elements.empty()) {
    core::log(core::kWarn, kComponent, "Applet registry information is not proper!");
    return false;
  }
  for (KIVAUtils::ZDNode element : elements) {
    const auto fields = parser.getMapFromNode(element);
    const std::string name = valueOr(fields, "name");
    std::string version = valueOr(fields, "version");
    if (version.empty()) {
      core::log(core::kWarn, kComponent,
                "Applet Version is empty for ID %s. Version specified is %s. The users may not be "
                "able to use it",
                name.c_str(), version.c_str());
    } else if (!checkVersionString(version)) {
      core::log(core::kWarn, kComponent,
                "Applet Version is not valid for applet %s. Version specified is %s. Setting "
                "version to empty string",
                name.c_str(), version.c_str());
      version.clear();
    }
    // The module path in the inventory is relative to the inventory's own path. The registry takes
    // ownership if it accepts the applet; otherwise the applet is deleted here.
    auto* applet = new Applet(name, valueOr(fields, "type"), version,
                              KIVAUtils::FileUtils::JoinedPath(inventoryPath, {valueOr(fields, "module_path")}),
                              valueOr(fields, "display_name"), false);
    if (!registerApplet(applet)) delete applet;
  }
  return true;
}

// Accepts an empty text or groups of digits with single dots between them. "1.20.3" passes;
// "1..2", ".1", "1." and "1.2b" do not, since each part needs at least one digit and nothing else.
// compareVersions relies on this form.
bool AppletManager::checkVersionString(const std::string& version) {
  if (version.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    const size_t end = dot == std::string::npos ? version.size() : dot;
    if (end == start) return false;
    for (size_t i = start; i < end; ++i)
      if (version[i] < '0' || version[i] > '9') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// ID and version together are the key; the type is not compared. On true the registry owns the
// applet, on false it remains the caller's to delete.
bool AppletManager::registerApplet(Applet* applet) {
  if (!applet) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : applets_) {
    if (entry->getAppletID() == applet->getAppletID() && entry->getVersion() == applet->getVersion()) {
      core::log(core::kWarn, kComponent, "Applet is already registered. Type:%s  ID:%s  Version:%s",
                applet->getType().c_str(), applet->getAppletID().c_str(), applet->getVersion().c_str());
      return false;
    }
  }
  core::log(core::kDebug, kComponent, "Registering Applet. Type:%s  ID:%s  Version:%s",
            applet->getType().c_str(), applet->getAppletID().c_str(), applet->getVersion().c_str());
  applets_.emplace_back(applet);
  // Core extensions are noted a second time, as plain pointers, for loading and unloading. The
  // entry in the applet list is the one that owns the object.
  if (applet->getType() == "CoreExt") coreExtensions_.push_back(applet);
  // Done last and still under the mutex, so readers see either the registry without the new applet
  // or the complete one with it.
  publishIndex();
  return true;
}

// Matches by ID and version, so the argument may be a different object from the registered one. If
// it is the registered one, it may be destroyed before this returns, and the caller must not use
// it after true.
bool AppletManager::unRegisterApplet(Applet* applet) {
  if (!applet) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = applets_.begin(); it != applets_.end(); ++it) {
    if ((*it)->getAppletID() == applet->getAppletID() && (*it)->getVersion() == applet->getVersion()) {
      core::log(core::kDebug, kComponent, "Un-Registering Applet. Type:%s  ID:%s  Version:%s",
                applet->getType().c_str(), applet->getAppletID().c_str(), applet->getVersion().c_str());
      // The core extensions list keeps its entry until finalisation unloads
      // it: the applet must outlive that.
      if (std::find(coreExtensions_.begin(), coreExtensions_.end(), it->get()) != coreExtensions_.end())
        retiredCoreExtensions_.push_back(*it);
      // Ends the registry's own hold on the applet. Readers that still hold an older index keep it
      // alive until they let go of that index.
      applets_.erase(it);
      publishIndex();
      return true;
    }
  }
  core::log(core::kWarn, kComponent, "Applet is already un-registered. Type:%s  ID:%s  Version:%s",
            applet->getType().c_str(), applet->getAppletID().c_str(), applet->getVersion().c_str());
  return false;
}

// Adds the elements of one inventory to a text collected over several calls. The first call starts
// from the given empty root and reports true whatever came of the merge; initialize does not use
// the result.
bool AppletManager::mergeAppletInfoXml(const std::string& inventoryXml, const std::string& xpath,
                                       const std::string& emptyRoot, std::set<std::string>& keys,
                                       std::string& merged) {
  if (merged.empty()) {
    merged = emptyRoot;
    mergeInto(inventoryXml, xpath, keys, merged);
    return true;
  }
  KIVAUtils::XMLParser2 check;
  if (!check.initWithXMLString(merged)) {
    core::log(core::kWarn, kComponent, "Invalid applet info xml");
    merged = emptyRoot;
    mergeInto(inventoryXml, xpath, keys, merged);
    return false;
  }
  return mergeInto(inventoryXml, xpath, keys, merged);
}

// Works on a parsed copy and replaces the merged text only at the end, so a failure on the way
// leaves the text as it was.
bool AppletManager::mergeInto(const std::string& inventoryXml, const std::string& xpath,
                              std::set<std::string>& keys, std::string& merged) {
  KIVAUtils::XMLParser2 target;
  KIVAUtils::XMLParser2 source;
  KIVAUtils::ZDNode root = nullptr;
  if (!target.initWithXMLString(merged) || !target.getRootNode(root)) return false;
  if (!source.initWithXMLString(inventoryXml)) {
    core::log(core::kWarn, kComponent, "Invalid applet info xml");
    return false;
  }
  int count = 0;
  const auto elements = source.getNodeListForXQuery(xpath, &count);
  if (elements.empty()) {
    core::log(core::kWarn, kComponent, "Applet registry information is not proper!");
    return false;
  }
  for (KIVAUtils::ZDNode element : elements) {
    const auto fields = source.getMapFromNode(element);
    // The key tells elements apart by name, type, version and relationship, with absent fields
    // left empty: "A", "UI", "1.0" and no relationship give "A_UI_1.0_". The first element with a
    // given key is kept and later ones are skipped, even if their other fields differ.
    const std::string key = valueOr(fields, "name") + "_" + valueOr(fields, "type") + "_" +
                            valueOr(fields, "version") + "_" + valueOr(fields, "relationship");
    if (!keys.insert(key).second) continue;
    KIVAUtils::ZDNode copy = element;
    if (!target.addChildToNode(copy, root)) return false;
  }
  std::string text;
  if (!target.getXMLString(text)) return false;
  merged = text;
  return true;
}

// Does not return null: before the first registration and once the destructor has cleared the
// index, readers get a shared empty one. Holding the result keeps the applets in it alive,
// whatever happens to the registry meanwhile.
std::shared_ptr<const AppletManager::Index> AppletManager::snapshot() const {
  auto index = std::atomic_load(&index_);
  static const auto empty = std::make_shared<const Index>();
  return index ? index : empty;
}

// Must be called with the mutex held, as both callers do, since it reads the applet list. It
// builds a whole new index and swaps it in, because readers may be using the old one without a
// lock.
void AppletManager::publishIndex() {
  auto index = std::make_shared<Index>();
  index->all = applets_;
  // The plain pointers stay valid as long as the index, whose complete list owns the same applets.
  // Versions of one ID stand in the order of registration.
  for (const auto& entry : applets_) index->byID[entry->getAppletID()].push_back(entry.get());
  std::atomic_store(&index_, std::shared_ptr<const Index>(std::move(index)));
}

// Copies the references, not the applets: a caller can walk the list while the registry changes,
// but sees the live state of each applet.
std::vector<std::shared_ptr<Applet>> AppletManager::shallowCopyCompleteAppletList() {
  return snapshot()->all;
}

// The version is compared as text, so "1.0" does not find "1". On false the output is left
// untouched. The returned pointer does not hold the applet: it is good only while the registry, or
// an index still in use, keeps it.
bool AppletManager::getAppletByIDandVersion(const std::string& appletID,
                                            const std::string& version, Applet** applet) {
  if (!applet || appletID.empty()) return false;
  const auto index = snapshot();
  const auto found = index->byID.find(appletID);
  if (found == index->byID.end()) return false;
  for (Applet* entry : found->second) {
    if (entry->getVersion() == version) {
      *applet = entry;
      return true;
    }
  }
  return false;
}

// Counts the registered versions of an ID; 0 stands for an unknown ID as well as an empty one.
int32_t AppletManager::getAppletCountByID(const std::string& appletID) {
  if (appletID.empty()) return 0;
  const auto index = snapshot();
  const auto found = index->byID.find(appletID);
  return found == index->byID.end() ? 0 : static_cast<int32_t>(found->second.size());
}

bool AppletManager::getHighestVersionedAppletByID(const std::string& appletID, Applet** applet) {
  if (!applet || appletID.empty()) {
    core::log(core::kWarn, kComponent, "No applet ID specified for search!");
    return false;
  }
  const auto index = snapshot();
  const auto found = index->byID.find(appletID);
  if (found == index->byID.end()) return false;
  Applet* best = nullptr;
  // An empty version ranks below any other. Equal versions keep the one registered first, as only
  // a greater one replaces it. For "", "1.9" and "1.10" the choice moves from "" to "1.9" and then
  // to "1.10".
  for (Applet* entry : found->second) {
    if (!best) {
      best = entry;
    } else if (best->getVersion().empty() ||
               (!entry->getVersion().empty() && compareVersions(entry->getVersion(), best->getVersion()) > 0)) {
      best = entry;
    }
  }
  if (!best) return false;
  *applet = best;
  return true;
}

bool AppletManager::getAppletInstanceListByFerroxIDandVersion(
    const std::string& ferroxAppID, const std::string& ferroxAppVersion,
    std::vector<std::pair<Applet*, std::string>>& instances) {
  // Adds to the caller's list without clearing it. An applet appears once for each matching remote
  // instance, so it can occur several times.
  for (const auto& entry : shallowCopyCompleteAppletList())
    for (const RemoteInstance& remote : entry->getRemoteInstanceList())
      if (remote.ferroxAppID == ferroxAppID && remote.ferroxAppVersion == ferroxAppVersion)
        instances.emplace_back(entry.get(), remote.instanceID);
  return true;
}

bool AppletManager::unloadAllAppletsForInstance(const std::string& instanceID) {
  if (instanceID.empty()) return false;
  // Walks a copy, because unloading runs without the registry's mutex and the registry may change
  // meanwhile. One failed unload does not stop the others, and the result is true regardless; only
  // an empty instance ID gives false.
  for (const auto& entry : shallowCopyCompleteAppletList())
    if (entry->isAppletLoaded(instanceID)) entry->unload(instanceID);
  return true;
}

bool AppletManager::getAppletRegistrationInfo(std::string& out) {
  // The text stays empty until initialize has merged an inventory that lists applets.
  out = registrationInfo_;
  return true;
}

bool AppletManager::getAppletRelationshipInfo(std::string& out) {
  out = relationshipInfo_;
  return true;
}

bool AppletManager::getAllInstalledPackagesVersionString(std::string& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out = packagesVersion_;
  return true;
}

bool AppletManager::getApplicationVersion(std::string& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out = applicationMetadata_;
  return true;
}

// Reads the version text again without a restart. It uses the two paths that initialize stored and
// loads the library anew, since initialize unloaded it when it was done.
bool AppletManager::refreshZQZVersion() {
  core::log(core::kTrace, kComponent, "refreshZQZVersion: pathofPKRDbtoRead: %s", primaryPkrPath_.c_str());
  if (primaryPkrPath_.empty()) {
    core::log(core::kError, kComponent, "refreshZQZVersion: Empty pkrDB path to read");
    return false;
  }
  core::log(core::kTrace, kComponent, "refreshZQZVersion: Loading PKR library from path: %s",
            pkrLibraryPath_.c_str());
  KIVAUtils::NativeLibrary library;
  if (!library.loadLibraryWithPath(pkrLibraryPath_)) {
    core::log(core::kError, kComponent, "refreshZQZVersion: Error in loading PKR library from %s",
              pkrLibraryPath_.c_str());
    return false;
  }
  auto getVersion = reinterpret_cast<PkrQueryFn>(library.getMethodHandle("pkr_getCurrentQZVersion"));
  if (!getVersion) {
    core::log(core::kError, kComponent, "refreshZQZVersion: Unable to load pkr_getCurrentQZVersionFn API");
    library.unloadLibrary();
    return false;
  }
  char* text = nullptr;
  // If the read fails, the text from the last successful read stays in use.
  if (getVersion(primaryPkrPath_.c_str(), &text) != 0) {
    core::log(core::kError, kComponent,
              "refreshZQZVersion: Unable to read QZ Version from pkr database at path = %s.",
              primaryPkrPath_.c_str());
    library.unloadLibrary();
    return false;
  }
  // Copied first, because the library's text does not outlive the free call below.
  std::string metadata = text ? text : "";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    applicationMetadata_ = metadata;
  }
  auto freeString = reinterpret_cast<PkrFreeStringFn>(library.getMethodHandle("pkr_freeString"));
  if (!freeString) {
    core::log(core::kError, kComponent, "refreshZQZVersion: Unable to load pkr_freeString API");
    library.unloadLibrary();
    return false;
  }
  if (text) freeString(&text);
  core::log(core::kInfo, kComponent, "refreshZQZVersion: appletPkrMetaData = %s", metadata.c_str());
  library.unloadLibrary();
  return true;
}

// Loads the switcher library for this one call and passes the output pointer straight to it. True
// needs the library, its function and a response of 0; a failed unload is logged but does not
// change the result.
bool AppletManager::getAppletSwitchingInfo(char** out, int32_t first, int32_t second,
                                           const std::string& switcherLibraryPath) {
  core::log(core::kInfo, kComponent, "Loading Applet Switcher library: %s", switcherLibraryPath.c_str());
  KIVAUtils::NativeLibrary library;
  if (!library.loadLibraryWithPath(switcherLibraryPath)) return false;
  bool result = false;
  if (auto fn = reinterpret_cast<SwitchAppletVersionFn>(library.getMethodHandle("zor_switchAppletVersion"))) {
    // An exception from the library is turned into false here, so that the unloading below still
    // takes place.
    try {
      const int32_t response = fn(out, first, second);
      if (response != 0)
        core::log(core::kWarn, kComponent, "Unable to get the applet switching info... Response is: %d", response);
      result = response == 0;
    } catch (...) {
      result = false;
    }
  }
  if (!library.unloadLibrary())
    core::log(core::kWarn, kComponent, "Unable to unload applet switcher library properly");
  return result;
}

// Links applets that are already registered. It stops at the first element that is incomplete or
// names an unregistered applet; links made before that point stay, but false keeps the whole
// inventory out of the merged relationship text.
bool AppletManager::identifyAppletRelationships(const std::string& inventoryXml) {
  core::log(core::kInfo, kComponent, "Identifying applet relationships...");
  KIVAUtils::XMLParser2 parser;
  if (!parser.initWithXMLString(inventoryXml)) {
    core::log(core::kWarn, kComponent, "Applet relationship information is not proper!");
    return false;
  }
  int count = 0;
  const auto elements = parser.getNodeListForXQuery(kRelationshipXPath, &count);
  if (elements.empty()) {
    core::log(core::kInfo, kComponent, "Applet relationship information not present!");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    KIVAUtils::ZDNode element = parser.getNodeAtIndexFromNodeList(elements, i);
    if (!element) {
      core::log(core::kWarn, kComponent, "Applet registry information is not proper!");
      return false;
    }
    auto fields = parser.getMapFromNode(element);
    const std::string name = valueOr(fields, "name");
    const std::string version = valueOr(fields, "version");
    const std::string relationship = valueOr(fields, "relationship");
    const std::string relativeName = valueOr(fields, "relative_name");
    const std::string relativeVersion = valueOr(fields, "relative_version");
    // Both versions are required, so an applet registered with an empty version cannot take part
    // in a relationship.
    if (name.empty() || version.empty() || relationship.empty() || relativeName.empty() ||
        relativeVersion.empty()) {
      core::log(core::kWarn, kComponent,
                "Invalid relationship data. AppletName:%s Version:%s Relation:%s RelativeName:%s "
                "Version:%s",
                name.c_str(), version.c_str(), relationship.c_str(), relativeName.c_str(),
                relativeVersion.c_str());
      return false;
    }
    // The inventory keeps name and type apart, while the registry knows the joined form: "R7Prefs"
    // and "CoreExt" give "R7Prefs_CoreExt".
    const std::string appletID = name + "_" + valueOr(fields, "type");
    const std::string relativeID = relativeName + "_" + valueOr(fields, "relative_type");
    Applet* applet = nullptr;
    Applet* relative = nullptr;
    if (!getAppletByIDandVersion(appletID, version, &applet) ||
        !getAppletByIDandVersion(relativeID, relativeVersion, &relative))
      return false;
    // This is the link LoadApplet follows to find the module to open for a UI applet.
    if (relationship == "UIX") applet->setUIEngine(relative);
    // The stored fields carry the full IDs, so users of the relationship can look the applets up
    // directly. The merged text is made from the inventory itself and keeps the short names.
    fields["name"] = appletID;
    fields["relative_name"] = relativeID;
    // One entry per kind of relationship: a second one of the same kind replaces the first.
    applet->getRelationships()[relationship] = fields;
  }
  return true;
}

// Does not check that the applet is registered, and replaces whatever held the role before.
bool AppletManager::addAppletRole(const std::string& role, const std::string& appletID,
                                  const std::string& version, const std::string& instanceID) {
  AppletStruct entry(appletID, version);
  entry.instanceID = instanceID;
  roles_[role] = entry;
  return true;
}

bool AppletManager::getAppletForRole(const std::string& role, std::string& appletID,
                                     std::string& version, std::string& instanceID) {
  // An unknown role gives false and leaves the three outputs as they were.
  auto it = roles_.find(role);
  if (it == roles_.end()) return false;
  appletID = it->second.ID;
  version = it->second.version;
  instanceID = it->second.instanceID;
  return true;
}

bool AppletManager::isAppletPresentForRole(const std::string& role) { return roles_.count(role) != 0; }

// Produces two orders in one pass. The returned map groups the extensions for loading by ascending
// priority, and the member list is rewritten for unloading from its end. The caller must hold the
// mutex, since the list is both read and replaced.
std::map<int32_t, std::vector<Applet*>> AppletManager::reorderCoreExtensionsList() {
  std::map<int32_t, std::vector<Applet*>> groups;
  // Indexed by the front place, from 1 to 4. Slot 0 stays empty, as 0 means that an extension has
  // no place at the front.
  Applet* front[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  std::vector<Applet*> rest;
  for (Applet* extension : coreExtensions_) {
    // A null entry is kept in both orders, so that loading and unloading each log it and report a
    // failure.
    if (!extension) {
      groups[1000].push_back(extension);
      rest.push_back(extension);
      continue;
    }
    const Placement* placement = placementOf(extension->getAppletID());
    groups[placement ? placement->priority : 1000].push_back(extension);
    // Only the first extension with a given place gets it; a second version of the same ID falls
    // in with the rest, in its old order.
    if (placement && placement->front && !front[placement->front])
      front[placement->front] = extension;
    else
      rest.push_back(extension);
  }
  std::vector<Applet*> ordered;
  for (int place = 1; place <= 4; ++place)
    if (front[place]) ordered.push_back(front[place]);
  // If the list was Analytics_CoreExt, X_CoreExt, R7Prefs_CoreExt, CmdCntr_CoreExt, it becomes
  // CmdCntr, R7Prefs, Analytics, X. Unloading then runs X, Analytics, R7Prefs, CmdCntr, while the
  // load groups are 0: CmdCntr, 1: R7Prefs, 1000: Analytics and X.
  ordered.insert(ordered.end(), rest.begin(), rest.end());
  coreExtensions_ = ordered;
  return groups;
}

// Chooses the extensions the host wants, loads them group by group and returns false if any
// failed; the remaining ones are still loaded.
bool AppletManager::loadCoreExtensions(KIVAUtils::XMLParser2& initXml, const CoreExtensionsReady& callback) {
  std::vector<Applet*> extensions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    extensions = coreExtensions_;
  }
  // Three cases: without the tag all known extensions are loaded, with an empty tag none, and with
  // entries only those listed. Loading none counts as success.
  if (initXml.nodeExistsXQuery("//Application/coreExtensions")) {
    int count = 0;
    const auto entries = initXml.getNodeListForXQuery("//Application/coreExtensions/coreExtension", &count);
    if (entries.empty()) {
      core::log(core::kInfo, kComponent,
                "CoreExtensions tag empty, skip the loading of all the coreExtentions");
      extensions.clear();
    } else {
      std::set<AppletStruct, CompareAppletStructs> selection;
      for (KIVAUtils::ZDNode entry : entries) {
        const auto fields = initXml.getMapFromNode(entry);
        selection.emplace(valueOr(fields, "name"), valueOr(fields, "version"));
      }
      std::vector<Applet*> kept;
      // Walks the known extensions, not the host's entries, so the order of registration is kept
      // and an entry that matches nothing has no effect. The match is by name without type, plus
      // version.
      for (Applet* extension : extensions)
        if (extension && selection.count(AppletStruct(extension->getName(), extension->getVersion())))
          kept.push_back(extension);
      extensions = kept;
    }
  } else {
    core::log(core::kInfo, kComponent,
              "CoreExtensions tag missing, loading all the available coreExtentions");
  }
  std::string applicationID;
  std::string serviceInstance;
  initXml.stringValueForXQuery("//Application/@ApplicationID", applicationID);
  initXml.stringValueForXQuery("//Application/@IsServiceInstance", serviceInstance);
  // The bus the command centre serves, and the peers it may hear from.
  std::vector<std::pair<std::string, std::string>> hostAttributes;
  for (const char* name : {"MessageBus", "BusPeers"}) {
    std::string value;
    if (initXml.stringValueForXQuery(std::string("//Application/@") + name, value) && !value.empty())
      hostAttributes.emplace_back(name, value);
  }

  std::map<int32_t, std::vector<Applet*>> groups;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list shrinks to the chosen extensions, so finalisation unloads just these. The others
    // stay registered and can still be looked up.
    coreExtensions_ = extensions;
    groups = reorderCoreExtensionsList();
  }
  // Atomic because the threads of a group may report failures at the same time.
  std::atomic<bool> result{true};
  // The map runs through the priorities in ascending order. Extensions of one group load in
  // parallel, each on its own thread, so they must not depend on each other's order.
  for (const auto& [priority, group] : groups) {
    std::vector<std::thread> threads;
    threads.reserve(group.size());
    for (Applet* extension : group) {
      threads.emplace_back([extension, &applicationID, &serviceInstance, &hostAttributes, &result] {
        if (!extension) {
          core::log(core::kWarn, kComponent, "NULL core extension. Cannot load!");
          result = false;
          return;
        }
        if (!extension->load(kCoreInstanceID, applicationID, serviceInstance, hostAttributes)) {
          core::log(core::kWarn, kComponent, "Error occured while loading core extensions!");
          result = false;
        }
      });
    }
    // Waiting here makes each group complete before the next begins. It also keeps the locals that
    // the threads use by reference alive until they are done.
    for (std::thread& thread : threads) thread.join();
    // The host is called back between this extension's group and the next, before the extensions
    // of the later groups start to load.
    if (!group.empty() && group.front() && group.front()->getAppletID() == "CmdCntr_CoreExt" && callback)
      callback();
  }
  return result;
}

bool AppletManager::unloadCoreExtensions() {
  core::log(core::kInfo, kComponent, "Inside AppletManager: unloadCoreExtensions start");
  bool result = true;
  // Works on a copy, so the mutex is not held while extension code runs and may call back into the
  // manager.
  const std::vector<Applet*> extensions = getCoreExtensions();
  // Goes from the back, so the front places set by reorderCoreExtensionsList are unloaded last. A
  // failure is remembered in the result, but the rest are still unloaded.
  for (auto it = extensions.rbegin(); it != extensions.rend(); ++it) {
    if (!*it) {
      core::log(core::kWarn, kComponent, "NULL core extension. Cannot unload!");
      result = false;
    } else if (!(*it)->unload(kCoreInstanceID)) {
      core::log(core::kWarn, kComponent, "Error occured while unloading core extension!");
      result = false;
    }
  }
  core::log(core::kInfo, kComponent, "Inside AppletManager: unloadCoreExtensions end");
  return result;
}

// Adds a plain pointer without taking ownership, so the applet must live until the extensions have
// been unloaded. It goes to the end of the list and is therefore unloaded before those already
// there. Null and repeated applets are refused.
bool AppletManager::addCoreExtension(Applet* applet) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!applet || std::find(coreExtensions_.begin(), coreExtensions_.end(), applet) != coreExtensions_.end())
    return false;
  coreExtensions_.push_back(applet);
  return true;
}

std::vector<Applet*> AppletManager::getCoreExtensions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return coreExtensions_;
}
