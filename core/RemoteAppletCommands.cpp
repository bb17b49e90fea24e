// Commands for applets outside this process: those a remote helper hosts and
// those living in another core instance reached over the message bus.

#include <algorithm>
#include <memory>

#include "core/Applet.h"
#include "core/AppletManager.h"
#include "core/CoreCommandHandler.h"
#include "core/CoreCommands.h"
#include "core/CoreLog.h"
#include "core/ExternalGateway.h"
#include "core/RemoteHelpersLifecycleMgr.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"

namespace {

constexpr const char* kComponent = "CoreCommandHandler";
constexpr const char* kError = "<error/>";
// InitializeRemoteHelper and the registration commands reply with the plain word below,
// PongRemoteHelper and IsRemoteHelperRunning with this element. A caller that compares the text
// depends on which one it gets.
constexpr const char* kSuccessTag = "<success/>";
constexpr const char* kSuccess = "Success";
// LoadRemoteApplet and UnloadRemoteApplet must build the same helper ID from this prefix and the
// applet name, or an unload would not find the helper that the load registered.
constexpr const char* kHelperPrefix = "QZH_";
constexpr const char* kParamsPrefix = "qzd.qzh.params.";

// A missing node and an empty one look alike here, so this suits only queries where both mean "not
// given".
std::string textOf(KIVAUtils::XMLParser2& xml, const std::string& query) {
  std::string value;
  xml.stringValueForXQuery(query, value);
  return value;
}

// A helper report counts only when it comes from that helper's own end point.
bool fromHelper(const MessageObject& request, const std::string& helperID, const char* command) {
  // RemoteHelper uses its ID as its end point name too, which is why the sender can be compared
  // directly with the ID named in the report.
  if (request.sourceID == helperID) return true;
  core::log(core::kWarn, kComponent, "Inside %s. Report for %s refused: it came from %s", command,
            helperID.c_str(), request.sourceID.c_str());
  return false;
}

// appletEntries fills this by position, so the order of the members matters.
struct AppletEntry {
  std::string appletID, appletVersion, instanceID;
};

// The entries of an <applets> list; one lacking a value is skipped.
std::vector<AppletEntry> appletEntries(KIVAUtils::XMLParser2& xml, const char* command) {
  std::vector<AppletEntry> entries;
  int count = 0;
  for (const KIVAUtils::ZDNode& node : xml.getNodeListForXQuery("//applets/applet", &count)) {
    std::string text;
    // Each entry is parsed again as a document of its own. The queries below start with a double
    // slash and search a whole document, so on the full list they would not be confined to the
    // current entry.
    KIVAUtils::XMLParser2 own;
    if (!xml.getXMLStringOfNode(node, text) || !own.initWithXMLString(text)) continue;
    AppletEntry entry{textOf(own, "//appletID"), textOf(own, "//appletVersion"), textOf(own, "//instanceID")};
    if (entry.appletID.empty() || entry.appletVersion.empty() || entry.instanceID.empty()) {
      core::log(core::kWarn, kComponent, "%s: applet entry without a value skipped", command);
      continue;
    }
    entries.push_back(entry);
  }
  return entries;
}

// Sends asynchronously to the ZDCS end point. The result of the send is dropped, so the commands
// built on this report success without knowing whether the message arrived.
void sendToPrimary(const std::string& name, const std::string& xmlData) {
  MessageObject message;
  message.targetType = "Core";
  message.message = name;
  message.xmlData = xmlData;
  message.isAsync = true;
  ExternalGateway::GetInstance()->sendMessageToOtherInstances(message, "zqzk.core.AppletMessage", "ZDCS", "");
}

// Numbers missing from the XML keep the defaults of the two types, while a missing corruption flag
// becomes false. The doubled h in pingMissThreshhold is part of the element name and has to stay.
void readHelperParams(KIVAUtils::XMLParser2& xml, PingParams& ping, ResilienceParams& resilience) {
  ping = PingParams(textOf(xml, "//remoteHelper/pingParams/pingInterval"),
                    textOf(xml, "//remoteHelper/pingParams/pingMissThreshhold"),
                    textOf(xml, "//remoteHelper/pingParams/maxExponentialBackoff"));
  resilience = ResilienceParams(textOf(xml, "//remoteHelper/resilienceParams/maxLaunchCountIn24Hrs"),
                                textOf(xml, "//remoteHelper/resilienceParams/showCorruptionIfNotAvailable"));
}

}  // namespace

// Checks everything that can refuse the request before it touches any helper: the applet must be
// known, of a type that may run remotely, and present on disk. The reply carries the instance ID
// in both the new and the already loaded case, so a caller can repeat the command with that ID and
// get the same answer.
std::string LoadRemoteApplet(const MessageObject& request) {
  std::string appletID;
  std::string remoteType;
  Applet* applet = _getAppletDataFromMessage(request, appletID, &remoteType);
  if (!applet) {
    core::log(core::kWarn, kComponent, "Inside LoadRemoteApplet. Failed to get applet [Applet Id - %s]",
              appletID.c_str());
    return kError;
  }
  const std::string& type = applet->getType();
  if (type == "CoreExt" || type == "UIX" || type == "UI") {
    core::log(core::kWarn, kComponent, "Inside LoadRemoteApplet. Cannot load core extensions, UI or UI engines remotely.");
    return kError;
  }
  if (!KIVAUtils::FileUtils::PathExists(applet->getModulePath())) {
    core::log(core::kWarn, kComponent, "Inside LoadRemoteApplet. Applet file not found on machine - %s",
              applet->getModulePath().c_str());
    return kError;
  }
  std::string instanceID = request.sourceInstanceID;
  // The sender's instance ID names the remote instance. Without one a GUID is generated and its
  // braces are removed, so "{12AB-34}" would become "12AB-34".
  if (instanceID.empty()) {
    KIVAUtils::StringUtils::GUIDString(instanceID);
    instanceID.erase(std::remove_if(instanceID.begin(), instanceID.end(),
                                    [](char c) { return c == '{' || c == '}'; }),
                     instanceID.end());
  }
  if (applet->isAppletLoaded(instanceID)) {
    core::log(core::kDebug, kComponent, "Inside LoadRemoteApplet. Applet is already loaded, appletID - %s",
              appletID.c_str());
  } else {
    RemoteHelpersLifecycleMgr* manager = RemoteHelpersLifecycleMgr::GetInstance();
    const std::string helperID = kHelperPrefix + applet->getName();
    RemoteAppletData entry(applet->getAppletID(), applet->getName(), applet->getVersion(), instanceID);
    if (auto existing = manager->getRemoteHelper(helperID)) {
      // A second remote instance joins the helper that hosts the first.
      existing->addRemoteApplet(entry);
    } else {
      // The helper starts out with default ping and resilience settings; UserContextData can
      // replace them later under the same helper ID.
      manager->registerRemoteHelper(helperID, RemoteHelper::GetRemoteHelperType(remoteType), {}, {entry},
                                    PingParams(), ResilienceParams());
    }
  }
  return "<instanceID>" + instanceID + "</instanceID>";
}

// An instance that is not loaded counts as success, so unloading twice answers true both times.
// Only an unknown applet or a failed unregistration answers false.
std::string UnloadRemoteApplet(const MessageObject& request) {
  std::string appletID;
  Applet* applet = _getAppletDataFromMessage(request, appletID, nullptr);
  if (!applet) {
    core::log(core::kWarn, kComponent, "Inside UnloadRemoteApplet. Failed to get applet [Applet Id - %s]",
              appletID.c_str());
    return "false";
  }
  const std::string& instanceID = request.sourceInstanceID;
  if (!applet->isAppletLoaded(instanceID)) {
    core::log(core::kTrace, kComponent,
              "Inside UnloadRemoteApplet. Applet is already unloaded, unable to unload applet - %s", appletID.c_str());
    return "true";
  }
  if (!RemoteHelpersLifecycleMgr::GetInstance()->unRegisterRemoteHelper(kHelperPrefix + applet->getName())) {
    core::log(core::kTrace, kComponent, "Inside UnloadRemoteApplet. Failed to unload applet - %s", appletID.c_str());
    return "false";
  }
  return "true";
}

std::string PeriodicRefresh24Hr(const MessageObject&) {
  RemoteHelpersLifecycleMgr* manager = RemoteHelpersLifecycleMgr::GetInstance();
  // The heartbeat reports the launch counts, so it has to go out before they are reset; the other
  // way round it would report zero.
  manager->sendRemoteHelpersHeartbeatAnalytics();
  manager->resetRemoteHelpersLaunchCount();
  return "true";
}

// The message goes to the core extensions first, whether or not its data parses here. Then each
// enabled entry whose ID carries the parameter prefix updates one helper. An entry with bad
// parameters is skipped and the rest still apply.
std::string UserContextData(const MessageObject& request) {
  BroadcastMessageToAllCoreExtensions(request);
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    core::log(core::kError, kComponent, "Inside UserContextData. Invalid XML");
    return "false";
  }
  const std::string prefix = kParamsPrefix;
  int count = 0;
  for (const KIVAUtils::ZDNode& node : xml.getNodeListForXQuery("//feature-response/feature-entry", &count)) {
    std::map<std::string, std::string> attributes = xml.getAttrsMapOfNode(node);
    const std::string id = attributes["id"];
    if (id.empty() || attributes["state"] != "ENABLED" || id.find(prefix) == std::string::npos) continue;
    std::string data;
    xml.stringValueForXQuery("data", data, node);
    // The part after the prefix is put in upper case: "qzd.qzh.params.sync" gives "SYNC" and so
    // the helper ID "QZH_SYNC". An ID no longer than the prefix gives just "QZH_".
    const std::string helperID =
        kHelperPrefix + KIVAUtils::StringUtils::ToUpper(id.size() > prefix.size() ? id.substr(prefix.size()) : "");
    // The data element holds an XML document as text, hence a second parser.
    KIVAUtils::XMLParser2 params;
    if (!params.initWithXMLString(data)) {
      core::log(core::kWarn, kComponent, "Inside UserContextData. Invalid params XML:%s", data.c_str());
      continue;
    }
    PingParams ping;
    ResilienceParams resilience;
    readHelperParams(params, ping, resilience);
    RemoteHelpersLifecycleMgr::GetInstance()->updateParamsForRemoteHelper(helperID, ping, resilience);
  }
  return "true";
}

// Records the applet instances that another core hosts, then the core itself. One entry that
// cannot be registered does not stop the others, and the core is registered even when the list is
// empty.
std::string RegisterRemoteApplets(const MessageObject& request) {
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    core::log(core::kWarn, kComponent, "RegisterRemoteApplets:  XML is not valid");
    return kError;
  }
  AppletManager* registry = AppletManager::GetInstance();
  for (const AppletEntry& entry : appletEntries(xml, "RegisterRemoteApplets")) {
    Applet* applet = nullptr;
    if (!registry->getAppletByIDandVersion(entry.appletID, entry.appletVersion, &applet) || !applet) {
      core::log(core::kInfo, kComponent, "Applet not found by ID : %s", entry.appletID.c_str());
      // An applet this core has not heard of gets a new entry made from its ID and version alone.
      // The registry keeps the object once registerApplet succeeds; after a refusal it still
      // belongs to this function and must be deleted here.
      applet = new Applet(entry.appletID, entry.appletVersion);
      if (!registry->registerApplet(applet)) {
        delete applet;
        continue;
      }
    }
    // NonManaged marks an instance that no helper of this core runs, so the helper ID stays empty.
    // The source ID and version are recorded instead; RemoteHelper does the reverse, with Managed,
    // a helper ID and no source.
    applet->addRemoteAppletReference(entry.instanceID, request.sourceID, request.sourceVersion, NonManaged, "");
  }
  ExternalGateway::GetInstance()->registerExternalCores({request.sourceID, request.sourceVersion});
  return kSuccess;
}

// Drops the instance, then tells the matching logic applet that its UI has gone. The logic ID is
// the applet ID with the part after the last underscore replaced by BL: "Notes_Main_UI" gives
// "Notes_Main_BL". IDs without an underscore or containing "Container" end after the removal, as
// do those whose logic applet is unknown or has no local instance.
void UnRegisterRemoteAppletsHelper(Applet* applet, const std::string& instanceID, const std::string&,
                                   const std::string&) {
  if (!applet) return;
  applet->removeRemoteAppletReference(instanceID);
  const std::string& id = applet->getAppletID();
  const size_t underscore = id.rfind('_');
  if (underscore == std::string::npos || id.find("Container") != std::string::npos) return;
  const std::string logicID = id.substr(0, underscore) + "_BL";
  Applet* logic = nullptr;
  if (!AppletManager::GetInstance()->getHighestVersionedAppletByID(logicID, &logic) || !logic) return;
  const std::vector<std::string> instances = logic->getLocalInstances();
  if (instances.empty()) return;
  MessageObject quit;
  quit.targetType = "Applet";
  quit.targetID = logicID;
  quit.targetVersion = logic->getVersion();
  // Only the first local instance is told; the quitting UI instance travels in the data.
  quit.targetInstanceID = instances.front();
  quit.message = "OnUIQuit";
  quit.xmlData = instanceID;
  quit.isAsync = false;
  ExternalGateway::GetInstance()->sendMessageToApplet(quit);
}

// With data, only the listed instances are removed. Empty data, the form
// UnregisterRemoteAppletsWithPrimary puts in its message, means every instance recorded for the
// sending core. The core is unregistered after the instances, so the quit messages go out first.
std::string UnRegisterRemoteApplets(const MessageObject& request) {
  AppletManager* registry = AppletManager::GetInstance();
  if (!request.xmlData.empty()) {
    KIVAUtils::XMLParser2 xml;
    if (!xml.initWithXMLString(request.xmlData)) {
      core::log(core::kWarn, kComponent, "UnRegisterRemoteApplets:  XML is not valid");
      return kError;
    }
    for (const AppletEntry& entry : appletEntries(xml, "UnRegisterRemoteApplets")) {
      Applet* applet = nullptr;
      if (!registry->getAppletByIDandVersion(entry.appletID, entry.appletVersion, &applet) || !applet) {
        core::log(core::kInfo, kComponent, "Applet not found by ID : %s", entry.appletID.c_str());
        continue;
      }
      UnRegisterRemoteAppletsHelper(applet, entry.instanceID, request.sourceID, request.sourceVersion);
    }
  } else {
    // The pairs are collected into a local list before the first removal, so the loop does not
    // walk data that the removals change.
    std::vector<std::pair<Applet*, std::string>> instances;
    registry->getAppletInstanceListByFerroxIDandVersion(request.sourceID, request.sourceVersion, instances);
    for (const auto& [applet, instanceID] : instances)
      UnRegisterRemoteAppletsHelper(applet, instanceID, request.sourceID, request.sourceVersion);
  }
  ExternalGateway::GetInstance()->unRegisterExternalCores({request.sourceID, request.sourceVersion});
  return kSuccess;
}

// Takes a helper's report that it has started. The sender is checked before the manager hears of
// it, so one helper cannot complete the start of another.
std::string InitializeRemoteHelper(const MessageObject& request) {
  core::log(core::kInfo, kComponent, "Inside InitializeRemoteHelper. XML Data: %s", request.xmlData.c_str());
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    core::log(core::kWarn, kComponent, "Inside InitializeRemoteHelper. Failed to initialize XML data");
    return kError;
  }
  std::string status;
  // Only the exact text "false" counts as a failure; a report without a status goes on as a
  // success. A failure returns here without passing anything to the manager.
  if (xml.stringValueForXQuery("//data/status", status) && status == "false") {
    core::log(core::kWarn, kComponent, "Inside InitializeRemoteHelper. Initialization failed for the remoteHelper");
    return kError;
  }
  const std::string helperID = textOf(xml, "//data/remoteHelperID");
  if (helperID.empty()) {
    core::log(core::kWarn, kComponent, "Inside InitializeRemoteHelper. Failed to get remoteHelperID");
    return kError;
  }
  if (!fromHelper(request, helperID, "InitializeRemoteHelper")) return kError;
  RemoteHelpersLifecycleMgr::GetInstance()->initializeRemoteHelper(helperID);
  return kSuccess;
}

// Takes a helper's answer to a ping, with the same ID and sender checks as InitializeRemoteHelper.
// An answer refused here never reaches the manager.
std::string PongRemoteHelper(const MessageObject& request) {
  core::log(core::kTrace, kComponent, "Inside PongRemoteHelper. XML Data: %s", request.xmlData.c_str());
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    core::log(core::kWarn, kComponent, "Inside PongRemoteHelper. Failed to initialize XML data");
    return kError;
  }
  const std::string helperID = textOf(xml, "//data/remoteHelperID");
  if (helperID.empty()) {
    core::log(core::kWarn, kComponent, "Inside PongRemoteHelper. Failed to get remoteHelperID");
    return kError;
  }
  if (!fromHelper(request, helperID, "PongRemoteHelper")) return kError;
  RemoteHelpersLifecycleMgr::GetInstance()->pongRemoteHelper(helperID);
  return kSuccessTag;
}

// The reply says only that the question was accepted. The state itself goes out as a separate
// RemoteHelperStateEvent to the applet named in the data, not to the sender of this message. An
// unknown helper answers with the error element.
std::string IsRemoteHelperRunning(const MessageObject& request) {
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    core::log(core::kError, kComponent, "Inside IsRemoteHelperRunning. Invalid XML: %s", request.xmlData.c_str());
    return kError;
  }
  std::string helperID, sourceID, sourceVersion;
  if (!xml.stringValueForXQuery("//data/remoteHelperID", helperID) ||
      !xml.stringValueForXQuery("//data/sourceID", sourceID) ||
      !xml.stringValueForXQuery("//data/sourceVersion", sourceVersion))
    return kError;
  auto helper = RemoteHelpersLifecycleMgr::GetInstance()->getRemoteHelper(helperID);
  if (!helper) return kError;
  MessageObject requester;
  requester.sourceID = sourceID;
  requester.sourceVersion = sourceVersion;
  helper->sendStateMessage(requester);
  return kSuccessTag;
}

// Lists the local instances of this core in the form that appletEntries reads, one entry per
// instance: an applet with two local instances appears twice. Core extensions and applets that are
// not loaded are left out.
std::string RegisterRemoteAppletsWithPrimary(const MessageObject&) {
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr;
  std::string data;
  if (xml.initWithXMLString("<applets/>") && xml.getRootNode(root)) {
    // The copied list holds shared pointers, which keep the applets alive during the walk.
    for (const std::shared_ptr<Applet>& applet : AppletManager::GetInstance()->shallowCopyCompleteAppletList()) {
      if (!applet || applet->getType() == "CoreExt" || !applet->isLoaded()) continue;
      for (const std::string& instanceID : applet->getLocalInstances()) {
        KIVAUtils::ZDNode node = nullptr;
        xml.addChildToNode("applet", "", root, node);
        xml.addChildToNode("appletID", applet->getAppletID(), node);
        xml.addChildToNode("appletVersion", applet->getVersion(), node);
        xml.addChildToNode("instanceID", instanceID, node);
      }
    }
    xml.getXMLString(data);
  }
  // Sent even when no instance was found, so an empty list goes out too.
  sendToPrimary("zqzk.core.AppletRegistration", data);
  return kSuccess;
}

std::string RegisterRemoteAppletsWithMaster(const MessageObject& request) {
  return RegisterRemoteAppletsWithPrimary(request);
}

std::string UnregisterRemoteAppletsWithPrimary(const MessageObject&) {
  sendToPrimary("zqzk.core.AppletUnRegistration", "");
  return kSuccess;
}
