/*
 * Answers core messages by looking their name up in a table of functions, and hands names the
 * table lacks to the core extensions. The table is filled once, before the single instance is
 * published: the common and native rows go in for every process, then one of two further sets,
 * chosen by whether this is the service instance. A "ShuttingDown" broadcast also carries out the
 * core's own shutdown steps before the extensions hear of it.
 */
#include "core/CoreCommandHandler.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "core/Applet.h"
#include "core/AppletManager.h"
#include "core/CoreCommands.h"
#include "core/CoreLog.h"
#include "core/GatewaySink.h"
#include "core/HostProcessInfo.h"
#include "core/RemoteHelpersLifecycleMgr.h"
#include "utility/XMLParser2.h"

namespace {

constexpr const char* kComponent = "CoreCommandHandler";
constexpr const char* kUndefined = "Undefined";
constexpr const char* kCmdCntrID = "CmdCntr_CoreExt";

// Serialises creating and removing the instance; it doesn't cover the use of a pointer already
// handed out.
std::mutex gInstanceMutex;
// Read without the lock on every core command; published once initialised.
std::atomic<CoreCommandHandler*> gInstance{nullptr};

using Function = CoreCommandHandler::Function;
// The names are string literals, so commandNames can hand out the bare pointers for as long as the
// module is loaded.
struct Row {
  const char* name;
  Function function;
};

const Row kCommonRows[] = {
    {"GetCurrentApplicationVersion", &GetCurrentApplicationVersion},
    {"GetAppletRegistrationInfo", &GetAppletRegistrationInfo},
    {"GetAppletRelationshipInfo", &GetAppletRelationshipInfo},
    {"GetHiddenPanelListInfo", &GetHiddenPanelListInfo},
    {"GetAllInstalledPackagesVersion", &GetAllInstalledPackagesVersion},
    {"LoadApplet", &LoadApplet},
    {"UnloadApplet", &UnloadApplet},
    {"RegisterApplet", &RegisterApplet},
    {"UnregisterApplet", &UnregisterApplet},
    {"GetAppletRelation", &GetAppletRelation},
    {"RegisterProperties", &RegisterProperties},
    {"UnregisterProperties", &UnregisterProperties},
    {"PropertyChange", &PropertyChange},
    {"SendMessageToPreviousInstance", &SendMessageToPreviousInstance},
    {"FileExists", &FileExists},
    {"GetFileContent", &GetFileContent},
    {"DeleteFile", &DeleteFile},
    {"GetAppPath", &GetAppPath},
    {"GetVolumeNameOfPath", &GetVolumeNameOfPath},
    {"GetDirectoryPath", &GetDirectoryPath},
    {"IsDeploymentRunning", &IsDeploymentRunning},
    {"UnlockDeploymentLock", &UnlockDeploymentLock},
    {"LockDeploymentLock", &LockDeploymentLock},
    {"ReleaseWaitingRequests", &ReleaseWaitingRequests},
    {"RefreshZQZVersion", &RefreshZQZVersion},
};

const Row kNativeRows[] = {
    {"IsOnline", &IsOnline},
    {"OpenFile", &OpenFile},
};

// In other processes these names miss the table, so "LoadRemoteApplet" sent there is broadcast to
// the core extensions instead.
const Row kServiceInstanceRows[] = {
    {"LoadRemoteApplet", &LoadRemoteApplet},
    {"UnloadRemoteApplet", &UnloadRemoteApplet},
    {"PeriodicRefresh24Hr", &PeriodicRefresh24Hr},
    {"UserContextData", &UserContextData},
    {"zqzk.core.AppletRegistration", &RegisterRemoteApplets},
    {"zqzk.core.AppletUnRegistration", &UnRegisterRemoteApplets},
    {"zqzk.core.remotehelper.initialized", &InitializeRemoteHelper},
    {"zqzk.core.remotehelper.pong", &PongRemoteHelper},
    {"zqzk.core.remotehelper.isrunning", &IsRemoteHelperRunning},
};

const Row kOtherInstanceRows[] = {
    {"RegisterRemoteAppletsWithMaster", &RegisterRemoteAppletsWithMaster},
    {"RegisterRemoteAppletsWithPrimary", &RegisterRemoteAppletsWithPrimary},
    {"UnregisterRemoteAppletsWithPrimary", &UnregisterRemoteAppletsWithPrimary},
};

bool isServiceInstance() {
  return core::gateway::hostInfo().isServiceInstanceProcess();
}

// Returns the applet ids a shutdown request wants left alone. Empty or unparsable xmlData gives an
// empty list, which exempts nobody, and empty entries are dropped.
std::vector<std::string> exemptionList(const MessageObject& request) {
  std::vector<std::string> exempted;
  KIVAUtils::XMLParser2 xml;
  if (request.xmlData.empty() || !xml.initWithXMLString(request.xmlData)) return exempted;
  int count = 0;
  std::vector<std::string> texts;
  xml.stringValueListForXQuery("//exemptionList/coreExtension", texts, &count);
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    core::log(core::kInfo, "CoreCommandHandler",
              "Inside BroadcastMessageToAllCoreExtensions. Message %s is exempted for %s",
              request.message.c_str(), text.c_str());
    exempted.push_back(text);
  }
  return exempted;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  for (const std::string& entry : list)
    if (entry == text) return true;
  return false;
}

}  // namespace

// The acquire load pairs with the release store below: a thread that sees the pointer also sees
// the filled table and can read it without the lock.
CoreCommandHandler* CoreCommandHandler::GetInstance() {
  if (CoreCommandHandler* instance = gInstance.load(std::memory_order_acquire)) return instance;
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  // Checked again under the lock, because two threads may both have found null above; the second
  // must not build another instance.
  if (!gInstance.load()) {
    auto* instance = new CoreCommandHandler();
    core::log(core::kTrace, kComponent, "CoreCommandHandler Initialized...");
    instance->initialize();
    gInstance.store(instance, std::memory_order_release);
  }
  return gInstance.load();
}

// The exchange under the lock lets just one of several callers delete the instance. Pointers
// obtained earlier dangle afterwards, so CoreExternal::finalize closes the entries and the
// operation queue before it calls this. A later GetInstance would build a new instance.
bool CoreCommandHandler::Finalize() {
  CoreCommandHandler* instance;
  {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    instance = gInstance.exchange(nullptr);
  }
  if (!instance) return false;
  delete instance;
  return true;
}

CoreCommandHandler::~CoreCommandHandler() {
  core::log(core::kTrace, kComponent, "CoreCommandHandler Destructed...");
}

void CoreCommandHandler::initialize() {
  if (!functions_.empty()) return;
  for (const Row& row : kCommonRows) add(row.name, row.function);
  initNativeFunctions();
  if (isServiceInstance()) {
    for (const Row& row : kServiceInstanceRows) add(row.name, row.function);
  } else {
    for (const Row& row : kOtherInstanceRows) add(row.name, row.function);
  }
}

void CoreCommandHandler::initNativeFunctions() {
  for (const Row& row : kNativeRows) add(row.name, row.function);
}

// Lists both instance-specific sets whatever the process is, so a name found here may be missing
// from the table of the running instance. A null pointer ends the array, which is built once and
// stays valid between calls.
const char* const* CoreCommandHandler::commandNames() {
  static const std::vector<const char*> names = [] {
    std::vector<const char*> out;
    for (const Row& row : kCommonRows) out.push_back(row.name);
    for (const Row& row : kNativeRows) out.push_back(row.name);
    for (const Row& row : kServiceInstanceRows) out.push_back(row.name);
    for (const Row& row : kOtherInstanceRows) out.push_back(row.name);
    out.push_back(nullptr);
    return out;
  }();
  return names.data();
}

std::string CoreCommandHandler::handleMessage(const MessageObject& request) {
  const char* name = request.message.c_str();
  core::log(core::kTrace, kComponent, "HandleMessage: Begin processing message: %s", name);
  // On a table miss this value is discarded, as the broadcast's result is returned instead.
  std::string reply = kUndefined;
  if (CallFunction(request.message, request, reply)) {
    core::log(core::kTrace, kComponent, "HandleMessage: End processing message: %s", name);
    return reply;
  }
  core::log(core::kInfo, kComponent,
            "HandleMessage: Message is not defined/implemented in core: %s. Broadcasting to core "
            "extensions",
            name);
  return BroadcastMessageToAllCoreExtensions(request);
}

// Sends a msgTypes document with one msgType child per message name. onCoreExtensionsReady calls
// it, so the core extensions of the command centre's group are loaded by then.
void CoreCommandHandler::registerWithCmdCntr() {
  if (!isServiceInstance()) return;
  KIVAUtils::XMLParser2 xml;
  xml.initWithXMLString("<msgTypes/>");
  KIVAUtils::ZDNode root = nullptr;
  xml.getRootNode(root);
  // Keep these names in step with kServiceInstanceRows: one registered here without a row there
  // would be broadcast rather than answered.
  for (const char* type : {"zqzk.core.remotehelper.initialized", "zqzk.core.remotehelper.pong",
                           "zqzk.core.remotehelper.isrunning"})
    xml.addChildToNode("msgType", type, root);
  MessageObject message;
  message.targetType = "CmdCtr";
  message.message = "ZQZK.CmdCntr.registerMsg";
  xml.getXMLString(message.xmlData);
  message.sourceID = "Core";
  message.sourceVersion = "1.0";
  message.isAsync = false;
  core::gateway::sendMessageToCmdCntr(message);
}

// For "ShuttingDown" the order is: read the exemptions, end the remote helpers, tell the gateway,
// then tell the extensions. The extensions' own replies are not collected.
std::string BroadcastMessageToAllCoreExtensions(const MessageObject& request) {
  const bool shuttingDown = request.message == "ShuttingDown";
  std::vector<std::string> exempted;
  if (shuttingDown) {
    exempted = exemptionList(request);
    // Exempting CmdCntr_CoreExt does two things: the remote helpers keep running here, and an
    // extension with that id is skipped in the loop below. The gateway is told of the shutdown
    // either way.
    if (isServiceInstance() && !contains(exempted, kCmdCntrID)) {
      RemoteHelpersLifecycleMgr* helpers = RemoteHelpersLifecycleMgr::GetInstance();
      helpers->unRegisterAllRemoteHelpers();
      helpers->stopManagerWorkflow();
    }
    core::gateway::handleShuttingDown();
  }
  const std::vector<Applet*> extensions = AppletManager::GetInstance()->getCoreExtensions();
  // With no extensions loaded, a name unknown to the core therefore answers "true", not
  // "Undefined".
  if (extensions.empty()) return "true";
  // The request is const and may be in use by the caller, so a copy is readdressed, once per
  // extension in the loop.
  MessageObject copy(request);
  copy.targetType = "Applet";
  copy.targetVersion = "";
  bool sawNull = false;
  for (Applet* extension : extensions) {
    if (!extension) {
      core::log(core::kWarn, kComponent, "NULL core extension. Cannot send message!");
      // The loop goes on so that the others still get the message: for the list A, null, B, both A
      // and B receive it and the result is "false".
      sawNull = true;
      continue;
    }
    // The exemptions count for "ShuttingDown" alone; for other messages the list was never filled.
    if (shuttingDown && contains(exempted, extension->getAppletID())) {
      core::log(core::kInfo, kComponent, "Skipping %s message for %s!", request.message.c_str(),
                extension->getAppletID().c_str());
      continue;
    }
    copy.targetID = extension->getAppletID();
    core::gateway::handleMessage(copy);
  }
  return sawNull ? "false" : "true";
}

// The reply is "true" whatever becomes of the post.
std::string SendMessageToPreviousInstance(const MessageObject& request) {
  core::gateway::hostInfo().sendMessageToPreviousInstance(request.xmlData);
  return "true";
}
