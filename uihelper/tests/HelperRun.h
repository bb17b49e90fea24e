#pragma once
// Runs the built UI helper under the browser-process stand-in in a sandbox:
// the framework stand-in and the bus wrapper stand-in at the places the
// helper loads them from, a scenario in, the run's record out.

#include <json/json.h>

#include <string>
#include <vector>

#include "testing/Sandbox.h"

namespace uihelpertest {

class HelperRun {
 public:
  HelperRun();

  lumora::testing::Sandbox& sandbox() { return sandbox_; }
  // The built framework stand-in (or another library) at the framework's place.
  void installFramework(const std::string& builtLibrary = CEF_FRAMEWORK_STANDIN);
  // The built wrapper library (or a variant of it) in the "TKW" folder.
  void installWrapper(const std::string& builtLibrary);
  // The wrapper's initializeFerrox answers `result`.
  void setInitializeFerroxResult(int result);

  // Runs the scenario; false when the stand-in did not end in time or failed.
  bool run(const Json::Value& scenario);
  // The record's lines of one kind, in order.
  std::vector<Json::Value> lines(const std::string& kind) const;
  const std::vector<Json::Value>& record() const { return record_; }
  // The values the page scripts recorded, in order.
  std::vector<Json::Value> recordedValues() const;
  // The exit code of process `index`, -1 without one.
  int exitCode(int index = 0) const;

  std::string logPath() const;
  bool logExists() const;
  std::string log() const;
  std::vector<std::string> wrapperRecord() const;
  // The switches of the processes the framework ran, in order.
  std::vector<Json::Value> switchRecord() const;

 private:
  lumora::testing::Sandbox sandbox_;
  std::string desktopCommon_;
  std::vector<std::string> environment_;
  std::vector<Json::Value> record_;
};

// Scenario pieces.
Json::Value process(const std::vector<std::string>& args, const Json::Value& steps = Json::Value(Json::arrayValue));
Json::Value scenario(const std::vector<Json::Value>& processes);
Json::Value createBrowser(int browser, const Json::Value& extra = Json::Value());
Json::Value createContext(int browser, const std::string& context);
Json::Value releaseContext(const std::string& context);
Json::Value runScript(const std::string& context, const std::string& script);
Json::Value processMessage(int browser, const std::string& name, const Json::Value& args);
Json::Value waitFor(const std::string& kind, int count);
// {"enableCommunication": true}
Json::Value communication();
Json::Value parse(const std::string& json);
// A renderer with browser 1 (extra `extra`) and its page "p" running the scripts.
Json::Value pageScenario(const std::vector<std::string>& scripts,
                         const Json::Value& extra = communication());

}  // namespace uihelpertest
