/*
 * Passes a text between processes that share an application ID, through the distributed
 * notification centre. sendNotification posts it as a one-element array under "kMSG";
 * handleNotifications takes the first element on the receiving side and queues it for the router.
 * The ID is part of both the notification name and the object, which keeps different applications
 * apart.
 */
#include "core/NotificationHandlerMac.h"

#include "core/CoreLog.h"
#include "core/GatewaySink.h"
#include "moduleinterface/MessageObject.h"
#include "platform/notifications/DistributedNotificationCenter.h"

namespace {
constexpr const char* kComponent = "HostProcessHandlerMac";
using lumora::platform::DistributedNotificationCenter;
}  // namespace

NotificationHandlerMac::NotificationHandlerMac(const std::string& applicationID)
    : notificationName("NOTIFICATIONTITLE_" + applicationID),
      notificationObj("NOTIFICATIONOBJ_" + applicationID) {}

NotificationHandlerMac::~NotificationHandlerMac() { unregisterForHostNotifications(); }

void NotificationHandlerMac::registerForHostNotifications() {
  core::log(core::kTrace, kComponent, "Inside registerForHostNotifications");
  // A nonzero `observer_` means registered; registering again would overwrite the only token that
  // can remove the first observer.
  if (observer_) return;
  observer_ = DistributedNotificationCenter::defaultCenter().addObserver(
      notificationName, notificationObj,
      [this](const std::string&, const std::string&, const lumora::platform::Plist& userInfo) {
        handleNotifications(userInfo);
      });
}

void NotificationHandlerMac::unregisterForHostNotifications() {
  if (!observer_) return;
  DistributedNotificationCenter::defaultCenter().removeObserver(observer_);
  observer_ = 0;
}

void NotificationHandlerMac::sendNotification(const std::string& text) {
  core::log(core::kTrace, kComponent, "Inside sendNotification");
  lumora::platform::Plist userInfo;
  userInfo.setStringArray("kMSG", {text});
  DistributedNotificationCenter::defaultCenter().postNotification(notificationName, notificationObj,
                                                                  userInfo);
}

void NotificationHandlerMac::handleNotifications(const lumora::platform::Plist& userInfo) {
  core::log(core::kTrace, kComponent, "Inside handleNotifications");
  const std::vector<std::string> texts = userInfo.getStringArray("kMSG");
  // The size is checked before a message is built from the text. An empty array skips the check,
  // as front() needs an element, and queues a message made from empty text.
  if (!texts.empty() && !core::gateway::withinMessageLimit(texts.front())) return;
  MessageObject message(texts.empty() ? std::string() : texts.front());
  core::gateway::sendMessageToQueue(message);
}
