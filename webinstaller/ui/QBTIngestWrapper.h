#pragma once
// The web installer's analytics channel: every event is a flat map of dotted
// keys to texts, completed with the run's common fields (registered once
// with the SDK) and the per-event fields, and handed to the analytics SDK
// through its host bridge. A process-wide singleton; all access to the
// per-event fields is serialised by one lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "analytics/bridge/MeridotIngestWrapper.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

class QBTIngestWrapper {
 public:
  using Map = std::map<std::string, std::string>;

  static QBTIngestWrapper* getInstance();
  // Destroys the singleton (its hardware thread joined first, the bridge
  // flushed and released); true.
  static bool finalize();

  // Starts the SDK and registers the common fields; true also when the SDK
  // cannot start (the run goes on without analytics).
  bool init(bool isESD);
  void setProxy(const std::string& user, const std::string& password);
  void setUserGuid(const std::string& value);
  void setUserServiceLevel(const std::string& value);
  void setUserServiceCode(const std::string& value);
  void setCountryCode(const std::string& value);

  bool sendEvent(const std::string& contextGuid, const std::string& subcategory,
                 const std::string& type, const std::string& subtype, const std::string& value,
                 const Map& extra = Map());
  bool sendErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                      const std::string& subtype, int errorCode, const std::string& errorType,
                      const std::string& errorDescription, int subErrorCode,
                      const Map& extra = Map());
  bool sendQuitClickEvent();
  bool sendIngestEvent(const Map& event);

  std::string getCurrentSubcategory();
  std::string getInstallTypeName() const;
  // The package library's install-result parameters ("qzi." + name) into
  // `event`, and "key : value {{|}} " per parameter into `text`.
  bool addPKRStatusData(const std::string& statusXml, Map& event, std::string& text);

  // The quit click's field adders.
  static void addProgressParameters(const WorkflowManager::ProgressData& progress, Map& event);
  static void addErrorParameters(const WorkflowManager::WorkflowData& record, Map& event);
  static void addScreenParameters(const WorkflowManager::WorkflowData& record, Map& event);

  bool isUpdate = false;
  std::string currentVersion;
  bool installStarted = false;
  bool downloadStarted = false;
  KIVAUtils::MeridotIngest::MeridotIngestWrapper ingest;
  int64_t osVersion[3] = {0, 0, 0};
  std::string osVersionText;
  std::string userAgent;
  std::string osBitness;

 private:
  QBTIngestWrapper();
  ~QBTIngestWrapper();
  QBTIngestWrapper(const QBTIngestWrapper&) = delete;
  QBTIngestWrapper& operator=(const QBTIngestWrapper&) = delete;

  Map addCommonParameters(bool isESD);
  // What the dynamic fields take from the context and the profile, read
  // without dynamicFieldsLock_: nothing else is locked while it is held.
  struct DynamicInputs {
    std::string orgIds, authId, accountType, userId, serviceLevel, serviceCode, countryCode;
    std::string webContext, sessionId, zqzVersion;
    bool eqtWorkflow = false;
  };
  static DynamicInputs readDynamicInputs();
  // Callers hold dynamicFieldsLock_.
  void addDynamicParameters(const DynamicInputs& inputs);
  void setFieldLocked(const std::string& key, const std::string& value);
  static void getHardwareDetails(QBTIngestWrapper* self);

  std::mutex dynamicFieldsLock_;
  Map dynamicFields;
  std::thread hardwareThread_;
};

}  // namespace webinstaller
