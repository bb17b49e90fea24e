#include "core/Applet.h"

#include <algorithm>

#include "core/CoreLog.h"

RemoteInstance::RemoteInstance(std::string instance, std::string ferroxID, std::string ferroxVersion,
                               RemoteInstanceType kind, std::string helperID)
    : type(kind),
      ferroxAppID(std::move(ferroxID)),
      instanceID(std::move(instance)),
      ferroxAppVersion(std::move(ferroxVersion)),
      remoteHelperID(std::move(helperID)) {}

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
  const size_t cut = appletID.rfind('_');
  if (cut != std::string::npos) {
    name_ = appletID.substr(0, cut);
    type_ = appletID.substr(cut + 1);
  }
}

std::vector<std::string> Applet::getLocalInstances() const { return localInstances_; }

void* Applet::getAppletMethodHandle(const char* name) {
  if (!name || !module_ || !module_->isLoaded()) return nullptr;
  return module_->getMethodHandle(name);
}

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

bool Applet::isLoaded() {
  if (!localInstances_.empty()) return true;
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  return !remoteInstances_.empty();
}

bool Applet::isAppletLoaded(const std::string& instanceID) {
  if (type_ == "CoreExt" || type_ == "UIX") return isLoaded();
  if (std::find(localInstances_.begin(), localInstances_.end(), instanceID) != localInstances_.end())
    return true;
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  return std::any_of(remoteInstances_.begin(), remoteInstances_.end(),
                     [&](const RemoteInstance& r) { return r.instanceID == instanceID; });
}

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
      remoteInstances_.erase(it);
      return true;
    }
  }
  return false;
}

bool Applet::isRemoteInstanceListEmpty() {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  return remoteInstances_.empty();
}

std::vector<RemoteInstance> Applet::getRemoteInstanceList() {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  return remoteInstances_;
}

bool Applet::getManagedRemoteInstances(const std::string& instanceID,
                                       std::vector<std::string>& helperIDs) {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  for (const RemoteInstance& r : remoteInstances_)
    if (r.type == Managed && (instanceID.empty() || r.instanceID == instanceID))
      helperIDs.push_back(r.remoteHelperID);
  return !helperIDs.empty();
}

bool Applet::getNonManagedRemoteInstances(
    const std::string& instanceID, std::vector<std::pair<std::string, std::string>>& ferroxApps) {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  for (const RemoteInstance& r : remoteInstances_)
    if (r.type == NonManaged && (instanceID.empty() || r.instanceID == instanceID))
      ferroxApps.emplace_back(r.ferroxAppID, r.ferroxAppVersion);
  return !ferroxApps.empty();
}
