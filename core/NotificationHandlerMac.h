#pragma once
// The single-instance notifications of one application ID: a later instance
// posts a text, every instance observing the name and object queues it.

#include <cstdint>
#include <string>

#include "platform/plist/Plist.h"

class NotificationHandlerMac {
 public:
  explicit NotificationHandlerMac(const std::string& applicationID);
  // Stops observing; a delivery running now finishes first.
  ~NotificationHandlerMac();
  NotificationHandlerMac(const NotificationHandlerMac&) = delete;
  NotificationHandlerMac& operator=(const NotificationHandlerMac&) = delete;

  void registerForHostNotifications();
  void unregisterForHostNotifications();
  void sendNotification(const std::string& text);
  void handleNotifications(const lumora::platform::Plist& userInfo);

  const std::string& getNotificationName() const { return notificationName; }
  const std::string& getNotificationObj() const { return notificationObj; }

 private:
  std::string notificationName;
  std::string notificationObj;
  uint64_t observer_ = 0;
};
