#include "uihelper/tests/HelperRun.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/root/SystemRoot.h"
#include "standins/libraries/cef/Records.h"
#include "standins/libraries/ferroxwrapper/FerroxWrapperRecord.h"
#include <gtest/gtest.h>

#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "utility/FileUtils.h"

using KIVAUtils::FileUtils;
namespace fs = std::filesystem;

namespace uihelpertest {

namespace {

// The throwing filesystem overloads are used, so a missing source library stops the test here
// instead of showing up later as a failed load.
void copyInto(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A file that cannot be opened gives an empty list, because the first getline already fails; tests
// rely on that to check that nothing was recorded.
std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

// Malformed text gives a null value and the error text is dropped. In run such a line stays in
// record_, but its "kind" reads as an empty string, so lookups by a real kind pass over it.
Json::Value parse(const std::string& json) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &value, &errors))
    return Json::Value();
  return value;
}

HelperRun::HelperRun() {
  EXPECT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, desktopCommon_));
}

void HelperRun::installFramework(const std::string& builtLibrary) {
  copyInto(builtLibrary,
           desktopCommon_ +
               "/CEF/Chromium Embedded Framework.framework/Chromium Embedded Framework");
}

void HelperRun::installWrapper(const std::string& builtLibrary) {
  copyInto(builtLibrary, desktopCommon_ + "/TKW/FerroxWrapper.dylib");
}

void HelperRun::setInitializeFerroxResult(int result) {
  const std::string path = sandbox_.writeFile(
      "/private/var/db/lumora/FerroxScenario.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>InitializeFerroxResult</key><integer>" +
          std::to_string(result) + "</integer></dict></plist>\n");
  environment_.push_back("LUMORA_FERROX_SCENARIO=" + path);
}

bool HelperRun::run(const Json::Value& scenarioValue) {
  const std::string scenarioPath = sandbox_.writeFile(
      "/private/var/db/lumora/BrowserScenario.json", scenarioValue.toStyledString());
  const std::string recordPath = lumora::platform::sysPath("/private/var/db/lumora/BrowserRecord");
  const std::string output = lumora::platform::sysPath("/private/var/db/lumora/BrowserOutput");
  // The children find the sandbox through the environment the test program
  // gave its own root in.
  const char* previous = getenv("LUMORA_ROOT");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string previousRoot = previous ? previous : "";
  setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1);
  lumora::testing::ChildProcess browser(
      {CEF_BROWSER_STANDIN, std::string("--helper=") + UIHELPER_PROGRAM,
       "--scenario=" + scenarioPath, "--record=" + recordPath},
      output, environment_);
  const int status = browser.wait(120000);
  if (previous)
    setenv("LUMORA_ROOT", previousRoot.c_str(), 1);
  else
    unsetenv("LUMORA_ROOT");
  // A second run would otherwise append to the first one's lines. The record is read even after a
  // failed run.
  record_.clear();
  for (const auto& line : fileLines(recordPath)) record_.push_back(parse(line));
  // -1 has to be ruled out first, as WIFEXITED is meant for a real wait status only.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<Json::Value> HelperRun::lines(const std::string& kind) const {
  std::vector<Json::Value> out;
  for (const auto& line : record_)
    if (line["kind"].asString() == kind) out.push_back(line);
  return out;
}

std::vector<Json::Value> HelperRun::recordedValues() const {
  std::vector<Json::Value> values;
  for (const auto& line : lines("record")) values.push_back(line["value"]);
  return values;
}

int HelperRun::exitCode(int index) const {
  for (const auto& line : record_)
    if (line["kind"].asString() == "exit" && line["process"].asInt() == index)
      return line["code"].asInt();
  return -1;
}

std::string HelperRun::logPath() const {
  return sandbox_.home() + "/Library/Logs/Lumora/ZQZ/ZQZ.log";
}

bool HelperRun::logExists() const { return fs::exists(logPath()); }

std::string HelperRun::log() const {
  // A missing log reads as empty text, so a check that some text is absent also passes without any
  // log.
  return logExists() ? lumora::testing::readWholeFile(logPath()) : "";
}

std::vector<std::string> HelperRun::wrapperRecord() const {
  return fileLines(lumora::platform::sysPath(lumora::ferroxstandin::kRecordFile));
}

std::vector<Json::Value> HelperRun::switchRecord() const {
  std::vector<Json::Value> out;
  for (const auto& line : fileLines(lumora::platform::sysPath(lumora::cefstandin::kSwitchesRecord)))
    out.push_back(parse(line));
  return out;
}

Json::Value process(const std::vector<std::string>& args, const Json::Value& steps) {
  Json::Value p;
  // The explicit array keeps "args" as [] when no argument is given, as in process({}); otherwise
  // the member would be missing.
  p["args"] = Json::Value(Json::arrayValue);
  for (const auto& a : args) p["args"].append(a);
  p["steps"] = steps;
  return p;
}

Json::Value scenario(const std::vector<Json::Value>& processes) {
  Json::Value s;
  s["processes"] = Json::Value(Json::arrayValue);
  for (const auto& p : processes) s["processes"].append(p);
  return s;
}

Json::Value createBrowser(int browser, const Json::Value& extra) {
  Json::Value s;
  s["op"] = "createBrowser";
  s["browser"] = browser;
  // createBrowser(2) therefore gives {"op": "createBrowser", "browser": 2} without an "extra"
  // member.
  if (!extra.isNull()) s["extra"] = extra;
  return s;
}

Json::Value createContext(int browser, const std::string& context) {
  Json::Value s;
  s["op"] = "createContext";
  s["browser"] = browser;
  s["context"] = context;
  return s;
}

Json::Value releaseContext(const std::string& context) {
  Json::Value s;
  s["op"] = "releaseContext";
  s["context"] = context;
  return s;
}

Json::Value runScript(const std::string& context, const std::string& script) {
  Json::Value s;
  s["op"] = "runScript";
  s["context"] = context;
  s["script"] = script;
  return s;
}

Json::Value processMessage(int browser, const std::string& name, const Json::Value& args) {
  Json::Value s;
  s["op"] = "processMessage";
  s["browser"] = browser;
  s["name"] = name;
  s["args"] = args;
  return s;
}

// Needed after scripts whose results arrive later than the script's own end, such as those of
// settled promises.
Json::Value waitFor(const std::string& kind, int count) {
  Json::Value s;
  s["op"] = "waitFor";
  s["kind"] = kind;
  s["count"] = count;
  s["timeoutMs"] = 30000;
  return s;
}

Json::Value communication() {
  Json::Value extra;
  extra["enableCommunication"] = true;
  return extra;
}

// The context names browser 1 and the scripts name context "p", so the steps are appended in that
// order. PageBridgeTest adds further steps through ["processes"][0]["steps"] and depends on this
// layout.
Json::Value pageScenario(const std::vector<std::string>& scripts, const Json::Value& extra) {
  Json::Value steps(Json::arrayValue);
  steps.append(createBrowser(1, extra));
  steps.append(createContext(1, "p"));
  for (const auto& s : scripts) steps.append(runScript("p", s));
  return scenario({process({"--type=renderer"}, steps)});
}

}  // namespace uihelpertest
