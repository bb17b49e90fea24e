/*
 * Common base of an applet's message handling, in both directions. Incoming messages are looked up
 * by name in two static function tables and run on a manager. Outgoing ones are built by small
 * send helpers, completed with the applet's identity in sendMessage and passed to the host through
 * the gateway. That needs initialize first, since it registers the host and reads the identity
 * from the start-up XML. Further instances live in a static map that owns them until
 * removeInstance or finalize deletes them.
 */
#include "videoplayer/applet/AppletMessageManager.h"

#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"

// Both tables are static, so a handler entered once serves all managers. This one holds the
// handlers that take only the payload text, the next one those that need the whole message.
KIVAUtils::ClassFunctionMapper<AppletMessageOutput, std::string, AppletMessageManager>
    AppletMessageManager::mFunctionMapper;
KIVAUtils::ClassFunctionMapper<AppletMessageOutput, MessageObject, AppletMessageManager>
    AppletMessageManager::mFunctionMessageObjectMapper;
// Owns its managers through raw pointers: whoever takes an entry out must delete the object too.
// getInstance enters only what createNewInstance made, not the main manager itself.
std::map<std::string, AppletMessageManager*> AppletMessageManager::mInstances;

namespace {

std::string textOf(KIVAUtils::XMLParser2& xml, const char* query) {
  std::string value;
  xml.stringValueForXQuery(query, value);
  return value;
}

// <applet appletID=".." appletVersion=".." instanceID=".."/> with its declaration.
std::string loadPayload(const std::string& id, const std::string& version, const std::string& instanceID) {
  // The values are set as attributes on a parsed tree instead of being pasted into text, which
  // leaves quoting to the XML library. If the tree cannot be made, the payload stays empty.
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr;
  std::string payload;
  if (!xml.initWithXMLString("<applet></applet>") || !xml.getRootNode(root)) return payload;
  xml.addAttributeToNode(root, "appletID", id);
  xml.addAttributeToNode(root, "appletVersion", version);
  xml.addAttributeToNode(root, "instanceID", instanceID);
  xml.getXMLString(payload);
  return payload;
}

}  // namespace

// The gateway and the logger are set before the XML is read, so they work even when the XML is
// null or malformed. In that case the identity fields keep their earlier values and the result is
// still 1. The high-DPI flag is set only by the exact text "1".
int AppletMessageManager::initialize(const char* initXml, InitializationStructure* init) {
  gateway.registerHost(init);
  KIVAUtils::SetLogger(init ? init->logMessageFn : nullptr, nullptr);
  KIVAUtils::XMLParser2 xml;
  if (initXml && xml.initWithXMLString(initXml)) {
    appletID = textOf(xml, "//CommandLineArguments/appletID");
    appletVersion = textOf(xml, "//CommandLineArguments/appletVersion");
    appletInstanceID = textOf(xml, "//CommandLineArguments/appletInstanceID");
    appletDIR = textOf(xml, "//CommandLineArguments/appletDIR");
    isHighDPI = textOf(xml, "//CommandLineArguments/isHighDPI") == "1";
  }
  return 1;
}

// Must not be called on a manager that is in the map, since the loop would delete it while it
// runs. The result is false even though the instances were deleted, so it says nothing about the
// cleanup.
bool AppletMessageManager::finalize(const char*) {
  for (auto& [key, manager] : mInstances) delete manager;
  mInstances.clear();
  return false;
}

// The payload table is asked first, so a name in both tables runs only the handler there. Such a
// handler may be bound to an object of its own, otherwise it runs on this manager; handlers of the
// second table run on this manager in every case. For an unknown name the output stays as the
// caller passed it.
bool AppletMessageManager::processMessage(const std::string& name, const std::string& payload,
                                          AppletMessageOutput& output, const MessageObject& message) {
  if (const auto* entry = mFunctionMapper.find(name)) {
    AppletMessageManager* target = entry->object ? entry->object : this;
    output = (target->*(entry->function))(payload);
    return true;
  }
  if (const auto* entry = mFunctionMessageObjectMapper.find(name)) {
    output = (this->*(entry->function))(message);
    return true;
  }
  KIVAUtils::UtilLog(nullptr, 20, "AppletMessageManager", "WARN: %s message is not defined", name.c_str());
  return false;
}

ExternalGatewayBase& AppletMessageManager::getExternalGateway() { return gateway; }

// Fills in only the source fields that are empty, so a caller can send in another's name by
// setting them. The message is changed in place, which is why the helpers below pass a local
// object of their own.
std::string AppletMessageManager::sendMessage(MessageObject& message) {
  if (message.sourceID.empty()) message.sourceID = appletID;
  if (message.sourceVersion.empty()) message.sourceVersion = appletVersion;
  if (message.sourceInstanceID.empty()) message.sourceInstanceID = appletInstanceID;
  return gateway.sendMessageToHost(message);
}

namespace {

// Sets what all the send helpers share; the remaining fields keep the defaults of a new
// MessageObject.
MessageObject make(const char* type, const std::string& name, const std::string& payload, bool isAsync) {
  MessageObject message;
  message.targetType = type;
  message.message = name;
  message.xmlData = payload;
  message.isAsync = isAsync;
  return message;
}

}  // namespace

// The helpers from here on differ only in target type and in the async flag. Each keeps the
// message in a named local, because sendMessage takes a non-const reference and would not accept a
// temporary.
std::string AppletMessageManager::sendSyncMessageToCore(const std::string& name, const std::string& payload) {
  MessageObject m = make("Core", name, payload, false);
  return sendMessage(m);
}
std::string AppletMessageManager::sendAsyncMessageToCore(const std::string& name, const std::string& payload) {
  MessageObject m = make("Core", name, payload, true);
  return sendMessage(m);
}
std::string AppletMessageManager::sendSyncMessageToContainer(const std::string& name, const std::string& payload) {
  MessageObject m = make("Container", name, payload, false);
  return sendMessage(m);
}
std::string AppletMessageManager::sendAsyncMessageToContainer(const std::string& name, const std::string& payload) {
  MessageObject m = make("Container", name, payload, true);
  return sendMessage(m);
}
std::string AppletMessageManager::sendSyncMessageToProcessExe(const std::string& name, const std::string& payload) {
  MessageObject m = make("ProcessExe", name, payload, false);
  return sendMessage(m);
}
// The only helper that also says whether the message should be handled on the main thread.
std::string AppletMessageManager::sendAsyncMessageToProcessExe(const std::string& name, const std::string& payload,
                                                               bool mainThread) {
  MessageObject m = make("ProcessExe", name, payload, true);
  m.mainThread = mainThread;
  return sendMessage(m);
}
// The target is named by ID and version only, with no target instance set.
std::string AppletMessageManager::sendSyncMessageToApplet(const std::string& targetID,
                                                          const std::string& targetVersion, const std::string& name,
                                                          const std::string& payload) {
  MessageObject m = make("Applet", name, payload, false);
  m.targetID = targetID;
  m.targetVersion = targetVersion;
  return sendMessage(m);
}
std::string AppletMessageManager::sendAsyncMessageToApplet(const std::string& targetID,
                                                           const std::string& targetVersion, const std::string& name,
                                                           const std::string& payload) {
  MessageObject m = make("Applet", name, payload, true);
  m.targetID = targetID;
  m.targetVersion = targetVersion;
  return sendMessage(m);
}

// The parent is asked from the core on first use and then kept in parentID and parentVersion. An
// empty parentID counts as not yet known, so after a failed lookup the next call asks again. The
// message is sent in either case, with an empty target if no parent was found.
std::string AppletMessageManager::sendMessageToParent(const MessageObject& message) {
  if (parentID.empty()) {
    const std::string reply = sendSyncMessageToCore("GetAppletRelation", "");
    KIVAUtils::XMLParser2 xml;
    KIVAUtils::ZDNode root = nullptr;
    if (xml.initWithXMLString(reply) && xml.getRootNode(root) && root) {
      const std::map<std::string, std::string> relation = xml.getMapFromNode(root);
      auto name = relation.find("relative_name");
      auto version = relation.find("relative_version");
      parentID = name == relation.end() ? "" : name->second;
      parentVersion = version == relation.end() ? "" : version->second;
    }
  }
  // The caller's message is const, and both the target here and the source fields in sendMessage
  // have to be written, so a copy is sent.
  MessageObject copy(message);
  copy.targetID = parentID;
  copy.targetVersion = parentVersion;
  return sendMessage(copy);
}

std::string AppletMessageManager::sendMessageToParent(const std::string& name, const std::string& payload,
                                                      bool isAsync) {
  return sendMessageToParent(make("Applet", name, payload, isAsync));
}

// Finds the instance, or makes one when `create` is set; null means not found, or that no new
// instance could be made. An empty ID gets a generated one when an instance is created, with the
// map's size as the fallback. The caller gets a borrowed pointer, valid until the instance is
// removed.
AppletMessageManager* AppletMessageManager::getInstance(const std::string& instanceID, bool create) {
  auto it = mInstances.find(instanceID);
  if (it != mInstances.end()) return it->second;
  if (!create) return nullptr;
  AppletMessageManager* main = GetMessageManager();
  AppletMessageManager* manager = main ? main->createNewInstance() : nullptr;
  if (!manager) return nullptr;
  std::string key = instanceID;
  if (key.empty()) KIVAUtils::StringUtils::GUIDString(key);
  if (key.empty()) key = std::to_string(mInstances.size());
  mInstances[key] = manager;
  // The manager must carry the same key as the map, because removeInstance finds a manager by its
  // appletInstanceID.
  manager->appletInstanceID = key;
  return manager;
}

// The ID may be the string inside the very object deleted here, as when the overload below calls
// this. The erase therefore goes by the iterator and does not read the ID again after the delete.
bool AppletMessageManager::removeInstance(const std::string& instanceID) {
  auto it = mInstances.find(instanceID);
  if (it == mInstances.end()) return false;
  delete it->second;
  mInstances.erase(it);
  return true;
}

// Looks up the manager's ID, not its address. Null, or a manager whose ID is not in the map, gives
// false and nothing is deleted.
bool AppletMessageManager::removeInstance(AppletMessageManager* manager) {
  return manager && removeInstance(manager->appletInstanceID);
}

// `instanceID` works both ways: its value goes out in the request and is replaced by the one in
// the reply. On failure it keeps the caller's value. The node only has to exist, so an empty ID in
// the reply still counts as success.
bool AppletMessageManager::LoadApplet(const std::string& id, const std::string& version, std::string& instanceID) {
  const std::string reply = sendSyncMessageToCore("LoadApplet", loadPayload(id, version, instanceID));
  KIVAUtils::XMLParser2 xml;
  if (reply.empty() || !xml.initWithXMLString(reply)) return false;
  std::string found;
  if (!xml.nodeExistsXQuery("//instanceID")) return false;
  xml.stringValueForXQuery("//instanceID", found);
  instanceID = found;
  return true;
}

// Only the exact reply "true" counts; an empty or any other answer gives false.
bool AppletMessageManager::UnloadApplet(const std::string& id, const std::string& version,
                                        const std::string& instanceID) {
  return sendSyncMessageToCore("UnloadApplet", loadPayload(id, version, instanceID)) == "true";
}

// The bundle is named after the folder's last part: "/apps/player" looks for
// "/apps/player/playerUI.bundle/Contents/Resources" and falls back to "/apps/player/resource". The
// fallback is returned without checking that it exists. A path without a slash is used whole as
// the name.
std::string AppletMessageManager::getResourceDir() const {
  const size_t slash = appletDIR.rfind('/');
  const std::string name = slash == std::string::npos ? appletDIR : appletDIR.substr(slash + 1);
  const std::string candidate =
      KIVAUtils::FileUtils::JoinedPath(appletDIR, {name + "UI.bundle/Contents/Resources"});
  if (KIVAUtils::FileUtils::PathExists(candidate)) return candidate;
  return KIVAUtils::FileUtils::JoinedPath(appletDIR, {"resource"});
}
