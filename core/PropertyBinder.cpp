/*
 * Keeps listeners by property ID and turns a property change into one queued message for each
 * listener whose source filter fits. Adding, removing and looking up bindings happen under
 * `bindingLock_`, while `gInstanceMutex` guards only the singleton pointer. notifyListeners copies
 * the bindings, filters them, builds each XML payload and hands the messages to ExternalGateway's
 * queue.
 */
#include "core/PropertyBinder.h"

#include <algorithm>
#include <mutex>

#include "core/ExternalGateway.h"
#include "utility/XMLParser2.h"

namespace {
std::mutex gInstanceMutex;
PropertyBinder* gInstance = nullptr;

// The source fields are not required, because an empty one acts as a wildcard in matches.
bool isComplete(const ListenerInfo& listener) {
  return !listener.propertyID.empty() && !listener.targetID.empty() &&
         !listener.targetVersion.empty() && !listener.targetInstanceID.empty();
}

// The wildcard works one way: an empty `wanted` accepts any source, but a wanted "A" does not
// accept an empty `given`.
bool matches(const std::string& wanted, const std::string& given) {
  return wanted.empty() || wanted == given;
}

// The <propertyChange> payload of one binding; false when it cannot be built.
bool buildPayload(const ListenerInfo& listener, const std::string& valueXml, std::string& out) {
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr;
  if (!xml.initWithXMLString("<propertyChange/>") || !xml.getRootNode(root) || !root) return false;
  xml.addChildToNode("propertyID", listener.propertyID, root);
  if (!valueXml.empty()) {
    KIVAUtils::XMLParser2 value;
    KIVAUtils::ZDNode valueRoot = nullptr;
    // A value that does not parse is left out and the payload is still built, so the listener
    // learns of the change without the value.
    if (value.initWithXMLString(valueXml) && value.getRootNode(valueRoot) && valueRoot)
      xml.addChildToNode(valueRoot, root);
  }
  xml.addChildToNode("context", listener.targetContext, root);
  return xml.getXMLString(out);
}
}  // namespace

PropertyBinder* PropertyBinder::GetInstance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (!gInstance) gInstance = new PropertyBinder();
  return gInstance;
}

bool PropertyBinder::Finalize() {
  PropertyBinder* instance;
  {
    // The pointer is taken and cleared under the mutex, but the delete runs outside it, so
    // GetInstance is not held up by the destructor. Pointers handed out earlier dangle afterwards,
    // so their users must be done by then.
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    instance = gInstance;
    gInstance = nullptr;
  }
  delete instance;
  return instance != nullptr;
}

bool PropertyBinder::addListenerInfo(const ListenerInfo* listener) {
  if (!listener || !isComplete(*listener)) return false;
  KIVAUtils::AutoAcquireCriticalSection guard(bindingLock_);
  // Duplicates are not filtered: a listener added twice gets two messages per change, and one
  // removal takes out both entries.
  bindings_[listener->propertyID].push_back(*listener);
  return true;
}

// True means nothing is left to unbind, so a null listener or an unknown property also succeeds;
// only an incomplete listener gives false.
bool PropertyBinder::removeListenerInfo(const ListenerInfo* listener) {
  if (!listener) return true;
  if (!isComplete(*listener)) return false;
  KIVAUtils::AutoAcquireCriticalSection guard(bindingLock_);
  auto it = bindings_.find(listener->propertyID);
  if (it == bindings_.end()) return true;
  // The whole target, not just its instance ID: applets share instance IDs
  // such as "CoreInstance", and one must not unbind the others.
  auto& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [listener](const ListenerInfo& kept) {
                              return kept.targetInstanceID == listener->targetInstanceID &&
                                     kept.targetID == listener->targetID &&
                                     kept.targetVersion == listener->targetVersion;
                            }),
             list.end());
  return true;
}

bool PropertyBinder::isListenerRegisteredForSource(const ListenerInfo& listener,
                                                   const std::string& sourceID,
                                                   const std::string& sourceVersion,
                                                   const std::string& sourceInstanceID) {
  // A listener with sourceID "A" and the other two source fields empty hears every version and
  // instance of "A".
  return matches(listener.sourceID, sourceID) && matches(listener.sourceVersion, sourceVersion) &&
         matches(listener.sourceInstanceID, sourceInstanceID);
}

bool PropertyBinder::notifyListeners(const std::string& propertyID, const std::string& valueXml,
                                     const std::string& sourceID, const std::string& sourceVersion,
                                     const std::string& sourceInstanceID,
                                     const MessageObject& trigger) {
  if (propertyID.empty()) return false;
  std::vector<ListenerInfo> listeners;
  {
    // The list is copied so that the lock is not held while messages are built and queued. A
    // listener removed after the copy can still receive this change.
    KIVAUtils::AutoAcquireCriticalSection guard(bindingLock_);
    auto it = bindings_.find(propertyID);
    if (it == bindings_.end()) return true;
    listeners = it->second;
  }
  for (const ListenerInfo& listener : listeners) {
    if (!isListenerRegisteredForSource(listener, sourceID, sourceVersion, sourceInstanceID)) continue;
    MessageObject message;
    message.message = listener.targetMessage.empty() ? "propertyChange" : listener.targetMessage;
    message.targetType = listener.targetType;
    message.targetID = listener.targetID;
    message.targetVersion = listener.targetVersion;
    message.targetInstanceID = listener.targetInstanceID;
    message.sourceID = sourceID;
    message.sourceVersion = sourceVersion;
    message.sourceInstanceID = sourceInstanceID;
    message.isAsync = true;
    // The thread choice comes from the message that caused the change, while delivery is
    // asynchronous in every case.
    message.mainThread = trigger.mainThread;
    // A payload that cannot be built ends the loop; messages already queued for earlier listeners
    // stay queued.
    if (!buildPayload(listener, valueXml, message.xmlData)) return false;
    ExternalGateway::GetInstance()->sendMessageToQueue(message);
  }
  return true;
}
