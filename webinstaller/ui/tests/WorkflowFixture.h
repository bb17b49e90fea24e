/*
 * Gives workflow tests a real context and workflow manager whose two outer edges are under test
 * control. Calls to the page end in the mediator's lists, while service questions are answered
 * from plain fields of the interface layer, which notes each analytics call before passing it on.
 * Set-up installs the layer before it obtains the context, and tear-down deletes the context
 * before it removes the layer. The recorders lock because a started workflow thread may write
 * while the test thread reads.
 */
#pragma once
// A web-installer run in a sandbox for the workflow's tests: the interface
// layer with the analytics and service answers a test wants, and a mediator
// that records every message for the page.

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/Sandbox.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller::testing {

struct PageMessage {
  std::string name;
  std::string data;
};

class RecordingMediator : public ViewMediatorBase {
 public:
  // Locked because a test that calls StartWorkflow polls this list from its own thread while
  // handlers on the workflow thread send.
  void sendMessageToView(const std::string& message, const std::string& data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({message, data});
  }
  // Page events are dropped; tests play the user by setting the UI action on the workflow
  // directly.
  void handlePageEvent(const std::string&, const std::string&) override {}
  void loadSignInPage() override {
    std::lock_guard<std::mutex> lock(mutex_);
    signInLoads_.push_back(std::chrono::steady_clock::now());
  }
  // An unknown key gives an empty string. Both maps are read without the lock, so fill them before
  // a workflow thread runs.
  std::string getLocalizedString(const std::string& key) override {
    auto it = translations.find(key);
    return it == translations.end() ? std::string() : it->second;
  }
  std::string getLocalizedURL(const std::string& name) override {
    auto it = urls.find(name);
    return it == urls.end() ? std::string() : it->second;
  }

  // Returns a copy, so callers can walk it without the lock while new messages arrive.
  std::vector<PageMessage> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // Must not lock here: messages() takes the same non-recursive mutex.
    for (const PageMessage& m : messages()) out.push_back(m.name);
    return out;
  }
  // The data of the last message of that name; empty when there is none.
  std::string lastData(const std::string& name) const {
    std::string data;
    for (const PageMessage& m : messages())
      if (m.name == name) data = m.data;
    return data;
  }
  // The parse result is ignored, so a missing or malformed message surfaces as a failed comparison
  // in the test, not here.
  Json::Value lastJson(const std::string& name) const {
    Json::Value value;
    Json::Reader().parse(lastData(name), value);
    return value;
  }
  std::vector<std::chrono::steady_clock::time_point> signInLoads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signInLoads_;
  }
  // Forgets the recordings only; translations and URLs stay as the test set them.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
    signInLoads_.clear();
  }

  std::map<std::string, std::string> translations;
  std::map<std::string, std::string> urls;

 private:
  mutable std::mutex mutex_;
  std::vector<PageMessage> messages_;
  std::vector<std::chrono::steady_clock::time_point> signInLoads_;
};

// The real layer with chosen service answers; analytics events are recorded
// before they go on.
class TestParts : public InterfaceParts {
 public:
  struct ErrorEvent {
    std::string contextGuid, subcategory, subtype;
    int32_t code;
    std::string type, description;
    EventParams extra;
  };
  struct Event {
    std::string contextGuid, subcategory, type, subtype, value;
    EventParams extra;
  };

  int32_t getNetworkState(bool probe) override { return probe ? probedNetworkState : networkState; }
  bool getBundleIdOfLatestVersion(std::string& bundleId) override {
    // An empty id plays the service having no answer: the caller's string is left untouched and
    // false is returned.
    if (latestBundleId.empty()) return false;
    bundleId = latestBundleId;
    return true;
  }
  int32_t getLatestApplicableVersion(int32_t& severity, std::vector<std::string>& messages,
                                     std::string& minimumOS, EventParams&, EventParams&) override {
    severity = verdictSeverity;
    messages = failingMessages;
    minimumOS = minimumOSVersion;
    return verdict;
  }
  // The inner block ends the lock before the base call, so the base may reach another recording
  // override without deadlock. The sub error code is forwarded but not recorded.
  void sendIngestErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                            const std::string& subtype, int32_t code, const std::string& type,
                            const std::string& description, int32_t subErrorCode,
                            const EventParams& extra) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      errorEvents.push_back({contextGuid, subcategory, subtype, code, type, description, extra});
    }
    InterfaceParts::sendIngestErrorEvent(contextGuid, subcategory, subtype, code, type, description,
                                         subErrorCode, extra);
  }
  void sendIngestEvent(const std::string& contextGuid, const std::string& subcategory,
                       const std::string& type, const std::string& subtype,
                       const std::string& value, const EventParams& extra) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back({contextGuid, subcategory, type, subtype, value, extra});
    }
    InterfaceParts::sendIngestEvent(contextGuid, subcategory, type, subtype, value, extra);
  }
  void sendServiceEvent(const std::string& eventType, EventParams& params) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      serviceEvents.emplace_back(eventType, params);
    }
    InterfaceParts::sendServiceEvent(eventType, params);
  }
  void sendDownloadRetryEvent(const std::string& name) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      retryNames.push_back(name);
    }
    InterfaceParts::sendDownloadRetryEvent(name);
  }
  void sendQuitEvents() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++quitEvents;
    }
    InterfaceParts::sendQuitEvents();
  }

  // Answers are read without the mutex, so set them before the call under test.
  int32_t networkState = 1;
  int32_t probedNetworkState = 1;
  int32_t verdict = 0;
  int32_t verdictSeverity = -1;
  std::vector<std::string> failingMessages;
  std::string minimumOSVersion;
  std::string latestBundleId;

  std::mutex mutex;
  std::vector<ErrorEvent> errorEvents;
  std::vector<Event> events;
  std::vector<std::string> retryNames;
  std::vector<std::pair<std::string, EventParams>> serviceEvents;
  int quitEvents = 0;
};

// A parent process of an interactive run without administrator rights, its
// mediator recording; `Parts` is the interface layer the run talks to.
template <typename Parts = TestParts>
class WorkflowTestOf : public ::testing::Test {
 protected:
  void SetUp() override {
    setInterfaceLayer(&parts);
    context = ApplicationContext::getInstance();
    context->adminMode = false;
    // The raw pointer is only for looking at recordings; the fixture never deletes it, and it must
    // not be used after deleteInstance().
    mediator = new RecordingMediator();
    context->viewMediator = makeOwned<ViewMediatorBase>(mediator);
    workflow = context->workflowManager.get();
  }
  void TearDown() override {
    ApplicationContext::deleteInstance();
    // Cleared last, so the context is torn down with the layer still in place, and before `parts`
    // itself is destroyed.
    setInterfaceLayer(nullptr);
  }

  // A snapshot: later changes by the workflow do not show in it, so take a new one after each
  // step.
  WorkflowManager::WorkflowData record() const { return workflow->copyWorkflowData(); }

  lumora::testing::Sandbox box;
  Parts parts;
  ApplicationContext* context = nullptr;
  RecordingMediator* mediator = nullptr;
  WorkflowManager* workflow = nullptr;
};

using WorkflowTest = WorkflowTestOf<>;

}  // namespace webinstaller::testing
