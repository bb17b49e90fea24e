#include "launcher/app/QBTIngestWrapper.h"

#include <mutex>

namespace {
std::mutex instanceMutex;
QBTIngestWrapper* instance = nullptr;
}  // namespace

QBTIngestWrapper::QBTIngestWrapper()
    : logger_(std::make_unique<kiva::Logger>("QBT", "", "ZQZ", "QBT", "QBTIngestWrapper")) {}

QBTIngestWrapper* QBTIngestWrapper::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  if (!instance) instance = new QBTIngestWrapper();
  return instance;
}

void QBTIngestWrapper::finalize() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  delete instance;
  instance = nullptr;
}

bool QBTIngestWrapper::init(QBTSessionProxy*) {
  logger_->debug("Ingest client not available; events are not sent");
  return false;
}

void QBTIngestWrapper::setCountryCode(const std::string&) {}
void QBTIngestWrapper::setOrnEnvironment(const std::string&) {}
void QBTIngestWrapper::setProxy(const std::string&, const std::string&) {}

void QBTIngestWrapper::sendQBTErrorEvent(QBTSessionProxy*, const std::string& code) {
  logger_->debug("Ingest error event %s not sent", code.c_str());
}

void QBTIngestWrapper::sendQBTDownloadEvent(const std::string& subtype, QBTSessionProxy*,
                                            const std::map<std::string, std::string>&) {
  logger_->debug("Ingest download event %s not sent", subtype.c_str());
}

void QBTIngestWrapper::sendQBTInstallEvent(const std::string& subtype, QBTSessionProxy*,
                                           const std::map<std::string, std::string>&) {
  logger_->debug("Ingest install event %s not sent", subtype.c_str());
}
