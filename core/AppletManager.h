#pragma once
// The process-wide applet registry: the applets of every inventory path the
// host's init XML lists (read through the package library), their merged
// registration and relationship texts, the role table and the core
// extensions, loaded in priority groups at initialisation.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Applet.h"

namespace KIVAUtils {
class XMLParser2;
}

struct AppletStruct {
  AppletStruct() = default;
  AppletStruct(std::string appletID, std::string appletVersion)
      : ID(std::move(appletID)), version(std::move(appletVersion)) {}
  std::string ID;
  std::string version;
  std::string instanceID;
};

// ID byte by byte, then version.
struct CompareAppletStructs {
  bool operator()(const AppletStruct& a, const AppletStruct& b) const {
    if (a.ID != b.ID) return a.ID < b.ID;
    return a.version < b.version;
  }
};

class AppletManager {
 public:
  using CoreExtensionsReady = std::function<void()>;

  static AppletManager* GetInstance();
  // Without a singleton false; else unloads the core extensions, destroys
  // the singleton and returns the unload result.
  static bool Finalize();

  // 1 done, 0 package library or inventory failure, -5 core extensions failed.
  int32_t initialize(KIVAUtils::XMLParser2& initXml, const CoreExtensionsReady& onCoreExtensionsReady);

  bool registerApplets(const std::string& inventoryXml, const std::string& inventoryPath);
  // Takes ownership when true.
  bool registerApplet(Applet* applet);
  bool unRegisterApplet(Applet* applet);
  static bool checkVersionString(const std::string& version);

  std::vector<std::shared_ptr<Applet>> shallowCopyCompleteAppletList();
  bool getAppletByIDandVersion(const std::string& appletID, const std::string& version,
                               Applet** applet);
  int32_t getAppletCountByID(const std::string& appletID);
  bool getHighestVersionedAppletByID(const std::string& appletID, Applet** applet);
  bool getAppletInstanceListByFerroxIDandVersion(
      const std::string& ferroxAppID, const std::string& ferroxAppVersion,
      std::vector<std::pair<Applet*, std::string>>& instances);
  bool unloadAllAppletsForInstance(const std::string& instanceID);

  bool getAppletRegistrationInfo(std::string& out);
  bool getAppletRelationshipInfo(std::string& out);
  bool getAllInstalledPackagesVersionString(std::string& out);
  bool getApplicationVersion(std::string& out);
  bool refreshZQZVersion();
  static bool getAppletSwitchingInfo(char** out, int32_t first, int32_t second,
                                     const std::string& switcherLibraryPath);

  // Appends the elements `xpath` selects in `inventoryXml` whose key (name,
  // type, version, relationship) is new to `keys` to the root of `merged`.
  bool mergeAppletInfoXml(const std::string& inventoryXml, const std::string& xpath,
                          const std::string& emptyRoot, std::set<std::string>& keys,
                          std::string& merged);

  bool identifyAppletRelationships(const std::string& inventoryXml);
  bool addAppletRole(const std::string& role, const std::string& appletID,
                     const std::string& version, const std::string& instanceID);
  bool getAppletForRole(const std::string& role, std::string& appletID, std::string& version,
                        std::string& instanceID);
  bool isAppletPresentForRole(const std::string& role);

  bool loadCoreExtensions(KIVAUtils::XMLParser2& initXml, const CoreExtensionsReady& callback);
  std::map<int32_t, std::vector<Applet*>> reorderCoreExtensionsList();
  bool unloadCoreExtensions();
  // A copy of the core extensions list, in load order after initialize.
  std::vector<Applet*> getCoreExtensions();
  // Lists a core extension that runs elsewhere once; false when already listed.
  bool addCoreExtension(Applet* applet);

 private:
  AppletManager();
  ~AppletManager();

  bool mergeInto(const std::string& inventoryXml, const std::string& xpath,
                 std::set<std::string>& keys, std::string& merged);

  // What a lookup reads: made anew under mutex_ at each change of the
  // registry and never changed after, so routing takes no lock and copies
  // nothing. A snapshot keeps its applets alive while a reader holds it.
  struct Index {
    std::vector<std::shared_ptr<Applet>> all;  // in registration order
    std::unordered_map<std::string, std::vector<Applet*>> byID;
  };
  std::shared_ptr<const Index> snapshot() const;
  void publishIndex();  // with mutex_ held

  std::map<std::string, AppletStruct> roles_;
  std::string registrationInfo_;
  std::string relationshipInfo_;
  std::string packagesVersion_;
  std::string applicationMetadata_;
  std::string primaryPkrPath_;
  std::string pkrLibraryPath_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Applet>> applets_;
  std::shared_ptr<const Index> index_ = std::make_shared<Index>();
  std::vector<Applet*> coreExtensions_;
  // Unregistered core extensions still in coreExtensions_.
  std::vector<std::shared_ptr<Applet>> retiredCoreExtensions_;
};
