#pragma once
// One entry of the applet registry: a loadable module, its local instances
// (instance IDs of this process that use the open module) and its remote
// instances (instances in other processes, reached through the router). This
// holds what the router asks of an applet; loading and unloading come with
// the registry.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utility/NativeCriticalSection.h"
#include "utility/NativeLibrary.h"

inline constexpr const char* kCoreInstanceID = "CoreInstance";
inline constexpr const char* kUIXInstanceID = "UIXInstance";

enum RemoteInstanceType : int32_t { NonManaged = 0, Managed = 1 };

struct RemoteInstance {
  RemoteInstance(std::string instanceID, std::string ferroxAppID, std::string ferroxAppVersion,
                 RemoteInstanceType type, std::string remoteHelperID);
  RemoteInstanceType type;
  std::string ferroxAppID;
  std::string instanceID;
  std::string ferroxAppVersion;
  std::string remoteHelperID;
};

class Applet {
 public:
  Applet(const std::string& name, const std::string& type, const std::string& version,
         const std::string& modulePath, const std::string& displayName, bool explicitLoad);
  // For applets registered at run time: name and type from the ID's last "_".
  Applet(const std::string& appletID, const std::string& version);
  // The texts, the flag, the module and the UI engine; lists, relationships
  // and lock start afresh. The copy shares the module object, so closing it
  // through either leaves the other with a closed module, never a dangling one.
  Applet(const Applet& other);
  Applet& operator=(const Applet&) = delete;
  // Neither stops nor closes a module still open: its instances may still
  // run code of it.
  ~Applet();
  // The modules kept loaded so far stay so for the process's life, without
  // the core module's record of them: for the end of the core module.
  static void ForgetKeptModules();

  // "CoreInstance" and "UIXInstance" stand for any instance ID given to a
  // core extension, resp. a UI engine.
  // `hostAttributes`: further attributes of the host's <Application> handed
  // on in the module's init XML (the message bus a core extension serves).
  bool load(std::string instanceID, const std::string& applicationID,
            const std::string& serviceInstance,
            const std::vector<std::pair<std::string, std::string>>& hostAttributes = {});
  bool unload(std::string instanceID);

  const std::string& getAppletID() const { return appletID_; }
  const std::string& getType() const { return type_; }
  const std::string& getVersion() const { return version_; }
  const std::string& getName() const { return name_; }
  const std::string& getModulePath() const { return modulePath_; }
  const std::string& getDisplayName() const { return displayName_; }
  bool isExplicitLoad() const { return explicitLoad_; }
  void setExplicitLoad(bool explicitLoad) { explicitLoad_ = explicitLoad; }
  std::vector<Applet*>& getHostedApplets() { return hostedApplets_; }
  using Relationships = std::map<std::string, std::map<std::string, std::string>>;
  Relationships& getRelationships() { return relationships_; }
  Applet* getUIEngine() const { return uiEngine_; }
  void setUIEngine(Applet* engine) { uiEngine_ = engine; }
  bool isOlderInterface() const { return olderInterface_; }
  std::vector<std::string> getLocalInstances() const;

  // The exported symbol of the open module; null when none is open or the
  // symbol is missing.
  void* getAppletMethodHandle(const char* name);
  // The module's "processMessage", resolved once when the module was opened:
  // the router asks for it on every message.
  void* getProcessMessageHandle() const;

  bool addInstanceReference(const std::string& instanceID);
  bool removeInstanceReference(const std::string& instanceID);
  bool isLoaded();
  bool hasLocalInstances() const { return !localInstances_.empty(); }
  bool isAppletLoaded(const std::string& instanceID);

  bool addRemoteAppletReference(const std::string& instanceID, const std::string& ferroxAppID,
                                const std::string& ferroxAppVersion, RemoteInstanceType type,
                                const std::string& remoteHelperID);
  bool removeRemoteAppletReference(const std::string& instanceID);
  void removeRemoteAppletReference();
  bool isRemoteEntryExists(const std::string& instanceID);
  bool isRemoteEntryExists(const std::string& instanceID,
                           std::pair<std::string, std::string>& ferroxApp);
  bool isRemoteInstanceListEmpty();
  std::vector<RemoteInstance> getRemoteInstanceList();
  bool getManagedRemoteInstances(const std::string& instanceID, std::vector<std::string>& helperIDs);
  bool getNonManagedRemoteInstances(const std::string& instanceID,
                                    std::vector<std::pair<std::string, std::string>>& ferroxApps);

 protected:
  std::string appletID_;
  std::string name_;
  std::string type_;
  std::string version_;
  std::string modulePath_;
  std::string displayName_;
  bool explicitLoad_ = false;
  Applet* uiEngine_ = nullptr;
  std::vector<Applet*> hostedApplets_;
  std::shared_ptr<KIVAUtils::NativeLibrary> module_;
  void* processMessageEntry_ = nullptr;  // of module_, while it is open
  Relationships relationships_;
  std::vector<RemoteInstance> remoteInstances_;
  KIVAUtils::NativeCriticalSection lock_;
  std::vector<std::string> localInstances_;
  bool olderInterface_ = false;
};
