// The async products: the media's product list installed through the real
// setup tool with the product install library stand-in beside it, the
// deployment events of a web install, and which desktop-app versions
// support async installs.

#include <filesystem>

#include "platform/plist/Plist.h"
#include "testing/RecordingLogger.h"
#include "testing/SqliteShell.h"
#include "utility/LogHooks.h"
#include "webinstaller/core/AsyncProductInstallManager.h"
#include "webinstaller/core/ProductInstallManager.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {
namespace {

namespace fs = std::filesystem;
using W = WorkflowManager;

// Tests AsyncProductInstallManager from three sides: installing the products listed on the media,
// reacting to deployment messages, and deciding which desktop app versions qualify. For the media
// installs the helpers lay out the setup program, driver files, payloads and products.xml in the
// sandbox; parseProductsXml then has to run before installAsyncProducts, which works through the
// entries it read. The deployment tests feed XML messages to processAsyncMessage and watch the
// workflow state instead. Results are read from the page messages, the recorded log, the installed
// files and the product database.
constexpr const char* kVXBox = "/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox";
constexpr const char* kProducts = "/Volumes/Lumora Installer/products";

class AsyncProducts : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    KIVAUtils::SetLogger(nullptr, &log);
    // The context owns the manager. This pointer is a shortcut that dangles once TearDown deletes
    // the context.
    async = context->asyncProductInstallManager.get();
  }
  // The order matters: the context is deleted while the recording logger is still in place, and
  // the logger is taken out before the fixture's log member is destroyed. The scenario variable
  // belongs to the whole process, so it is unset here to keep it from reaching the next test.
  void TearDown() override {
    unsetenv("LUMORA_VXPKR_SCENARIO");
    ApplicationContext::deleteInstance();
    KIVAUtils::SetLogger(nullptr, nullptr);
    WorkflowTest::TearDown();
  }
  void layOutSetup() {
    box.installProgram(std::string(kVXBox) + "/Setup", SETUP_PROGRAM);
    box.installProgram(std::string(kVXBox) + "/VXPKR.dylib", VXPKR_STANDIN);
  }
  // A driver file for product `code` whose payload holds one file.
  void product(const std::string& entry, const std::string& code) {
    // The driver's EsdDirectory is the folder makeDir returned, while the files are written
    // through the box with paths as the installed system would name them.
    const std::string payload = box.makeDir(std::string(kProducts) + "/payload-" + code);
    box.writeFile(std::string(kProducts) + "/payload-" + code + "/" + code + ".txt", code);
    box.writeFile(std::string(kProducts) + "/" + entry,
                  "<DriverInfo><ProductInfo><QRPCode>" + code +
                      "</QRPCode><TabulaVersion>1.0</TabulaVersion><Platform>osx10-64</Platform>"
                      "<Name>Product " + code + "</Name><EsdDirectory>" + payload +
                      "</EsdDirectory></ProductInfo></DriverInfo>");
  }
  // Writes products.xml anew on each call and points the fixture's own manager at the folder.
  // Entries are relative to that folder. A second manager made by a test needs its own
  // setProductsFolder call.
  void productList(const std::vector<std::string>& entries) {
    std::string xml = "<Products>";
    for (const auto& e : entries) xml += "<Product><DriverXmlPath>" + e + "</DriverXmlPath></Product>";
    box.writeFile(std::string(kProducts) + "/products.xml", xml + "</Products>");
    async->setProductsFolder(box.path(kProducts));
  }
  // Picks the updateAsyncProgress messages out of what the page received and keeps their order, so
  // a test can compare the whole sequence.
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const PageMessage& m : mediator->messages())
      if (m.name == "updateAsyncProgress") out.push_back(m.data);
    return out;
  }

  lumora::testing::RecordingLogger log;
  AsyncProductInstallManager* async = nullptr;
};

TEST_F(AsyncProducts, TheMediasProductsInstallOneAfterAnother) {
  layOutSetup();
  product("a/Driver.xml", "AAAA");
  product("b/Driver.xml", "BBBB");
  product("c/Driver.xml", "CCCC");
  productList({"a/Driver.xml", "b/Driver.xml", "c/Driver.xml"});
  ASSERT_EQ(async->parseProductsXml(), 3);
  EXPECT_TRUE(async->installAsyncProducts());
  // Each of the three products reports twice, and the second value of its pair is its share of 100
  // rounded down: 100/3 gives 33, 200/3 gives 66, 300/3 gives 100. The first value is one below,
  // hence 32, 65 and 99.
  EXPECT_EQ(progress(), (std::vector<std::string>{"32", "33", "65", "66", "99", "100"}));
  for (const char* code : {"AAAA", "BBBB", "CCCC"})
    EXPECT_EQ(box.readFile(std::string("/Applications/Product ") + code + "/" + code + ".txt"), code);
  // The version column holds the driver's TabulaVersion. Sorting by code keeps the expected text
  // independent of the order in which rows are stored.
  const auto rows = lumora::testing::sqliteShell(
      box.path("/Library/Application Support/Zarvo/vops/vxpkr.db"),
      "SELECT QRPCode, ProductVersion, Status FROM product_installation_info ORDER BY QRPCode;");
  EXPECT_EQ(rows.status, 0) << rows.output;
  EXPECT_EQ(rows.output, "AAAA|1.0|1\nBBBB|1.0|1\nCCCC|1.0|1\n");
}

// One bad entry makes the whole result false but does not stop the list: the third product is
// still installed. An entry that climbs out of the products folder is treated like a missing one,
// even though its file exists.
TEST_F(AsyncProducts, FailedEntriesAreLoggedAndTheNextStillRuns) {
  layOutSetup();
  product("ok/Driver.xml", "GOOD");
  // A driver outside the products folder, which the list must not reach.
  box.writeFile("/Volumes/Lumora Installer/x.xml", "<DriverInfo/>");
  productList({"missing/Driver.xml", "../x.xml", "ok/Driver.xml"});
  // The count covers the entries as listed. Their paths are judged later, during the install, so
  // the missing and the outside entry are included.
  ASSERT_EQ(async->parseProductsXml(), 3);
  EXPECT_FALSE(async->installAsyncProducts());
  EXPECT_TRUE(log.contains("Found async product entry " + box.path(kProducts) +
                           "/missing/Driver.xml but path doesn't exist"));
  EXPECT_TRUE(log.contains("Found async product entry " + box.path(kProducts) +
                           "/../x.xml but path doesn't exist"));
  EXPECT_TRUE(log.contains("Successfully installed async product from " + box.path(kProducts) +
                           "/ok/Driver.xml"));
  // Three entries with two reports each: the failed ones also move the progress on, so it does not
  // stall.
  EXPECT_EQ(progress().size(), 6u);

  // A setup run that ends with status 1.
  lumora::platform::Plist scenario;
  lumora::platform::Plist install;
  install.setInt("Result", 1);
  scenario.setDict("vxpkrInstallProduct", install);
  const std::string file = box.path("/tmp/vxpkr-scenario.plist");
  ASSERT_TRUE(scenario.save(file));
  // The variable has to be set before the install starts, because the setup program is handed the
  // file's path through its environment.
  setenv("LUMORA_VXPKR_SCENARIO", file.c_str(), 1);
  // A new manager starts without the three entries parsed above, so the single entry below is all
  // it has to install.
  AsyncProductInstallManager again;
  again.setProductsFolder(box.path(kProducts));
  productList({"ok/Driver.xml"});
  ASSERT_EQ(again.parseProductsXml(), 1);
  EXPECT_FALSE(again.installAsyncProducts());
  EXPECT_TRUE(log.contains("Error occured while trying to install async product from " +
                           box.path(kProducts) + "/ok/Driver.xml with return code : 1"));
}

TEST_F(AsyncProducts, ProductListsThatGiveNothing) {
  // No products folder has been set up yet, so the list file itself is missing. The second half
  // covers a list that exists but holds no Product element. Both give 0 and differ in the logged
  // line.
  EXPECT_EQ(async->parseProductsXml(), 0);
  EXPECT_TRUE(log.contains("Couldn't find any product.xml at "));
  box.writeFile(std::string(kProducts) + "/products.xml", "<Products><Other/></Products>");
  async->setProductsFolder(box.path(kProducts));
  EXPECT_EQ(async->parseProductsXml(), 0);
  EXPECT_TRUE(log.contains("Invalid product.xml at "));
  // An empty list counts as success, since no entry failed.
  EXPECT_TRUE(async->installAsyncProducts());
}

// Progress is squeezed into the range from 10 up, as 10 + 90 * p / 100 rounded down: 0 gives 10,
// 50 gives 55 and 99 gives 99. A progress of 100 is not reported but ends the step like an End
// event, moving the workflow to INSTALL_PRODUCT. Events for another product code, of an unknown
// type, or arriving in another state change nothing.
TEST_F(AsyncProducts, DeploymentEvents) {
  auto event = [](const std::string& code, const std::string& type, const std::string& progress) {
    return "<message><productCode>" + code + "</productCode><eventType>" + type +
           "</eventType><progress>" + progress + "</progress></message>";
  };
  struct Case {
    const char* what;
    int32_t state;
    std::string payload;
    // Goes into confirmationPending. While the user still has a question to answer, progress is
    // held back and the state stays as it is.
    bool waitingForUser;
    std::vector<std::string> reported;
    int32_t after;
  };
  const int32_t I = W::INSTALLING_ASYNC_PRODUCT;
  // The loop sets confirmationPending through this manager, so it has to exist before the first
  // case.
  context->productInstallManager = std::make_unique<ProductInstallManager>();
  const std::vector<Case> cases = {
      {"progress 50", I, event("ASYNC", "Progress", "50"), false, {"55"}, I},
      {"progress 0", I, event("ASYNC", "Progress", "0"), false, {"10"}, I},
      {"progress 99", I, event("ASYNC", "Progress", "99"), false, {"99"}, I},
      {"progress 100", I, event("ASYNC", "Progress", "100"), false, {}, W::INSTALL_PRODUCT},
      {"waiting for the user", I, event("ASYNC", "Progress", "50"), true, {}, I},
      {"start", I, event("ASYNC", "Start", ""), false, {}, I},
      {"end", I, event("ASYNC", "End", ""), false, {}, W::INSTALL_PRODUCT},
      // A failed product is not a finished one: its alert, never the next step.
      {"error", I, event("ASYNC", "Error", ""), false, {}, W::PRODUCT_INSTALL_ERROR},
      {"other type", I, event("ASYNC", "Paused", "5"), false, {}, I},
      {"other product", I, event("PHSP", "End", ""), false, {}, I},
      {"outside the async install", W::INSTALL_PRODUCT, event("ASYNC", "Progress", "50"), false, {},
       W::INSTALL_PRODUCT},
      {"empty", I, "", false, {}, I},
      {"not XML", I, "<message>", false, {}, I},
  };
  for (const Case& c : cases) {
    // State, pending flag and page messages are reset for each case, because a case may leave the
    // workflow in another state.
    workflow->setCurrentState(c.state);
    context->productInstallManager->confirmationPending = c.waitingForUser;
    mediator->clear();
    async->processAsyncMessage(c.payload);
    EXPECT_EQ(progress(), c.reported) << c.what;
    EXPECT_EQ(workflow->getCurrentState(), c.after) << c.what;
  }
  // The log is not cleared between cases, so the lines left by the late, the empty and the
  // unparsable message can be looked for once at the end.
  EXPECT_TRUE(log.contains("Got progress message after Async product installation is done."));
  EXPECT_TRUE(log.contains("Async Msg string is Empty "));
  EXPECT_TRUE(log.contains("Not able to parse Async Progress Msg : <message> "));
}

// The major number must be at least 5 and the minor at least 1, so 4.9.0 fails on its major and
// 5.0.3 on its minor. Two parts are enough, as 7.1 shows. Install mode 1 rules out a version that
// modes 0 and 5 accept.
TEST_F(AsyncProducts, SupportedDesktopAppVersions) {
  struct Case {
    const char* version;
    int32_t installMode;
    bool supported;
  };
  // 6.0 is not supported: a minor number of 0 never is, whatever the major.
  const Case cases[] = {{"5.0.3", 0, false}, {"5.1.0", 0, true}, {"5.2.0", 0, true},
                        {"6.0.0", 0, false}, {"7.1", 0, true},   {"5.2.0", 1, false},
                        {"5.2.0", 5, true},  {"4.9.0", 0, false}};
  for (const Case& c : cases) {
    context->setZqzVersion(c.version);
    context->installMode = c.installMode;
    EXPECT_EQ(async->isAsyncInstallSupported(), c.supported) << c.version << " " << c.installMode;
  }
}

}  // namespace
}  // namespace webinstaller::testing
