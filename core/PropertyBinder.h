#pragma once
// Property bindings: when a named property changes, each binding of it sends
// its message with its context text to one target applet instance,
// optionally only for changes from one source.

#include <map>
#include <string>
#include <vector>

#include "moduleinterface/MessageObject.h"
#include "utility/NativeCriticalSection.h"

struct ListenerInfo {
  std::string propertyID;
  std::string targetType;
  std::string targetID;
  std::string targetVersion;
  std::string targetInstanceID;
  // Empty means "propertyChange".
  std::string targetMessage;
  std::string targetContext;
  // Each, when set, limits the binding to changes from that source.
  std::string sourceID;
  std::string sourceVersion;
  std::string sourceInstanceID;
};

class PropertyBinder {
 public:
  static PropertyBinder* GetInstance();
  // Destroys the singleton; false when there was none.
  static bool Finalize();

  // False for null or a binding without property, target ID, version or
  // instance; else keeps a copy.
  bool addListenerInfo(const ListenerInfo* listener);
  // Removes the property's bindings of that very target (ID, version and
  // instance); true for null, false for an incomplete binding.
  bool removeListenerInfo(const ListenerInfo* listener);
  static bool isListenerRegisteredForSource(const ListenerInfo& listener, const std::string& sourceID,
                                            const std::string& sourceVersion,
                                            const std::string& sourceInstanceID);
  // Queues one message per matching binding; false for an empty property.
  bool notifyListeners(const std::string& propertyID, const std::string& valueXml,
                       const std::string& sourceID, const std::string& sourceVersion,
                       const std::string& sourceInstanceID, const MessageObject& trigger);

 private:
  PropertyBinder() : bindingLock_("BindingMapCriticalSection") {}
  ~PropertyBinder() = default;

  KIVAUtils::NativeCriticalSection bindingLock_;
  std::map<std::string, std::vector<ListenerInfo>> bindings_;
};
