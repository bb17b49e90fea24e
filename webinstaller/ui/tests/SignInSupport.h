#pragma once
// Shared set-up of the sign-in tests: a sandbox with the application
// context and its user profile, the sign-in settings, the identity client's
// scenario and record files, and every log line kept, so that each test can
// check that no secret reached the log.

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "sdk/identity/IdentityClient.h"
#include "testing/Sandbox.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/SignInSettings.h"
#include "webinstaller/ui/UserProfile.h"

namespace signin_test {

inline Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(text);
  Json::parseFromStream(reader, in, &value, &errors);
  return value;
}

class SignInFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every level reaches the run's log.
    box.writeFile("/Users/" + box.consoleUser() + "/Library/Logs/zsu.trace", "");
    recordFile = box.path("/tmp/identity-calls.jsonl");
    scenario(Json::Value(Json::objectValue));
    webinstaller::installInterfaceLayer();
    context = webinstaller::ApplicationContext::getInstance();
    context->locale = "en_US";
    profile = context->userProfile.get();
    ASSERT_NE(profile, nullptr);
  }
  void TearDown() override {
    webinstaller::ApplicationContext::deleteInstance();
    unsetenv(kIdentityScenarioVariable);
    logStart = 0;
    const std::string all = logged();
    EXPECT_NE(all.find("Workflow start"), std::string::npos);
    for (const std::string& secret : secrets)
      EXPECT_EQ(all.find(secret), std::string::npos) << "logged: " << secret;
  }

  void setting(const char* key, const std::string& value) {
    settings.setString(key, value);
    ASSERT_TRUE(settings.save(box.path(webinstaller::kWebInstallerSignInPlist)));
  }
  // The adapter's four waits; a short one ends a missing notification quickly.
  void setWaits(const std::string& ms) {
    for (const char* key : {webinstaller::kSignInInitializeProfileWaitMs, webinstaller::kSignInPavoURLWaitMs,
                            webinstaller::kSignInORNProfileWaitMs,
                            webinstaller::kSignInStoreDeviceTokenWaitMs})
      setting(key, ms);
  }
  void scenario(Json::Value doc) {
    doc["record"] = recordFile;
    std::ostringstream text;
    text << doc;
    const std::string file = box.writeFile("/tmp/identity-scenario.json", text.str());
    setenv(kIdentityScenarioVariable, file.c_str(), 1);
  }
  void scenario(const std::string& json) { scenario(parse(json)); }
  void scenario(const char* json) { scenario(parse(json)); }
  std::vector<Json::Value> calls(const std::string& name) const {
    std::vector<Json::Value> out;
    std::ifstream in(recordFile);
    std::string line;
    while (std::getline(in, line)) {
      Json::Value entry = parse(line);
      if (entry["call"].asString() == name) out.push_back(entry);
    }
    return out;
  }
  // The run's log from logStart on.
  std::string logged() const {
    std::ifstream in(box.home() + "/Library/Logs/Lumora/ZQZ/WXM.log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return logStart < all.size() ? all.substr(logStart) : std::string();
  }
  bool loggedLine(const std::string& text) const { return logged().find(text) != std::string::npos; }
  // Later checks read only what is logged from now on.
  void markLog() {
    logStart = 0;
    logStart = logged().size();
  }
  // Every catalogue host of the deployment settings is `base` (the hosts a
  // request may carry the user's token to).
  void catalogueHosts(const std::string& base) {
    lumora::platform::Plist hosts;
    for (const char* key : {webinstaller::kSettingCdnHostNonProduction, webinstaller::kSettingCdnHostQE,
                            webinstaller::kSettingCdnHostProduction, webinstaller::kSettingDirectHostNonProduction,
                            webinstaller::kSettingDirectHostQE, webinstaller::kSettingDirectHostProduction})
      hosts.setString(key, base);
    ASSERT_TRUE(hosts.save(box.path(webinstaller::kWebInstallerSettingsPlist)));
  }
  // A new run: the context made again (the log goes on in the same file).
  void restart() {
    webinstaller::ApplicationContext::deleteInstance();
    context = webinstaller::ApplicationContext::getInstance();
    context->locale = "en_US";
    profile = context->userProfile.get();
  }

  lumora::testing::Sandbox box;
  lumora::platform::Plist settings;
  std::string recordFile;
  webinstaller::ApplicationContext* context = nullptr;
  webinstaller::UserProfile* profile = nullptr;
  // Texts no log line may hold.
  std::vector<std::string> secrets;
  size_t logStart = 0;
};

}  // namespace signin_test
