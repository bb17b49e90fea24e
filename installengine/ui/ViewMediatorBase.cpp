#include "installengine/ui/ViewMediatorBase.h"

#include <cstdlib>
#include <fstream>

#include "installengine/core/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "utility/LogLevel.h"
#include "utility/XMLParser1.h"

namespace {

constexpr const char* kComponent = "ViewMediator";

// The errorCode of an <errorData> record; false when the data holds none.
bool errorCodeOf(const std::string& data, bool& isError, int& code) {
  isError = false;
  KIVAUtils::XMLParser1 doc;
  if (!doc.initWithXMLString(data)) return false;
  if (!doc.getNodeForXQuery("//errorData")) return false;
  isError = true;
  std::string text;
  if (!doc.stringValueForXQuery("//errorData/errorCode", text) || text.empty()) return false;
  code = std::atoi(text.c_str());
  return true;
}

}  // namespace

ViewMediatorBase::ViewMediatorBase(MessageGateway* gateway, ConfigXml* config, ApplicationMode mode,
                                   AnalyticsManager* analytics, ESDMetaData* metaData)
    : gateway(gateway), config(config), mode(mode), analytics(analytics), metaData(metaData) {}

void ViewMediatorBase::handleMessage(const std::string& name, const std::string& data) {
  std::lock_guard<std::mutex> hold(mutex_);
  inbox_.emplace_back(name, data);
  arrived_.notify_all();
}

// The silent answers: option screens continue; finish screens, the no-update
// screen, the sign-in error alert and errors cancel.
std::string ViewMediatorBase::answerFor(const std::string& name, const std::string& data) {
  static const std::map<std::string, std::string> kScreens = {
      {"showPIIScreen", "piiContinueButtonClicked"},
      {"showInstallOptionScreen", "installOptionsContinueClicked"},
      {"showInstallOptions", "installOptionsContinueClicked"},
      {"showSuiteOptionsScreen", "suiteOptionsContinueClicked"},
      {"showDownloadOptionScreen", "downloadOptionsContinueClicked"},
      {"showInstallFinishScreen", "cancelClicked"},
      {"showUninstallFinishScreen", "cancelClicked"},
      {"showUpdateFinishScreen", "cancelClicked"},
      {"showSuiteInstallFinishScreen", "cancelClicked"},
      {"showDownloadFinishScreen", "cancelClicked"},
      {"showNoUpdateAvailableScreen", "cancelClicked"},
      {"showSignInFailAlert", "cancelClicked"},
  };
  const auto screen = kScreens.find(name);
  if (screen != kScreens.end()) return screen->second;
  bool isError = false;
  int code = 1;
  const bool hasCode = errorCodeOf(data, isError, code);
  if (isError || name == "genericError") {
    exitCode = !hasCode ? 1 : (code == 130 ? 0 : code);
    return "cancelClicked";
  }
  return "";
}

void ViewMediatorBase::runUntilQuit() {
  gateway->sendMessage(MessageTarget::Workflow, "UILoaded", "");
  for (;;) {
    std::pair<std::string, std::string> message;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      arrived_.wait(hold, [&] { return !inbox_.empty(); });
      message = inbox_.front();
      inbox_.pop_front();
    }
    if (message.first == "quit") return;
    installengine::engineLog(kiva::DEBUG, kComponent, "", "View message: %s", message.first.c_str());
    const std::string answer = answerFor(message.first, message.second);
    if (!answer.empty()) gateway->sendMessage(MessageTarget::Workflow, answer, "");
  }
}

void ViewMediatorSilent::loadUI() { runUntilQuit(); }

ViewMediatorUI::ViewMediatorUI(MessageGateway* gateway, ConfigXml* config, ApplicationMode mode,
                               AnalyticsManager* analytics, ESDMetaData* metaData)
    : ViewMediatorBase(gateway, config, mode, analytics, metaData) {
  if (const char* path = std::getenv("LUMORA_ENGINE_UI_SCRIPT")) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) script_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
}

void ViewMediatorUI::loadUI() {
  runUntilQuit();
  exitCode = 0;
}

std::string ViewMediatorUI::answerFor(const std::string& name, const std::string& data) {
  const auto scripted = script_.find(name);
  if (scripted != script_.end()) return scripted->second;
  return ViewMediatorBase::answerFor(name, data);
}

bool ViewMediatorUI::loadFileBrowser(std::string& path, std::string& errorNumber) {
  return getSelectedFolder(path, errorNumber, "Select", nullptr);
}
