#pragma once
// The web installer's event-tracking client: it starts and stops the
// client of utility-services/events/EVQ.h and offers the bootstrap events, but every
// event passes the filter isAllowedEVQEvent, which admits none: each call
// writes one log line and sends nothing. The status-name tables serve
// other classes' analytics fields.

#include <cstdint>
#include <map>
#include <string>

#include "utility/AbstractLogger.h"

namespace webinstaller {

class EVQWrapper {
 public:
  using Params = std::map<std::string, std::string>;

  static EVQWrapper* getInstance();
  // Waits up to 20 s for the client's queue, shuts the client down and
  // destroys the singleton; nothing when there is none.
  static void close();

  void setProxy(const std::string& user, const std::string& password);
  void sendDownloadStartEvent();
  void sendDownloadEndEvent();
  void sendDownloadRetryEvent(const std::string& errorCode);
  void sendDownloadErrorEvent(const std::string& errorCode, const std::string& subCode,
                              bool cancelled);
  int sendInstallStartEvent();
  bool sendInstallEndEvent();
  void sendInstallErrorEvent(const std::string& errorCode);
  void sendServiceEvent(const std::string& eventType);
  void sendServiceEventWithParams(const std::string& eventType, Params& params);
  void sendProxyModeEvent();
  void sendCarouselLoadEvent(bool start);
  void sendPIIConsentEvent(Params& params, bool alreadyAccepted);
  void sendQuitEvent();
  void trackEvent(const std::string& eventName, const Params& params);
  // Logs the refusal and returns false: no event is allowed.
  bool isAllowedEVQEvent(const std::string& eventName);

  // The name of a package-library status or download error; its decimal
  // text for a code without an entry.
  std::string getPkrStatusName(int code) const;
  std::string getDownloadErrorName(int code) const;

  std::string osBitness;
  bool downloadStarted = false;
  bool installStarted = false;
  bool downloadErrorSent = false;
  bool carouselStartSent = false;
  bool carouselEndSent = false;
  std::string installType;
  std::string osVersionText;
  std::string installedVersion;
  std::map<int, std::string> pkrStatusNames;
  std::map<int, std::string> downloadErrorNames;
  std::string lastStatusXml;
  kiva::AbstractLogger* logger = nullptr;
  std::string clientHandle;
  // The signed-in user's GUID and country for the client's events.
  std::string userGuid;
  std::string countryCode;

 private:
  EVQWrapper();
  ~EVQWrapper();
  EVQWrapper(const EVQWrapper&) = delete;
  EVQWrapper& operator=(const EVQWrapper&) = delete;

  void fillNameTables();
};

}  // namespace webinstaller
