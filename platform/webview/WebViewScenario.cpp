// The headless page read from the scenario file named by
// LUMORA_WEBVIEW_SCENARIO, for runs of whole programs without a test's C++
// page. A JSON object:
//   "load":     actions run after every load (in order);
//   "calls":    {"<function>": actions} run when native code calls it, or
//               {"<function>": {"<first argument>": actions, "*": actions}}
//               run by the call's first argument ("*": any other);
//   "evaluate": [{"script": "...", "frame": 0, "result": "..."}] answers
//               (frame 0: main frame, 1: any other index; no match: "").
// An action is one of
//   {"bridge": ["<method>", "arg", ...]}   page script calls the bridge
//   {"finish": "<url>"}                    a frame finished loading
//   {"fail": {"url": "<url>", "code": -1004}}
//   {"status": {"url": "<url>", "status": 404}}
//   {"newWindow": "<url>"}
//   {"navigate": "<url>"}                  page script sets location.href
// In texts, "$url" stands for the URL just loaded and "$0", "$1" for the
// called function's arguments. An action with "when" runs only when each of
// its members holds: "url" the URL just loaded matches a pattern in which "*"
// stands for any text, "$0", "$1" the argument is exactly that text. So one
// file scripts a page that answers each screen as a user would.

#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "platform/webview/Backends.h"

namespace lumora::platform::webview::detail {
namespace {

// `pattern` with "*" matching any run of characters, nothing else special.
bool matches(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string expand(const std::string& text, const std::string& url, const std::vector<std::string>& args) {
  if (text == "$url") return url;
  if (text.size() == 2 && text[0] == '$' && text[1] >= '0' && text[1] <= '9') {
    const size_t index = static_cast<size_t>(text[1] - '0');
    return index < args.size() ? args[index] : std::string();
  }
  return text;
}

class ScenarioPage : public headless::ScriptedPage {
 public:
  explicit ScenarioPage(Json::Value scenario) : scenario_(std::move(scenario)) {}

  void loadIssued(headless::Page& page, const std::string& url) override {
    url_ = url;
    run(page, scenario_["load"], {});
  }

  void functionCalled(headless::Page& page, const std::string& name,
                      const std::vector<std::string>& args) override {
    const Json::Value& calls = scenario_["calls"];
    if (!calls.isObject() || !calls.isMember(name)) return;
    const Json::Value& actions = calls[name];
    if (!actions.isObject()) {
      run(page, actions, args);
      return;
    }
    const std::string first = args.empty() ? std::string() : args[0];
    if (actions.isMember(first))
      run(page, actions[first], args);
    else if (actions.isMember("*"))
      run(page, actions["*"], args);
  }

  std::string evaluate(headless::Page&, const std::string& script, int frameIndex) override {
    const Json::Value& answers = scenario_["evaluate"];
    if (!answers.isArray()) return "";
    for (const Json::Value& answer : answers) {
      const int frame = answer.get("frame", 0).asInt() == 0 ? 0 : 1;
      if (answer["script"].asString() == script && frame == (frameIndex == 0 ? 0 : 1))
        return answer["result"].asString();
    }
    return "";
  }

 private:
  void run(headless::Page& page, const Json::Value& actions, const std::vector<std::string>& args) {
    if (!actions.isArray()) return;
    for (const Json::Value& action : actions) {
      if (!action.isObject()) continue;
      if (!holds(action["when"], args)) continue;
      auto text = [&](const Json::Value& value) { return expand(value.asString(), url_, args); };
      if (action.isMember("bridge") && action["bridge"].isArray() && !action["bridge"].empty()) {
        const Json::Value& call = action["bridge"];
        std::vector<std::string> callArgs;
        for (Json::ArrayIndex i = 1; i < call.size(); ++i) callArgs.push_back(text(call[i]));
        page.callBridge(object_, text(call[0]), callArgs);
      } else if (action.isMember("finish")) {
        page.finishFrame(text(action["finish"]));
      } else if (action.isMember("fail")) {
        page.failResource(text(action["fail"]["url"]), action["fail"].get("code", kErrorUnknown).asInt());
      } else if (action.isMember("status")) {
        page.respond(text(action["status"]["url"]), action["status"].get("status", 200).asInt());
      } else if (action.isMember("newWindow")) {
        page.openNewWindow(text(action["newWindow"]));
      } else if (action.isMember("navigate")) {
        page.navigate(text(action["navigate"]));
      }
    }
  }

  bool holds(const Json::Value& when, const std::vector<std::string>& args) const {
    if (when.isNull()) return true;
    if (!when.isObject()) return false;
    for (const std::string& key : when.getMemberNames()) {
      const std::string wanted = when[key].asString();
      if (key == "url") {
        if (!matches(wanted, url_)) return false;
      } else if (key.size() == 2 && key[0] == '$' && key[1] >= '0' && key[1] <= '9') {
        const size_t index = static_cast<size_t>(key[1] - '0');
        if (index >= args.size() || args[index] != wanted) return false;
      } else {
        return false;  // a condition this file format does not know never holds
      }
    }
    return true;
  }

 public:
  std::string object_;

 private:
  Json::Value scenario_;
  std::string url_;
};

}  // namespace

// Only a test build reads a scenario: elsewhere no file can drive a page.
std::shared_ptr<headless::ScriptedPage> scenarioPage([[maybe_unused]] const std::string& bridgeObject) {
#ifndef LUMORA_TEST_BUILD
  return nullptr;
#else
  const char* path = std::getenv("LUMORA_WEBVIEW_SCENARIO");
  if (!path || !*path) return nullptr;
  std::ifstream in(path);
  Json::Value scenario;
  Json::CharReaderBuilder reader;
  std::string errors;
  if (!in || !Json::parseFromStream(reader, in, &scenario, &errors) || !scenario.isObject()) {
    std::cerr << "web view scenario " << path << " cannot be read as a JSON object"
              << (errors.empty() ? "" : ": " + errors) << "\n";
    return nullptr;
  }
  auto page = std::make_shared<ScenarioPage>(std::move(scenario));
  page->object_ = bridgeObject;
  return page;
#endif
}

}  // namespace lumora::platform::webview::detail
