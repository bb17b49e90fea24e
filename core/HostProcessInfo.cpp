/*
 * Reads the host's identity from its init XML and, for a host limited to one instance, sets up the
 * instance lock and the notifications between instances. processHostPrerequisites decides whether
 * handleMultipleInstances runs, and that method creates both objects. Where several instances are
 * allowed neither exists, which is why the later methods test the pointers.
 */
#include "core/HostProcessInfo.h"

#include "core/CoreLog.h"
#include "utility/FileUtils.h"
#include "utility/SystemLockIds.h"
#include "utility/XMLParser2.h"

HostProcessInfo::~HostProcessInfo() {
  // Reset by hand because members are destroyed in reverse order of declaration, which would drop
  // the lock before the notification handler.
  notificationHandler.reset();
  instanceLock.reset();
}

int32_t HostProcessInfo::processHostPrerequisites(const char* initXml) {
  if (!initXml) return 0;
  KIVAUtils::XMLParser2 parser;
  if (!parser.initWithXMLString(initXml)) {
    core::log(core::kWarn, "HostProcessInfo", "Initialization xml is not proper!");
    return 0;
  }
  std::string multiple, service;
  parser.stringValueForXQuery("//Application/@ApplicationID", applicationID);
  parser.stringValueForXQuery("//Application/@AllowMultipleInstances", multiple);
  parser.stringValueForXQuery("//Application/@IsServiceInstance", service);
  // Only the exact text "0" switches a flag off; "false" or an empty value leaves it on.
  allowMultipleInstances = multiple != "0";
  isServiceInstance = service != "0";
  if (allowMultipleInstances) return 1;
  if (applicationID.empty()) return 0;
  return handleMultipleInstances();
}

int32_t HostProcessInfo::handleMultipleInstances() {
  std::string path;
  // Without the user's folder there is no lock file to share: never one at "/".
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_USER_APP_SUPPORT, path)) {
    core::log(core::kError, "HostProcessHandlerMac", "No application support folder for the instance lock");
    return -10;
  }
  // The ID is part of the file name, so only hosts with the same ID compete: "Abc" gives
  // "/.Abc_Lock" in that folder.
  path += "/." + applicationID + "_Lock";
  // The lock below answers for a file that cannot be made.
  if (!KIVAUtils::FileUtils::PathExists(path) &&
      !KIVAUtils::FileUtils::CreateFileWithContentAtPath(path, "", nullptr, false))
    core::log(core::kError, "HostProcessHandlerMac", "Could not create the instance lock file");
  instanceLock = std::make_unique<KIVAUtils::NativeLock>(
      KIVAUtils::HOST_INSTANCE_LOCK_ID, 1, KIVAUtils::LOCK_TYPE_PATH, path, false);
  // Created before the lock is tried, because the process that fails to get it needs the handler
  // for sendMessageToPreviousInstance.
  notificationHandler = std::make_unique<NotificationHandlerMac>(applicationID);
  notificationHandler->registerForHostNotifications();
  return instanceLock->acquireLock() ? 1 : -10;
}

bool HostProcessInfo::sendMessageToPreviousInstance(const std::string& text) {
  core::log(core::kInfo, "HostProcessHandlerMac", "Inside sendMessageToPreviousInstance");
  if (notificationHandler) notificationHandler->sendNotification(text);
  return true;
}

bool HostProcessInfo::finalize() {
  // Notifications stop before the router they feed goes.
  if (notificationHandler) notificationHandler->unregisterForHostNotifications();
  if (instanceLock && instanceLock->isLocked()) instanceLock->releaseLock();
  return true;
}

std::string HostProcessInfo::getQZDPath() {
  std::string path;
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_LUMORA_UTILITIES_2, path))
    return "";
  return path;
}
