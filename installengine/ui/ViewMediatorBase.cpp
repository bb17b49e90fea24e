#include "installengine/ui/ViewMediatorBase.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "installengine/core/EngineLog.h"
#include "installengine/core/ConfigXml.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/ui/AnalyticsManager.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "utility/LogLevel.h"
#include "utility/XMLParser1.h"

namespace {

constexpr const char* kComponent = "ViewMediator";

// The silent view's fixed answers: option screens continue, the end cancels.
const std::map<std::string, std::string> kSilentAnswers = {
    {"showPIIScreen", "piiContinueButtonClicked"},
    {"showInstallOptionScreen", "installOptionsContinueClicked"},
    {"showSuiteOptionsScreen", "suiteOptionsContinueClicked"},
    {"showDownloadOptionScreen", "downloadOptionsContinueClicked"},
    {"showPackageExpiredScreen", "cancelClicked"},
    {"showInstallFinishScreen", "cancelClicked"},
    {"showSuiteInstallFinishScreen", "cancelClicked"},
    {"showUpdateFinishScreen", "cancelClicked"},
    {"showDownloadFinishScreen", "cancelClicked"},
    {"showSignInFailAlert", "cancelClicked"},
    {"showUninstallFinishScreen", "cancelClicked"},
};

void writeOut(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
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

// Without a screen of its own the base answers errors as the silent view does.
std::string ViewMediatorBase::answerFor(const std::string& name, const std::string& data) {
  static const char* const kErrors[] = {"launchSelfError",        "genericError",
                                        "zqzInstallError",        "vxInstallError",
                                        "vxUninstallError",       "thirdPartyInstallError",
                                        "vxCheckForUpdateError",  "vxLaunchError"};
  for (const char* error : kErrors)
    if (name == error) return handleError(data);
  return "";
}

std::string ViewMediatorBase::handleError(const std::string& data) {
  std::string code;
  KIVAUtils::XMLParser1 doc;
  if (doc.initWithXMLString(data)) doc.stringValueForXQuery("/messageData/errorData/errorCode", code);
  if (code.empty()) {
    exitCode = 1;
  } else {
    exitCode = std::atoi(code.c_str());
    if (exitCode == 130) {
      installengine::engineLog(kiva::DEBUG, kComponent, "", "Considering Error 130 as success.");
      exitCode = 0;
    }
  }
  return "cancelClicked";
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
    if (message.first == "quit") {
      if (analytics) analytics->shutdown();
      return;
    }
    installengine::engineLog(kiva::DEBUG, kComponent, "", "View message: %s", message.first.c_str());
    answerData.clear();
    const std::string answer = answerFor(message.first, message.second);
    if (!answer.empty()) gateway->sendMessage(MessageTarget::Workflow, answer, answerData);
  }
}

ViewMediatorSilent::ViewMediatorSilent(MessageGateway* gateway, ConfigXml* config,
                                       ApplicationMode mode, AnalyticsManager* analytics,
                                       ESDMetaData* metaData)
    : ViewMediatorBase(gateway, config, mode, analytics, metaData) {
  writeOut("\n");
}

ViewMediatorSilent::~ViewMediatorSilent() {
  std::printf("Exit Code: %d          \n", exitCode);
  std::fflush(stdout);
}

void ViewMediatorSilent::loadUI() {
  runUntilQuit();
  writeOut("\r");
}

std::string ViewMediatorSilent::answerFor(const std::string& name, const std::string& data) {
  if (name == "showProxyAlert" || name == "showNoNetworkScreen") {
    exitCode = name == "showProxyAlert" ? 124 : 118;
    return "cancelClicked";
  }
  if (name == "showORNScreen" || name == "showBrowserORNScreen") {
    getMessageXMLForData(answerData, "deviceToken", "");
    return "signInComplete";
  }
  if (name == "showPIIScreen" && analytics) analytics->setAnalyticsStatus(false);
  if (name == "showUninstallPreferencesScreen")
    return config && config->getValueForKey("deleteUserPreferences") == "true"
               ? "removeUninstallPreferencesClicked"
               : "keepUninstallPreferencesClicked";
  if (name == "updateProgress") {
    std::string progress;
    KIVAUtils::XMLParser1 doc;
    if (doc.initWithXMLString(data)) doc.stringValueForXQuery("/messageData/progress", progress);
    std::printf("\rProgress: %d%%", std::atoi(progress.c_str()));
    std::fflush(stdout);
    return "";
  }
  if (name == "showCheckingUpdateScreen") {
    writeOut("\rChecking for update...\n");
    return "";
  }
  if (name == "showNoUpdateAvailableScreen") {
    writeOut("\rNo update is available\n");
    return "cancelClicked";
  }
  if (name == "showUpdateAvailableScreen") {
    writeOut("\rUpdate is available\n");
    return "updateNowClicked";
  }
  const auto answer = kSilentAnswers.find(name);
  if (answer != kSilentAnswers.end()) return answer->second;
  return ViewMediatorBase::answerFor(name, data);
}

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
  const auto answer = kSilentAnswers.find(name);
  if (answer != kSilentAnswers.end()) return answer->second;
  return ViewMediatorBase::answerFor(name, data);
}

bool ViewMediatorUI::loadFileBrowser(std::string& path, std::string& errorNumber) {
  return getSelectedFolder(path, errorNumber, "Select", nullptr);
}
