#pragma once
// Headless pages that record each load with whether it came on the main
// thread, where views must load their pages.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"

namespace lumora::testing {

struct PageLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> loads;  // URL, on the main thread
};

class RecordingPage : public platform::webview::headless::ScriptedPage {
 public:
  explicit RecordingPage(std::shared_ptr<PageLog> log) : log_(std::move(log)) {}
  void loadIssued(platform::webview::headless::Page&, const std::string& url) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->loads.emplace_back(url, platform::RunLoop::main().isCurrent());
  }

 private:
  std::shared_ptr<PageLog> log_;
};

// Every view made from now on records its loads into `log`.
inline void recordPageLoads(const std::shared_ptr<PageLog>& log) {
  platform::webview::headless::setPageFactory([log] { return std::make_shared<RecordingPage>(log); });
}

}  // namespace lumora::testing
