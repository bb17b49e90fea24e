#pragma once
// The install engine's analytics: every event goes to the event-tracking
// service (XML) and the ingest service (JSON) at once, with the parameters
// every event carries, its name, ingest type and subtype by run mode, and
// the special families (options, suite result, error, consent, progress).
// One manager per parent process.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "installengine/core/ApplicationMode.h"
#include "installengine/core/BootstrapperState.h"
#include "installengine/core/WorkflowAnalytics.h"

class ConfigXml;
class ESDMetaData;
class UserProfileWrapper;
namespace kiva {
class Logger;
}

class AnalyticsManager : public installengine::WorkflowAnalytics {
 public:
  // Starts both clients (event tracking: environment 7, ingest: 2).
  AnalyticsManager(ApplicationMode mode, kiva::Logger* logger, ConfigXml* configXml,
                   ESDMetaData* metaData, UserProfileWrapper* userProfile);
  // Empties the tables; the clients keep running until shutdown().
  ~AnalyticsManager() override;
  AnalyticsManager(const AnalyticsManager&) = delete;
  AnalyticsManager& operator=(const AnalyticsManager&) = delete;

  void setUserProfile(installengine::SignInProfile* userProfile) override;
  void setProxy(const std::string& user, const std::string& password) override;
  void setAnalyticsStatus(bool enabled) override;
  void addStateToEventCodeMapping(int32_t state, BootstrapperStatePos position,
                                  EventCode code) override;
  // False when the pair has no code.
  bool trackBootstrapperState(int32_t state, BootstrapperStatePos position) override;

  // Each returns false and sends nothing when the event cannot be made
  // (analytics off, no name in this mode, a client refusing the event), and
  // true once both events were handed to the clients. One event is built
  // and sent at a time.
  bool createAndSendEvent(EventCode code) override;
  virtual bool createAndSendEvent(EventCode code, const std::string& progress);
  bool createAndSendInstallOptionsContinueEvent(EventCode code) override;
  bool createAndSendSuiteInstallCompleteEvent(EventCode code) override;
  bool createAndSendPIIEvent(EventCode code, const std::string& consentButtonLabel) override;
  virtual bool createAndSendErrorEvent(EventCode code, const std::string& progress,
                               const std::string& errorType, const std::string& errorCode,
                                       const std::string& errorSubcode, bool isRetryable);

  // Added to every later event (a later value replaces an earlier one).
  void addEventParamAnalytics(const std::string& evqKey, const std::string& ingestKey,
                              const std::string& value) override;
  // Stops both clients; events made afterwards are lost.
  virtual void shutdown();

 protected:
  // Starts no client: for a manager whose events are taken elsewhere.
  struct NoClients {};
  AnalyticsManager(NoClients, ApplicationMode mode, ConfigXml* configXml, ESDMetaData* metaData,
                   UserProfileWrapper* userProfile);

 private:
  bool createDefaultEvent(EventCode code);
  void setEventProperty(const std::string& evqKey, const std::string& ingestKey,
                        const std::string& value);
  bool sendEvent();
  void fillTables();
  std::string selectionDocument() const;
  // The status document and the counts (selected, success, failed, unattempted).
  std::string statusDocument(int counts[4]) const;

  ConfigXml* configXml;
  ESDMetaData* metaData;
  UserProfileWrapper* userProfile;
  std::atomic<bool> analyticsEnabled{true};
  std::string osName;
  std::string osBitness;
  std::string osVersion;
  std::string sessionId;
  ApplicationMode mode;
  std::map<std::pair<int32_t, BootstrapperStatePos>, EventCode> stateEventCodes;
  std::map<EventCode, std::string> eventNames;
  std::map<EventCode, std::string> ingestTypes;
  std::map<EventCode, std::string> ingestSubtypes;
  std::map<std::string, std::string> extraEventParams;
  std::map<std::string, std::string> extraIngestParams;
  const char* evqEventId = nullptr;
  const char* ingestEventId = nullptr;
  kiva::Logger* logger;
  const char* clientDescriptorId = nullptr;
  // Held while one event is built and sent, and around the tables.
  std::recursive_mutex eventLock;
};
