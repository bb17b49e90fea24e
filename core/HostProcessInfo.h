#pragma once
// Who the host is, read from its init XML, and the single-instance lock.

#include <cstdint>
#include <memory>
#include <string>

#include "core/NotificationHandlerMac.h"
#include "utility/NativeLock.h"

class HostProcessInfo {
 public:
  HostProcessInfo() = default;
  ~HostProcessInfo();
  HostProcessInfo(const HostProcessInfo&) = delete;
  HostProcessInfo& operator=(const HostProcessInfo&) = delete;

  // 1 go on, 0 bad init XML or no application ID in single-instance mode,
  // -10 another instance holds the lock.
  int32_t processHostPrerequisites(const char* initXml);
  // 1 when this process now holds the instance lock, -10 when another does.
  int32_t handleMultipleInstances();
  // Posts the text to the instances of this application ID; always true.
  bool sendMessageToPreviousInstance(const std::string& text);
  // Releases the instance lock when held and stops taking notifications;
  // always true.
  bool finalize();
  // The desktop app's folder.
  std::string getQZDPath();

  const std::string& getApplicationID() const { return applicationID; }
  bool isMultipleInstancesAllowed() const { return allowMultipleInstances; }
  bool isServiceInstanceProcess() const { return isServiceInstance; }
  NotificationHandlerMac* getNotificationHandler() const { return notificationHandler.get(); }
  KIVAUtils::NativeLock* getInstanceLock() const { return instanceLock.get(); }

 private:
  std::string applicationID;
  bool allowMultipleInstances = true;
  bool isServiceInstance = false;
  std::unique_ptr<NotificationHandlerMac> notificationHandler;
  std::unique_ptr<KIVAUtils::NativeLock> instanceLock;
};
