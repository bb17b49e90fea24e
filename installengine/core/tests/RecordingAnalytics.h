/*
 * Every recording override turns its call into one line of text and passes it to record(), which
 * appends the line under the mutex and returns whether analytics is on. setAnalyticsStatus() flips
 * that flag under the same mutex; while it is off, lines are dropped and the send methods return
 * false. Tests read the result through recorded(), in the order the calls got the lock.
 */
#pragma once
// An analytics manager that starts no client and keeps, one line each, what
// the workflow asked it to send ("event 2", "pii 18 Accept", ...).

#include <mutex>
#include <string>
#include <vector>

#include "installengine/ui/AnalyticsManager.h"

class RecordingAnalytics : public AnalyticsManager {
 public:
  RecordingAnalytics(ApplicationMode mode, ConfigXml* config, ESDMetaData* metaData,
                     UserProfileWrapper* profile)
      : AnalyticsManager(NoClients{}, mode, config, metaData, profile) {}

  // Returns a copy made under the lock, so a test can compare it while other threads go on
  // recording.
  std::vector<std::string> recorded() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return recorded_;
  }

  // Switching off keeps the lines recorded so far.
  void setAnalyticsStatus(bool on) override {
    std::lock_guard<std::mutex> hold(mutex_);
    enabled_ = on;
  }
  // Credentials never reach the record.
  void setProxy(const std::string&, const std::string&) override { record("proxy"); }
  bool createAndSendEvent(EventCode code) override { return record("event " + number(code)); }
  bool createAndSendEvent(EventCode code, const std::string& progress) override {
    return record("event " + number(code) + " " + progress);
  }
  bool createAndSendInstallOptionsContinueEvent(EventCode code) override {
    return record("options " + number(code));
  }
  bool createAndSendSuiteInstallCompleteEvent(EventCode code) override {
    return record("suite " + number(code));
  }
  bool createAndSendPIIEvent(EventCode code, const std::string& label) override {
    return record("pii " + number(code) + " " + label);
  }
  // Fields are joined by single blanks and an empty one leaves its blank: code 5, "40", "Install",
  // "7" and an empty subcode give "error 5 40 Install 7 " with a blank at the end.
  bool createAndSendErrorEvent(EventCode code, const std::string& progress, const std::string& type,
                               const std::string& errorCode, const std::string& subcode,
                               bool retryable) override {
    return record("error " + number(code) + " " + progress + " " + type + " " + errorCode + " " +
                  subcode + (retryable ? " retryable" : ""));
  }
  void addEventParamAnalytics(const std::string& evqKey, const std::string& ingestKey,
                              const std::string& value) override {
    record("param " + evqKey + " " + ingestKey + " " + value);
  }
  void shutdown() override { record("shutdown"); }

 private:
  static std::string number(EventCode code) { return std::to_string(static_cast<int>(code)); }
  // Takes the mutex itself, which is not recursive, so it must not be called with the lock held.
  bool record(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (enabled_) recorded_.push_back(line);
    return enabled_;
  }

  mutable std::mutex mutex_;
  bool enabled_ = true;
  std::vector<std::string> recorded_;
};
