#pragma once
// The launcher's ingest client: turns the milestones of a bootstrap run into
// ingest events of the analytics SDK through the host bridge. Every event
// carries the common attributes (registered once), the dynamic attributes
// (computed per event) and the event's own keys.

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "analytics/bridge/MeridotIngestWrapper.h"
#include "utility-services/logging/Logger.h"
#include "utility/NativeThread.h"

class QBTSessionProxy;

// The ingest session id, "event.session_guid"; made on first use.
class SessionUtilsIngest {
 public:
  static std::string getSessionID();
};

class QBTIngestWrapper {
 public:
  using Map = std::map<std::string, std::string>;

  static QBTIngestWrapper* getInstance();
  // Destroys the client (after its hardware thread has ended); the next
  // getInstance makes a new one.
  static bool finalize();

  bool init(QBTSessionProxy* session = nullptr);
  void setCountryCode(const std::string& code);
  void setOrnEnvironment(const std::string& environment);
  void setZQZKVersions(const std::string& installed, const std::string& downloaded);
  void setProxy(const std::string& user, const std::string& password);
  // The package library's status XML of the installation.
  void setPKRInstallStatusXml(const std::string& xml);

  bool sendQBTDownloadEvent(const std::string& subtype, QBTSessionProxy* session, Map values);
  bool sendQBTInstallEvent(const std::string& subtype, QBTSessionProxy* session, Map values);
  void sendQBTErrorEvent(QBTSessionProxy* session, const std::string& code);
  bool sendIngestEvent(QBTSessionProxy* session, Map& values);

  KIVAUtils::MeridotIngest::MeridotConfigEnvironment getIngestEnvironmentConfig(
      std::string& configGuid) const;
  std::string getHTTPUserAgentForFQC() const;
  static std::string getUIViewType(QBTSessionProxy* session);
  bool isQZDPathExist() const;
  static std::string getStringWithoutBraces(const std::string& text);
  void setPKRparameters(Map& values);
  static void getHardwareDetails(void* client);

  // The dynamic attributes of one event, added to `values`.
  void addDynamicParameters(Map& values, QBTSessionProxy* session);

 private:
  QBTIngestWrapper();
  ~QBTIngestWrapper();
  void addCommonParameters();
  std::string getTimeTaken(const std::string& kind) const;

  std::string pkrInstallStatusXml_;
  std::string countryCode_;
  std::string ornEnvironment_;
  std::unique_ptr<kiva::Logger> logger_;
  KIVAUtils::MeridotIngest::MeridotIngestWrapper bridge_;
  std::string osLocale_;
  std::string osVersion_;
  std::string installedVersion_;
  std::string downloadedVersion_;
  std::string launchKind_;
  bool downloadStarted_ = false;
  bool installStarted_ = false;
  std::time_t initTime_ = 0;
  std::time_t downloadStartTime_ = 0;
  std::time_t installStartTime_ = 0;
  std::string osBitness_;
  std::string cpuName_;
  std::atomic<bool> hardwareDetailsReady_{false};

  int64_t osMajor_ = 0;
  int64_t osMinor_ = 0;
  KIVAUtils::NativeThread hardwareThread_{false};
  bool hardwareThreadStarted_ = false;
  // Serialises the event operations and the fields they write.
  std::recursive_mutex eventMutex_;
};
