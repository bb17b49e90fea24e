/*
 * Routes messages between the host, the applets in this process and other instances of the core. A
 * message from outside passes the entry gate; it may then answer a waiting request, join the
 * operation queue or be routed at once by handleMessage. Messages for other instances leave
 * through the CmdCntr applet, and a synchronous one blocks its sender on an event in responseTable
 * until an answer, a release or the timeout. responseLock guards that table, messengerLock the set
 * of external cores. CloseEntries has to precede Finalize, which deletes the instance while
 * GetInstance still returns it.
 */
#include "core/ExternalGateway.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "core/Applet.h"
#include "core/AppletManager.h"
#include "core/CoreCommandHandler.h"
#include "core/CoreLog.h"
#include "core/RemoteHelpersLifecycleMgr.h"
#include "platform/runloop/RunLoop.h"
#include "utility/LogTargetDefault.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"

namespace {

constexpr const char* kComponent = "ExternalGateway";
constexpr const char* kUndefined = "Undefined";
constexpr const char* kTransportMessage = "zqzk.core.AppletMessage";
constexpr const char* kServiceInstanceID = "ZDCS";
constexpr const char* kCmdCntrID = "CmdCntr_CoreExt";

std::mutex gInstanceMutex;
std::atomic<ExternalGateway*> gInstance{nullptr};

// Calls into the module from outside: the host's, the applets' and the core
// extensions' (the bus deliveries among them). Once the module ends they are
// refused, and the end waits for those under way, so that none runs in a
// gateway being destroyed or starts a thread after the module is gone. A
// call from a thread already inside the module (an operation, a nested call,
// finalize itself) still passes: the end may wait for it.
thread_local size_t tlsInside = 0;

// entered_ counts threads, not calls: tlsInside holds the depth of the calls on one thread, and
// only the outermost one changes entered_. mutex_ guards entered_ and closed_; tlsInside needs no
// lock, being a thread's own.
class EntryGate {
 public:
  bool enter() {
    // Tested before closed_, so a thread already counted passes a closed gate. Refusing it could
    // leave close waiting for a call that cannot finish.
    if (tlsInside > 0) {
      ++tlsInside;
      return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    ++entered_;
    tlsInside = 1;
    return true;
  }
  void leave() {
    // A nested call ends here: with a depth of 2 the first leave makes it 1 and returns, the
    // second makes it 0 and takes the thread out of entered_.
    if (--tlsInside > 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (--entered_ == 0) left_.notify_all();
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
  }
  // `unblock` ends the waits of the calls under way for answers.
  void close(const std::function<void()>& unblock) {
    lumora::platform::RunLoop& mainLoop = lumora::platform::RunLoop::main();
    std::unique_lock<std::mutex> lock(mutex_);
    // Set under the lock before the first look at entered_, so the count can only fall from here
    // on. The calling thread must not be counted in entered_ itself, or the loop below never ends.
    closed_ = true;
    while (entered_ > 0) {
      lock.unlock();
      // Called without mutex_, which the woken calls need to leave, and again in each round,
      // because a call under way may start a new wait after the last one was ended.
      unblock();
      // A call under way may wait for the main thread.
      if (mainLoop.isCurrent()) mainLoop.runOnce(std::chrono::milliseconds(10));
      lock.lock();
      if (!mainLoop.isCurrent()) left_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  size_t entered_ = 0;
  bool closed_ = false;
};

EntryGate gEntries;

class Entry {
 public:
  Entry() : entered_(gEntries.enter()) {}
  ~Entry() {
    if (entered_) gEntries.leave();
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  bool entered_;
};

// A name of a route as a log line shows it: a sender's overlong one is cut.
std::string clipped(const std::string& name) {
  constexpr size_t kMost = 128;
  return name.size() <= kMost ? name : name.substr(0, kMost) + "...";
}

typedef const char* (*OldProcessMessageFn)(const char* commandXml);
typedef bool (*OldFreeMemoryFn)(const char* text);

bool isPlainAppletType(const std::string& type) {
  return type.empty() || type == "BL" || type == "UIX" || type == "JS" || type == "UI";
}

// A heap copy the host releases with freeMemory; null when it cannot be made.
const char* heapCopy(const std::string& text) {
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block) std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

}  // namespace

void ExternalGateway::OpenEntries() { gEntries.open(); }

void ExternalGateway::CloseEntries() {
  core::log(core::kInfo, kComponent, "Refusing calls from outside, waiting for those under way");
  gEntries.close([] {
    // Reads gInstance instead of calling GetInstance, which would create a gateway just to end its
    // waits.
    if (ExternalGateway* instance = gInstance.load()) instance->releaseAllBlockingReqs();
  });
}

namespace core::gateway {

// Raises only the depth, not entered_: calls made by this thread pass a closed gate, and close
// does not wait for it. Something else has to see the thread finish before the gateway goes, as
// processor.shutdown does for the queued operations.
InsideModule::InsideModule() { ++tlsInside; }
InsideModule::~InsideModule() { --tlsInside; }

HostMessageFn hostMessageEntry() { return &ExternalGateway::processMessageFromOutside; }
bool (*oldHostMessageEntry())(const char*) { return &ExternalGateway::processOldMessageFromOutside; }

std::string handleMessage(const MessageObject& message) {
  return ExternalGateway::GetInstance()->handleMessage(message);
}
void sendSyncResponseForRequest(const MessageObject& request, const std::string& response) {
  ExternalGateway::GetInstance()->sendSyncResponseForRequest(request, response);
}
std::string sendMessageToQueue(const MessageObject& message) {
  return ExternalGateway::GetInstance()->sendMessageToQueue(message);
}
std::string sendMessageToCmdCntr(const MessageObject& message) {
  return ExternalGateway::GetInstance()->sendMessageToCmdCntr(message);
}
std::string sendMessageToProcessExe(const std::string& name, const std::string& payload,
                                    bool isAsync, bool mainThread) {
  return ExternalGateway::GetInstance()->sendMessageToProcessExe(name, payload, isAsync, mainThread);
}
std::string sendMessageToOtherInstances(const MessageObject& message, const std::string& name,
                                        const std::string& targetID,
                                        const std::string& targetVersion) {
  return ExternalGateway::GetInstance()->sendMessageToOtherInstances(message, name, targetID,
                                                                     targetVersion);
}
void showCorruptionError(const std::string& errorType, const std::string& errorCode) {
  ExternalGateway::GetInstance()->showCorruptionError(errorType, errorCode);
}
void handleShuttingDown() { ExternalGateway::handleShuttingDown(); }

ObjectQueue<MessageObject*>& messageQueue() { return ExternalGateway::GetInstance()->getMessageQueue(); }
bool isVerbose() { return ExternalGateway::GetInstance()->isVerbose(); }
bool withinMessageLimit(const std::string& text) {
  return ExternalGateway::GetInstance()->withinMessageLimit(text);
}
const Settings& settings() { return ExternalGateway::GetInstance()->getSettings(); }
HostProcessInfo& hostInfo() { return ExternalGateway::GetInstance()->GetHostHandlerObject(); }

}  // namespace core::gateway

ExternalGateway* ExternalGateway::GetInstance() {
  ExternalGateway* instance = gInstance.load();
  if (instance) return instance;
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (!gInstance.load()) gInstance = new ExternalGateway();
  return gInstance.load();
}

bool ExternalGateway::Finalize() {
  std::unique_lock<std::mutex> lock(gInstanceMutex);
  ExternalGateway* instance = gInstance.load();
  if (!instance) return false;
  lock.unlock();
  const bool result = instance->hostInfo.finalize();
  // Queued operations still reach the gateway through GetInstance while it
  // waits for them; the singleton is cleared once they are done.
  delete instance;
  gInstance = nullptr;
  return result;
}

// The processor takes its thread and queue bounds from settings, so settings has to be declared
// before it in the class: members are initialized in the order of declaration, not of this list.
ExternalGateway::ExternalGateway()
    : settings(core::readSettings()),
      processor(settings.operationQueueThreads, settings.maxQueuedMessages,
                static_cast<size_t>(settings.maxQueuedBytes)),
      messengerLock("ZQZK.CORE.MESSENGER.LOCK.ID"),
      responseLock("ZQZK.CORE.REQRESPONSE.LOCK.ID") {
  core::log(core::kTrace, kComponent, "Initialized...");
  kiva::LogTargetDefault target("MXVCore_Logs");
  verbose = target.getLogLevel() <= kiva::DEBUG;
}

ExternalGateway::~ExternalGateway() {
  // Comes first, because queued operations still use the members of this object. The messages left
  // in messageQueue belong to the queue and are deleted afterwards.
  processor.shutdown();
  MessageObject* left = nullptr;
  while (messageQueue.pop(left)) delete left;
  core::log(core::kTrace, kComponent, "Destructed...");
}

int32_t ExternalGateway::registerHost(const char* initXml, const InitializationStructure* init) {
  const int32_t result = hostInfo.processHostPrerequisites(initXml);
  if (result == 1) hostSlots.registerHost(init);
  return result;
}

// A.
const char* ExternalGateway::processMessageFromOutside(MessageStruct* record,
                                                       MessageReleaseFn* release) {
  // The entry lives to the end of the method, so CloseEntries waits for the whole delivery, not
  // just for its start. Each early return sets the release function to null, since "Undefined" is
  // a constant the caller must not free.
  const Entry entry;
  if (!entry) {
    if (release) *release = nullptr;
    return kUndefined;
  }
  if (!MessageObject::IsValidMessageStruct(record)) {
    if (release) *release = nullptr;
    return kUndefined;
  }
  ExternalGateway* gateway = GetInstance();
  if (!gateway->withinMessageLimit(record)) {
    if (release) *release = nullptr;
    return kUndefined;
  }
  MessageObject message(record);
  // A request ID may belong to a request of this instance or to one from another. If responseTable
  // knows it, this message is the answer: it wakes the sender and goes no further. Otherwise it is
  // a request that wants an answer and is queued below, even when it is not marked async.
  if (!message.requestID.empty() && gateway->setRequestResponseVal(message.requestID, message.xmlData)) {
    if (release) *release = nullptr;
    return kUndefined;
  }
  if (message.isAsync || !message.requestID.empty()) {
    gateway->processor.addMessage(message);
    if (release) *release = nullptr;
    return kUndefined;
  }
  const char* passThrough = nullptr;
  const std::string reply = gateway->handleMessage(message, record, release, &passThrough);
  // Set when the applet got the record itself: its pointer and release function go to the caller
  // unchanged. If the applet answered null, reply holds "Undefined" and a copy of that is
  // returned.
  if (passThrough) return passThrough;
  if (release) *release = &freeMemory;
  return heapCopy(reply);
}

bool ExternalGateway::withinMessageLimit(const MessageStruct* record) const {
  // Measured without reading past the limit: a text may be far longer.
  const size_t limit = static_cast<size_t>(settings.maxMessageBytes);
  size_t total = 0;
  // requestID is read only from a record whose version is above 1; for an older one a null stands
  // in and is skipped.
  const char* texts[] = {record->targetType, record->targetID,    record->targetVersion,
                         record->targetInstanceID, record->sourceID, record->sourceVersion,
                         record->sourceInstanceID, record->message, record->xmlData,
                         record->version > 1 ? record->requestID : nullptr};
  for (const char* text : texts) {
    // total never exceeds limit when a text is measured, so limit - total + 1 cannot wrap. With a
    // limit of 100 and 98 bytes counted, at most 3 are read from the next text; 3 found make 101,
    // enough to refuse.
    if (text) total += strnlen(text, limit - total + 1);
    if (total > limit) {
      core::log(core::kError, kComponent, "Refusing a message of more than %zu bytes for %.64s %.64s",
                limit, record->targetType, record->targetID);
      return false;
    }
  }
  return true;
}

bool ExternalGateway::withinMessageLimit(const std::string& text) const {
  if (text.size() <= static_cast<size_t>(settings.maxMessageBytes)) return true;
  core::log(core::kError, kComponent, "Refusing a message of %zu bytes, more than %lld", text.size(),
            static_cast<long long>(settings.maxMessageBytes));
  return false;
}

// L.
bool ExternalGateway::processOldMessageFromOutside(const char* commandXml) {
  const Entry entry;
  if (!entry || !commandXml) return false;
  ExternalGateway* gateway = GetInstance();
  MessageObject message{std::string(commandXml)};
  if (message.enableLog && gateway->verbose)
    core::log(core::kDebug, kComponent, "Processing message - %s with data - %s",
              message.ConvertToXMLString(false).c_str(), message.xmlData.c_str());
  // Handled within this call although the message is async: nothing is put in the operation queue
  // here. The result true means that it was handed on; the reply, even "false", is dropped.
  if (message.isAsync) {
    gateway->handleMessage(message);
    return true;
  }
  core::log(core::kWarn, kComponent,
            "Native Applet is making Sync call, this is not allowed. Native Applet ID - %s",
            message.targetID.c_str());
  return false;
}

// B.
std::string ExternalGateway::handleMessage(const MessageObject& message, MessageStruct* record,
                                           MessageReleaseFn* release, const char** passThrough) {
  std::string reply;
  // Asked first: when the processor takes the message over it has filled reply, and routing it
  // here as well would deliver it a second time.
  if (processor.sendViaMainThread(message, reply)) return reply;
  if (message.targetID == "*") {  // C.
    core::log(core::kInfo, kComponent, "Broadcasting %s to all local applets", message.message.c_str());
    for (const auto& applet : AppletManager::GetInstance()->shallowCopyCompleteAppletList()) {
      if (!applet->isLoaded()) continue;
      // A type name selects just the applets of that type; "*" and "**" select every loaded one.
      // "**" also reaches the remote cores further down, and "Remote" reaches those and local
      // applets of a type of that name.
      if (message.targetType != applet->getType() && message.targetType != "*" &&
          message.targetType != "**")
        continue;
      // A fresh copy for each applet, addressed to one instance at a time, because an empty
      // instance ID would make sendMessageToApplet fan out by itself, to the remote instances as
      // well.
      MessageObject copy(message);
      copy.targetID = applet->getAppletID();
      copy.targetVersion = applet->getVersion();
      copy.targetType = isPlainAppletType(applet->getType()) ? "Applet" : applet->getType();
      for (const std::string& instance : applet->getLocalInstances()) {
        copy.targetInstanceID = instance;
        sendMessageToApplet(copy);
      }
    }
    if (hostInfo.isServiceInstanceProcess() &&
        (message.targetType == "Remote" || message.targetType == "**")) {
      core::log(core::kInfo, kComponent, "Broadcasting %s to all remote cores", message.message.c_str());
      sendMessageToRemoteCores(message, kTransportMessage);
    }
    return "true";
  }
  const std::string& type = message.targetType;
  if (type == "Applet" || type == "appletSWF") return sendMessageToApplet(message, record, release, passThrough);
  if (type == "CmdCtr") return sendMessageToCmdCntr(message, record, release, passThrough);
  if (type == "Core") return CoreCommandHandler::GetInstance()->handleMessage(message);
  if (type == "ProcessExe") return hostSlots.sendMessageToHost(message);
  AppletManager* registry = AppletManager::GetInstance();
  // After the fixed types the type may name a role: the registry then fills in ID, version and
  // instance of the applet that plays it. If the role is the host's, the original message goes
  // out, not the readdressed copy.
  if (registry->isAppletPresentForRole(type)) {
    MessageObject copy(message);
    registry->getAppletForRole(type, copy.targetID, copy.targetVersion, copy.targetInstanceID);
    if (copy.targetID == "ProcessExe") return hostSlots.sendMessageToHost(message);
    copy.targetType = "Applet";
    // The copy differs from the caller's record: it is delivered itself.
    return sendMessageToApplet(copy);
  }
  // The route and the size only: the data is the sender's, and may hold
  // anything up to a secret.
  core::log(core::kWarn, kComponent, "Invalid target type: %s for message: %s from %s to %s with %zu bytes of data",
            clipped(type).c_str(), clipped(message.message).c_str(), clipped(message.sourceID).c_str(),
            clipped(message.targetID).c_str(), message.xmlData.size());
  return "false";
}

// D.
std::string ExternalGateway::sendMessageToApplet(const MessageObject& message, MessageStruct* record,
                                                 MessageReleaseFn* release, const char** passThrough) {
  const char* name = message.message.c_str();
  core::log(core::kTrace, kComponent, "Sending message '%s' from '%s' to '%s'", name,
            message.sourceID.c_str(), message.targetID.c_str());
  AppletManager* registry = AppletManager::GetInstance();
  Applet* applet = nullptr;
  const bool found = message.targetVersion.empty()
                         ? registry->getHighestVersionedAppletByID(message.targetID, &applet)
                         : registry->getAppletByIDandVersion(message.targetID, message.targetVersion, &applet);
  const bool service = hostInfo.isServiceInstanceProcess();
  // The service instance ends the search with "Undefined", while the others pass the message to
  // it. If it passed messages on as well, one for an unknown applet would be sent round again.
  if (!found || !applet) {
    core::log(core::kWarn, kComponent, "Message '%s': No target applet found.", name);
    if (service) return kUndefined;
    return sendMessageToOtherInstances(message, kTransportMessage, kServiceInstanceID, "");
  }
  const bool loaded = applet->isLoaded();
  if (service && !loaded) {
    core::log(core::kWarn, kComponent, "Message '%s': Target applet not loaded.", name);
    return kUndefined;
  }
  // Fanning out needs a loaded applet. An unloaded one goes on to the checks below, where outside
  // the service instance the message can still be relayed.
  if (message.targetInstanceID.empty() && loaded) {
    core::log(core::kTrace, kComponent,
              "Message '%s': Target instance ID not specified. Sending message to all loaded "
              "instances.",
              name);
    return sendMessageToAllAppletInstances(applet, message);
  }
  try {
    // CoreExt and UIX applets and appletSWF messages are exempt from the test for the instance and
    // go on to delivery, where deliverToApplet checks the applet as a whole.
    if (applet->getType() != "CoreExt" && applet->getType() != "UIX" &&
        message.targetType != "appletSWF" && !applet->isAppletLoaded(message.targetInstanceID)) {
      if (service) {
        core::log(core::kWarn, kComponent,
                  "Message '%s': Target applet '%s' is not loaded for instance '%s'", name,
                  message.targetID.c_str(), message.targetInstanceID.c_str());
        return kUndefined;
      }
      core::log(core::kTrace, kComponent, "Message '%s': Begin sending to service instance", name);
      return sendMessageToOtherInstances(message, kTransportMessage, kServiceInstanceID, "");
    }
    if (service) {
      // Remote instances come first. An empty reply falls through to the local delivery if there
      // are local instances; an async relay returns "Undefined", which is not empty and so ends
      // the matter here.
      std::string reply = sendMessageToRemoteAppletInstances(applet, message);
      if (!reply.empty() || !applet->hasLocalInstances()) {
        core::log(core::kTrace, kComponent, "Message '%s': Sent to remote instance", name);
        return reply;
      }
    }
    if (Applet* engine = applet->getUIEngine()) {
      MessageObject copy(message);
      copy.isInterCoreMsg = true;
      // The UI engine sees a changed message: no pass-through of the record.
      return deliverToApplet(engine, copy, false, nullptr, nullptr, nullptr);
    }
    return deliverToApplet(applet, message, true, record, release, passThrough);
  } catch (...) {
    // What an applet throws ends here as "Undefined". In a fan-out one failing instance loses only
    // its own reply, since each instance gets its own call of this method.
    core::log(core::kWarn, kComponent, "Message '%s': sendMessageToApplet: Inside Catch", name);
    return kUndefined;
  }
}

// E.
std::string ExternalGateway::deliverToApplet(Applet* target, const MessageObject& copy,
                                             bool passThroughAllowed, MessageStruct* record,
                                             MessageReleaseFn* release, const char** passThrough) {
  const char* name = copy.message.c_str();
  // Tested again because the target may be a UI engine, whose state nobody has looked at yet, or
  // an exempt type that passed the instance check.
  if (!target->isLoaded()) {
    core::log(core::kWarn, kComponent, "Message '%s': Target applet to send message not loaded.", name);
    return kUndefined;
  }
  if (target->isOlderInterface()) {
    auto entry = reinterpret_cast<OldProcessMessageFn>(target->getProcessMessageHandle());
    if (!entry) {
      core::log(core::kWarn, kComponent, "Message '%s': ProcessMessageOldFnPtr not found for target applet.", name);
      return kUndefined;
    }
    // The old interface takes one XML text instead of a record. Its result belongs to the applet,
    // so it is copied first and then given back through the applet's own freeMemory, if it exports
    // one.
    const std::string xml = copy.ConvertToXMLString(true);
    const char* result = entry(xml.c_str());
    std::string reply = result ? result : "";
    if (auto release = reinterpret_cast<OldFreeMemoryFn>(target->getAppletMethodHandle("freeMemory")))
      if (result) release(result);
    core::log(core::kTrace, kComponent, "Message '%s': SendMessageToApplet Processed.", name);
    return reply;
  }
  void* entry = target->getProcessMessageHandle();
  if (!entry) {
    core::log(core::kWarn, kComponent, "Message '%s': ProcessMessageFnPtr not found for target applet.", name);
    return kUndefined;
  }
  return deliverCurrentInterface(entry, copy, passThroughAllowed, record, release, passThrough);
}

std::string ExternalGateway::deliverCurrentInterface(void* entryPoint, const MessageObject& copy,
                                                     bool passThroughAllowed, MessageStruct* record,
                                                     MessageReleaseFn* release,
                                                     const char** passThrough) {
  auto entry = reinterpret_cast<HostMessageFn>(entryPoint);
  const char* name = copy.message.c_str();
  // With the record at hand the applet receives it directly and its answer is not copied: pointer
  // and release function reach the outside caller through the two output parameters, and the
  // returned "Undefined" just fills the place. This holds only while copy says the same as record,
  // so callers that readdress a message pass no record.
  if (passThroughAllowed && record && release && passThrough) {
    *passThrough = entry(record, release);
    core::log(core::kTrace, kComponent, "Message '%s': SendMessageToApplet Processed.", name);
    return kUndefined;
  }
  MessageReleaseFn appletRelease = nullptr;
  const char* result = entry(copy.convertToMessageStruct(), &appletRelease);
  std::string reply = result ? result : "";
  if (appletRelease && result) appletRelease(result);
  core::log(core::kTrace, kComponent, "Message '%s': SendMessageToApplet Processed.", name);
  return reply;
}

// F.
std::string ExternalGateway::sendMessageToAllAppletInstances(Applet* applet, MessageObject message) {
  if (!applet) return kUndefined;
  // Stays "Undefined" if there is no instance; otherwise the last reply wins. Two local instances
  // answering "a" and "b" and a remote one answering "c" give "c".
  std::string reply = kUndefined;
  for (const std::string& instance : applet->getLocalInstances()) {
    // The message was taken by value for this. A filled instance ID also keeps sendMessageToApplet
    // from returning to this method.
    message.targetInstanceID = instance;
    reply = sendMessageToApplet(message);
  }
  if (!applet->isRemoteInstanceListEmpty()) {
    for (const RemoteInstance& remote : applet->getRemoteInstanceList()) {
      // Checked in each round, since a delivery just made may have led to the applet's unloading;
      // the replies so far are then given up.
      if (!applet->isLoaded()) return kUndefined;
      message.targetInstanceID = remote.instanceID;
      reply = sendMessageToApplet(message);
    }
  }
  return reply;
}

// G.
std::string ExternalGateway::sendMessageToRemoteAppletInstances(Applet* applet,
                                                                const MessageObject& message) {
  // An empty text tells sendMessageToApplet that no remote instance answered, and it then tries
  // the local ones.
  if (!applet || applet->isRemoteInstanceListEmpty()) return "";
  std::string reply;
  std::vector<std::pair<std::string, std::string>> ferroxApps;
  std::vector<std::string> helpers;
  if (applet->getNonManagedRemoteInstances(message.targetInstanceID, ferroxApps)) {
    for (const auto& [id, version] : ferroxApps)
      reply = sendMessageToOtherInstances(message, kTransportMessage, id, version);
  } else if (applet->getManagedRemoteInstances(message.targetInstanceID, helpers)) {
    for (const std::string& helper : helpers)
      reply = RemoteHelpersLifecycleMgr::GetInstance()->sendMessageToRemoteHelper(helper, message);
  }
  return reply;
}

// H.
std::string ExternalGateway::sendMessageToCmdCntr(const MessageObject& message, MessageStruct* record,
                                                  MessageReleaseFn* release, const char** passThrough) {
  core::log(core::kTrace, kComponent, "Sending message '%s' to CmdCntr", message.message.c_str());
  Applet* applet = nullptr;
  if (!AppletManager::GetInstance()->getHighestVersionedAppletByID(kCmdCntrID, &applet) || !applet ||
      !applet->isLoaded())
    return kUndefined;
  void* entry = applet->getProcessMessageHandle();
  if (!entry) return kUndefined;
  return deliverCurrentInterface(entry, message, true, record, release, passThrough);
}

// I.
std::string ExternalGateway::sendMessageToOtherInstances(const MessageObject& message,
                                                         const std::string& name,
                                                         const std::string& targetID,
                                                         const std::string& targetVersion) {
  MessageObject transport;
  transport.targetID = targetID;
  transport.targetVersion = targetVersion;
  transport.message = name;
  transport.enableLog = message.enableLog;
  const char* text = message.message.c_str();
  if (message.isAsync) {
    core::log(core::kTrace, kComponent, "Sending async message '%s' to other instance", text);
    transport.xmlData = message.ConvertToXMLString(true);
    sendMessageToCmdCntr(transport);
    core::log(core::kTrace, kComponent, "Message '%s': SendMessageToOtherInstances Processed.", text);
    return kUndefined;
  }
  core::log(core::kDebug, kComponent,
            "Sending sync message '%s' to other instance. This should be removed.", text);
  KIVA_Event_t event = KIVAUtils::EventUtils::CreateEvnt();
  MessageObject copy(message);
  if (copy.requestID.empty()) KIVAUtils::StringUtils::GUIDString(copy.requestID);
  const std::string requestID = copy.requestID;
  {
    KIVAUtils::AutoAcquireCriticalSection guard(responseLock);
    // Entered before the send, because the answer may arrive on another thread before
    // sendMessageToCmdCntr returns, and setRequestResponseVal turns down an ID it does not find.
    // The guard ends with this block, as the answering thread needs responseLock.
    responseTable[requestID] = {std::string(), event};
  }
  transport.requestID = requestID;
  transport.xmlData = copy.ConvertToXMLString(true);
  sendMessageToCmdCntr(transport);
  // Up to 5000 ms by default. A timeout has no result of its own: the code goes on and returns
  // what the entry holds, an empty text unless an answer slipped in.
  if (KIVAUtils::EventUtils::WaitforEvent(event, settings.otherInstanceWaitMs) != 0)
    core::log(core::kWarn, kComponent,
              "Message '%s': Waiting for response from other instance timed out.", text);
  KIVAUtils::AutoAcquireCriticalSection guard(responseLock);
  auto it = responseTable.find(requestID);
  if (it == responseTable.end()) return kUndefined;
  std::string response = it->second.first;
  // Event and entry go under one hold of responseLock, so a late answer finds no entry rather than
  // a destroyed event.
  KIVAUtils::EventUtils::DestroyEvent(it->second.second);
  responseTable.erase(it);
  core::log(core::kTrace, kComponent, "Message '%s': SendMessageToOtherInstances Processed.", text);
  return response;
}

// K.
void ExternalGateway::sendMessageToRemoteCores(const MessageObject& message, const std::string& name) {
  // Held for the whole walk so that no other thread adds or removes a core under the iteration.
  KIVAUtils::AutoAcquireCriticalSection guard(messengerLock);
  for (const auto& [id, version] : externalCores) sendMessageToOtherInstances(message, name, id, version);
}

// N.
std::string ExternalGateway::sendMessageToProcessExe(const std::string& name, const std::string& payload,
                                                     bool isAsync, bool mainThread) {
  MessageObject message;
  message.targetType = "ProcessExe";
  message.message = name;
  message.xmlData = payload;
  message.isAsync = isAsync;
  message.mainThread = mainThread;
  return hostSlots.sendMessageToHost(message);
}

std::string ExternalGateway::sendMessageToQueue(const MessageObject& message) {
  processor.addMessage(message);
  return kUndefined;
}

// J.
bool ExternalGateway::setRequestResponseVal(const std::string& requestID, const std::string& response) {
  KIVAUtils::AutoAcquireCriticalSection guard(responseLock);
  auto it = responseTable.find(requestID);
  if (it == responseTable.end()) {
    core::log(core::kWarn, kComponent, "There is no entry found for the request Id - %s", requestID.c_str());
    return false;
  }
  // An answer in the <command> form carries the response as its xmlData.
  KIVAUtils::XMLParser2 parser;
  it->second.first = parser.initWithXMLString(response) ? MessageObject(response).xmlData : response;
  // The text is stored before the event is set, and the woken thread reads it under the same lock.
  KIVAUtils::EventUtils::SetEvnt(it->second.second);
  return true;
}

void ExternalGateway::sendSyncResponseForRequest(const MessageObject& request, const std::string& response) {
  if (request.requestID.empty() || request.isAsync) return;
  MessageObject reply;
  reply.targetType = "Applet";
  reply.targetID = request.sourceID;
  reply.targetVersion = request.sourceVersion;
  reply.targetInstanceID = request.sourceInstanceID;
  reply.sourceID = request.targetID;
  reply.sourceVersion = request.targetVersion;
  reply.sourceInstanceID = request.targetInstanceID;
  reply.requestID = request.requestID;
  reply.message = kTransportMessage;
  // The answer must not wait for an answer of its own. On arrival the request ID is looked at
  // before isAsync, so it still reaches its waiter.
  reply.isAsync = true;
  reply.enableLog = request.enableLog;
  reply.xmlData = response;
  // The right side is built first, with the plain response inside, and then replaces it: for
  // "true" the new xmlData is a command text whose own xmlData is "true". setRequestResponseVal
  // unwraps that one level.
  reply.xmlData = reply.ConvertToXMLString(true);
  // These answers skip the lookup of the target in the registry, so they do not depend on the
  // applet being registered at that moment.
  if (request.message == "zqzk.core.AppletRegistration" ||
      request.message == "zqzk.core.AppletUnRegistration")
    sendMessageToCmdCntr(reply);
  else
    handleMessage(reply);
}

void ExternalGateway::registerExternalCores(const std::pair<std::string, std::string>& core) {
  KIVAUtils::AutoAcquireCriticalSection guard(messengerLock);
  externalCores.insert(core);
}

void ExternalGateway::unRegisterExternalCores(const std::pair<std::string, std::string>& core) {
  KIVAUtils::AutoAcquireCriticalSection guard(messengerLock);
  externalCores.erase(core);
  if (externalCores.empty()) externalCores.clear();
}

void ExternalGateway::releaseAllBlockingReqs() {
  KIVAUtils::AutoAcquireCriticalSection guard(responseLock);
  // The entries stay: each waiting thread removes its own and destroys the event. The cleared text
  // makes it return an empty response, and a request made later waits as usual.
  for (auto& entry : responseTable) {
    entry.second.first.clear();
    KIVAUtils::EventUtils::SetEvnt(entry.second.second);
  }
}

// M.
void ExternalGateway::showCorruptionError(const std::string& errorType, const std::string& errorCode) {
  if (hostInfo.isServiceInstanceProcess()) {
    MessageObject dialog;
    dialog.targetID = "R7Container_BL";
    dialog.targetVersion = "1.0";
    dialog.message = "ShowingCorruptionDialog";
    dialog.isAsync = false;
    sendMessageToApplet(dialog);
  }
  KIVAUtils::XMLParser2 event;
  KIVAUtils::ZDNode root = nullptr;
  std::string xml;
  if (event.initWithXMLString("<event/>") && event.getRootNode(root)) {
    event.addChildToNode("errorType", errorType, root);
    event.addChildToNode("errorCode", errorCode, root);
    event.getXMLString(xml);
  }
  MessageObject message;
  message.targetType = "ProcessExe";
  message.message = "OnZQZCorruption";
  message.isAsync = true;
  message.mainThread = true;
  message.xmlData = xml;
  // Goes through handleMessage rather than straight to hostSlots, so that sendViaMainThread sees
  // the message and its mainThread flag before the host does.
  handleMessage(message);
}
