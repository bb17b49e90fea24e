// The version and deployment-lock commands: the desktop app's version, the
// packages' versions, the system-wide deployment lock the installers respect,
// and waking every request still waiting for its response.

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "core/AppletManager.h"
#include "core/CoreCommands.h"
#include "core/CoreLog.h"
#include "core/ExternalGateway.h"
#include "utility/SystemLevelMutex.h"
#include "utility/SystemLockIds.h"
#include "utility/XMLParser2.h"

namespace {

constexpr const char* kComponent = "CoreCommandHandler";
constexpr const char* kBuiltInVersion = "5.9.0.373";

// Lock and Unlock never run at once, so at most one lock object exists.
std::mutex gDeploymentLockMutex;

// The decimal text of the value's integer prefix and the value from its
// first "."; empty when the value carries no version.
std::string versionOf(const std::string& value) {
  const size_t dot = value.find('.');
  if (dot == std::string::npos) {
    // Without a "." only a value that is a number at its start is a version.
    if (!std::isdigit(static_cast<unsigned char>(value[0]))) return "";
    // "12 beta" gives "12": the text after the digits is dropped here, unlike in the dotted form.
    return std::to_string(std::strtol(value.c_str(), nullptr, 10));
  }
  return std::to_string(std::strtol(value.c_str(), nullptr, 10)) + value.substr(dot);
}

// Prefers the metadata held by AppletManager; empty metadata, text that does not parse and a lack
// of usable entries all end in the built-in version.
std::string currentVersion() {
  std::string metadata;
  AppletManager::GetInstance()->getApplicationVersion(metadata);
  std::string version;
  KIVAUtils::XMLParser2 xml;
  if (!metadata.empty() && xml.initWithXMLString(metadata)) {
    int count = 0;
    for (const KIVAUtils::ZDNode& node : xml.getNodeListForXQuery("//pkr_meta_data/meta_data_element", &count)) {
      const std::map<std::string, std::string> attributes = xml.getAttrsMapOfNode(node);
      auto key = attributes.find("key");
      auto value = attributes.find("value");
      // The attributes are looked up before they are compared because an element may lack either
      // of them; such an element is skipped, not an error.
      if (key == attributes.end() || key->second != "application_version" || value == attributes.end() ||
          value->second.empty())
        continue;
      // No break after a match: with several application_version elements the last one that parses
      // wins, and one that does not parse leaves an earlier find in place.
      if (std::string parsed = versionOf(value->second); !parsed.empty()) version = parsed;
    }
  }
  if (version.empty()) {
    core::log(core::kWarn, kComponent,
              "GetCurrentApplicationVersion: No application version in the package metadata. Returning the "
              "built-in version %s",
              kBuiltInVersion);
    version = kBuiltInVersion;
  }
  return version;
}

}  // namespace

std::string GetCurrentApplicationVersion(const MessageObject&) {
  const std::string version = currentVersion();
  core::log(core::kInfo, kComponent, "GetCurrentApplicationVersion: %s", version.c_str());
  return version;
}

std::string GetAllInstalledPackagesVersion(const MessageObject&) {
  std::string versions;
  AppletManager::GetInstance()->getAllInstalledPackagesVersionString(versions);
  return versions;
}

std::string IsDeploymentRunning(const MessageObject&) {
  // Neither lock is acquired here. The objects only ask for the state of the two system-wide IDs,
  // so a lock held by another process counts too; one of them held is enough for "true".
  KIVAUtils::SystemLevelMutex bootstrapper(KIVAUtils::BOOTSTRAPPER_LOCK_ID);
  KIVAUtils::SystemLevelMutex deployment(KIVAUtils::DEPLOYMENT_LOCK_ID);
  return bootstrapper.isLocked() || deployment.isLocked() ? "true" : "false";
}

std::string LockDeploymentLock(const MessageObject&) {
  std::lock_guard<std::mutex> guard(gDeploymentLockMutex);
  // Created on first use and kept, whatever the outcome below, until UnlockDeploymentLock has
  // released it; a repeated call therefore works on the same object.
  if (!gDeploymentLock) gDeploymentLock = new KIVAUtils::SystemLevelMutex(KIVAUtils::DEPLOYMENT_LOCK_ID);
  // Held elsewhere counts as locked: several instances of the host share the
  // lock, and the installers stay out either way.
  if (gDeploymentLock->isLocked()) {
    core::log(core::kInfo, kComponent, "LockDeploymentLock: Deployment lock is already locked.");
    return "true";
  }
  if (gDeploymentLock->acquireLock()) {
    core::log(core::kInfo, kComponent, "LockDeploymentLock: Successfully locked Deployment lock.");
    return "true";
  }
  core::log(core::kWarn, kComponent, "LockDeploymentLock: Some error occurred while locking deployment lock.");
  return "false";
}

std::string UnlockDeploymentLock(const MessageObject&) {
  std::lock_guard<std::mutex> guard(gDeploymentLockMutex);
  if (!gDeploymentLock) {
    core::log(core::kInfo, kComponent, "UnlockDeploymentLock: Deployment lock was not already locked by this module.");
    return "Undefined";
  }
  if (!gDeploymentLock->releaseLock()) {
    core::log(core::kWarn, kComponent, "UnlockDeploymentLock: Some error occurred while unlocking deployment lock.");
    return "false";
  }
  // Reached only after a successful release. A failed one keeps the object, so that a later call
  // can try again; the null lets the next LockDeploymentLock make a new one.
  delete gDeploymentLock;
  gDeploymentLock = nullptr;
  core::log(core::kInfo, kComponent, "UnlockDeploymentLock: Successfully unlocked Deployment lock.");
  return "true";
}

std::string ReleaseWaitingRequests(const MessageObject&) {
  ExternalGateway::GetInstance()->releaseAllBlockingReqs();
  return "";
}

std::string RefreshZQZVersion(const MessageObject& request) {
  core::log(core::kTrace, kComponent, "Inside RefreshZQZVersion");
  // Comes before currentVersion, so that the version sent below is read after the manager's
  // refresh.
  AppletManager::GetInstance()->refreshZQZVersion();
  const std::string version = currentVersion();
  MessageObject message;
  message.targetType = "Applet";
  message.targetID = "Analytics_CoreExt";
  message.targetVersion = "1.0";
  message.message = "SetZQZVersion";
  // The applet may have to be reached through another process, and only a synchronous message
  // would wait there for an answer; the reply is not used here.
  message.isAsync = true;
  message.xmlData = "<zqzVersion>" + version + "</zqzVersion>";
  ExternalGateway* gateway = ExternalGateway::GetInstance();
  gateway->sendMessageToApplet(message);
  core::log(core::kTrace, kComponent, "Inside RefreshZQZVersion. Sending Async Message => %s",
            message.ConvertToXMLString(true).c_str());
  if (gateway->GetHostHandlerObject().isServiceInstanceProcess()) {
    core::log(core::kInfo, kComponent, "Inside RefreshZQZVersion. Broadcasting %s to all remote cores",
              request.message.c_str());
    // What goes out is the request as received, not the SetZQZVersion message built above. Only
    // the service instance does this, to the cores in its externalCores.
    gateway->sendMessageToRemoteCores(request, "zqzk.core.AppletMessage");
  }
  core::log(core::kInfo, kComponent, "Inside RefreshZQZVersion. Version is %s", version.c_str());
  return "";
}
