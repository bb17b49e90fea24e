#include "installengine/ui/AnalyticsManager.h"

AnalyticsManager::AnalyticsManager(ApplicationMode mode, kiva::Logger*, ConfigXml*, ESDMetaData*,
                                   UserProfileWrapper* profile)
    : mode_(mode), profile_(profile) {}

void AnalyticsManager::setUserProfile(UserProfileWrapper* profile) { profile_ = profile; }

void AnalyticsManager::addStateToEventCodeMapping(int state, int position, EventCode code) {
  std::lock_guard<std::mutex> hold(mutex_);
  mappings_.push_back({state, position, code});
}

void AnalyticsManager::trackBootstrapperState(int state, int position) {
  EventCode code = 20;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Mapping& m : mappings_)
      if (m.state == state && m.position == position) code = m.code;
  }
  if (code != 20) createAndSendEvent(code);
}

void AnalyticsManager::createAndSendEvent(EventCode code) { record("event " + std::to_string(code)); }

void AnalyticsManager::createAndSendEvent(EventCode code, const std::string& progress) {
  record("event " + std::to_string(code) + " " + progress);
}

void AnalyticsManager::createAndSendErrorEvent(EventCode code, const std::string& progress,
                                               const std::string& errorType,
                                               const std::string& errorCode,
                                               const std::string& errorSubcode, bool retryable) {
  record("error " + std::to_string(code) + " " + progress + " " + errorType + " " + errorCode +
         " " + errorSubcode + " " + (retryable ? "true" : "false"));
}

void AnalyticsManager::shutdown() { record("shutdown"); }

void AnalyticsManager::createAndSendInstallOptionsContinueEvent(EventCode code) {
  record("options " + std::to_string(code));
}

void AnalyticsManager::createAndSendPIIEvent(EventCode code, const std::string& buttonLabel) {
  record("pii " + std::to_string(code) + " " + buttonLabel);
}

void AnalyticsManager::createAndSendSuiteInstallCompleteEvent(EventCode code) {
  record("suite " + std::to_string(code));
}

void AnalyticsManager::addEventParamAnalytics(const std::string& evqKey, const std::string& ingestKey,
                                              const std::string& value) {
  record("param " + evqKey + " " + ingestKey + " " + value);
}

void AnalyticsManager::setAnalyticsStatus(bool on) {
  std::lock_guard<std::mutex> hold(mutex_);
  enabled_ = on;
}

// Credentials are kept by the real clients only; nothing of them is recorded.
void AnalyticsManager::setProxy(const std::string&, const std::string&) { record("proxy"); }

std::vector<std::string> AnalyticsManager::recorded() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return recorded_;
}

void AnalyticsManager::record(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (enabled_) recorded_.push_back(line);
}
