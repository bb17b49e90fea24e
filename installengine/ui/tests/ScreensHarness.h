/*
 * Supplies the surroundings a ViewMediatorUI needs in a test: a gateway whose workflow messages
 * end in dispatch(), a log function and a scripted main page. Messages and log lines go into one
 * process-wide Capture, while page traffic is read back from the records of the headless web
 * views. Screens::run() joins the parts: it lets the test's body start after UILoaded and ends the
 * loop with "quit". Several threads reach the Capture, so its mutex is held for each access. The
 * workflow list starts anew with each run; the log lasts until the next fixture.
 */
#pragma once
// A UI mediator running on the headless window layer: the test thread runs
// its event loop as the main thread, a second thread plays the workflow once
// the page reported "documentReady". What the main page received and what
// the workflow received are kept.

#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/tests/RecordingAnalytics.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/ViewMediatorUI.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"
#include "platform/windows/Windows.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility/XMLParser1.h"

namespace screens {

namespace webview = lumora::platform::webview;
namespace lw = lumora::platform::windows;

using Message = std::pair<std::string, std::string>;

// Lives outside the fixture because dispatch() and captureLog() are plain functions that are
// handed no pointer to it.
struct Capture {
  std::mutex mutex;
  std::vector<Message> workflow;
  std::vector<std::string> log;
};

// A static local of an inline function is one object for the whole program, so what one test
// leaves is there for the next until the fixture's constructor clears it.
inline Capture& capture() {
  static Capture c;
  return c;
}

inline void dispatch(MessageTarget target, const std::string& text) {
  if (target != MessageTarget::Workflow) return;
  KIVAUtils::XMLParser1 doc;
  std::string name, data;
  // Text that can't be parsed is still recorded, as a pair of empty strings, so it shows up in
  // counts of messages.
  if (doc.initWithXMLString(text)) {
    doc.stringValueForXQuery("/BootStrapMsg/MsgName", name);
    doc.stringValueForXQuery("/BootStrapMsg/MsgData", data);
  }
  std::lock_guard<std::mutex> hold(capture().mutex);
  capture().workflow.emplace_back(name, data);
}

inline void captureLog(int32_t level, const char*, const char* component, const char*, const char*,
                       const char* format, ...) {
  char buffer[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(capture().mutex);
  // A line reads as level, component and message; text beyond 8191 characters is cut off by the
  // buffer.
  capture().log.push_back(std::to_string(level) + " " + component + " " + buffer);
}

// The main page: "documentReady" once main.html loads.
class MainPage : public webview::headless::ScriptedPage {
 public:
  void loadIssued(webview::headless::Page& page, const std::string& url) override {
    if (url.find("main.html") == std::string::npos) return;
    webview::headless::Page* target = &page;
    // Posted rather than called, so the page reports ready from a later turn of the loop and not
    // from inside the load call. The pointer is raw: the page has to outlive the job.
    lumora::platform::RunLoop::main().post(
        [target] { target->callBridge("JSObject", "messageFromHtml", {"documentReady", "{}"}); });
  }
};

class Screens : public ::testing::Test {
 public:
  Screens() : meta_(&config_), analytics_(ApplicationMode::EsdProduct, nullptr, nullptr, nullptr) {
    webview::headless::reset();
    lumora::platform::dialogs::headless::reset();
    lw::Application::shared().reset();
    {
      std::lock_guard<std::mutex> hold(capture().mutex);
      capture().workflow.clear();
      capture().log.clear();
    }
    kLogMessageFnPtr = captureLog;
    gateway_.initialize("", &dispatch);
    meta_.name = "Photo Suite";
    meta_.version = "24.1";
    product_ = meta_.getNewSingleProductObject();
    product_->qrpCode = "PHSP";
    product_->tabulaVersion = "24.1";
    product_->baseVersion = "24";
    product_->platform = "osx10-64";
    product_->name = "Photo Tool";
    product_->productIndex = 1;
    product_->moreInfoUrl = "https://more.example/tp";
    config_.setAppLocale("en_US");
  }
  ~Screens() override {
    // Taken back first, so that nothing logged during the rest of the teardown reaches the
    // capture.
    kLogMessageFnPtr = nullptr;
    webview::headless::reset();
    lw::Application::shared().reset();
  }

  // Runs a mediator of `mode` until `body` (on the workflow's thread) returns;
  // `afterQuit` runs there once "quit" was handled.
  void run(ApplicationMode mode, const std::function<void(ViewMediatorUI&)>& body,
           const std::function<void(ViewMediatorUI&)>& afterQuit = nullptr) {
    writeDictionary();
    webview::headless::reset();
    lw::Application::shared().reset();
    {
      std::lock_guard<std::mutex> hold(capture().mutex);
      capture().workflow.clear();
    }
    webview::headless::setPageFactory([] { return std::make_shared<MainPage>(); });
    ViewMediatorUI view(&gateway_, &config_, mode, &analytics_, &meta_);
    std::thread workflow([&] {
      const bool loaded = lumora::testing::waitUntil(
          [] { return !workflowMessages("UILoaded").empty(); }, std::chrono::seconds(120));
      if (loaded) {
        body(view);
        onMain([] {});  // page messages posted so far are delivered
        view.handleMessage("quit", "");
        if (afterQuit) afterQuit(view);
      } else {
        ADD_FAILURE() << "no UILoaded";
        // No "quit" will be sent on this path, so the loop has to be stopped here or loadUI()
        // would keep the test thread.
        lumora::platform::RunLoop::main().stop();
      }
    });
    // Runs the main loop on this thread until the quit. The join has to follow it while view is
    // still alive, as the workflow thread uses view by reference.
    view.loadUI();
    workflow.join();
  }

  // Waits until the job has run, which is why capturing locals by reference is fine. It must be
  // called from the workflow's thread: on the main thread the wait would block the loop that
  // should run the job.
  static void onMain(const std::function<void()>& job) {
    std::promise<void> done;
    lumora::platform::RunLoop::main().post([&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  }

  // The page message calls of the main view (view 0), in order.
  static std::vector<Message> page() {
    std::vector<Message> out;
    if (webview::headless::viewCount() == 0) return out;
    for (const auto& [function, args] : webview::headless::record(0).calls)
      if (function == "messageFromNative" && args.size() == 2) out.emplace_back(args[0], args[1]);
    return out;
  }
  // The page messages after the first `from`, without the spinner and the initialisation.
  static std::vector<Message> pageSince(size_t from) {
    std::vector<Message> all = page(), out;
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i]);
    return out;
  }
  static std::vector<Message> workflow() {
    std::lock_guard<std::mutex> hold(capture().mutex);
    return capture().workflow;
  }
  static std::vector<Message> workflowSince(size_t from) {
    // The clamp keeps the start inside the list: from 5 with 3 messages gives an empty result
    // instead of an iterator past the end.
    std::vector<Message> all = workflow();
    return std::vector<Message>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }
  static std::vector<std::string> workflowMessages(const std::string& name) {
    std::vector<std::string> out;
    for (const Message& m : workflow())
      if (m.first == name) out.push_back(m.second);
    return out;
  }
  static std::vector<std::string> logLines(const std::string& text) {
    std::lock_guard<std::mutex> hold(capture().mutex);
    std::vector<std::string> out;
    for (const std::string& line : capture().log)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  static Json::Value json(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
    return value;
  }

  virtual void writeDictionary() {
    const std::string path = ViewMediatorBase::getTempLocation() + "/Dictionary/en_US.json";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string text = R"({"ConnectingTo": {"message": "Connecting to {0}"}})";
    // The byte order mark and the zero after each character make this UTF-16 little-endian, which
    // works as long as the text stays ASCII: "A" becomes 41 00.
    out << "\xFF\xFE";
    for (char c : text) out << c << '\0';
  }

  // Declared in order of need: the sandbox is built first and destroyed last, and config_ stands
  // before meta_, which takes its address.
  lumora::testing::Sandbox box_;
  ConfigXml config_;
  ESDMetaData meta_;
  MessageGateway gateway_;
  RecordingAnalytics analytics_;
  SingleProductData* product_ = nullptr;
};

}  // namespace screens
