#pragma once
// What the headless page received from the installer, read back by the
// UI mediator's tests.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"

namespace webinstaller::testing {

// The messages the headless page received, in order, after pumping the main loop.
inline std::vector<std::pair<std::string, std::string>> pageMessages(size_t view = 0) {
  namespace webview = lumora::platform::webview;
  lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  std::vector<std::pair<std::string, std::string>> out;
  if (view >= webview::headless::viewCount()) return out;
  for (const auto& call : webview::headless::record(view).calls)
    if (call.second.size() == 2) out.emplace_back(call.second[0], call.second[1]);
  return out;
}

inline std::vector<std::string> pageMessageNames(size_t view = 0) {
  std::vector<std::string> names;
  for (const auto& message : pageMessages(view)) names.push_back(message.first);
  return names;
}

}  // namespace webinstaller::testing
