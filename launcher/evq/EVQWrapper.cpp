#include "launcher/evq/EVQWrapper.h"

#include <mutex>

#include "launcher/utilities/SystemCheck.h"
#include "launcher/utilities/zorOSUtilities.h"
#include "utility-services/EVQ.h"
#include "utility/FileUtils.h"
#include "utility/OSUtils.h"

using KIVAUtils::FileUtils;
using KIVAUtils::OSUtils;

namespace {

std::mutex& instanceMutex() {
  static std::mutex mutex;
  return mutex;
}
std::unique_ptr<EVQWrapper>& instanceSlot() {
  static std::unique_ptr<EVQWrapper> instance;
  return instance;
}

}  // namespace

EVQWrapper* EVQWrapper::getInstance() {
  std::lock_guard<std::mutex> hold(instanceMutex());
  std::unique_ptr<EVQWrapper>& slot = instanceSlot();
  if (!slot) slot.reset(new EVQWrapper());
  return slot.get();
}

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
  const char* handle = nullptr;
  if (evqCreateCAD(&handle, "zqzk_client", "5.9.0.373", "zqzk") == 0 && handle)
    clientHandle_ = handle;

  downloadErrorNames_ = {
      {-100, "ERROR_RENAME_FAILED"},
      {-90, "ERROR_PATH_TOO_LONG"},
      {-80, "ERROR_BAD_PATH_NAME"},
      {-70, "ERROR_FILE_HANDLING"},
      {-60, "ERROR_DOWNLOAD_FILE_INVALID"},
      {-55, "ERROR_BITS_SWAPPED_ON_SERVER"},
      {-50, "ERROR_NETWORK_UNAVAILABLE"},
      {-45, "ERROR_SERVER_UNRESPONSIVE"},
      {-40, "ERROR_HTTP_FAILURE"},
      {-30, "ERROR_OUTPUT_DISK_FULL"},
      {-20, "ERROR_WRITE_PERMISSION"},
      {-15, "ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED"},
      {-10, "ERROR_INVALID_CONFIGURATION"},
      {-9, "ERROR_UNKNOWN"},
      {-8, "ERROR_PROXY_AUTHENTICATION_REQUIRED"},
      {-7, "ERROR_CLIENT_AUTHENTICATION_REQUIRED"},
      {-4, "ERROR_HTTP_INVALID_URL"},
      {0, "ERROR_NONE"},
  };
  pkrStatusNames_ = {
      {0, "PKR_STATUS_SUCCESS"},
      {1, "PKR_STATUS_ERROR"},
      {2, "PKR_STATUS_INVALID_LIBRARY_REF"},
      {3, "PKR_STATUS_INVALID_ARGUMENTS"},
      {4, "PKR_STATUS_PACKAGE_NOT_AUTHENTIC"},
      {5, "PKR_STATUS_PACKAGE_NOT_INSTALLED"},
      {21, "PKR_STATUS_INCOMPATIBLE_OS"},
      {22, "PKR_STATUS_CASE_SENSITIVE_VOLUME"},
      {23, "PKR_STATUS_INSUFFICIENT_FREE_DISK_SPACE"},
      {24, "PKR_STATUS_NO_ADMIN_PRIVILEGE"},
      {41, "PKR_STATUS_FILE_NOT_FOUND"},
      {42, "PKR_STATUS_FILE_CORRUPTED"},
      {43, "PKR_STATUS_FILE_COPY_ERROR"},
      {44, "PKR_STATUS_FILE_CREATE_ERROR"},
      {45, "PKR_STATUS_FILE_DELETE_ERROR"},
      {46, "PKR_STATUS_FILE_EXTRACTION_ERROR"},
      {47, "PKR_STATUS_FILE_SET_PERMISSIONS_ERROR"},
      {48, "PKR_STATUS_FILE_CORRUPTED_APPLICATION_XML"},
      {49, "PKR_STATUS_FILE_CORRUPTED_PKRX"},
      {50, "PKR_STATUS_FAILED_TO_BACKUP"},
      {62, "PKR_STATUS_DATABASE_INIT_ERROR"},
      {63, "PKR_STATUS_DATABASE_CLOSE_ERROR"},
      {64, "PKR_STATUS_DATABASE_DELETE_ERROR"},
      {65, "PKR_STATUS_INVALID_RELATIONSHIP_TYPE"},
      {66, "PKR_STATUS_INVALID_APPLET_TYPE"},
      {71, "PKR_STATUS_QBT_RUNNING_FROM_NETWORK_PATH"},
      {72, "PKR_STATUS_PKR_VALIDATION_FAILURE"},
      {73, "PKR_STATUS_QZ_HELPER_VALIDATION_FAILURE"},
      {81, "PKR_STATUS_ZARVO_INSTALLER_RUNNING"},
      {82, "PKR_STATUS_ZOR_RUNNING"},
      {83, "PKR_STATUS_ZOR_CLOSE_ERROR"},
      {84, "PKR_STATUS_NOTIFIER_RUNNING"},
      {85, "PKR_STATUS_NOTIFIER_CLOSE_ERROR"},
      {86, "PKR_STATUS_ZQZ_RUNNING"},
      {87, "PKR_STATUS_MSI_INSTALLER_RUNNING"},
      {88, "PKR_STATUS_ZORDETECTPLUGIN_LOADED"},
      {89, "PKR_STATUS_ZQZ_FAILED_TO_QUIT"},
      {101, "PKR_STATUS_UNINSTALL_FAILED"},
      {102, "PKR_STATUS_UNINSTALL_PARTIAL_SUCCESS"},
      {201, "PKR_STATUS_DOWNLOAD_ERROR"},
      {202, "PKR_STATUS_DOWNLOAD_EXTRACTION_ERROR"},
      {203, "PKR_STATUS_DOWNLOAD_SIGN_CHECK_ERROR"},
      {204, "PKR_STATUS_DOWNLOAD_FILE_HANDLING_ERROR"},
      {205, "PKR_STATUS_DOWNLOAD_DOWNLOAD_INVALID_FILE_ERROR"},
      {206, "PKR_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE"},
      {207, "PKR_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE"},
      {208, "PKR_STATUS_DOWNLOAD_OUTPUT_DISK_FULL"},
      {209, "PKR_STATUS_DOWNLOAD_WRITE_PERMISSION"},
      {210, "PKR_STATUS_DOWNLOAD_HTTP_BYTE_RANGE_NOT_SUPPORTED"},
      {211, "PKR_STATUS_DOWNLOAD_INVALID_CONFIGURATION"},
      {212, "PKR_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED"},
      {213, "PKR_STATUS_DOWNLOAD_HTTP_INVALID_URL"},
      {214, "PKR_STATUS_DOWNLOAD_DATA_VALIDATION_ERROR"},
      {215, "PKR_STATUS_DOWNLOAD_CANCELED"},
  };

  SessionUtils::getBSoutputXMLfilePath(logger_.get());

  OSUtils::OSBitness bitness = OSUtils::OS_BITNESS_64;
  if (OSUtils::GetCurrentOSBitness(bitness)) osBitness_ = std::to_string(static_cast<int>(bitness));
}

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

int32_t EVQWrapper::trackEvent(const std::string& eventName, QBTSessionProxy*,
                               const std::map<std::string, std::string>&) {
  OSUtils::OSVersion version;
  OSUtils::GetCurrentOSVersion(version);
  const std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) +
                           "." + std::to_string(version.patch);
  logger_->info("osVersion Received is  %s", text.c_str());
  bool isWindows = false;
  SystemCheck::utilIsCurrentOSWindows(isWindows);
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
  std::lock_guard<std::mutex> hold(mutex);
  if (path.empty()) {
    std::string folder;
    if (FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_USER_KIVA, folder, true) &&
        !folder.empty()) {
      FileUtils::AppendPath(folder, getSessionID() + ".xml");
      path = folder;
      if (logger) logger->trace("bSoutputXMLfilePath %s", path.c_str());
    } else if (logger) {
      logger->warn("EVQWrapper", "Failed getBSoutputXMLfilePath");
    }
  }
  return path;
}
