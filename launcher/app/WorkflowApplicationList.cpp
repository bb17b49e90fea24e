// The application list and the package library of a launcher run. The
// application list issue gives the bodies; until then each logs and fails.
#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/WorkflowManager.h"
#include "launcher/evq/EVQWrapper.h"

namespace {
constexpr pkr_status kNotAvailable = 201;
}

bool WorkflowManager::applicationXMLDownload() {
  logger_->error("", "The application list download is not available");
  setQBTErrorState(kNotAvailable, false, false);
  return false;
}

bool WorkflowManager::readApplicationInfoXML(const std::string& path) {
  logger_->error("", "Reading the application list %s is not available", path.c_str());
  return false;
}

bool WorkflowManager::setZQZVersions() { return false; }

bool WorkflowManager::compareAndDownloadPKR(pkr_status& status) {
  logger_->error("", "The package library download is not available");
  status = kNotAvailable;
  setQBTErrorState(kNotAvailable, false, false);
  return false;
}

bool WorkflowManager::loadPKRDll() {
  logger_->error("", "Loading the package library is not available");
  return false;
}

std::string WorkflowManager::getPKRErrorCodeString(pkr_status status) {
  const auto& names = EVQWrapper::getInstance()->pkrStatusNames();
  const auto found = names.find(status);
  return found != names.end() ? found->second : std::to_string(status);
}

int32_t WorkflowManager::execute(zarvo::PackageDownloadManager::PDMInterceptType&, void*,
                                 uint32_t) {
  return 0;
}
