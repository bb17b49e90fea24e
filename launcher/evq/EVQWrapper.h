#pragma once
// The launcher's client of the older event-tracking service. It registers
// with the event-tracking manager and forwards proxy credentials, but sends
// nothing: every milestone is only logged under its event name.
//
// Kept in files of their own, with no launcher header but the system check's
// and the file helpers', so that another program can compile them beside its
// own classes of those names.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "utility-services/logging/Logger.h"

class QBTSessionProxy;
struct CallBackInfo;

class EVQWrapper {
 public:
  // The process-wide client, made on first use (once, whatever the thread).
  static EVQWrapper* getInstance();
  // Destroys the client and shuts the event-tracking manager down; the next
  // getInstance makes a new one.
  static void close();

  ~EVQWrapper();
  EVQWrapper(const EVQWrapper&) = delete;
  EVQWrapper& operator=(const EVQWrapper&) = delete;

  void setZQZKVersions(const std::string& installed, const std::string& downloaded);
  // evqSetProxyAuthentication's result: 0, or -3 for a missing text.
  int32_t setProxy(const char* user, const char* password);
  // Logs the event as not allowed; always 0. Nothing is sent.
  int32_t trackEvent(const std::string& eventName, QBTSessionProxy* session,
                     const std::map<std::string, std::string>& values = {});

  // Milestones: 0 when the event was recorded, 1 when its guard skipped it.
  int32_t sendDownloadStartEvent(QBTSessionProxy* session);
  int32_t sendDownloadEndEvent(QBTSessionProxy* session, CallBackInfo* info);
  int32_t sendDownloadErrorEvent(QBTSessionProxy* session, const std::string& errorCode,
                                 const std::string& subCode, bool flag, CallBackInfo* info);
  int32_t sendDownloadRetryEvent(QBTSessionProxy* session, const std::string& error);
  int32_t sendInstallStartEvent(QBTSessionProxy* session);
  int32_t sendInstallEndEvent(QBTSessionProxy* session);
  int32_t sendInstallErrorEvent(QBTSessionProxy* session, const std::string& error);
  int32_t sendAdminPriveledgeSuccessEvent(QBTSessionProxy* session);
  int32_t sendAdminPriveledgeFailureEvent(QBTSessionProxy* session);
  int32_t sendHelperFailureEvent(QBTSessionProxy* session, const std::string& error);
  int32_t sendPkrDownloadFailureEvent(QBTSessionProxy* session, const std::string& error);

  // Installation modes 1 and 2 use the older application manager's names for
  // the install events.
  void setUseOlderEventNames(bool older) { olderEventNames_ = older; }
  void setCountryCode(const std::string& code) { countryCode_ = code; }
  const std::string& countryCode() const { return countryCode_; }
  void setPKRStatusXML(const std::string& xml) { pkrStatusXml_ = xml; }

  const std::map<int32_t, std::string>& pkrStatusNames() const { return pkrStatusNames_; }
  const std::map<int32_t, std::string>& downloadErrorNames() const { return downloadErrorNames_; }
  const std::string& osBitness() const { return osBitness_; }
  const std::string& clientHandle() const { return clientHandle_; }
  bool downloadStarted() const { return downloadStarted_; }
  bool installStarted() const { return installStarted_; }
  bool downloadFailed() const { return downloadFailed_; }

 private:
  EVQWrapper();
  const char* installName(const char* newer, const char* older) const {
    return olderEventNames_ ? older : newer;
  }

  std::string osBitness_;
  std::string installedVersion_;
  std::string downloadedVersion_;
  std::atomic<bool> downloadStarted_{false};
  std::atomic<bool> installStarted_{false};
  std::string countryCode_;
  bool olderEventNames_ = false;
  std::atomic<bool> downloadFailed_{false};
  std::map<int32_t, std::string> pkrStatusNames_;
  std::map<int32_t, std::string> downloadErrorNames_;
  std::string pkrStatusXml_;
  std::unique_ptr<kiva::Logger> logger_;
  std::string clientHandle_;
};

// Two process-wide values of the client, each made on first use.
class SessionUtils {
 public:
  // "{" + a new UUID + "}", the same text for the life of the process.
  static std::string getSessionID();
  // The login user's KIVA folder (created when missing) + the session id +
  // ".xml"; empty, with a warning, while the folder cannot be resolved.
  // `logger` may be null.
  static std::string getBSoutputXMLfilePath(kiva::Logger* logger);
};
