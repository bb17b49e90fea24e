// The interface's side of the desktop app's install through the package
// library: event tracking and the ingest wrapper.
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/QBTIngestWrapper.h"

namespace webinstaller {

void InterfaceParts::sendDownloadStartEvent() { EVQWrapper::getInstance()->sendDownloadStartEvent(); }

void InterfaceParts::sendDownloadEndEvent() { EVQWrapper::getInstance()->sendDownloadEndEvent(); }

// Code, sub-code and the cancelled flag pass through unchanged, so telling a cancelled download
// from a failed one is left to the wrapper.
void InterfaceParts::sendDownloadErrorEvent(const std::string& code, const std::string& subCode,
                                            bool cancelled) {
  EVQWrapper::getInstance()->sendDownloadErrorEvent(code, subCode, cancelled);
}

void InterfaceParts::sendInstallStartEvent() { EVQWrapper::getInstance()->sendInstallStartEvent(); }

void InterfaceParts::sendInstallEndEvent() { EVQWrapper::getInstance()->sendInstallEndEvent(); }

void InterfaceParts::sendInstallErrorEvent(const std::string& code) {
  EVQWrapper::getInstance()->sendInstallErrorEvent(code);
}

bool InterfaceParts::isIngestDownloadStarted() {
  return QBTIngestWrapper::getInstance()->downloadStarted;
}

// Takes no value: the flag can only be raised through this method, not lowered. The same holds for
// the install flag below, and the two are independent of each other.
void InterfaceParts::setIngestDownloadStarted() {
  QBTIngestWrapper::getInstance()->downloadStarted = true;
}

bool InterfaceParts::isIngestInstallStarted() {
  return QBTIngestWrapper::getInstance()->installStarted;
}

void InterfaceParts::setIngestInstallStarted() {
  QBTIngestWrapper::getInstance()->installStarted = true;
}

// Keeps only the latest status text, since each call replaces the one before it.
void InterfaceParts::setLastStatusXml(const std::string& xml) {
  EVQWrapper::getInstance()->lastStatusXml = xml;
}

// Both params and text are passed by non-const reference, so the wrapper can change the caller's
// objects in place. Nothing is returned to show whether it did.
void InterfaceParts::addPKRStatusData(const std::string& xml, EventParams& params,
                                      std::string& text) {
  QBTIngestWrapper::getInstance()->addPKRStatusData(xml, params, text);
}

}  // namespace webinstaller
