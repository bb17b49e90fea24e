/*
 * Replaces the parts a session normally makes for itself, so tests can drive it and read back what
 * it did. Two scope objects put hooks into global factories and clear them on destruction. The
 * network hook must be set before the session is built, because the session's constructor makes
 * the monitor; the instance hook is read at each startIngest that finds no instance. Calls from
 * the session then land in a recording fake, which the test reads afterwards.
 */
#pragma once
// An ingest instance that records what the session hands it, made through
// the session's instance factory.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analytics/meridot-ingest/session/Session.h"

namespace meridot::testing {

// The session's queue and the test may use this from different threads, so the recorded lists are
// guarded by mutex_ and handed out as copies; the two counters are atomics and read directly.
class FakeInstance : public IngestInstance {
 public:
  explicit FakeInstance(std::string guid, std::string commonData)
      : guid_(std::move(guid)), commonData_(std::move(commonData)) {}

  void addCommonAttribute(const char*, const char*) override {}
  void removeCommonAttribute(const char*) override {}
  void submitEvent(const char*, bool, bool, int, const char*) override {}
  void flush(FlushCallback, void*) override {}
  std::string getId() const override { return guid_; }
  void setOrnData(std::shared_ptr<service::orn::Profile> profile) override {
    std::lock_guard<std::mutex> lock(mutex_);
    profiles_.push_back(std::move(profile));
  }
  // Counts the request without asking the session for any state.
  void updateState() override { ++derivations; }
  void updateState(State clientPreferred, State identity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    applied_.emplace_back(clientPreferred, identity);
  }
  void updateSessionGuid(const std::string&) override {}
  void updateVrtProfile(const std::unordered_map<std::string, std::string>&) override {}
  void logMetaEvent(const MetaEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    metaEvents_.push_back(event.getEvent());
  }
  void reportError(meridot_error error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(error);
  }
  meridot_consent getConsent() const override { return meridot_consent_default; }
  meridot_environment getEnvironment() const override { return meridot_environment_stage; }
  void onOnline() override { ++onlines; }

  std::vector<meridot_error> errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  std::vector<std::string> metaEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return metaEvents_;
  }
  std::vector<std::pair<State, State>> applied() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
  }
  std::vector<std::shared_ptr<service::orn::Profile>> profiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return profiles_;
  }
  const std::string& commonData() const { return commonData_; }

  std::atomic<int> derivations{0};
  std::atomic<int> onlines{0};

 private:
  const std::string guid_;
  const std::string commonData_;
  mutable std::mutex mutex_;
  std::vector<meridot_error> errors_;
  std::vector<std::string> metaEvents_;
  std::vector<std::pair<State, State>> applied_;
  std::vector<std::shared_ptr<service::orn::Profile>> profiles_;
};

// Installs a factory of FakeInstances for the scope and keeps what it made.
class FakeInstances {
 public:
  FakeInstances() {
    Session::setInstanceFactory([this](const std::string& guid, const std::string& data,
                                       Session::ErrorCallback) {
      // Shared with the session, so a reference from start stays valid after resetInstance, until
      // this object goes.
      auto made = std::make_shared<FakeInstance>(guid, data);
      std::lock_guard<std::mutex> lock(mutex_);
      made_.push_back(made);
      return made;
    });
  }
  ~FakeInstances() { Session::setInstanceFactory({}); }
  // The instance of `guid`, started in the session when it has none.
  FakeInstance& start(const std::string& guid, const std::string& data = "{}") {
    // A second start with the same guid returns the first instance and ignores data, and made()
    // stays unchanged. The cast holds only for instances made by the factory above.
    IngestInstance* out = nullptr;
    Session::getInstance().startIngest(guid, data, nullptr, &out);
    return *static_cast<FakeInstance*>(out);
  }
  size_t made() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeInstance>> made_;
};

// A network monitor whose reports the test makes (updateNetworkState).
class ScriptedMonitor : public NetworkMonitor {
 public:
  // Called here because the overrides below can no longer be reached once the base destructor
  // runs.
  ~ScriptedMonitor() override { destroyPoller(); }
  // Answers with the state already recorded, so a probe brings no change of its own.
  NetworkState probeNetworkState() const override { return getNetworkState(); }

 protected:
  bool startImpl() override { return true; }
  void stopImpl() override {}
};

// Makes the session's monitor a ScriptedMonitor for the scope.
struct ScriptedNetwork {
  ScriptedNetwork() {
    NetworkMonitorFactory::setProvider([this] {
      auto made = std::make_unique<ScriptedMonitor>();
      // The session owns the monitor, so this pointer must not be used after the session ends.
      monitor = made.get();
      return made;
    });
  }
  ~ScriptedNetwork() { NetworkMonitorFactory::setProvider({}); }
  ScriptedMonitor* monitor = nullptr;
};

}  // namespace meridot::testing
