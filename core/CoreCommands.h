#pragma once
// The core commands: each takes the request and answers a text.

#include <map>
#include <string>

#include "moduleinterface/MessageObject.h"

class Applet;

// Applets and their registry.
std::string GetAppletRegistrationInfo(const MessageObject& request);
std::string GetAppletRelationshipInfo(const MessageObject& request);
std::string GetHiddenPanelListInfo(const MessageObject& request);
std::string LoadApplet(const MessageObject& request);
std::string UnloadApplet(const MessageObject& request);
std::string RegisterApplet(const MessageObject& request);
std::string UnregisterApplet(const MessageObject& request);

// Relations and properties.
std::string GetAppletRelation(const MessageObject& request);
std::string RegisterProperties(const MessageObject& request);
std::string UnregisterProperties(const MessageObject& request);
std::string PropertyChange(const MessageObject& request);

// Versions, the deployment lock and waiting requests.
std::string GetCurrentApplicationVersion(const MessageObject& request);
std::string GetAllInstalledPackagesVersion(const MessageObject& request);
std::string IsDeploymentRunning(const MessageObject& request);
std::string LockDeploymentLock(const MessageObject& request);
std::string UnlockDeploymentLock(const MessageObject& request);
std::string ReleaseWaitingRequests(const MessageObject& request);
std::string RefreshZQZVersion(const MessageObject& request);

// Files named by `//filePath` and the application's path.
std::string FileExists(const MessageObject& request);
std::string GetFileContent(const MessageObject& request);
std::string DeleteFile(const MessageObject& request);
std::string GetVolumeNameOfPath(const MessageObject& request);
std::string GetDirectoryPath(const MessageObject& request);
std::string GetAppPath(const MessageObject& request);

// Whether the `//url` host can be reached; an asynchronous request also
// gets an "OnlineStatus" message.
std::string IsOnline(const MessageObject& request);
// Opens a document with its application through the `open` tool.
std::string OpenFile(const MessageObject& request);

// Posts the request's xmlData to the host's earlier instance; "true".
std::string SendMessageToPreviousInstance(const MessageObject& request);

// Applets outside this process: hosted by a remote helper, or living in
// another core instance of the machine.
std::string LoadRemoteApplet(const MessageObject& request);
std::string UnloadRemoteApplet(const MessageObject& request);
std::string PeriodicRefresh24Hr(const MessageObject& request);
std::string UserContextData(const MessageObject& request);
std::string RegisterRemoteApplets(const MessageObject& request);
std::string UnRegisterRemoteApplets(const MessageObject& request);
std::string InitializeRemoteHelper(const MessageObject& request);
std::string PongRemoteHelper(const MessageObject& request);
std::string IsRemoteHelperRunning(const MessageObject& request);
std::string RegisterRemoteAppletsWithMaster(const MessageObject& request);
std::string RegisterRemoteAppletsWithPrimary(const MessageObject& request);
std::string UnregisterRemoteAppletsWithPrimary(const MessageObject& request);
// Forgets one instance of the remote core; a UI instance's business logic
// hears "OnUIQuit".
void UnRegisterRemoteAppletsHelper(Applet* applet, const std::string& instanceID,
                                   const std::string& ferroxAppID, const std::string& ferroxAppVersion);

// The applet an applet selector names, with its explicit-load flag set from
// the request; null when it names none. `remoteAppletType` (may be null)
// asks for the selector's remote applet type as well.
Applet* _getAppletDataFromMessage(const MessageObject& request, std::string& appletID,
                                  std::string* remoteAppletType);

// An ordered text map whose lookups fall back to a default.
class KeyValueMap {
 public:
  KeyValueMap() = default;
  explicit KeyValueMap(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::string GetValue(const std::string& key, const std::string& defaultValue) const {
    auto it = values_.find(key);
    return it == values_.end() ? defaultValue : it->second;
  }
  std::map<std::string, std::string>& values() { return values_; }

 private:
  std::map<std::string, std::string> values_;
};
