#pragma once
// The engine's analytics manager, recording what it is asked to send (the
// real event clients come with the interface that replaces it).

#include <mutex>
#include <string>
#include <vector>

#include "installengine/core/ApplicationMode.h"

class ConfigXml;
class ESDMetaData;
class UserProfileWrapper;
namespace kiva {
class Logger;
}

typedef int EventCode;

class AnalyticsManager {
 public:
  AnalyticsManager(ApplicationMode mode, kiva::Logger* logger, ConfigXml* config,
                   ESDMetaData* metaData, UserProfileWrapper* profile);

  void setUserProfile(UserProfileWrapper* profile);
  void addStateToEventCodeMapping(int state, int position, EventCode code);
  void trackBootstrapperState(int state, int position);
  void createAndSendEvent(EventCode code);
  void createAndSendEvent(EventCode code, const std::string& progress);
  void createAndSendErrorEvent(EventCode code, const std::string& progress,
                               const std::string& errorType, const std::string& errorCode,
                               const std::string& errorSubcode, bool retryable);
  void shutdown();
  void createAndSendInstallOptionsContinueEvent(EventCode code);
  void createAndSendPIIEvent(EventCode code, const std::string& buttonLabel);
  void createAndSendSuiteInstallCompleteEvent(EventCode code);
  void addEventParamAnalytics(const std::string& evqKey, const std::string& ingestKey,
                              const std::string& value);
  void setAnalyticsStatus(bool on);
  void setProxy(const std::string& user, const std::string& password);

  // What was asked, one line each ("event 2", "pii 18 Accept", ...).
  std::vector<std::string> recorded() const;

 private:
  void record(const std::string& line);

  ApplicationMode mode_;
  UserProfileWrapper* profile_;
  bool enabled_ = true;
  struct Mapping {
    int state, position;
    EventCode code;
  };
  std::vector<Mapping> mappings_;
  mutable std::mutex mutex_;
  std::vector<std::string> recorded_;
};
