// The launcher's ingest client: the rules behind its event keys.

#include "launcher/app/QBTIngestWrapper.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/app/QBTSessionProxy.h"
#include "testing/Sandbox.h"

namespace {

TEST(QBTIngestRules, BracesEnvironmentAndViewType) {
  // A leading brace makes the first and the last character go, whatever the last one is: "{abc"
  // gives "ab". "{}" and a text without a leading brace come back unchanged.
  const std::pair<std::string, std::string> braces[] = {
      {"{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"},
      {"{}", "{}"},
      {"{abc", "ab"},
      {"plain", "plain"},
      {"", ""}};
  for (const auto& [in, out] : braces) EXPECT_EQ(QBTIngestWrapper::getStringWithoutBraces(in), out);

  lumora::testing::Sandbox box;
  auto* client = QBTIngestWrapper::getInstance();
  // Only the exact text "STG" picks the first GUID; a trailing space or lower case gives the
  // other. The return value tells which was chosen, 1 or 0, so 0 is not a failure and got is
  // filled either way.
  const std::pair<std::string, std::string> environments[] = {
      {"STG", "e48e673b-ede9-38d2-fd80-532ec110589d"},
      {"stg", "c20c7fa2-56c8-8d2c-a4f0-3e791a699fe6"},
      {"STG ", "c20c7fa2-56c8-8d2c-a4f0-3e791a699fe6"},
      {"", "c20c7fa2-56c8-8d2c-a4f0-3e791a699fe6"}};
  for (const auto& [text, guid] : environments) {
    client->setOrnEnvironment(text);
    std::string got;
    EXPECT_EQ(client->getIngestEnvironmentConfig(got), text == "STG" ? 1 : 0) << text;
    EXPECT_EQ(got, guid) << text;
  }

  QBTSessionProxy session;
  // Silent alone is not headless: in mode 3 it also takes closeWindow, and in mode 0 it gives
  // "cli". closeWindow without silent stays "ui", as the mode 1 row shows.
  struct {
    int mode;
    bool silent, closeWindow;
    const char* view;
  } views[] = {{3, true, false, "ui"},  {3, true, true, "headless"}, {0, true, false, "cli"},
               {1, false, true, "ui"}, {0, false, false, "ui"}};
  for (const auto& v : views) {
    session.installationMode = v.mode;
    session.silent = v.silent;
    session.closeWindow = v.closeWindow;
    EXPECT_EQ(QBTIngestWrapper::getUIViewType(&session), v.view) << v.mode;
  }
  // Ends the process-wide client, which had no init in this test, and must still report success.
  EXPECT_TRUE(QBTIngestWrapper::finalize());
}

TEST(QBTIngestRules, StatusParametersAndDynamicKeys) {
  lumora::testing::Sandbox box;
  QBTSessionProxy session;
  auto* client = QBTIngestWrapper::getInstance();
  QBTIngestWrapper::Map values;
  client->setPKRparameters(values);
  EXPECT_TRUE(values.empty());
  // The elements are left open, so the text is not well-formed XML and no key may be added.
  client->setPKRInstallStatusXml("<install_result><evq_params>");
  client->setPKRparameters(values);
  EXPECT_TRUE(values.empty());
  client->setPKRInstallStatusXml(
      "<install_result><evq_params><param name=\"LockedFilesWithProcesses\"></param>"
      "<param name=\"exitCode\">7</param></evq_params></install_result>");
  client->setPKRparameters(values);
  EXPECT_EQ(values, (QBTIngestWrapper::Map{{"qzd.LockedFilesWithProcesses", ""},
                                           {"qzd.LockedFilesWithProcesses_EMPTY_LIST",
                                            "PARSING_FAILURE"},
                                           {"qzd.exitCode", "7"}}));

  // The first entry is the program's name; the option after it is what makes env.com.name "EQT".
  const char* argv[] = {"launcher", "--eqtWorkFlow=1"};
  session.setCmdLineArg(2, argv);
  session.userGuid = "";
  session.launcherWorkflowId = "{ABC-1}";
  client->setCountryCode("DE");
  client->setZQZKVersions("1.0", "2.0");
  QBTIngestWrapper::Map event{{"event.type", "mine"}, {"event.value", "v"}};
  client->addDynamicParameters(event, &session);
  EXPECT_EQ(event["event.value"], "v");
  EXPECT_EQ(event["env.com.name"], "EQT");
  EXPECT_EQ(event["event.context_guid"], "ABC-1");
  EXPECT_EQ(event["qzd.countryCode"], "DE");
  EXPECT_EQ(event["qzd.current_version"], "1.0");
  EXPECT_EQ(event["source.version"], "2.0");
  EXPECT_EQ(event["env.fw.name"], "fresh");
  EXPECT_EQ(event["qzd.headless_mode"], "False");
  // session.userGuid is empty, yet the key must be present.
  EXPECT_EQ(event.count("event.user_guid"), 1u);
  EXPECT_EQ(event["event.session_guid"].find('{'), std::string::npos);
  // rfind from position 0 tests the beginning only. The version there is not the "2.0" given to
  // setZQZKVersions.
  EXPECT_EQ(event["event.user_agent"].rfind("Lumora/5.9.0.373/Mac-", 0), 0u);
  QBTIngestWrapper::finalize();
}

}  // namespace
