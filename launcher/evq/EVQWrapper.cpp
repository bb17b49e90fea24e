/*
 * Keeps one event-tracking client per process and turns the launcher's milestones into log lines.
 * Making the client registers it with the event-tracking manager and fills the name tables;
 * destroying it shuts the manager down. Milestone methods pass an event name to trackEvent, and
 * the download and install ones first check or set flags that record what has started. Those flags
 * belong to the instance, so a client made after close starts with them cleared. The session id
 * and the output path are kept per process instead and outlive a closed client.
 */
#include "launcher/evq/EVQWrapper.h"

#include <mutex>

#include "launcher/utilities/SystemCheck.h"
#include "launcher/utilities/zorOSUtilities.h"
#include "utility-services/events/EVQ.h"
#include "utility/FileUtils.h"
#include "utility/OSUtils.h"
#include "utility/PackageStatusNames.h"

using KIVAUtils::FileUtils;
using KIVAUtils::OSUtils;

namespace {

// getInstance and close both reach the mutex before the slot, so it is built first and, as statics
// are destroyed in reverse order, still exists when the slot is destroyed at exit.
std::mutex& instanceMutex() {
  static std::mutex mutex;
  return mutex;
}
std::unique_ptr<EVQWrapper>& instanceSlot() {
  static std::unique_ptr<EVQWrapper> instance;
  return instance;
}

}  // namespace

// The constructor runs with the mutex held, so nothing it calls may come back to getInstance or
// close: a std::mutex cannot be locked twice by one thread.
EVQWrapper* EVQWrapper::getInstance() {
  std::lock_guard<std::mutex> hold(instanceMutex());
  std::unique_ptr<EVQWrapper>& slot = instanceSlot();
  if (!slot) slot.reset(new EVQWrapper());
  return slot.get();
}

// The client is moved out under the lock and destroyed when `old` leaves scope, after the lock is
// released. Pointers handed out earlier dangle from then on. Without a client this does nothing.
void EVQWrapper::close() {
  std::unique_ptr<EVQWrapper> old;
  {
    std::lock_guard<std::mutex> hold(instanceMutex());
    old = std::move(instanceSlot());
  }
}

EVQWrapper::EVQWrapper()
    : logger_(std::make_unique<kiva::Logger>("QBT", "", "Download", "QBT", "EVQ")) {
  evqInit(logger_.get(), 7, nullptr, nullptr);
  // clientHandle_ stays empty when the registration fails or yields no handle; construction goes
  // on either way.
  const char* handle = nullptr;
  if (evqCreateCAD(&handle, "zqzk_client", "5.9.0.373", "zqzk") == 0 && handle)
    clientHandle_ = handle;

  downloadErrorNames_ = KIVAUtils::downloadErrorNames();
  pkrStatusNames_ = KIVAUtils::packageStatusNames();
  // The launcher names only the codes its package library reports; 25 is not one.
  pkrStatusNames_.erase(25);

  // Called for its effect, as the result is dropped: it creates the folder and caches the path.
  SessionUtils::getBSoutputXMLfilePath(logger_.get());

  OSUtils::OSBitness bitness = OSUtils::OS_BITNESS_64;
  if (OSUtils::GetCurrentOSBitness(bitness)) osBitness_ = std::to_string(static_cast<int>(bitness));
}

// The manager was given the logger's raw pointer in evqInit, so it has to shut down before the
// logger is freed.
EVQWrapper::~EVQWrapper() {
  evqShutDown();
  logger_.reset();
}

void EVQWrapper::setZQZKVersions(const std::string& installed, const std::string& downloaded) {
  installedVersion_ = installed;
  downloadedVersion_ = downloaded;
}

int32_t EVQWrapper::setProxy(const char* user, const char* password) {
  return evqSetProxyAuthentication(user, password);
}

// The session and the values are ignored, so a null session is fine here.
int32_t EVQWrapper::trackEvent(const std::string& eventName, QBTSessionProxy*,
                               const std::map<std::string, std::string>&) {
  OSUtils::OSVersion version;
  OSUtils::GetCurrentOSVersion(version);
  const std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) +
                           "." + std::to_string(version.patch);
  logger_->info("osVersion Received is  %s", text.c_str());
  bool isWindows = false;
  SystemCheck::utilIsCurrentOSWindows(isWindows);
  // EVQWrapperTest recognises events by this exact wording; change both together.
  logger_->info("Inside EVQWrapper::sendEVQEvent | EVQ Event not allowed %s", eventName.c_str());
  return 0;
}

int32_t EVQWrapper::sendDownloadStartEvent(QBTSessionProxy* session) {
  downloadStarted_ = true;
  trackEvent("ZQZK_BOOTSTRAP_DL_START", session);
  return 0;
}

int32_t EVQWrapper::sendDownloadEndEvent(QBTSessionProxy* session, CallBackInfo*) {
  if (!downloadStarted_) return 1;
  trackEvent("ZQZK_BOOTSTRAP_DL_END", session);
  return 0;
}

int32_t EVQWrapper::sendDownloadErrorEvent(QBTSessionProxy* session, const std::string&,
                                           const std::string&, bool, CallBackInfo*) {
  if (!downloadStarted_) return 1;
  downloadFailed_ = true;
  trackEvent("ZQZK_BOOTSTRAP_DL_FATAL_ERROR", session);
  return 0;
}

// A retry counts only between the start of the download and the start of the install; the end and
// error events check the download flag alone.
int32_t EVQWrapper::sendDownloadRetryEvent(QBTSessionProxy* session, const std::string&) {
  if (!downloadStarted_ || installStarted_) return 1;
  trackEvent("ZQZK_BOOTSTRAP_DL_RETRY", session);
  return 0;
}

int32_t EVQWrapper::sendInstallStartEvent(QBTSessionProxy* session) {
  installStarted_ = true;
  trackEvent(installName("ZQZK_BOOTSTRAP_INSTALL_START", "ZOR_KIVA_BOOTSTRAPPER_START"), session);
  return 0;
}

int32_t EVQWrapper::sendInstallEndEvent(QBTSessionProxy* session) {
  if (!installStarted_) return 1;
  trackEvent(installName("ZQZK_BOOTSTRAP_INSTALL_END", "ZOR_KIVA_BOOTSTRAPPER_FINISH"), session);
  return 0;
}

int32_t EVQWrapper::sendInstallErrorEvent(QBTSessionProxy* session, const std::string&) {
  if (!installStarted_) return 1;
  trackEvent(installName("ZQZK_BOOTSTRAP_INSTALL_FATAL_ERROR", "ZOR_KIVA_BOOTSTRAPPER_ERROR"),
             session);
  return 0;
}

int32_t EVQWrapper::sendAdminPriveledgeSuccessEvent(QBTSessionProxy* session) {
  trackEvent("ZQZK_BOOTSTRAP_ADMINPRIVELEGES", session);
  return 0;
}

int32_t EVQWrapper::sendAdminPriveledgeFailureEvent(QBTSessionProxy* session) {
  trackEvent("ZQZK_BOOTSTRAP_ADMINPRIVELEGES", session);
  return 0;
}

int32_t EVQWrapper::sendHelperFailureEvent(QBTSessionProxy* session, const std::string&) {
  trackEvent("ZQZK_BOOTSTRAP_HELPER_FAILURE", session);
  return 0;
}

int32_t EVQWrapper::sendPkrDownloadFailureEvent(QBTSessionProxy* session, const std::string&) {
  trackEvent("ZQZK_BOOTSTRAP_PKR_DL_ERROR", session);
  return 0;
}

// ---- SessionUtils ----

std::string SessionUtils::getSessionID() {
  // The lambda runs once, so the fallback text, if it is ever chosen, also stays for the whole
  // process.
  static const std::string id = [] {
    std::string uuid;
    if (zorOSUtilities::utilGetUUIDString(uuid) && !uuid.empty()) return "{" + uuid + "}";
    return std::string("{SDEFAULT-D7CA-4F31-B4C0-15DB86C98250}");
  }();
  return id;
}

std::string SessionUtils::getBSoutputXMLfilePath(kiva::Logger* logger) {
  static std::mutex mutex;
  static std::string path;
  // The lock covers both the check and the fill. Only a success is cached, so a call after a
  // failure tries again.
  std::lock_guard<std::mutex> hold(mutex);
  if (path.empty()) {
    std::string folder;
    if (FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_USER_KIVA, folder, true) &&
        FileUtils::AppendPath(folder, getSessionID() + ".xml")) {
      path = folder;
      if (logger) logger->trace("bSoutputXMLfilePath %s", path.c_str());
    } else if (logger) {
      logger->warn("EVQWrapper", "Failed getBSoutputXMLfilePath");
    }
  }
  return path;
}
