#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/ViewMediatorBase.h"
#include "testing/Sandbox.h"
#include "utility/XMLParser1.h"

namespace {

std::vector<std::string>* toWorkflow = nullptr;

void dispatch(MessageTarget target, const std::string& text) {
  if (target != MessageTarget::Workflow || !toWorkflow) return;
  KIVAUtils::XMLParser1 doc;
  std::string name;
  if (doc.initWithXMLString(text)) doc.stringValueForXQuery("/BootStrapMsg/MsgName", name);
  toWorkflow->push_back(name);
}

std::string errorData(int code) {
  std::string out;
  getMessageXMLForError(out, code, false, "", "");
  return out;
}

TEST(ViewMediatorSilent, TheLastErrorsCodeIsTheRunsExitCode) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> messages;
    int exitCode;
  };
  const Case cases[] = {
      {"no error", {}, 0},
      {"an error with a code", {{"vxInstallError", errorData(24)}}, 24},
      {"a cancelled run", {{"vxInstallError", errorData(24)}, {"zqzInstallError", errorData(130)}}, 0},
      {"an error without a code", {{"genericError", ""}}, 1},
      {"the proxy alert", {{"showProxyAlert", ""}}, 124},
      {"no network", {{"showNoNetworkScreen", ""}}, 118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> sent;
    toWorkflow = &sent;
    MessageGateway gateway;
    gateway.initialize("", &dispatch);
    ViewMediatorSilent view(&gateway, nullptr, ApplicationMode::EsdProduct, nullptr, nullptr);
    for (const auto& [name, data] : c.messages) view.handleMessage(name, data);
    view.handleMessage("quit", "");
    view.loadUI();  // returns at "quit"
    EXPECT_EQ(view.getExitCode(), c.exitCode);
    // Every error is answered by cancelling.
    std::vector<std::string> expected{"UILoaded"};
    expected.resize(1 + c.messages.size(), "cancelClicked");
    EXPECT_EQ(sent, expected);
    toWorkflow = nullptr;
  }
}

TEST(ViewMediatorSilent, ContinuesOptionScreensAndCancelsTheEnd) {
  const std::pair<const char*, const char*> cases[] = {
      {"showPIIScreen", "piiContinueButtonClicked"},
      {"showInstallOptionScreen", "installOptionsContinueClicked"},
      {"showSuiteOptionsScreen", "suiteOptionsContinueClicked"},
      {"showDownloadOptionScreen", "downloadOptionsContinueClicked"},
      {"showInstallFinishScreen", "cancelClicked"},
      {"showNoUpdateAvailableScreen", "cancelClicked"},
      {"showSignInFailAlert", "cancelClicked"},
      {"showUpdateAvailableScreen", "updateNowClicked"},
      {"showORNScreen", "signInComplete"},
      {"showUninstallPreferencesScreen", "keepUninstallPreferencesClicked"},
      {"updateProgress", nullptr},
      {"showMainScreen", nullptr},
  };
  for (const auto& [screen, answer] : cases) {
    std::vector<std::string> sent;
    toWorkflow = &sent;
    MessageGateway gateway;
    gateway.initialize("", &dispatch);
    ViewMediatorSilent view(&gateway, nullptr, ApplicationMode::EsdProduct, nullptr, nullptr);
    view.handleMessage(screen, "");
    view.handleMessage("quit", "");
    view.loadUI();
    std::vector<std::string> expected{"UILoaded"};
    if (answer) expected.push_back(answer);
    EXPECT_EQ(sent, expected) << screen;
    EXPECT_EQ(view.getExitCode(), 0);
    toWorkflow = nullptr;
  }
}

TEST(ESDMetaData, ReadsADriverWithAbsolutePayloadFolders) {
  lumora::testing::Sandbox box;
  box.makeDir("/Users/Shared/Media/products/PHSP");
  const std::string driver = box.writeFile(
      "/Users/Shared/Media/products/Driver.xml",
      "<DriverInfo><ProductInfo><QRPCode>PHSP</QRPCode><EsdDisplayName>Photo Tool</EsdDisplayName>"
      "<Name>ignored</Name><TabulaVersion>24.1</TabulaVersion><Platform>osx10-64</Platform>"
      "<EsdDirectory>./PHSP</EsdDirectory><IsQZDRequired>true</IsQZDRequired>"
      "<SupportedLanguages><Language locale=\"fr_FR\"/><Language locale=\"de_DE\"/></SupportedLanguages>"
      "</ProductInfo><RequestInfo/></DriverInfo>");
  ConfigXml config;
  ESDMetaData meta(&config);
  ASSERT_TRUE(meta.initWithDriverXML(driver));
  ASSERT_EQ(meta.end() - meta.begin(), 1);
  SingleProductData* product = *meta.begin();
  EXPECT_EQ(meta.getCurrentProduct(), product);
  EXPECT_EQ(product->qrpCode, "PHSP");
  EXPECT_EQ(product->name, "Photo Tool");
  EXPECT_EQ(product->tabulaVersion, "24.1");
  EXPECT_TRUE(meta.getIsQZDRequired());
  EXPECT_TRUE(meta.getIsZORRequired());
  EXPECT_FALSE(meta.getIsNonQZ());
  EXPECT_EQ(meta.getSupportedLanguages(), (std::vector<std::string>{"fr_FR", "de_DE"}));
  KIVAUtils::XMLParser1 doc;
  ASSERT_TRUE(doc.initWithXMLString(product->properties.getProperty("driverXMLData")));
  std::string folder;
  doc.stringValueForXQuery("/DriverInfo/ProductInfo/EsdDirectory", folder);
  EXPECT_EQ(folder, box.path("/Users/Shared/Media/products/PHSP"));
  EXPECT_EQ(meta.getSelectedProductCount(), 1);
  EXPECT_TRUE(meta.checkForSanity(ApplicationMode::EsdProduct));
}

TEST(ESDMetaData, PackageAddressesMustBeOnTheAllowList) {
  lumora::testing::Sandbox box;
  ConfigXml config;
  config.setValueForKey("packageDownloadAllowedHosts", "cdn.zarvo.example,Admin.Zarvo.Example");
  const std::string good =
      R"({"packageName":"Pkg","downloadUrl":"https://cdn.zarvo.example/p.zip",)"
      R"("headUrl":"https://cdn.zarvo.example/p.zip","adminConsoleUrl":"https://admin.zarvo.example/"})";
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {R"({"downloadUrl":"https://evil.example/p.zip","headUrl":"https://cdn.zarvo.example/",)"
       R"("adminConsoleUrl":"https://admin.zarvo.example/"})", false},
      {R"({"downloadUrl":"http://cdn.zarvo.example/p.zip","headUrl":"https://cdn.zarvo.example/",)"
       R"("adminConsoleUrl":"https://admin.zarvo.example/"})", false},
  };
  for (const auto& [json, sane] : cases) {
    ESDMetaData meta(&config);
    ASSERT_TRUE(meta.initWithEmbeddedDataJson(json));
    EXPECT_EQ(meta.checkForSanity(ApplicationMode::KelpPackageDownload), sane) << json;
    EXPECT_TRUE(meta.checkForSanity(ApplicationMode::EsdProduct));
  }
  ESDMetaData arm(&config);
  ASSERT_TRUE(arm.initWithEmbeddedDataJson(R"({"architecture":"macarm64"})"));
  std::string platform;
  getPlatformString(platform);
  if (platform != "macarm64") {
    try {
      arm.checkForSanity(ApplicationMode::EsdProduct);
      ADD_FAILURE() << "no exception";
    } catch (const VXBSException& e) {
      EXPECT_EQ(e.code, 1);
      EXPECT_EQ(e.message,
                "The installation failed as architecture of your OS is not compatible with the "
                "Application you are trying to install.");
    }
  }
}

}  // namespace
