#pragma once
// The utility library's bridge to the analytics SDK: a host configures one
// wrapper, sends events as flat maps of texts and destroys it at the end; the
// last wrapper of the process shuts the SDK and the HTTP handler down. When
// the SDK cannot be set up, one failure event is posted straight to the
// ingest service.

#include <map>
#include <memory>
#include <string>

#include "analytics/meridot-ingest/api/Meridot.h"

namespace meridot {

// Holds the instance handle of one config GUID; the session owns the instance.
class Ingest {
 public:
  // Throws the meridot_error value itself when the start fails.
  Ingest(const std::string& configGuid, const std::string& commonData,
         void (*errorCallback)(meridot_error));
  void* instance = nullptr;
};

}  // namespace meridot

namespace KIVAUtils::MeridotIngest {

enum MeridotConfigEnvironment : int { MERIDOT_ENV_PROD = 0, MERIDOT_ENV_STAGE = 1 };
enum MeridotConfigConsent : int {
  MERIDOT_CONSENT_DEFAULT = 0,
  MERIDOT_CONSENT_GIVEN = 1,
  MERIDOT_CONSENT_REFUSED = 2,
};

struct MeridotConfigData {
  MeridotConfigData(std::string configGuid, MeridotConfigEnvironment environment,
                    std::string project, std::string apiKey, MeridotConfigConsent consent)
      : configGuid(std::move(configGuid)),
        environment(environment),
        project(std::move(project)),
        apiKey(std::move(apiKey)),
        consent(consent) {}
  std::string configGuid;
  MeridotConfigEnvironment environment;
  std::string project;
  std::string apiKey;  // never logged
  MeridotConfigConsent consent;
};

// The SDK's values of the bridge's enumerations.
meridot_environment toMeridotEnvironment(MeridotConfigEnvironment environment);
meridot_consent toMeridotConsent(MeridotConfigConsent consent);

struct MeridotFailureInfo {
  MeridotFailureInfo(MeridotConfigEnvironment environment, std::string project,
                     std::string apiName, std::string errorCode, std::string apiKey = "")
      : environment(environment),
        project(std::move(project)),
        apiName(std::move(apiName)),
        errorCode(std::move(errorCode)),
        apiKey(std::move(apiKey)) {}
  MeridotConfigEnvironment environment;
  std::string project;
  std::string subType;
  std::string apiName;
  std::string errorCode;
  std::string apiKey;  // the service's key for "x-api-key"; never logged
};

class MeridotIngestWrapper {
 public:
  MeridotIngestWrapper();
  ~MeridotIngestWrapper();
  MeridotIngestWrapper(const MeridotIngestWrapper&) = delete;
  MeridotIngestWrapper& operator=(const MeridotIngestWrapper&) = delete;

  bool setMeridotConfigData(const MeridotConfigData& config, const bool& goOnline);
  bool sendIngestEvent(const std::map<std::string, std::string>& event, const bool& batch);
  bool addCommonAttributes(const std::map<std::string, std::string>& attributes);
  void setProxyAuthentication(const std::string& user, const std::string& password);

  // The failure event's document (empty when it cannot be written).
  std::string getFailureEventData(const MeridotFailureInfo& info);

 private:
  void registerMeridotCallbacks();
  void sendMeridotInitFailureEvent(const MeridotFailureInfo& info);

  bool m_bIsAuthenticated = false;
  std::unique_ptr<meridot::Ingest> m_pIngestObj;
  std::string m_strHardwareDetails;
  std::string m_strWorkflowId;

  static int s_iObjectCount;
  static bool s_bIsMeridotOnline;
};

// Adds the failure event's common keys and gives the time text.
bool getCommonIngestParams(std::map<std::string, std::string>& params, std::string& time);
// Now in local time: "yyyy-MM-ddTHH:mm:ss.SSS+hh:mm".
void getCurrentTimeStr(std::string& time);
std::string getHardwareDetails();
// The bootstrap workflow id (38 characters), or empty.
std::string fetchWorkflowID();
std::string getSourcePlatform();

}  // namespace KIVAUtils::MeridotIngest
