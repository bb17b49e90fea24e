// The applet commands: registry texts, hidden panels, loading and unloading
// applet instances by message, and instances that live in other instances
// of the host.

#include <algorithm>
#include <vector>

#include "core/Applet.h"
#include "core/AppletManager.h"
#include "core/CoreCommands.h"
#include "core/CoreLog.h"
#include "core/ExternalGateway.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"

namespace {

constexpr const char* kComponent = "CoreCommandHandler";
// These two answer the commands that reply in XML; UnloadApplet replies with the plain texts
// "true" and "false" instead.
constexpr const char* kError = "<error/>";
constexpr const char* kSuccess = "<success/>";

bool isServiceInstance() {
  return ExternalGateway::GetInstance()->GetHostHandlerObject().isServiceInstanceProcess();
}

bool isUIApplet(const std::string& type) { return type == "UI" || type == "UICore"; }
// These types are loaded without a command of their own: LoadApplet refuses them unless the
// request is an explicit load, and UnloadApplet refuses them once they are loaded.
bool isCoreExtOrEngine(const std::string& type) { return type == "CoreExt" || type == "UIX"; }

// The query's result is dropped and the text starts out empty, so a caller cannot tell a missing
// element from an empty one.
std::string textOf(KIVAUtils::XMLParser2& xml, const char* query) {
  std::string value;
  xml.stringValueForXQuery(query, value);
  return value;
}

// Finds the exact ID and version only. Null means that no such pair is registered, which
// RegisterApplet takes as the cue to create the applet.
Applet* lookUp(const std::string& id, const std::string& version) {
  Applet* applet = nullptr;
  if (!AppletManager::GetInstance()->getAppletByIDandVersion(id, version, &applet)) return nullptr;
  return applet;
}

// Tells the other instances of the host about one applet instance.
void announce(const char* name, const std::string& id, const std::string& version,
              const std::string& instanceID) {
  // Builds one <applet> element with the ID, version and instance as children, under an <applets>
  // root. The message is asynchronous, so the command that calls this does not wait for the other
  // instances to act on it.
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr, applet = nullptr;
  xml.initWithXMLString("<applets/>");
  xml.getRootNode(root);
  xml.addChildToNode("applet", "", root, applet);
  xml.addChildToNode("appletID", id, applet);
  xml.addChildToNode("appletVersion", version, applet);
  xml.addChildToNode("instanceID", instanceID, applet);
  MessageObject message;
  message.targetType = "Core";
  message.message = name;
  message.isAsync = true;
  xml.getXMLString(message.xmlData);
  ExternalGateway::GetInstance()->sendMessageToOtherInstances(message, "zqzk.core.AppletMessage", "ZDCS", "");
}

// "LoadUIApplet" or "UnloadUIApplet" for a UI applet to its engine; true
// only for the reply "true".
bool askEngine(const char* name, const MessageObject& request, Applet* applet, Applet* engine,
               const std::string& instanceID) {
  // Works on a copy, so the caller's request keeps its own target and data. The copy is addressed
  // to the engine but carries the UI applet's module path, which is how the engine learns what to
  // load or unload.
  MessageObject copy(request);
  copy.message = name;
  copy.targetType = "Applet";
  copy.targetID = engine->getAppletID();
  copy.targetVersion = engine->getVersion();
  copy.targetInstanceID = instanceID;
  // The call has to be synchronous, because the reply decides whether the caller records the
  // applet as loaded or unloaded.
  copy.isAsync = false;
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr;
  // Data that does not parse is passed on unchanged, without the two attributes.
  if (xml.initWithXMLString(request.xmlData) && xml.getRootNode(root) && root) {
    // The applet side sends an instanceID of its own: a second attribute of
    // that name would make the engine's data ill-formed, so it is replaced.
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"appletPath", applet->getModulePath()},
                                      std::pair<const char*, std::string>{"instanceID", instanceID}})
      if (!xml.setValueForXQuery(std::string("/*/@") + name, value)) xml.addAttributeToNode(root, name, value);
    xml.getXMLString(copy.xmlData);
  }
  return ExternalGateway::GetInstance()->handleMessage(copy) == "true";
}

// The format must hold exactly two %s, filled with the applet's ID and then its version. The kind
// goes to the corruption dialog, and the returned text is the command's reply.
std::string loadFailed(const char* format, Applet* applet, const char* kind) {
  core::log(core::kError, kComponent, format, applet->getAppletID().c_str(), applet->getVersion().c_str());
  ExternalGateway::GetInstance()->showCorruptionError(kind, applet->getAppletID());
  return kError;
}

}  // namespace

// Finds the registered applet a request means. A given version must match exactly; a missing or
// empty one selects the highest registered version. The ID is filled in as soon as it is read, so
// that a caller can still name the applet in its error when null comes back.
Applet* _getAppletDataFromMessage(const MessageObject& request, std::string& appletID,
                                  std::string* remoteAppletType) {
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    core::log(core::kError, kComponent, "Could not parse xml data in command");
    return nullptr;
  }
  if (!xml.stringValueForXQuery("//applet/@appletID", appletID)) {
    core::log(core::kError, kComponent, "Applet ID is not present in data");
    return nullptr;
  }
  std::string explicitLoad;
  xml.stringValueForXQuery("//applet/@isExplicitLoadCall", explicitLoad);
  AppletManager* registry = AppletManager::GetInstance();
  // Asked before the version is looked at, so that an unknown ID is logged apart from a known ID
  // with an unknown version.
  if (registry->getAppletCountByID(appletID) == 0) {
    core::log(core::kWarn, kComponent, "Applet is not a registered Applet ID - %s", appletID.c_str());
    return nullptr;
  }
  std::string version;
  Applet* applet = nullptr;
  if (!xml.stringValueForXQuery("//applet/@appletVersion", version) || version.empty()) {
    core::log(core::kDebug, kComponent,
              "Applet target version not specified for ID - %s. Trying to find the highest version",
              appletID.c_str());
    if (!registry->getHighestVersionedAppletByID(appletID, &applet)) applet = nullptr;
  } else {
    core::log(core::kDebug, kComponent,
              "Applet target version specified for ID - %s. Trying to find the exact match",
              appletID.c_str());
    if (!registry->getAppletByIDandVersion(appletID, version, &applet)) applet = nullptr;
  }
  if (!applet) {
    core::log(core::kError, kComponent, "Applet not found by ID : %s", appletID.c_str());
    return nullptr;
  }
  // The type is required only of callers that pass a string for it; with a null pointer its
  // absence goes unnoticed.
  if (remoteAppletType && !xml.stringValueForXQuery("//applet/@remoteAppletType", *remoteAppletType)) {
    core::log(core::kError, kComponent, "RemoteAppletType is not provided by the client");
    return nullptr;
  }
  // This writes to the shared registry entry, not to the request: any text but "true", or none at
  // all, clears the flag. It comes after the last check, so a rejected request leaves the flag as
  // it was.
  applet->setExplicitLoad(explicitLoad == "true");
  return applet;
}

std::string GetAppletRegistrationInfo(const MessageObject&) {
  std::string info;
  AppletManager::GetInstance()->getAppletRegistrationInfo(info);
  return info;
}

std::string GetAppletRelationshipInfo(const MessageObject&) {
  std::string info;
  AppletManager::GetInstance()->getAppletRelationshipInfo(info);
  return info;
}

// Reads the service configuration afresh on each call and lists the names of panels marked as not
// visible. An unreadable or invalid file gives the error reply, while a valid file without hidden
// panels gives an empty <hiddenPanels> element.
std::string GetHiddenPanelListInfo(const MessageObject&) {
  std::string folder, text;
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_COMMON, folder) ||
      !KIVAUtils::FileUtils::LoadContentOfFileAtPath(folder + "/KIVA/Configs/ServiceConfig.xml", text))
    return kError;
  KIVAUtils::XMLParser2 config;
  if (!config.initWithXMLString(text)) {
    core::log(core::kWarn, kComponent, "initializeHiddenPanelList: ServiceConfig XML is not valid");
    return kError;
  }
  KIVAUtils::XMLParser2 hidden;
  KIVAUtils::ZDNode root = nullptr;
  hidden.initWithXMLString("<hiddenPanels/>");
  hidden.getRootNode(root);
  int count = 0;
  for (KIVAUtils::ZDNode panel : config.getNodeListForXQuery("/config/panel", &count)) {
    std::string visible, name;
    config.stringValueForXQuery("visible", visible, panel);
    config.stringValueForXQuery("name", name, panel);
    // Both texts are lowered, so "False" counts as false and the reply holds lower-case names: a
    // panel "Foo" with visible "False" becomes <panel>foo</panel>. A panel without a visible
    // element is not listed.
    visible = KIVAUtils::StringUtils::ToLower(visible);
    name = KIVAUtils::StringUtils::ToLower(name);
    if (visible == "false" && !name.empty()) hidden.addChildToNode("panel", name, root);
  }
  std::string reply;
  hidden.getXMLString(reply);
  return reply;
}

// Loads an applet for the instance that sent the request and replies with the instance ID used. A
// UI applet is not loaded as a module here: its UI engine is loaded in its place and then asked to
// load the applet.
std::string LoadApplet(const MessageObject& request) {
  std::string appletID;
  Applet* applet = _getAppletDataFromMessage(request, appletID, nullptr);
  if (!applet) {
    core::log(core::kError, kComponent, "Failed to get applet [Applet Id - %s]. Showing corruption dialog...",
              appletID.c_str());
    ExternalGateway::GetInstance()->showCorruptionError("APPLET_PARSE_FAILED", appletID);
    return kError;
  }
  const std::string& type = applet->getType();
  // The flag was set from this same request by _getAppletDataFromMessage, so it tells how the
  // present call was made.
  if (!applet->isExplicitLoad() && isCoreExtOrEngine(type)) {
    core::log(core::kWarn, kComponent,
              "Applet cannot load core extensions or UI engines. They are loaded automatically.");
    return kError;
  }
  // From here on "module" is what gets opened, the applet itself or its engine, while "applet"
  // stays what was asked for. The file check and the load must use the former, the engine's
  // message and the instance reference the latter.
  Applet* module = applet;
  const bool ui = isUIApplet(type);
  if (ui) {
    // A service instance does not load UI applets itself; it passes the request to the applet's
    // remote instances and returns their answer.
    if (isServiceInstance())
      return ExternalGateway::GetInstance()->sendMessageToRemoteAppletInstances(applet, request);
    module = applet->getUIEngine();
    if (!module)
      return loadFailed("Failed to load applet [Applet Id - %s Applet Version - %s]. Showing corruption dialog...",
                        applet, "APPLET_LOAD_FAILED");
  }
  if (!KIVAUtils::FileUtils::PathExists(module->getModulePath())) {
    core::log(core::kError, kComponent, "Applet file not found on machine - %s", module->getModulePath().c_str());
    ExternalGateway::GetInstance()->showCorruptionError("APPLET_NOT_FOUND", module->getModulePath());
    return kError;
  }
  std::string instanceID = request.sourceInstanceID;
  // A sender without an instance ID gets a new GUID without its braces, so "{12AB-34}" would
  // become "12AB-34". The sender needs the ID from the reply, since UnloadApplet goes by the
  // request's source instance.
  if (instanceID.empty()) {
    KIVAUtils::StringUtils::GUIDString(instanceID);
    instanceID.erase(std::remove_if(instanceID.begin(), instanceID.end(),
                                    [](char c) { return c == '{' || c == '}'; }),
                     instanceID.end());
  }
  bool loaded;
  // An engine may already be open for this instance because of another UI applet. It is then not
  // loaded again, but the new applet still has to be handed to it below.
  if (module->isAppletLoaded(instanceID)) {
    core::log(core::kDebug, kComponent, "Applet is already loaded, appletID - %s", module->getAppletID().c_str());
    loaded = true;
  } else {
    loaded = module->load(instanceID, "", "");
  }
  if (loaded && ui) {
    loaded = askEngine("LoadUIApplet", request, applet, module, instanceID);
    if (loaded) {
      // Recorded only after the engine agreed. The hosted list gets one entry per successful load,
      // and UnloadApplet takes one out each time to learn when the engine is no longer needed.
      applet->addInstanceReference(instanceID);
      module->getHostedApplets().push_back(applet);
    }
  }
  if (!loaded)
    return loadFailed("Load applet [Applet Id - %s Applet Version - %s] failed at some point showing corruption dialog...",
                      applet, "APPLET_GENERIC_FAILURE");
  return "<instanceID>" + instanceID + "</instanceID>";
}

// Reverses LoadApplet for the sending instance. A UI applet is first unloaded by its engine, and
// the engine itself goes once its hosted list is empty.
std::string UnloadApplet(const MessageObject& request) {
  std::string appletID;
  Applet* applet = _getAppletDataFromMessage(request, appletID, nullptr);
  if (!applet) return "false";
  const std::string& instanceID = request.sourceInstanceID;
  // Nothing to unload counts as success, so a repeated request also gets "true". This is tested
  // before the type, so a core extension that is not loaded gets "true" as well.
  if (!applet->isAppletLoaded(instanceID)) {
    core::log(core::kDebug, kComponent, "Applet is already un-loaded, unable to unload applet - %s",
              applet->getAppletID().c_str());
    return "true";
  }
  const std::string& type = applet->getType();
  if (isCoreExtOrEngine(type)) {
    core::log(core::kWarn, kComponent,
              "Applet cannot unload core extensions or UI engines. They are unloaded automatically.");
    return "false";
  }
  if (!isUIApplet(type)) return applet->unload(instanceID) ? "true" : "false";
  Applet* engine = applet->getUIEngine();
  // If the engine is missing or does not reply "true", the reference and the hosted entry stay, so
  // the applet still counts as loaded and the request can be repeated.
  if (!engine || !askEngine("UnloadUIApplet", request, applet, engine, instanceID)) return "false";
  applet->removeInstanceReference(instanceID);
  std::vector<Applet*>& hosted = engine->getHostedApplets();
  // Takes out one entry, not all equal ones: an applet loaded for two instances stands in the list
  // twice, and the other entry must go on holding the engine.
  auto entry = std::find(hosted.begin(), hosted.end(), applet);
  if (entry != hosted.end()) hosted.erase(entry);
  if (!hosted.empty()) return "true";
  return engine->unload(instanceID) ? "true" : "false";
}

// Records an applet instance that is already running: it adds a reference but does not open a
// module. An applet unknown to the registry is created here from its ID and version.
std::string RegisterApplet(const MessageObject& request) {
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    core::log(core::kError, kComponent, "RegisterApplet: Could not parse xml data in command");
    return kError;
  }
  const std::string type = textOf(xml, "//type"), id = textOf(xml, "//id"),
                    version = textOf(xml, "//version"), instanceID = textOf(xml, "//instanceID");
  Applet* applet = lookUp(id, version);
  if (!applet) {
    core::log(core::kInfo, kComponent, "Applet not found by ID : %s", id.c_str());
    applet = new Applet(id, version);
    // On success the registry owns the new applet; on refusal it still belongs to this function,
    // which deletes it and uses the entry that got in first.
    if (!AppletManager::GetInstance()->registerApplet(applet)) {
      // Only a concurrent registration of the same applet gets here.
      delete applet;
      applet = lookUp(id, version);
      if (!applet) return kError;
    }
  }
  const std::string engineID = textOf(xml, "//uiEngineAppletID");
  // An engine that is not registered, or not named at all, is only logged. The applet then keeps
  // the engine it had, and the registration goes on.
  if (Applet* engine = lookUp(engineID, textOf(xml, "//uiEngineAppletVersion"))) {
    Applet* existing = applet->getUIEngine();
    if (existing && existing != engine)
      core::log(core::kInfo, kComponent, "UI Engine applet found different for Applet '%s'. Existing '%s'. Updating to '%s'",
                id.c_str(), existing->getAppletID().c_str(), engineID.c_str());
    applet->setUIEngine(engine);
  } else {
    core::log(core::kInfo, kComponent, "UI Engine applet not found by ID : %s", engineID.c_str());
  }
  applet->addInstanceReference(instanceID);
  // Service instances and core extensions do not announce themselves; other registrations are
  // passed on to the host's other instances.
  if (!isServiceInstance() && type != "CoreExt")
    announce("zqzk.core.AppletRegistration", id, version, instanceID);
  return kSuccess;
}

std::string UnregisterApplet(const MessageObject& request) {
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    // The same text as RegisterApplet's: log readers search for it.
    core::log(core::kError, kComponent, "RegisterApplet: Could not parse xml data in command");
    return kError;
  }
  const std::string id = textOf(xml, "//id"), version = textOf(xml, "//version"),
                    instanceID = textOf(xml, "//instanceID");
  Applet* applet = lookUp(id, version);
  if (!applet) {
    core::log(core::kInfo, kComponent, "Applet not found by ID : %s", id.c_str());
    return kError;
  }
  // Only the instance's reference goes. The applet stays in the registry, so it can be found and
  // registered for another instance later.
  applet->removeInstanceReference(instanceID);
  if (!isServiceInstance()) announce("zqzk.core.AppletUnRegistration", id, version, instanceID);
  return kSuccess;
}
